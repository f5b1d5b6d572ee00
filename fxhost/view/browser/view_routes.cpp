// The routes of the view: the page, the state, the pictures, and the POSTs that change parameters,
// the view and the gesture.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <nlohmann/json.hpp>

#include "host_error.h"
#include "page_files.h"
#include "param_values.h"
#include "png_bytes.h"
#include "view_guard.h"
#include "view_options.h"
#include "view_picture.h"
#include "view_service.h"
#include "view_text.h"

namespace fxhost {

namespace {

using nlohmann::json;

// The parsed body of a POST, or the 400 that says why there is none.
std::optional<json> parseBody(const std::string& body, ViewResponse& refusal) {
  // The false turns exceptions off, so broken text comes back as a discarded value and gets a 400
  // here; a thrown parse error would end in handle() as a 500.
  json parsed = json::parse(body, nullptr, false);
  if (parsed.is_discarded()) {
    refusal = textResponse(400, "the request body is not JSON");
    return std::nullopt;
  }
  // A list such as [1,2] or a bare number is valid JSON too, but has no keys for the callers to
  // look up.
  if (!parsed.is_object()) {
    refusal = textResponse(400, "the request body is not a JSON object");
    return std::nullopt;
  }
  return parsed;
}

// A missing key and a value of the wrong type get the same message. On false the caller must drop
// value, which may already be overwritten.
bool readFinite(const json& body, const char* key, double& value, std::string& error) {
  const auto found = body.find(key);
  if (found == body.end() || !found->is_number()) {
    error = std::string("'") + key + "' must be a number";
    return false;
  }
  value = found->get<double>();
  // The range checks in postView are plain comparisons, and a NaN would pass them all, so it has
  // to stop here.
  if (!std::isfinite(value)) {
    error = std::string("'") + key + "' must be finite";
    return false;
  }
  return true;
}

// Only JSON integers pass: 3 is taken, 3.0 is not. The value is written on success alone, so a
// refused coordinate leaves the caller's point as it was.
bool readWindowCoordinate(const json& body, const char* key, int32_t& value, std::string& error) {
  const auto found = body.find(key);
  if (found == body.end() || !found->is_number_integer()) {
    error = std::string("'") + key + "' must be a whole number of window pixels";
    return false;
  }
  // The parser stores non-negative integers as unsigned. Cast directly, 18446744073709551615 would
  // become -1 and could pass for a coordinate; capped at 2^40 first, it stays large and positive
  // for the range check. The error text then shows the capped number.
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

// Runs with the service's mutex held by handle(), which has already turned foreign requests away,
// turns exceptions into a 500 and adds the guard headers to what is returned here. The path is
// matched before the method, so a known path with the wrong method gets a 405 and an unknown one a
// 404.
ViewResponse ViewService::route(const ViewRequest& request) {
  const std::string& path = request.path;
  // HEAD takes the same way as GET, so it also renders and encodes a picture when one is asked
  // for.
  const bool get = request.method == "GET" || request.method == "HEAD";
  const bool post = request.method == "POST";

  if (const PageFile* file = findPageFile(path)) {
    if (!get) return wrongMethod(request, "GET");
    ViewResponse response;
    response.contentType = std::string(file->contentType);
    response.body = std::string(file->body);
    return response;
  }
  if (path == "/api/state" || path == "/api/view.png" || path == "/api/frame.png") {
    if (!get) return wrongMethod(request, "GET");
    if (path == "/api/state") return stateResponse();
    if (path == "/api/view.png") return viewPicture();
    return framePicture();
  }
  if (path == "/api/param" || path == "/api/view" || path == "/api/event") {
    if (!post) return wrongMethod(request, "POST");
    // Checked once for the three POST routes, so their handlers parse only bodies that passed the
    // type and size limits.
    if (std::optional<ViewResponse> refusal = refuseBody(request)) return std::move(*refusal);
    if (path == "/api/param") return postParam(request.body);
    if (path == "/api/view") return postView(request.body);
    return postEvent(request.body);
  }
  // The path comes from the client, so the answer repeats at most 100 bytes of it, with control
  // characters replaced.
  std::string shown = path.substr(0, 100);
  for (char& c : shown) {
    // Where char is signed, bytes from 0x80 up are negative and would count as control characters
    // without the cast.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  }
  return textResponse(404, "no such page: " + shown +
                               " (the view serves /, /api/state and its "
                               "pictures; it serves no files)");
}

// Turns the JSON pair into NAME=VALUE text and lets parseParamSetting judge it against the
// declared parameters, so the rules for values stay in one place. On success the answer is the
// whole state, which lets the page see what else the module changed.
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
    // The number goes on as its JSON text, so 12.5 becomes "12.5". Null, lists and objects fall
    // through to the 400 below.
    valueString = value->dump();
  } else {
    return textResponse(400, "the value must be a number, a text or true/false");
  }
  const std::string nameString = name->get<std::string>();
  // The name and value are joined with '=' below. A name "a=b" with value 1 would give "a=b=1",
  // which could be read as parameter a with the value "b=1".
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
    // A message without the hint goes out unchanged.
    if (const size_t at = message.find(hint); at != std::string::npos)
      message.erase(at, hint.size());
    return textResponse(400, message);
  }
  // Sending the current value again is no change: the module is not asked to update its controls
  // and the picture is not marked as changed.
  if (scene_.session().param(setting.index).u.value != setting.value) {
    scene_.session().setParamValue(setting.index, setting.value);
    updateControls();
    pictureChanged();
  }
  return stateResponse();
}

// All checks come before the first setter, so a refused request leaves both zoom and pan as they
// were.
ViewResponse ViewService::postView(const std::string& body) {
  ViewResponse refusal;
  const std::optional<json> parsed = parseBody(body, refusal);
  if (!parsed) return refusal;
  double zoom = 0.0;
  double panX = 0.0;
  double panY = 0.0;
  std::string error;
  // The || stops at the first bad field, so error names that one.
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
  // A gesture keeps the zoom and pan of its press, and replaysExactly() plays all its points with
  // them. A change halfway would give the later points another meaning, and the feedback pixels
  // would no longer fit the frame under them.
  if (gesture_.active) return textResponse(409, "the view cannot change during a drag");
  scene_.view().setZoom(zoom);
  scene_.view().setPan(panX, panY);
  pictureChanged();
  return stateResponse();
}

// Passes one pointer event to the module and compares the parameter values before and after it to
// decide what must be refreshed. The fields are checked before the module is called, except that
// an unknown kind is refused in the last branch, also without a call.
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

  // Taken before any driver call, so changes made by ending a lost drag below count as well.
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
    // A press during a drag means its release was lost. The old drag is closed at its last known
    // point, so the module gets a final drag event before the new click.
    if (gesture_.active) endGesture(gesture_.points.back(), modifiers);
    gesture_ = Gesture{};
    // Saved before the click, which may itself change parameters: a replay has to start from these
    // values.
    gesture_.settingsBefore = currentSettings();
    gesture_.zoom = scene_.view().zoom();
    gesture_.pan = scene_.view().pan();
    gesture_.points = {point};
    // With one point both flags agree; Gesture::add() widens anyShift and narrows allShift from
    // here. They differ only when Shift was held for part of the drag.
    gesture_.anyShift = modifiers != 0;
    gesture_.allShift = modifiers != 0;
    // The drag feedback toggles pixels over the view as it was at the press.
    try {
      scene_.canvas() = scene_.framePicture();
    } catch (const HostError& failure) {
      report(std::string("render failed: ") + failure.what());
      // The press goes on without a rendered frame: the click draws on an empty canvas of the
      // window's size, and the input gets the layer's size back first.
      scene_.canvas() = Canvas(scene_.windowSize().width, scene_.windowSize().height);
      scene_.session().input().width = scene_.layerSize().width;
      scene_.session().input().height = scene_.layerSize().height;
    }
    scene_.canvas().setMode(CanvasMode::Toggle);
    // Copied before the click, so that what the click itself draws already counts as feedback in
    // viewPicture().
    pressCanvas_ = scene_.canvas().bytes();
    const EventOutcome outcome = driver.click(point, options);
    checkModule("the click event", outcome.result);
    // Without a drag request from the module, the drag and release events that follow do not reach
    // it.
    gesture_.active = outcome.requestDrag;
  } else if (kindText == "drag" || kindText == "release") {
    if (gesture_.active) {
      const bool last = kindText == "release";
      // The point is recorded before the module sees it. boundGesture() must wait until after the
      // call, because its replay is compared with the values this event produced.
      gesture_.add(point, modifiers);
      const EventOutcome outcome = driver.drag(point, last, options);
      checkModule("a drag event", outcome.result);
      // A release ends the gesture even if the module asks for more dragging.
      gesture_.active = !last && outcome.requestDrag;
      boundGesture(last);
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

// Makes up the final drag event when no release arrived. The point is taken by value on purpose to
// the callers' needs: they pass gesture_.points.back(), and add() may move that vector's storage.
void ViewService::endGesture(IntPoint point, int32_t modifiers) {
  gesture_.add(point, modifiers);
  const EventOutcome outcome =
      scene_.driver().drag(point, true, EventOptions{modifiers, 0, kWindowTypeComposition});
  checkModule("the last drag event", outcome.result);
  gesture_.active = false;
  boundGesture(true);
  updateControls();
  pictureChanged();
}

// Encodes a PNG once per picture version and repeats it until the version moves on. If the render
// fails, the blank canvas is used and cached like any other picture, so the same failure is not
// rendered and reported again on each request.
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
      // Steps through 4-byte pixels; adding 3 to i, rather than subtracting from size(), keeps an
      // empty buffer from wrapping around.
      for (size_t i = 0; i + 3 < bytes.size() && i + 3 < feedback.size(); i += 4) {
        // A pixel toggled twice is back at its value from the press and so shows the new frame,
        // not stale feedback.
        if (std::memcmp(&feedback[i], &pressCanvas_[i], 4) != 0) {
          std::memcpy(&bytes[i], &feedback[i], 3);
          // Only the three colour bytes are copied; the pixel is made opaque whatever alpha the
          // feedback canvas holds.
          bytes[i + 3] = 255;
        }
      }
    } else {
      picture.setMode(CanvasMode::Paint);
      scene_.drawing().setCanvas(picture);
      const EventOutcome outcome = scene_.driver().draw();
      // The local picture ends with this block, so later events must draw on the scene's canvas
      // again.
      scene_.drawing().setCanvas(scene_.canvas());
      checkModule("the draw event", outcome.result);
    }
    cachedPng_ = encodePng(imageFromCanvas(picture));
    // Set last: if encoding throws, the old version stays and the next request tries again.
    cachedVersion_ = pictureVersion_;
  }
  ViewResponse response;
  response.contentType = "image/png";
  response.body = cachedPng_;
  return response;
}

// Renders afresh on each request, without the cache of viewPicture(). The input gets the layer's
// size back whether or not the render succeeds.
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
  // Failure arrives as an exception, so the result here is a plain OK. The call is made for its
  // other work: collecting control updates, messages and host faults the render left behind.
  checkModule("the render", kResultOk);
  ViewResponse response;
  response.contentType = "image/png";
  response.body = encodePng(frame);
  response.headers.emplace_back("Content-Disposition", "attachment; filename=\"crop-frame.png\"");
  return response;
}

}  // namespace fxhost
