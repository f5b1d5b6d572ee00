// The command lines the page offers: the render of what the view shows, and the gesture that
// repeats the last drag.
#include <algorithm>
#include <cstring>

#include "param_values.h"
#include "view_service.h"
#include "view_text.h"

namespace fxhost {

namespace {

std::string shellWord(const std::string& word) {
  const bool plain = !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::strchr("_-+=.,:/%", c) != nullptr;
  });
  if (plain) return word;
  std::string quoted = "'";
  for (char c : word) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  quoted += '\'';
  return quoted;
}

}  // namespace

std::vector<std::string> ViewService::currentSettings() {
  std::vector<std::string> settings;
  const std::vector<DeclaredParam>& declared = scene_.session().declaredParams();
  for (size_t i = 0; i < declared.size(); ++i) {
    if (declared[i].record.paramType == kParamTypeLayer) continue;
    const int32_t value = scene_.session().param(static_cast<int>(i + 1)).u.value;
    settings.push_back(paramDisplayName(declared[i]) + "=" + valueText(declared[i], value));
  }
  return settings;
}

std::string ViewService::renderCommand() {
  std::string command = "fxhost render";
  if (!setup_.moduleArgument.empty()) command.append(" ").append(shellWord(setup_.moduleArgument));
  if (!setup_.pictureArgument.empty())
    command.append(" -i ").append(shellWord(setup_.pictureArgument));
  command += " -o crop-frame.png";
  const std::vector<DeclaredParam>& declared = scene_.session().declaredParams();
  bool outOfRange = false;
  for (size_t i = 0; i < declared.size(); ++i) {
    if (declared[i].record.paramType == kParamTypeLayer) continue;
    outOfRange =
        outOfRange ||
        !inValidRange(declared[i], scene_.session().param(static_cast<int>(i + 1)).u.value);
  }
  if (outOfRange) command += " --allow-out-of-range";
  for (const std::string& setting : currentSettings())
    command.append(" --set ").append(shellWord(setting));
  return command;
}

std::string ViewService::gestureCommand() const {
  if (gesture_.points.empty() || gesture_.withdrawn || (gesture_.anyShift && !gesture_.allShift))
    return "";
  std::string command = "fxhost gesture";
  if (!setup_.moduleArgument.empty()) command.append(" ").append(shellWord(setup_.moduleArgument));
  if (!setup_.pictureArgument.empty()) {
    command.append(" -i ").append(shellWord(setup_.pictureArgument));
  } else {
    command += " --layer " + std::to_string(scene_.layerSize().width) + "x" +
               std::to_string(scene_.layerSize().height);
  }
  const WindowSize window = scene_.windowSize();
  command += " --window " + std::to_string(window.width) + "x" + std::to_string(window.height);
  command += " --view-zoom " + numberText(gesture_.zoom);
  command += " --view-pan " + numberText(gesture_.pan.x) + "," + numberText(gesture_.pan.y);
  for (const std::string& setting : gesture_.settingsBefore)
    command.append(" --set ").append(shellWord(setting));
  std::string drag;
  for (const IntPoint& point : gesture_.points) {
    if (!drag.empty()) drag += ':';
    drag += std::to_string(point.h) + "," + std::to_string(point.v);
  }
  command += " --drag " + drag;
  if (gesture_.allShift) command += " --shift";
  return command;
}

}  // namespace fxhost
