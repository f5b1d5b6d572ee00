/*
 * Turns parameter values and view numbers into text that parses back to the same value, and wraps
 * plain answers as responses. valueText() picks the notation by parameter kind and leaves
 * fixed-point values to fixedDisplay(), which proves its text by parsing it again. Nothing here
 * keeps state between calls.
 */
#include "view_text.h"

#include <charconv>
#include <cstdio>
#include <cstring>

#include "param_values.h"

namespace fxhost {

ViewResponse textResponse(int status, std::string text) {
  ViewResponse response;
  response.status = status;
  response.body = std::move(text);
  response.body += '\n';
  return response;
}

// Five decimal places always suffice for a step of 1/65536.
std::string fixedDisplay(Fixed value) {
  // For 819200 (12.5), no places gives "12", which parses to 786432 and fails; one place gives
  // "12.5", which matches and is returned.
  for (int places = 0; places <= 6; ++places) {
    char text[48];
    std::snprintf(text, sizeof text, "%.*f", places, static_cast<double>(value) / 65536.0);
    try {
      if (parseFixed(text) == value) return text;
    } catch (const ParamValueError&) {
      // Text the parser refuses ends the search, and the plain six-place form below is returned.
      break;
    }
  }
  return std::to_string(static_cast<double>(value) / 65536.0);
}

std::string numberText(double value) {
  char text[400];
  const auto [end, error] =
      std::to_chars(text, text + sizeof text, value, std::chars_format::fixed);
  return error == std::errc() ? std::string(text, end) : std::string("0");
}

std::string recordName(const ParamRecord& record) {
  // The length is bounded by the field because a name that fills it has no terminating zero.
  return std::string(record.name, strnlen(record.name, sizeof record.name));
}

const char* kindName(int32_t type) {
  switch (type) {
    case kParamTypeFixedSlider:
      return "fixed";
    case kParamTypeIntSlider:
      return "int";
    case kParamTypeCheckbox:
      return "checkbox";
    default:
      return "other";
  }
}

std::string valueText(const DeclaredParam& param, int32_t value) {
  switch (param.record.paramType) {
    case kParamTypeFixedSlider:
      return fixedDisplay(value);
    case kParamTypeCheckbox:
      return value != 0 ? "on" : "off";
    default:
      return std::to_string(value);
  }
}

bool inValidRange(const DeclaredParam& param, int32_t value) {
  const ParamRecord& record = param.record;
  switch (record.paramType) {
    case kParamTypeFixedSlider:
      return value >= record.u.fixedSlider.validMin && value <= record.u.fixedSlider.validMax;
    case kParamTypeIntSlider:
      return value >= record.u.intSlider.validMin && value <= record.u.intSlider.validMax;
    // Kinds without declared bounds accept any value.
    default:
      return true;
  }
}

}  // namespace fxhost
