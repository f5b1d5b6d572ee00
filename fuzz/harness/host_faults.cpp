/*
 * Puts counting wrappers between the effect and the host's functions. Installing saves the
 * original tables and registers copies with some entries replaced; failingCallbacks does the same
 * for an event's mappings. A wrapper that may fail takes the next number from one shared counter,
 * and the plan decides whether it answers an error. The originals must be saved before a wrapper
 * runs, since the wrappers forward through them.
 */
#include "host_faults.h"

#include "draw_suites.h"

namespace crop::fuzz {

namespace {

constexpr int32_t kHostFailure = 1;

// The wrappers are plain function pointers without context: one plan per process.
struct FaultState {
  HostFaultPlan plan;
  uint64_t calls = 0;
  // Set by failNow alone, and kept until takeHostFailures or a new plan clears it.
  bool failed = false;
  // These tables are borrowed, and null until installFailingDrawSuites fills them in.
  const DrawSuite1* draw = nullptr;
  const DrawSupplierSuite1* supplier = nullptr;
  const DrawSurfaceSuite1* surface = nullptr;
  const DrawPathSuite1* path = nullptr;
  EventCallbacks callbacks{};
};

FaultState& state() {
  static FaultState s;
  return s;
}

// Whether the plan picks this call.
bool picked() {
  FaultState& s = state();
  const uint64_t n = ++s.calls;
  // With failing = 5 (binary 101), calls 1 and 3 fail. The test for 64 comes first because
  // shifting a 64-bit value by 64 or more is undefined.
  return n <= 64 ? ((s.plan.failing >> (n - 1)) & 1) != 0 : s.plan.failBeyond;
}

// For the calls that yield something: a picked call yields nothing.
bool failNow() {
  // Asked once and stored: a second picked() would use up another number and shift the plan for
  // later calls.
  const bool fail = picked();
  state().failed = state().failed || fail;
  return fail;
}

// For the calls that yield nothing: the work is done, only the answer fails.
int32_t answerAfterWork(int32_t result) { return picked() ? kHostFailure : result; }

int32_t getSupplier(DrawingRef drawing, DrawSupplierRef* supplier) {
  // On a picked call the original is not reached, so the caller's output variable keeps what it
  // held.
  return failNow() ? kHostFailure : state().draw->getSupplier(drawing, supplier);
}
int32_t getSurface(DrawingRef drawing, DrawSurfaceRef* surface) {
  return failNow() ? kHostFailure : state().draw->getSurface(drawing, surface);
}
int32_t createPen(DrawSupplierRef supplier, const DrawColor* color, float width, DrawPenRef* pen) {
  return failNow() ? kHostFailure : state().supplier->createPen(supplier, color, width, pen);
}
int32_t createPath(DrawSupplierRef supplier, DrawPathRef* path) {
  return failNow() ? kHostFailure : state().supplier->createPath(supplier, path);
}
// Forwards without asking picked(), so a release takes no number and does not move the later
// failures.
int32_t releaseObject(DrawObjectRef object) { return state().supplier->releaseObject(object); }
int32_t pushState(DrawSurfaceRef surface) {
  // The forwarded call is the argument, so it has finished before answerAfterWork consults the
  // plan.
  return answerAfterWork(state().surface->pushState(surface));
}
int32_t popState(DrawSurfaceRef surface) { return state().surface->popState(surface); }
int32_t fillRect(DrawSurfaceRef surface, const DrawColor* color, const DrawRect* rect) {
  return answerAfterWork(state().surface->fillRect(surface, color, rect));
}
int32_t strokePath(DrawSurfaceRef surface, DrawPenRef pen, DrawPathRef path) {
  return answerAfterWork(state().surface->strokePath(surface, pen, path));
}
int32_t moveTo(DrawPathRef path, float x, float y) {
  return answerAfterWork(state().path->moveTo(path, x, y));
}
int32_t lineTo(DrawPathRef path, float x, float y) {
  return answerAfterWork(state().path->lineTo(path, x, y));
}

int32_t layerToView(void* ref, ViewContextHandle context, int32_t time, uint32_t scale,
                    FixedPoint* point) {
  // A picked call leaves the point with its unmapped coordinates.
  return failNow() ? kHostFailure : state().callbacks.layerToView(ref, context, time, scale, point);
}
int32_t viewToLayer(void* ref, ViewContextHandle context, int32_t time, uint32_t scale,
                    FixedPoint* point) {
  return failNow() ? kHostFailure : state().callbacks.viewToLayer(ref, context, time, scale, point);
}
int32_t viewToWindow(void* ref, ViewContextHandle context, FixedPoint* point) {
  return failNow() ? kHostFailure : state().callbacks.viewToWindow(ref, context, point);
}
int32_t windowToView(void* ref, ViewContextHandle context, FixedPoint* point) {
  return failNow() ? kHostFailure : state().callbacks.windowToView(ref, context, point);
}

}  // namespace

void installFailingDrawSuites(fxhost::HostSession& session) {
  FaultState& s = state();
  for (const fxhost::DrawSuiteEntry& entry : fxhost::drawSuiteEntries()) {
    // As a std::string, the name is compared by its text, not by its address.
    const std::string name = entry.name;
    if (name == DRAW_SUITE_NAME) s.draw = static_cast<const DrawSuite1*>(entry.table);
    if (name == DRAW_SUPPLIER_SUITE_NAME)
      s.supplier = static_cast<const DrawSupplierSuite1*>(entry.table);
    if (name == DRAW_SURFACE_SUITE_NAME)
      s.surface = static_cast<const DrawSurfaceSuite1*>(entry.table);
    if (name == DRAW_PATH_SUITE_NAME) s.path = static_cast<const DrawPathSuite1*>(entry.table);
  }
  // Static, so that the addresses given to registerSuite stay valid after this function returns.
  static DrawSuite1 draw{};
  static DrawSupplierSuite1 supplier{};
  static DrawSurfaceSuite1 surface{};
  static DrawPathSuite1 path{};
  // The whole table is copied first, so entries without a wrapper keep the original function;
  // copying later would undo the replacements.
  draw = *s.draw;
  draw.getSupplier = getSupplier;
  draw.getSurface = getSurface;
  supplier = *s.supplier;
  supplier.createPen = createPen;
  supplier.createPath = createPath;
  supplier.releaseObject = releaseObject;
  surface = *s.surface;
  surface.pushState = pushState;
  surface.popState = popState;
  surface.fillRect = fillRect;
  surface.strokePath = strokePath;
  path = *s.path;
  path.moveTo = moveTo;
  path.lineTo = lineTo;
  session.registerSuite(DRAW_SUITE_NAME, DRAW_SUITE_VERSION, &draw);
  session.registerSuite(DRAW_SUPPLIER_SUITE_NAME, DRAW_SUITE_VERSION, &supplier);
  session.registerSuite(DRAW_SURFACE_SUITE_NAME, DRAW_SUITE_VERSION, &surface);
  session.registerSuite(DRAW_PATH_SUITE_NAME, DRAW_SUITE_VERSION, &path);
}

EventCallbacks failingCallbacks(const EventCallbacks& original) {
  state().callbacks = original;
  // Filled by position: layerToView and viewToLayer have the same signature, so swapping them
  // would still compile.
  return EventCallbacks{layerToView, viewToLayer, viewToWindow, windowToView};
}

void setHostFaultPlan(const HostFaultPlan& plan) {
  FaultState& s = state();
  s.plan = plan;
  // The next wrapped call is call 1 again; the saved tables and callbacks stay in place.
  s.calls = 0;
  s.failed = false;
}

bool takeHostFailures() {
  const bool failed = state().failed;
  // Asking clears the flag, so a second question straight after gives false.
  state().failed = false;
  return failed;
}

}  // namespace crop::fuzz
