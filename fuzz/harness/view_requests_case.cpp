// Requests to the browser view's handler, as any page, script or stray client may send them, to a
// fresh view of the loaded module: any method, a known path or any bytes, the Host, Origin,
// Sec-Fetch-Site and Content-Type headers right, wrong or missing, and bodies that are the JSON
// of an event, a parameter or a view change (with values of any type and size) or any bytes.
//
// What must hold after every request: the status is one the view answers with (a 500 means the
// handler met something it did not expect); every answer carries the guard headers; a request
// not for this view's address is refused whatever its route; a JSON answer parses, is an object
// with the state's fields and stays small; a picture is a PNG; the gesture keeps at most its
// bounded number of points. After the last request the effect's life ends with no host fault.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "crop_module.h"
#include "fuzz_bytes.h"
#include "fuzz_cases.h"
#include "text.h"
#include "view_service.h"

namespace crop::fuzz {

namespace {

using nlohmann::json;

constexpr int kPort = 8123;
constexpr int kMaxRequests = 24;
constexpr size_t kMaxStateBytes = 64 * 1024;

std::string rawText(FuzzBytes& bytes, size_t most) {
  const size_t length = bytes.pick(static_cast<uint32_t>(most + 1));
  std::string text;
  for (size_t i = 0; i < length && !bytes.empty(); ++i) text += static_cast<char>(bytes.byte());
  return text;
}

std::string chooseMethod(FuzzBytes& bytes) {
  constexpr const char* kMethods[] = {"GET", "POST", "HEAD", "PUT", "DELETE", "OPTIONS", "PATCH"};
  const uint32_t choice = bytes.pick(9);
  if (choice < 7) return kMethods[choice];
  if (choice == 7) return "POST";
  return rawText(bytes, 8);
}

std::string choosePath(FuzzBytes& bytes) {
  constexpr const char* kPaths[] = {"/api/event",    "/api/param",     "/api/view", "/api/state",
                                    "/api/view.png", "/api/frame.png", "/",         "/view.js",
                                    "/view.css",     "/index.html",    "/api/",     "/api/event/",
                                    "/../etc/passwd"};
  constexpr uint32_t kCount = sizeof kPaths / sizeof kPaths[0];
  const uint32_t choice = bytes.pick(kCount + 2);
  if (choice < kCount) return kPaths[choice];
  if (choice == kCount) return textOf("/", rawText(bytes, 24));
  return rawText(bytes, 200);
}

// The Host header: 0 ours, 1 ours by name, 2 none, 3 another, 4 any bytes.
std::optional<std::string> chooseHost(FuzzBytes& bytes, int& kind) {
  const uint32_t choice = bytes.pick(16);
  kind = choice < 10 ? 0 : static_cast<int>(choice) - 9;
  switch (kind) {
    case 0:
      return textOf("127.0.0.1:", kPort);
    case 1:
      return textOf("localhost:", kPort);
    case 2:
      return std::nullopt;
    case 3:
      return textOf("attacker.example:", kPort);
    default:
      kind = 4;
      return rawText(bytes, 24);
  }
}

std::optional<std::string> chooseOrigin(FuzzBytes& bytes) {
  switch (bytes.pick(8)) {
    case 1:
      return textOf("http://127.0.0.1:", kPort);
    case 2:
      return textOf("http://localhost:", kPort);
    case 3:
      return std::string("http://attacker.example");
    case 4:
      return rawText(bytes, 32);
    default:
      return std::nullopt;
  }
}

std::optional<std::string> chooseFetchSite(FuzzBytes& bytes) {
  switch (bytes.pick(8)) {
    case 1:
      return std::string("same-origin");
    case 2:
      return std::string("none");
    case 3:
      return std::string("cross-site");
    case 4:
      return rawText(bytes, 16);
    default:
      return std::nullopt;
  }
}

std::string chooseContentType(FuzzBytes& bytes) {
  switch (bytes.pick(8)) {
    case 1:
      return "application/json; charset=utf-8";
    case 2:
      return "text/plain";
    case 3:
      return "";
    case 4:
      return rawText(bytes, 24);
    default:
      return "application/json";
  }
}

// A JSON value of any type, most often a number.
json chooseValue(FuzzBytes& bytes, int depth = 0) {
  switch (bytes.pick(12)) {
    case 0:
      return bytes.small(-64, 255);
    case 1:
      return bytes.i32();
    case 2:
      return static_cast<int64_t>(bytes.u64());
    case 3:
      return bytes.u64();
    case 4:
      return bytes.f64();  // NaN and infinities are dumped as null
    case 5:
      return bytes.flag();
    case 6:
      return nullptr;
    case 7:
      return rawText(bytes, 16);
    case 8:
      return depth < 2 ? json::array({chooseValue(bytes, depth + 1)}) : json::array();
    case 9:
      return depth < 2 ? json{{"x", chooseValue(bytes, depth + 1)}} : json::object();
    case 10:
      return textOf(bytes.small(-100, 155), ".", int{bytes.byte()});
    default:
      return bytes.small(0, 220);
  }
}

// A coordinate of the window, usually one a mouse gives (the layer is 48 x 32).
json chooseCoordinate(FuzzBytes& bytes) {
  if (bytes.pick(4) != 0) return bytes.small(-8, 60);
  return chooseValue(bytes);
}

json eventBody(FuzzBytes& bytes) {
  constexpr const char* kKinds[] = {"drag", "drag", "drag", "press", "release", "cursor"};
  json body = json::object();
  const uint32_t kind = bytes.pick(8);
  if (kind < 6) {
    body["kind"] = kKinds[kind];
  } else if (kind == 6) {
    body["kind"] = chooseValue(bytes);
  }
  if (bytes.pick(16) != 0) body["x"] = chooseCoordinate(bytes);
  if (bytes.pick(16) != 0) body["y"] = chooseCoordinate(bytes);
  switch (bytes.pick(4)) {
    case 1:
      body["shift"] = true;
      break;
    case 2:
      body["shift"] = false;
      break;
    case 3:
      body["shift"] = chooseValue(bytes);
      break;
    default:
      break;
  }
  return body;
}

json paramBody(FuzzBytes& bytes) {
  constexpr const char* kNames[] = {"Left", "Top",          "Right", "Bottom",
                                    "Zoom", "Edge Feather", "Layer", "left"};
  json body = json::object();
  const uint32_t name = bytes.pick(10);
  if (name < 8) {
    body["name"] = kNames[name];
  } else if (name == 8) {
    body["name"] = chooseValue(bytes);
  }
  if (bytes.pick(16) != 0) body["value"] = chooseValue(bytes);
  return body;
}

json viewBody(FuzzBytes& bytes) {
  json body = json::object();
  for (const char* key : {"zoom", "panX", "panY"}) {
    switch (bytes.pick(6)) {
      case 0:
        break;
      case 1:
        body[key] = chooseValue(bytes);
        break;
      case 2:
        body[key] = bytes.f64();
        break;
      default:
        body[key] = bytes.small(-4, 8);
        break;
    }
  }
  return body;
}

// Bytes that are not UTF-8 become U+FFFD; raw bodies bring them to the view as they are.
std::string text(const json& body) {
  return body.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string chooseBody(FuzzBytes& bytes, const std::string& path) {
  const uint32_t choice = bytes.pick(10);
  if (choice < 6) {
    // The body the path takes, most of the time.
    if (path == "/api/param" || choice == 4) return text(paramBody(bytes));
    if (path == "/api/view" || choice == 5) return text(viewBody(bytes));
    return text(eventBody(bytes));
  }
  switch (choice) {
    case 6:
      return rawText(bytes, 64);
    case 7:
      return "";
    case 8:
      // Larger than a body may be.
      return textOf("{\"kind\":\"drag\",\"x\":1,\"y\":1,\"pad\":\"",
                    std::string(fxhost::ViewService::kMaxBodyBytes, ' '), "\"}");
    default:
      return textOf("[", text(eventBody(bytes)), "]");
  }
}

bool hasHeader(const fxhost::ViewResponse& response, const char* name) {
  for (const auto& [key, value] : response.headers) {
    if (key == name) return true;
  }
  return false;
}

std::string checkAnswer(const fxhost::ViewRequest& request, int hostKind,
                        const fxhost::ViewResponse& response) {
  switch (response.status) {
    case 200:
    case 400:
    case 403:
    case 404:
    case 405:
    case 409:
    case 413:
    case 415:
      break;
    default:
      return textOf("status ", response.status, ": ", response.body.substr(0, 300));
  }
  for (const char* name : {"X-Content-Type-Options", "X-Frame-Options", "Cache-Control",
                           "Content-Security-Policy", "Referrer-Policy"}) {
    if (!hasHeader(response, name)) return textOf("no ", name, " header");
  }
  if (hostKind >= 2 && hostKind <= 3 && response.status != 400 && response.status != 403) {
    return textOf("a request for Host ", request.host.value_or("(none)"), " was answered ",
                  response.status);
  }
  if (response.status != 200) return "";
  if (response.contentType == "application/json") {
    const json state = json::parse(response.body, nullptr, false);
    if (state.is_discarded() || !state.is_object()) return "the state is not a JSON object";
    for (const char* key : {"params", "gesture", "mapping", "problems", "renderCommand"}) {
      if (!state.contains(key)) return textOf("the state has no '", key, "'");
    }
    if (response.body.size() > kMaxStateBytes) {
      return textOf("the state takes ", response.body.size(), " bytes");
    }
    const json& points = state["gesture"]["points"];
    if (!points.is_array() || points.size() > fxhost::ViewService::kKeptGesturePoints) {
      return "the gesture's points are not a bounded array";
    }
  } else if (response.contentType == "image/png") {
    if (response.body.rfind("\x89PNG\r\n\x1a\n", 0) != 0) return "a picture that is not a PNG";
  }
  return "";
}

}  // namespace

std::string runViewRequestsCase(const uint8_t* data, size_t size) {
  // The module stays loaded between inputs (the view's own load is closed with it): the coverage
  // counters of an unloaded module would be cleared in memory no longer mapped.
  cropSession();
  FuzzBytes bytes(data, size);
  std::ostringstream problems;
  fxhost::ViewSetup setup;
  setup.scene.module = CROP_MODULE_PATH;
  setup.scene.picture = fxhost::RgbaImage::blank(48, 32);
  setup.scene.settings = {"Right=10", "Bottom=10"};
  fxhost::ViewService service(std::move(setup), problems);
  service.setPort(kPort);

  std::string trace;
  for (int n = 0; n < kMaxRequests && !bytes.empty(); ++n) {
    fxhost::ViewRequest request;
    request.method = chooseMethod(bytes);
    request.path = choosePath(bytes);
    int hostKind = 0;
    request.host = chooseHost(bytes, hostKind);
    request.origin = chooseOrigin(bytes);
    request.fetchSite = chooseFetchSite(bytes);
    request.contentType = chooseContentType(bytes);
    request.body = chooseBody(bytes, request.path);
    trace += textOf(" ", request.method, " ", request.path, " ", request.body.substr(0, 80), ";");
    const fxhost::ViewResponse response = service.handle(request);
    const std::string failure = checkAnswer(request, hostKind, response);
    if (!failure.empty()) return textOf(failure, " after", trace);
    if (!problems.str().empty())
      return textOf("the view reported: ", problems.str(), "after", trace);
  }
  const std::vector<std::string> faults = service.finish();
  if (!faults.empty()) return textOf("host fault at the end: ", faults.front(), " after", trace);
  if (!problems.str().empty()) return textOf("the view reported: ", problems.str(), "after", trace);
  return "";
}

}  // namespace crop::fuzz
