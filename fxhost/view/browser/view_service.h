// The browser view's requests, answered without any network code: fxhost's composition view of
// one effect (a ViewScene) behind a handful of fixed routes. The HTTP server hands every request
// here; tests call handle() directly.
//
//   GET  /, /view.js, /view.css   the page, built into the program
//   GET  /api/state               JSON: parameters, mapping, gesture, problems, commands
//   GET  /api/view.png            the window: the rendered frame with the effect's overlay
//   GET  /api/frame.png           the rendered frame alone, for saving
//   POST /api/param               {"name": "Left", "value": "12.5"}
//   POST /api/view                {"zoom": 2, "panX": 0, "panY": 0}
//   POST /api/event               {"kind": "cursor"|"press"|"drag"|"release", "x", "y", "shift"}
//
// No route takes a file name: the only files are the ones fxhost was started with. Every POST
// answers with the state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "view_scene.h"

namespace fxhost {

struct ViewRequest {
  std::string method;  // "GET", "HEAD", "POST", ...
  std::string path;    // without the query
  std::optional<std::string> host;
  std::optional<std::string> origin;
  std::optional<std::string> fetchSite;  // Sec-Fetch-Site
  std::string contentType;
  std::string body;
};

struct ViewResponse {
  int status = 200;
  std::string contentType = "text/plain; charset=utf-8";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

struct ViewSetup {
  SceneOptions scene;
  // As the person gave them, for the commands the page shows; empty for the defaults.
  std::string moduleArgument;
  std::string pictureArgument;
};

class ViewService {
 public:
  // Larger request bodies are refused (the server refuses them before they are read).
  static constexpr size_t kMaxBodyBytes = 16 * 1024;
  // Problems kept for the page; older ones are only on stderr.
  static constexpr size_t kKeptProblems = 20;
  // Points of a drag kept for its command. A longer drag keeps every other point between the
  // press and the last one when the coarser path, replayed, leaves the effect exactly where the
  // drag did (a handle follows the mouse); where every step counts (a moving rectangle) the
  // command is withdrawn rather than one shown that would end elsewhere.
  static constexpr size_t kKeptGesturePoints = 1000;
  static constexpr double kMinZoom = 1.0 / 64.0;
  static constexpr double kMaxZoom = 64.0;
  static constexpr double kMaxPan = 1.0e6;

  // Throws HostError when the scene cannot come up. Module problems are written to `problems`,
  // one line each, as they happen.
  ViewService(ViewSetup setup, std::ostream& problems);
  ViewService(const ViewService&) = delete;
  ViewService& operator=(const ViewService&) = delete;

  // The port the server listens on: requests must name 127.0.0.1:port or localhost:port.
  void setPort(int port);

  // Safe to call from several threads: requests are answered one at a time.
  ViewResponse handle(const ViewRequest& request);

  // Ends the effect's life (a drag still running is released first) and returns the host faults.
  std::vector<std::string> finish();

 private:
  struct Problem {
    int id = 0;
    std::string text;
  };
  struct Gesture {
    bool active = false;
    std::vector<IntPoint> points;
    bool anyShift = false;
    bool allShift = true;
    std::vector<std::string> settingsBefore;  // "NAME=VALUE" of every parameter at the press
    ViewPoint pan{};
    double zoom = 1.0;
    bool thinned = false;    // points between the first and the last were dropped
    bool withdrawn = false;  // no bounded path repeats this drag: no command

    void add(IntPoint point, int32_t modifiers);
  };

  ViewResponse route(const ViewRequest& request);
  ViewResponse postParam(const std::string& body);
  ViewResponse postView(const std::string& body);
  ViewResponse postEvent(const std::string& body);
  ViewResponse stateResponse();
  ViewResponse viewPicture();
  ViewResponse framePicture();

  void endGesture(IntPoint point, int32_t modifiers);
  // After a drag event: beyond kKeptGesturePoints, the gesture thins its path if the thinner
  // path repeats it exactly, else withdraws its command.
  void boundGesture(bool last);
  // Whether clicking at the first point and dragging through the rest (the last one ending the
  // drag if `last`) in a view of its own leaves the values and the drag state of this view's.
  bool replaysExactly(const std::vector<IntPoint>& points, bool last);
  void updateControls();
  // The effect's control updates since the last call, folded into controlFlags_.
  void takeControlUpdates();
  void checkModule(const std::string& what, int32_t result);
  void report(std::string text);
  void pictureChanged() { ++pictureVersion_; }

  std::string stateJson();
  std::vector<std::string> currentSettings();
  std::string renderCommand();
  std::string gestureCommand() const;

  std::mutex mutex_;
  std::ostream& problemStream_;
  ViewSetup setup_;
  std::filesystem::path modulePath_;  // for the replays that check a thinned gesture
  ViewScene scene_;
  int port_ = 0;
  bool sendsControlUpdates_ = false;
  std::map<int, int32_t> controlFlags_;  // parameter index: the UI flags last sent for it
  size_t faultsSeen_ = 0;
  std::vector<Problem> problems_;
  int nextProblemId_ = 1;
  int32_t cursor_ = kCursorDefault;
  Gesture gesture_;
  std::vector<uint8_t> pressCanvas_;  // the view at the press, before any feedback
  int pictureVersion_ = 1;
  int cachedVersion_ = 0;
  std::string cachedPng_;
  bool finished_ = false;
};

}  // namespace fxhost
