/*
 * Turns the host's records into JSON values and plain text for output. Each function reads one
 * record and builds a new value from it, so they share no state and can be called in any order.
 * The objects are ordered_json, which keeps keys in the order they are inserted here. A declared
 * parameter has the same keys whatever its kind, with null where the kind has nothing to say.
 */
#include "json_report.h"

#include <cstring>

#include "text_format.h"

namespace fxhost {

nlohmann::ordered_json registrationJson(const Registration& registration) {
  auto properties = nlohmann::ordered_json::array();
  for (const auto& property : registration.properties) {
    nlohmann::ordered_json value;
    // The form decides whether the value goes out as a number or as text. value starts as null and
    // stays null for a form that is not listed.
    switch (property.form) {
      case PropertyForm::kFourChar:
        value = fourCharText(property.number);
        break;
      case PropertyForm::kInt32:
      case PropertyForm::kInt16:
        value = property.number;
        break;
      case PropertyForm::kText:
        value = property.text;
        break;
      case PropertyForm::kBytes:
        value = property.valueText();
        break;
    }
    // An array of objects rather than one object keyed by label: record order is kept, and a
    // property that occurs twice appears twice.
    properties.push_back(
        {{"property", property.label}, {"key", fourCharText(property.key)}, {"value", value}});
  }
  return properties;
}

nlohmann::ordered_json declaredParamJson(const DeclaredParam& param, int index) {
  const ParamRecord& record = param.record;
  // Every key is created here, the kind-dependent ones as null, so the switch below only
  // overwrites values and never changes the order of the keys. strnlen stops at the end of the
  // name field when the name fills it without a terminating zero.
  nlohmann::ordered_json json = {
      {"index", index},
      {"paramId", record.paramId},
      {"paramType", record.paramType},
      {"paramTypeName", paramTypeName(record.paramType)},
      {"name", std::string(record.name, strnlen(record.name, sizeof record.name))},
      {"uiFlags", record.uiFlags},
      {"flags", record.flags},
      {"checkboxLabel", nullptr},
      {"value", record.u.value},
      {"validMin", nullptr},
      {"validMax", nullptr},
      {"sliderMin", nullptr},
      {"sliderMax", nullptr},
      {"defaultValue", nullptr},
      {"precision", nullptr},
      {"displayFlags", nullptr},
  };
  // paramType decides which member of record.u may be read; reading another kind's member would
  // report unrelated bytes as limits.
  switch (record.paramType) {
    case kParamTypeIntSlider: {
      const IntSliderDef& slider = record.u.intSlider;
      json["validMin"] = slider.validMin;
      json["validMax"] = slider.validMax;
      json["sliderMin"] = slider.sliderMin;
      json["sliderMax"] = slider.sliderMax;
      json["defaultValue"] = slider.defaultValue;
      break;
    }
    case kParamTypeFixedSlider: {
      const FixedSliderDef& slider = record.u.fixedSlider;
      json["validMin"] = slider.validMin;
      json["validMax"] = slider.validMax;
      json["sliderMin"] = slider.sliderMin;
      json["sliderMax"] = slider.sliderMax;
      json["defaultValue"] = slider.defaultValue;
      json["precision"] = slider.precision;
      json["displayFlags"] = slider.displayFlags;
      break;
    }
    // The label comes from param, not from the record like the other fields.
    case kParamTypeCheckbox:
      json["checkboxLabel"] = param.checkboxLabel;
      json["defaultValue"] = record.u.checkbox.defaultValue;
      break;
    default:
      break;
  }
  return json;
}

nlohmann::ordered_json uiRegistrationJson(const OverlayUiRegistration& registration) {
  // The outer list holds name and value pairs, so it becomes an object; the inner list of four
  // numbers becomes an array.
  return {
      {"reserved", registration.reserved},
      {"eventViews", registration.eventViews},
      {"uiWidth", registration.uiWidth},
      {"uiHeight", registration.uiHeight},
      {"reservedSizes",
       {registration.reservedSizes[0], registration.reservedSizes[1], registration.reservedSizes[2],
        registration.reservedSizes[3]}},
  };
}

std::string returnMessageText(const HostOutput& output) {
  return std::string(output.returnMessage,
                     strnlen(output.returnMessage, sizeof output.returnMessage));
}

}  // namespace fxhost
