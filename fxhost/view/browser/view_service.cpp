/*
 * Runs one effect scene for the browser and answers requests one at a time under a single mutex. A
 * request passes the guard, goes to its route and comes back with the guard headers, or as a 500
 * if something throws. After a module call checkModule() gathers what it left behind, and report()
 * keeps the problems. The rest keeps a long drag's point list short while a replay on a second
 * scene still gives the same result. The port must be set before requests come, since the guard
 * compares against it.
 */
#include "view_service.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "view_guard.h"
#include "view_text.h"

namespace fxhost {

// The module path is copied before the scene options are moved into scene_, because
// replaysExactly() needs it later. Members are initialised in the order the class declares them,
// so that order has to match.
ViewService::ViewService(ViewSetup setup, std::ostream& problems)
    : problemStream_(problems),
      setup_(std::move(setup)),
      modulePath_(setup_.scene.module),
      scene_(std::move(setup_.scene)) {
  sendsControlUpdates_ = (scene_.session().output().outFlags & kOutFlagSendUpdateParamsUi) != 0;
  // The view never reads the effect's calls back, and it may run for hours.
  scene_.session().strict().keepCallLog(false);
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
    if (std::optional<ViewResponse> refusal = refuseForeign(request, port_)) {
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
  addGuardHeaders(response);
  return response;
}

void ViewService::updateControls() {
  if (!sendsControlUpdates_) return;
  checkModule("the update of the parameter controls", scene_.session().updateParamUi());
}

void ViewService::takeControlUpdates() {
  CheckedSession& session = scene_.session();
  // Updates are applied in order, so the last one for a parameter wins.
  for (const ControlUpdate& update : session.controlUpdates()) {
    controlFlags_[update.index] = update.record.uiFlags;
  }
  session.clearControlUpdates();
}

void ViewService::Gesture::add(IntPoint point, int32_t modifiers) {
  points.push_back(point);
  anyShift = anyShift || modifiers != 0;
  allShift = allShift && modifiers != 0;
}

// Halves the point list once it exceeds kKeptGesturePoints, keeping both ends: points 0 to 6
// become 0, 2, 4, 6, and 0 to 5 become 0, 2, 4, 5. If the shorter list replays differently, the
// gesture is withdrawn for good and only its first and last points are kept, with no further
// replays.
void ViewService::boundGesture(bool last) {
  std::vector<IntPoint>& points = gesture_.points;
  if (points.size() <= kKeptGesturePoints && !gesture_.withdrawn) return;
  gesture_.thinned = true;
  if (!gesture_.withdrawn) {
    std::vector<IntPoint> thinner;
    thinner.reserve(points.size() / 2 + 2);
    thinner.push_back(points.front());
    for (size_t i = 2; i + 1 < points.size(); i += 2) thinner.push_back(points[i]);
    thinner.push_back(points.back());
    // A drag of mixed Shift has no command to keep exact.
    const bool mixed = gesture_.anyShift && !gesture_.allShift;
    if (mixed || replaysExactly(thinner, last)) {
      points = std::move(thinner);
      return;
    }
    gesture_.withdrawn = true;
  }
  points = {points.front(), points.back()};
}

// Plays the points on a fresh scene that starts from the settings, zoom and pan of the press, then
// compares the outcome with the live scene. It loads the module's scene anew, so it is run only
// when the list is thinned.
bool ViewService::replaysExactly(const std::vector<IntPoint>& points, bool last) {
  SceneOptions options;
  options.module = modulePath_;
  options.layerSize = scene_.layerSize();
  options.window = scene_.windowSize();
  options.zoom = gesture_.zoom;
  options.panX = gesture_.pan.x;
  options.panY = gesture_.pan.y;
  options.settings = gesture_.settingsBefore;
  ViewScene replay(std::move(options));
  replay.session().strict().keepCallLog(false);
  const EventOptions events{gesture_.allShift ? kModifierShift : 0, 0, kWindowTypeComposition};
  GestureDriver& driver = replay.driver();
  bool active = driver.click(points.front(), events).requestDrag;
  for (size_t i = 1; i < points.size() && active; ++i) {
    // While the real drag goes on, its newest point is replayed as an ordinary drag event, not as
    // a release.
    const bool ending = last && i + 1 == points.size();
    active = driver.drag(points[i], ending, events).requestDrag && !ending;
    replay.drawing().clearCalls();
    replay.session().clearControlUpdates();
  }
  // Equal parameters are not enough: the continuation data must match as well.
  bool same =
      std::equal(std::begin(driver.info().continuation), std::end(driver.info().continuation),
                 std::begin(scene_.driver().info().continuation));
  for (int i = 1; same && i < scene_.session().paramCount(); ++i) {
    same = replay.session().param(i).u.value == scene_.session().param(i).u.value;
  }
  replay.finish();
  return same;
}

// Call it after module calls, also with kResultOk when there is no result to judge. faultsSeen_
// marks how far the session's fault list has been reported, so a fault is reported once, under the
// call that was checked next.
void ViewService::checkModule(const std::string& what, int32_t result) {
  CheckedSession& session = scene_.session();
  takeControlUpdates();
  // Nor the drawing calls, which only tests read.
  scene_.drawing().clearCalls();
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

// Ids keep counting when old entries are dropped, so they stay unique among the problems kept.
void ViewService::report(std::string text) {
  problemStream_ << "fxhost view: " << text << std::endl;
  problems_.push_back({nextProblemId_++, std::move(text)});
  if (problems_.size() > kKeptProblems) problems_.erase(problems_.begin());
}

std::vector<std::string> ViewService::finish() {
  std::lock_guard lock(mutex_);
  if (finished_) return {};
  finished_ = true;
  // An open drag is ended while the scene can still take events; a second finish() returns an
  // empty list.
  if (gesture_.active) endGesture(gesture_.points.back(), 0);
  return scene_.finish();
}

}  // namespace fxhost
