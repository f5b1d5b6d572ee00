#include "view_service.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>

#include "host_error.h"
#include "page_files.h"
#include "param_values.h"
#include "png_bytes.h"
#include "view_options.h"
#include "view_picture.h"

namespace fxhost {

namespace {

using nlohmann::json;

ViewResponse textResponse(int status, std::string text) {
  ViewResponse response;
  response.status = status;
  response.body = std::move(text);
  response.body += '\n';
  return response;
}

// Shortest decimal text that reads back as the same Fixed value: 819200 is "12.5". Five decimal
// places always suffice for a step of 1/65536.
std::string fixedDisplay(Fixed value) {
  for (int places = 0; places <= 6; ++places) {
    char text[48];
    std::snprintf(text, sizeof text, "%.*f", places, static_cast<double>(value) / 65536.0);
    try {
      if (parseFixed(text) == value) return text;
    } catch (const ParamValueError&) {
      break;
    }
  }
  return std::to_string(static_cast<double>(value) / 65536.0);
}

// Fixed notation, shortest that reads back as the same double: what the view options parse.
std::string numberText(double value) {
  char text[400];
  const auto [end, error] =
      std::to_chars(text, text + sizeof text, value, std::chars_format::fixed);
  return error == std::errc() ? std::string(text, end) : std::string("0");
}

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

std::string recordName(const ParamRecord& record) {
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
    default:
      return true;
  }
}

// The parsed body of a POST, or the 400 that says why there is none.
std::optional<json> parseBody(const std::string& body, ViewResponse& refusal) {
  json parsed = json::parse(body, nullptr, false);
  if (parsed.is_discarded()) {
    refusal = textResponse(400, "the request body is not JSON");
    return std::nullopt;
  }
  if (!parsed.is_object()) {
    refusal = textResponse(400, "the request body is not a JSON object");
    return std::nullopt;
  }
  return parsed;
}

bool readFinite(const json& body, const char* key, double& value, std::string& error) {
  const auto found = body.find(key);
  if (found == body.end() || !found->is_number()) {
    error = std::string("'") + key + "' must be a number";
    return false;
  }
  value = found->get<double>();
  if (!std::isfinite(value)) {
    error = std::string("'") + key + "' must be finite";
    return false;
  }
  return true;
}

bool readWindowCoordinate(const json& body, const char* key, int32_t& value, std::string& error) {
  const auto found = body.find(key);
  if (found == body.end() || !found->is_number_integer()) {
    error = std::string("'") + key + "' must be a whole number of window pixels";
    return false;
  }
  const int64_t wide =
      found->is_number_unsigned()
          ? static_cast<int64_t>(std::min<uint64_t>(found->get<uint64_t>(), uint64_t{1} << 40))
          : found->get<int64_t>();
  if (wide < kMinWindowCoordinate || wide > kMaxWindowCoordinate) {
    error = std::string("'") + key + "' " + std::to_string(wide) + " is outside " +
            std::to_string(kMinWindowCoordinate) + " to " + std::to_string(kMaxWindowCoordinate);
    return false;
  }
  value = static_cast<int32_t>(wide);
  return true;
}

}  // namespace

ViewService::ViewService(ViewSetup setup, std::ostream& problems)
    : problemStream_(problems), setup_(std::move(setup)), scene_(std::move(setup_.scene)) {
  sendsControlUpdates_ = (scene_.session().output().outFlags & kOutFlagSendUpdateParamsUi) != 0;
  checkModule("global and parameter setup", kResultOk);
  updateControls();
}

void ViewService::setPort(int port) {
  std::lock_guard lock(mutex_);
  port_ = port;
}

ViewResponse ViewService::handle(const ViewRequest& request) {
  std::lock_guard lock(mutex_);
  ViewResponse response;
  try {
    if (std::optional<ViewResponse> refusal = refuseForeign(request)) {
      response = std::move(*refusal);
    } else {
      response = route(request);
    }
  } catch (const std::exception& error) {
    // Whatever went wrong belongs to this request; the view goes on.
    report(std::string("request ") + request.method + " " + request.path +
           " failed: " + error.what());
    response = textResponse(500, std::string("fxhost could not answer: ") + error.what());
  }
  response.headers.emplace_back("X-Content-Type-Options", "nosniff");
  response.headers.emplace_back("X-Frame-Options", "DENY");
  response.headers.emplace_back("Referrer-Policy", "no-referrer");
  response.headers.emplace_back("Content-Security-Policy",
                                "default-src 'self'; img-src 'self' blob:; frame-ancestors 'none'");
  response.headers.emplace_back("Cache-Control", "no-store");
  return response;
}

// A page of another site must not drive the view through the person's browser: by a host name
// that resolves to loopback (DNS rebinding) or by sending requests across sites.
std::optional<ViewResponse> ViewService::refuseForeign(const ViewRequest& request) const {
  const std::string port = std::to_string(port_);
  const std::string numeric = "127.0.0.1:" + port;
  const std::string named = "localhost:" + port;
  if (!request.host) return textResponse(400, "the request has no Host header");
  if (*request.host != numeric && *request.host != named) {
    return textResponse(
        403, "Host '" + request.host->substr(0, 200) + "' is not this view's address " + numeric);
  }
  if (request.fetchSite && *request.fetchSite != "same-origin" && *request.fetchSite != "none") {
    return textResponse(403, "requests from other sites are refused (Sec-Fetch-Site: " +
                                 request.fetchSite->substr(0, 40) + ")");
  }
  if (request.origin && *request.origin != "http://" + numeric &&
      *request.origin != "http://" + named) {
    return textResponse(
        403, "requests from origin '" + request.origin->substr(0, 200) + "' are refused");
  }
  return std::nullopt;
}

ViewResponse ViewService::route(const ViewRequest& request) {
  const std::string& path = request.path;
  const bool get = request.method == "GET" || request.method == "HEAD";
  const bool post = request.method == "POST";
  const auto wrongMethod = [&](const char* allowed) {
    ViewResponse response =
        textResponse(405, request.method.substr(0, 20) + " is not allowed on " + path);
    response.headers.emplace_back("Allow", allowed);
    return response;
  };

  if (const PageFile* file = findPageFile(path)) {
    if (!get) return wrongMethod("GET");
    ViewResponse response;
    response.contentType = std::string(file->contentType);
    response.body = std::string(file->body);
    return response;
  }
  if (path == "/api/state" || path == "/api/view.png" || path == "/api/frame.png") {
    if (!get) return wrongMethod("GET");
    if (path == "/api/state") return stateResponse();
    if (path == "/api/view.png") return viewPicture();
    return framePicture();
  }
  if (path == "/api/param" || path == "/api/view" || path == "/api/event") {
    if (!post) return wrongMethod("POST");
    // Forms of other sites can only send form and text bodies without asking first.
    if (request.contentType.rfind("application/json", 0) != 0) {
      return textResponse(415, "send the request body as application/json");
    }
    if (request.body.size() > kMaxBodyBytes) {
      return textResponse(
          413, "the request body is larger than " + std::to_string(kMaxBodyBytes) + " bytes");
    }
    if (path == "/api/param") return postParam(request.body);
    if (path == "/api/view") return postView(request.body);
    return postEvent(request.body);
  }
  std::string shown = path.substr(0, 100);
  for (char& c : shown) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  }
  return textResponse(404, "no such page: " + shown +
                               " (the view serves /, /api/state and its "
                               "pictures; it serves no files)");
}

ViewResponse ViewService::postParam(const std::string& body) {
  ViewResponse refusal;
  const std::optional<json> parsed = parseBody(body, refusal);
  if (!parsed) return refusal;
  const auto name = parsed->find("name");
  const auto value = parsed->find("value");
  if (name == parsed->end() || !name->is_string() || value == parsed->end()) {
    return textResponse(400, "give the parameter as {\"name\": NAME, \"value\": VALUE}");
  }
  std::string valueString;
  if (value->is_string()) {
    valueString = value->get<std::string>();
  } else if (value->is_boolean()) {
    valueString = value->get<bool>() ? "on" : "off";
  } else if (value->is_number()) {
    valueString = value->dump();
  } else {
    return textResponse(400, "the value must be a number, a text or true/false");
  }
  const std::string nameString = name->get<std::string>();
  if (nameString.find('=') != std::string::npos) {
    return textResponse(400, "a parameter name has no '='");
  }
  ParamSetting setting;
  try {
    setting = parseParamSetting(scene_.session().declaredParams(), nameString + "=" + valueString);
  } catch (const ParamValueError& error) {
    // The page has no such option; the command line's hint would only confuse.
    std::string message = error.what();
    const std::string hint = " (--allow-out-of-range passes it on)";
    if (const size_t at = message.find(hint); at != std::string::npos)
      message.erase(at, hint.size());
    return textResponse(400, message);
  }
  if (scene_.session().param(setting.index).u.value != setting.value) {
    scene_.session().setParamValue(setting.index, setting.value);
    updateControls();
    pictureChanged();
  }
  return stateResponse();
}

ViewResponse ViewService::postView(const std::string& body) {
  ViewResponse refusal;
  const std::optional<json> parsed = parseBody(body, refusal);
  if (!parsed) return refusal;
  double zoom = 0.0;
  double panX = 0.0;
  double panY = 0.0;
  std::string error;
  if (!readFinite(*parsed, "zoom", zoom, error) || !readFinite(*parsed, "panX", panX, error) ||
      !readFinite(*parsed, "panY", panY, error)) {
    return textResponse(400, error);
  }
  if (zoom < kMinZoom || zoom > kMaxZoom) {
    return textResponse(400, "zoom " + numberText(zoom) + " is outside 1/64 to 64");
  }
  if (std::fabs(panX) > kMaxPan || std::fabs(panY) > kMaxPan) {
    return textResponse(400, "the pan must lie within a million window pixels");
  }
  if (gesture_.active) return textResponse(409, "the view cannot change during a drag");
  scene_.view().setZoom(zoom);
  scene_.view().setPan(panX, panY);
  pictureChanged();
  return stateResponse();
}

ViewResponse ViewService::postEvent(const std::string& body) {
  ViewResponse refusal;
  const std::optional<json> parsed = parseBody(body, refusal);
  if (!parsed) return refusal;
  const auto kind = parsed->find("kind");
  if (kind == parsed->end() || !kind->is_string()) {
    return textResponse(400, "'kind' must be cursor, press, drag or release");
  }
  const std::string kindText = kind->get<std::string>();
  IntPoint point{};
  std::string error;
  if (!readWindowCoordinate(*parsed, "x", point.h, error) ||
      !readWindowCoordinate(*parsed, "y", point.v, error)) {
    return textResponse(400, error);
  }
  const auto shift = parsed->find("shift");
  if (shift != parsed->end() && !shift->is_boolean()) {
    return textResponse(400, "'shift' must be true or false");
  }
  const int32_t modifiers = shift != parsed->end() && shift->get<bool>() ? kModifierShift : 0;
  const EventOptions options{modifiers, 0, kWindowTypeComposition};

  std::vector<int32_t> before;
  for (int i = 1; i < scene_.session().paramCount(); ++i) {
    before.push_back(scene_.session().param(i).u.value);
  }
  GestureDriver& driver = scene_.driver();
  if (kindText == "cursor") {
    // A move without a button while a drag runs: the release never came (the window lost it).
    if (gesture_.active) endGesture(gesture_.points.back(), modifiers);
    const EventOutcome outcome = driver.adjustCursor(point, options);
    checkModule("the adjust-cursor event", outcome.result);
    cursor_ = outcome.cursor;
  } else if (kindText == "press") {
    if (gesture_.active) endGesture(gesture_.points.back(), modifiers);
    gesture_ = Gesture{};
    gesture_.settingsBefore = currentSettings();
    gesture_.zoom = scene_.view().zoom();
    gesture_.pan = scene_.view().pan();
    gesture_.points = {point};
    gesture_.anyShift = modifiers != 0;
    gesture_.allShift = modifiers != 0;
    // The drag feedback toggles pixels over the view as it was at the press.
    try {
      scene_.canvas() = scene_.framePicture();
    } catch (const HostError& failure) {
      report(std::string("render failed: ") + failure.what());
      scene_.canvas() = Canvas(scene_.windowSize().width, scene_.windowSize().height);
      scene_.session().input().width = scene_.layerSize().width;
      scene_.session().input().height = scene_.layerSize().height;
    }
    scene_.canvas().setMode(CanvasMode::Toggle);
    pressCanvas_ = scene_.canvas().bytes();
    const EventOutcome outcome = driver.click(point, options);
    checkModule("the click event", outcome.result);
    gesture_.active = outcome.requestDrag;
  } else if (kindText == "drag" || kindText == "release") {
    if (gesture_.active) {
      const bool last = kindText == "release";
      gesture_.points.push_back(point);
      gesture_.anyShift = gesture_.anyShift || modifiers != 0;
      gesture_.allShift = gesture_.allShift && modifiers != 0;
      const EventOutcome outcome = driver.drag(point, last, options);
      checkModule("a drag event", outcome.result);
      gesture_.active = !last && outcome.requestDrag;
    }
  } else {
    return textResponse(
        400, "'kind' must be cursor, press, drag or release, not '" + kindText.substr(0, 40) + "'");
  }
  std::vector<int32_t> after;
  for (int i = 1; i < scene_.session().paramCount(); ++i) {
    after.push_back(scene_.session().param(i).u.value);
  }
  // Feedback drawn during a drag shows in the picture even when no value changed.
  if (after != before || kindText != "cursor") pictureChanged();
  if (after != before && !gesture_.active) updateControls();
  return stateResponse();
}

void ViewService::endGesture(IntPoint point, int32_t modifiers) {
  gesture_.points.push_back(point);
  gesture_.allShift = gesture_.allShift && modifiers != 0;
  gesture_.anyShift = gesture_.anyShift || modifiers != 0;
  const EventOutcome outcome =
      scene_.driver().drag(point, true, EventOptions{modifiers, 0, kWindowTypeComposition});
  checkModule("the last drag event", outcome.result);
  gesture_.active = false;
  updateControls();
  pictureChanged();
}

void ViewService::updateControls() {
  if (!sendsControlUpdates_) return;
  checkModule("the update of the parameter controls", scene_.session().updateParamUi());
}

void ViewService::checkModule(const std::string& what, int32_t result) {
  CheckedSession& session = scene_.session();
  if (result != kResultOk) {
    report("the module answered " + what + " with result " + std::to_string(result));
  }
  HostOutput& output = session.output();
  if ((output.outFlags & kOutFlagShowErrorMessage) != 0) {
    report("the module says: " +
           std::string(output.returnMessage,
                       strnlen(output.returnMessage, sizeof output.returnMessage)));
    // Shown once; the effect never clears it itself.
    output.outFlags &= ~kOutFlagShowErrorMessage;
    output.returnMessage[0] = '\0';
  }
  const std::vector<std::string>& faults = session.faults();
  for (; faultsSeen_ < faults.size(); ++faultsSeen_) {
    report("host fault during " + what + ": " + faults[faultsSeen_]);
  }
}

void ViewService::report(std::string text) {
  problemStream_ << "fxhost view: " << text << std::endl;
  problems_.push_back({nextProblemId_++, std::move(text)});
  if (problems_.size() > kKeptProblems) problems_.erase(problems_.begin());
}

ViewResponse ViewService::viewPicture() {
  if (cachedVersion_ != pictureVersion_) {
    Canvas picture(scene_.windowSize().width, scene_.windowSize().height);
    try {
      picture = scene_.framePicture();
    } catch (const HostError& failure) {
      report(std::string("render failed: ") + failure.what());
      scene_.session().input().width = scene_.layerSize().width;
      scene_.session().input().height = scene_.layerSize().height;
    }
    if (gesture_.active) {
      // During a drag a host sends no draw event: what the effect's feedback toggled since the
      // press is laid over the frame as it now renders.
      const std::vector<uint8_t>& feedback = scene_.canvas().bytes();
      std::vector<uint8_t>& bytes = picture.bytes();
      for (size_t i = 0; i + 3 < bytes.size() && i + 3 < feedback.size(); i += 4) {
        if (std::memcmp(&feedback[i], &pressCanvas_[i], 4) != 0) {
          std::memcpy(&bytes[i], &feedback[i], 3);
          bytes[i + 3] = 255;
        }
      }
    } else {
      picture.setMode(CanvasMode::Paint);
      scene_.drawing().setCanvas(picture);
      const EventOutcome outcome = scene_.driver().draw();
      scene_.drawing().setCanvas(scene_.canvas());
      checkModule("the draw event", outcome.result);
    }
    cachedPng_ = encodePng(imageFromCanvas(picture));
    cachedVersion_ = pictureVersion_;
  }
  ViewResponse response;
  response.contentType = "image/png";
  response.body = cachedPng_;
  return response;
}

ViewResponse ViewService::framePicture() {
  if (!scene_.picture()) return textResponse(404, "the view has no picture to render");
  RgbaImage frame;
  try {
    frame = scene_.renderedFrame();
  } catch (const HostError& failure) {
    scene_.session().input().width = scene_.layerSize().width;
    scene_.session().input().height = scene_.layerSize().height;
    report(std::string("render failed: ") + failure.what());
    return textResponse(500, std::string("render failed: ") + failure.what());
  }
  scene_.session().input().width = scene_.layerSize().width;
  scene_.session().input().height = scene_.layerSize().height;
  checkModule("the render", kResultOk);
  ViewResponse response;
  response.contentType = "image/png";
  response.body = encodePng(frame);
  response.headers.emplace_back("Content-Disposition", "attachment; filename=\"crop-frame.png\"");
  return response;
}

ViewResponse ViewService::stateResponse() {
  ViewResponse response;
  response.contentType = "application/json";
  response.body = stateJson();
  return response;
}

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
  if (!setup_.moduleArgument.empty()) command += " " + shellWord(setup_.moduleArgument);
  if (!setup_.pictureArgument.empty()) command += " -i " + shellWord(setup_.pictureArgument);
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
  for (const std::string& setting : currentSettings()) command += " --set " + shellWord(setting);
  return command;
}

std::string ViewService::gestureCommand() const {
  if (gesture_.points.empty() || (gesture_.anyShift && !gesture_.allShift)) return "";
  std::string command = "fxhost gesture";
  if (!setup_.moduleArgument.empty()) command += " " + shellWord(setup_.moduleArgument);
  if (!setup_.pictureArgument.empty()) {
    command += " -i " + shellWord(setup_.pictureArgument);
  } else {
    command += " --layer " + std::to_string(scene_.layerSize().width) + "x" +
               std::to_string(scene_.layerSize().height);
  }
  const WindowSize window = scene_.windowSize();
  command += " --window " + std::to_string(window.width) + "x" + std::to_string(window.height);
  command += " --view-zoom " + numberText(gesture_.zoom);
  command += " --view-pan " + numberText(gesture_.pan.x) + "," + numberText(gesture_.pan.y);
  for (const std::string& setting : gesture_.settingsBefore)
    command += " --set " + shellWord(setting);
  std::string drag;
  for (const IntPoint& point : gesture_.points) {
    if (!drag.empty()) drag += ':';
    drag += std::to_string(point.h) + "," + std::to_string(point.v);
  }
  command += " --drag " + drag;
  if (gesture_.allShift) command += " --shift";
  return command;
}

std::string ViewService::stateJson() {
  CheckedSession& session = scene_.session();
  const std::vector<DeclaredParam>& declared = session.declaredParams();
  const std::vector<ControlUpdate>& updates = session.controlUpdates();
  json params = json::array();
  for (size_t i = 0; i < declared.size(); ++i) {
    const DeclaredParam& param = declared[i];
    const ParamRecord& record = param.record;
    if (record.paramType == kParamTypeLayer) continue;
    const int index = static_cast<int>(i + 1);
    int32_t uiFlags = record.uiFlags;
    for (auto update = updates.rbegin(); update != updates.rend(); ++update) {
      if (update->index == index) {
        uiFlags = update->record.uiFlags;
        break;
      }
    }
    const int32_t value = session.param(index).u.value;
    json entry = {{"index", index},
                  {"name", paramDisplayName(param)},
                  {"label", recordName(record)},
                  {"kind", kindName(record.paramType)},
                  {"value", value},
                  {"text", valueText(param, value)},
                  {"disabled", (uiFlags & kParamUiFlagDisabled) != 0}};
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
    problems.push_back({{"id", problem.id}, {"text", problem.text}});
  }
  const ViewModel& view = scene_.view();
  json gesture = {{"active", gesture_.active}, {"command", gestureCommand()}};
  json points = json::array();
  for (const IntPoint& point : gesture_.points) points.push_back({point.h, point.v});
  gesture["points"] = points;
  gesture["shift"] = gesture_.allShift && !gesture_.points.empty();
  gesture["settings"] = gesture_.settingsBefore;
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
  return state.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::vector<std::string> ViewService::finish() {
  std::lock_guard lock(mutex_);
  if (finished_) return {};
  finished_ = true;
  if (gesture_.active) endGesture(gesture_.points.back(), 0);
  return scene_.finish();
}

}  // namespace fxhost
