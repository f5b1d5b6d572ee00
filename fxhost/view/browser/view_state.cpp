// The state the page shows, as JSON: parameters, mapping, gesture, problems and commands.
#include <nlohmann/json.hpp>

#include "param_values.h"
#include "view_service.h"
#include "view_text.h"

namespace fxhost {

using nlohmann::json;

ViewResponse ViewService::stateResponse() {
  ViewResponse response;
  response.contentType = "application/json";
  response.body = stateJson();
  return response;
}

// Gathers everything afresh from the scene and the service's own members on each call, so the page
// can redraw from one answer without remembering earlier ones.
std::string ViewService::stateJson() {
  CheckedSession& session = scene_.session();
  const std::vector<DeclaredParam>& declared = session.declaredParams();
  // Has to come before the loop, which reads controlFlags_: folded in later, a control the effect
  // has just disabled would still be shown as enabled in this answer.
  takeControlUpdates();
  json params = json::array();
  for (size_t i = 0; i < declared.size(); ++i) {
    const DeclaredParam& param = declared[i];
    const ParamRecord& record = param.record;
    // A skipped layer still uses up its number: with a layer at declared[0], the next parameter
    // goes out as index 2.
    if (record.paramType == kParamTypeLayer) continue;
    // The declared list counts from 0, while session.param() and the keys of controlFlags_ count
    // from 1.
    const int index = static_cast<int>(i + 1);
    const auto sent = controlFlags_.find(index);
    // Flags the effect sent while running win over the declared ones; a parameter it never updated
    // falls back on its record.
    const int32_t uiFlags = sent != controlFlags_.end() ? sent->second : record.uiFlags;
    const int32_t value = session.param(index).u.value;
    json entry = {{"index", index},
                  {"name", paramDisplayName(param)},
                  {"label", recordName(record)},
                  {"kind", kindName(record.paramType)},
                  {"value", value},
                  {"text", valueText(param, value)},
                  {"disabled", (uiFlags & kParamUiFlagDisabled) != 0}};
    // Bounds go out as text in the notation of "text", so a fixed bound of 65536 reads "1".
    // Integer bounds are strings too, which gives both slider kinds the same keys and types. Other
    // kinds get none of these keys, so a reader must look at "kind" first.
    if (record.paramType == kParamTypeFixedSlider) {
      const FixedSliderDef& slider = record.u.fixedSlider;
      entry["sliderMin"] = fixedDisplay(slider.sliderMin);
      entry["sliderMax"] = fixedDisplay(slider.sliderMax);
      entry["validMin"] = fixedDisplay(slider.validMin);
      entry["validMax"] = fixedDisplay(slider.validMax);
      entry["precision"] = slider.precision;
      entry["percent"] = (slider.displayFlags & kFixedSliderDisplayPercent) != 0;
    } else if (record.paramType == kParamTypeIntSlider) {
      const IntSliderDef& slider = record.u.intSlider;
      entry["sliderMin"] = std::to_string(slider.sliderMin);
      entry["sliderMax"] = std::to_string(slider.sliderMax);
      entry["validMin"] = std::to_string(slider.validMin);
      entry["validMax"] = std::to_string(slider.validMax);
      entry["precision"] = 0;
      entry["percent"] = false;
    }
    params.push_back(std::move(entry));
  }
  json problems = json::array();
  for (const Problem& problem : problems_) {
    // The JSON library makes an object of a list whose items are all pairs led by a string, and an
    // array of other lists: this one becomes an object, while the points below become [h, v].
    problems.push_back({{"id", problem.id}, {"text", problem.text}});
  }
  const ViewModel& view = scene_.view();
  json gesture = {{"active", gesture_.active}, {"command", gestureCommand()}};
  json points = json::array();
  for (const IntPoint& point : gesture_.points) points.push_back({point.h, point.v});
  gesture["points"] = points;
  // allShift starts out true, so without the test for points a gesture that never began would
  // claim that shift was held.
  gesture["shift"] = gesture_.allShift && !gesture_.points.empty();
  gesture["settings"] = gesture_.settingsBefore;
  gesture["thinned"] = gesture_.thinned;
  const json state = {{"layer", {scene_.layerSize().width, scene_.layerSize().height}},
                      {"window", {scene_.windowSize().width, scene_.windowSize().height}},
                      {"mapping",
                       {{"layerPosition", {view.layerPosition().x, view.layerPosition().y}},
                        {"layerScale", {view.layerScale().x, view.layerScale().y}},
                        {"zoom", view.zoom()},
                        {"pan", {view.pan().x, view.pan().y}},
                        {"zoomText", numberText(view.zoom())},
                        {"panText", numberText(view.pan().x) + "," + numberText(view.pan().y)}}},
                      {"params", params},
                      {"cursor", cursor_},
                      {"picture", pictureVersion_},
                      {"problems", problems},
                      {"gesture", gesture},
                      {"renderCommand", renderCommand()}};
  // Names and problem texts may hold bytes that are not UTF-8. The default handler would throw on
  // them; this one puts U+FFFD in their place, so one odd name cannot cost the page its whole
  // state.
  return state.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace fxhost
