/*
 * Plays the host for the overlay: each event sender fills the shared event record and calls an
 * overlay entry point, which calls back into the fakes here. The mapping callbacks receive the
 * fixture through their reference argument, while the text, suite and drawing fakes find it
 * through activeTest, so only one fixture may be alive at a time. The fakes log calls by name,
 * keep what was drawn and count what is acquired, pushed or created. Tests steer failures through
 * sets of names filled in before an event is sent, and TearDown checks that the counts have
 * returned to zero.
 */
#include "overlay_harness.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>

#include "overlay_events.h"

namespace crop::test {

namespace {

// The basic suite has no context argument, so its fakes reach the test through this.
OverlayTest* activeTest = nullptr;

// Callers add or subtract in int64_t first, so the true result gets here and is clamped instead of
// wrapping.
Fixed saturate(int64_t value) {
  if (value > std::numeric_limits<Fixed>::max()) return std::numeric_limits<Fixed>::max();
  if (value < std::numeric_limits<Fixed>::min()) return std::numeric_limits<Fixed>::min();
  return static_cast<Fixed>(value);
}

// The limits are tested before rounding because converting an out-of-range double to an integer is
// undefined. Halves round away from zero, so 1.5 gives 2 and -1.5 gives -2.
Fixed roundSaturate(double value) {
  if (value >= 2147483647.0) return std::numeric_limits<Fixed>::max();
  if (value <= -2147483648.0) return std::numeric_limits<Fixed>::min();
  return static_cast<Fixed>(std::llround(value));
}

FixedPoint layerToComposition(const ViewTransform& t, FixedPoint p) {
  return {saturate(static_cast<int64_t>(p.x) + t.layerOffsetX),
          saturate(static_cast<int64_t>(p.y) + t.layerOffsetY)};
}
FixedPoint compositionToLayer(const ViewTransform& t, FixedPoint p) {
  return {saturate(static_cast<int64_t>(p.x) - t.layerOffsetX),
          saturate(static_cast<int64_t>(p.y) - t.layerOffsetY)};
}
// Zoom is applied and rounded before the pan is added. With zoom 0.5 and panX 10, x = 3 becomes
// 1.5, rounds to 2 and ends at 12.
FixedPoint compositionToWindow(const ViewTransform& t, FixedPoint p) {
  return {saturate(static_cast<int64_t>(roundSaturate(p.x * t.zoom)) + t.panX),
          saturate(static_cast<int64_t>(roundSaturate(p.y * t.zoom)) + t.panY)};
}
// Undoes the pan before the zoom, so zoom must not be zero. Rounding makes the round trip inexact:
// with zoom 0.5 and panX 10, window 12 gives (12 - 10) / 0.5 = 4, though 3 also maps to 12.
FixedPoint windowToComposition(const ViewTransform& t, FixedPoint p) {
  return {roundSaturate(static_cast<double>(static_cast<int64_t>(p.x) - t.panX) / t.zoom),
          roundSaturate(static_cast<double>(static_cast<int64_t>(p.y) - t.panY) / t.zoom)};
}

// Converts the point in place, as the other three mapping fakes do, so the caller's input is
// overwritten by the result.
int32_t fakeLayerToView(void* ref, ViewContextHandle context, int32_t time, uint32_t scale,
                        FixedPoint* point) {
  auto* test = static_cast<OverlayTest*>(ref);
  test->checkMappingArguments(ref, context);
  test->checkTime(time, scale);
  test->calls.push_back("layerToView");
  *point = layerToComposition(test->transform, *point);
  return kResultOk;
}
int32_t fakeViewToLayer(void* ref, ViewContextHandle context, int32_t time, uint32_t scale,
                        FixedPoint* point) {
  auto* test = static_cast<OverlayTest*>(ref);
  test->checkMappingArguments(ref, context);
  test->checkTime(time, scale);
  test->calls.push_back("viewToLayer");
  *point = compositionToLayer(test->transform, *point);
  return kResultOk;
}
// This step takes no time arguments, so only the context handle and reference are checked.
int32_t fakeViewToWindow(void* ref, ViewContextHandle context, FixedPoint* point) {
  auto* test = static_cast<OverlayTest*>(ref);
  test->checkMappingArguments(ref, context);
  test->calls.push_back("viewToWindow");
  *point = compositionToWindow(test->transform, *point);
  return kResultOk;
}
int32_t fakeWindowToView(void* ref, ViewContextHandle context, FixedPoint* point) {
  auto* test = static_cast<OverlayTest*>(ref);
  test->checkMappingArguments(ref, context);
  test->calls.push_back("windowToView");
  *point = windowToComposition(test->transform, *point);
  return kResultOk;
}

void fakeFormatText(char* destination, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  // The caller's buffer must hold RETURN_MESSAGE_SIZE bytes; longer text is cut to fit, and the
  // log keeps the cut text that the caller sees.
  std::vsnprintf(destination, RETURN_MESSAGE_SIZE, format, arguments);
  va_end(arguments);
  activeTest->messages.emplace_back(destination);
  activeTest->calls.push_back("formatText");
}

// ---- Drawing suites ----

constexpr int32_t kDrawFailure = 1;
// Asked before a fake does its work: a withheld call is logged but leaves the output pointer
// untouched and holds nothing.
bool withholds(const char* call) { return activeTest->withheldObjects.count(call) != 0; }
// What a call that has done its work answers.
int32_t answer(const char* call) {
  // Asked last, so an error from here comes with a valid object or a changed state that the
  // overlay still has to undo.
  return activeTest->errorAnswers.count(call) != 0 ? kDrawFailure : kResultOk;
}

// Compares addresses only. A mismatch is counted instead of asserted, so the overlay runs on and
// TearDown reports it.
void expectToken(const void* actual, const char* expected) {
  if (actual != expected) ++activeTest->badCallbackArguments;
}

int32_t fakeGetSupplier(DrawingRef drawing, DrawSupplierRef* supplier) {
  expectToken(drawing, &activeTest->drawingToken);
  activeTest->calls.push_back("getSupplier");
  if (withholds("getSupplier")) return kDrawFailure;
  *supplier = &activeTest->supplierToken;
  return answer("getSupplier");
}
int32_t fakeGetSurface(DrawingRef drawing, DrawSurfaceRef* surface) {
  expectToken(drawing, &activeTest->drawingToken);
  activeTest->calls.push_back("getSurface");
  if (withholds("getSurface")) return kDrawFailure;
  *surface = &activeTest->surfaceToken;
  return answer("getSurface");
}
int32_t fakeCreatePen(DrawSupplierRef supplier, const DrawColor* color, float width,
                      DrawPenRef* pen) {
  expectToken(supplier, &activeTest->supplierToken);
  activeTest->calls.push_back("createPen");
  if (withholds("createPen")) return kDrawFailure;
  // The colour is copied, since the caller's struct need not outlive the call.
  activeTest->penColor = *color;
  activeTest->penWidth = width;
  // Counted only once the pen is really handed out. A pen listed in errorAnswers is therefore
  // still held and must be released, while a withheld one must not be.
  ++activeTest->objectsHeld;
  *pen = &activeTest->penToken;
  return answer("createPen");
}
int32_t fakeCreatePath(DrawSupplierRef supplier, DrawPathRef* path) {
  expectToken(supplier, &activeTest->supplierToken);
  activeTest->calls.push_back("createPath");
  if (withholds("createPath")) return kDrawFailure;
  ++activeTest->objectsHeld;
  *path = &activeTest->pathToken;
  return answer("createPath");
}
// The log entry names the kind of object, so tests can check the order of release, but
// errorAnswers knows both kinds by the plain name "releaseObject".
int32_t fakeReleaseObject(DrawObjectRef object) {
  if (object == &activeTest->penToken) {
    activeTest->calls.push_back("releaseObject pen");
  } else if (object == &activeTest->pathToken) {
    activeTest->calls.push_back("releaseObject path");
  } else {
    ++activeTest->badCallbackArguments;
  }
  --activeTest->objectsHeld;
  return answer("releaseObject");
}
int32_t fakePushState(DrawSurfaceRef surface) {
  expectToken(surface, &activeTest->surfaceToken);
  activeTest->calls.push_back("pushState");
  // The push counts even when the answer is an error, so a matching pop is still needed for the
  // balance to reach zero.
  ++activeTest->statesPushed;
  return answer("pushState");
}
int32_t fakePopState(DrawSurfaceRef surface) {
  expectToken(surface, &activeTest->surfaceToken);
  activeTest->calls.push_back("popState");
  --activeTest->statesPushed;
  return answer("popState");
}
int32_t fakeFillRect(DrawSurfaceRef surface, const DrawColor* color, const DrawRect* rect) {
  expectToken(surface, &activeTest->surfaceToken);
  activeTest->calls.push_back("fillRect");
  // Rectangle and colour are appended together, so fills[i] was painted with fillColors[i].
  activeTest->fills.push_back(*rect);
  activeTest->fillColors.push_back(*color);
  return answer("fillRect");
}
int32_t fakeStrokePath(DrawSurfaceRef surface, DrawPenRef pen, DrawPathRef path) {
  expectToken(surface, &activeTest->surfaceToken);
  expectToken(pen, &activeTest->penToken);
  expectToken(path, &activeTest->pathToken);
  activeTest->calls.push_back("strokePath");
  return answer("strokePath");
}
int32_t fakeMoveTo(DrawPathRef path, float x, float y) {
  expectToken(path, &activeTest->pathToken);
  activeTest->calls.push_back("moveTo");
  // moveTo and lineTo share one list of points; the call log tells which of them added a point.
  activeTest->pathPoints.push_back({x, y});
  return answer("moveTo");
}
int32_t fakeLineTo(DrawPathRef path, float x, float y) {
  expectToken(path, &activeTest->pathToken);
  activeTest->calls.push_back("lineTo");
  activeTest->pathPoints.push_back({x, y});
  return answer("lineTo");
}

const DrawSuite1 kDrawSuite = {fakeGetSupplier, fakeGetSurface};
// Entries are matched to the suite struct by position. Those left null have no fake, so the
// overlay can use only the filled ones here.
const DrawSupplierSuite1 kSupplierSuite = {
    fakeCreatePen, nullptr, nullptr, nullptr, nullptr, nullptr,          fakeCreatePath,
    nullptr,       nullptr, nullptr, nullptr, nullptr, fakeReleaseObject};
const DrawSurfaceSuite1 kSurfaceSuite = {fakePushState, fakePopState, fakeFillRect, nullptr,
                                         fakeStrokePath};
const DrawPathSuite1 kPathSuite = {fakeMoveTo, fakeLineTo};

const void* suiteTable(const std::string& name) {
  if (name == DRAW_SUITE_NAME) return &kDrawSuite;
  if (name == DRAW_SUPPLIER_SUITE_NAME) return &kSupplierSuite;
  if (name == DRAW_SURFACE_SUITE_NAME) return &kSurfaceSuite;
  if (name == DRAW_PATH_SUITE_NAME) return &kPathSuite;
  return nullptr;
}

// Hands out a table unless the name is unknown or listed in missingSuites; then the output is set
// to null and nothing is counted as held.
int32_t fakeAcquireSuite(const char* name, int32_t version, const void** suite) {
  activeTest->calls.push_back(std::string("acquire ") + name);
  if (version != DRAW_SUITE_VERSION) ++activeTest->badCallbackArguments;
  // Asking for this suite marks the start of a draw, so the crop values are captured here, before
  // any drawing and even if the suite is missing.
  if (std::strcmp(name, DRAW_SUITE_NAME) == 0)
    activeTest->drawnValues.push_back(activeTest->crop());
  const void* table = activeTest->missingSuites.count(name) ? nullptr : suiteTable(name);
  if (table != nullptr) ++activeTest->suitesHeld;
  *suite = table;
  return table != nullptr ? kResultOk : kResultSuiteUnavailable;
}

int32_t fakeReleaseSuite(const char* name, int32_t version) {
  activeTest->calls.push_back(std::string("release ") + name);
  if (version != DRAW_SUITE_VERSION) ++activeTest->badCallbackArguments;
  // Suites are counted together, not by name; the log shows which one was released.
  --activeTest->suitesHeld;
  return kResultOk;
}

const BasicSuite kBasicSuite = {fakeAcquireSuite, fakeReleaseSuite};

}  // namespace

// Fixed has 16 fraction bits, so pct(12.5) is 12.5 * 65536 = 819200.
Fixed pct(double percent) { return static_cast<Fixed>(std::llround(percent * 65536.0)); }

OverlayTest::OverlayTest() {
  activeTest = this;
  for (int32_t i = 0; i < kCropParamCount; ++i) {
    records_[i].paramType = i == kCropParamInput ? kParamTypeLayer : kParamTypeFixedSlider;
    // params points into this object's own records, so whatever the overlay writes through it is
    // seen by crop() and flagged().
    params[i] = &records_[i];
  }
  in.formatText = fakeFormatText;
  in.basicSuite = &kBasicSuite;
  // The mapping fakes compare the time and scale they are given with these two, so a test may
  // change them before sending an event.
  in.currentTime = 1200;
  in.timeScale = 30;
  setLayer(1000, 500);

  view.windowType = kWindowTypeComposition;
  view.drawingRef = &drawingToken;
  // The handle is a pointer to a pointer to the view, so it needs the member viewPointer_ to have
  // an address that lasts as long as the fixture.
  event.contextHandle = &viewPointer_;
  event.callbackRef = this;
  event.callbacks =
      EventCallbacks{fakeLayerToView, fakeViewToLayer, fakeViewToWindow, fakeWindowToView};
}

OverlayTest::~OverlayTest() { activeTest = nullptr; }

void OverlayTest::TearDown() {
  // What a strict host checks after every call.
  EXPECT_EQ(badCallbackArguments, 0);
  // These three counters rise on acquire, push or create and fall on the matching undo. A positive
  // value means something was left held, a negative one that too much was undone.
  EXPECT_EQ(suitesHeld, 0);
  EXPECT_EQ(statesPushed, 0);
  EXPECT_EQ(objectsHeld, 0);
}

void OverlayTest::checkMappingArguments(void* callbackRef, ViewContextHandle context) {
  if (callbackRef != this || context != &viewPointer_) ++badCallbackArguments;
}

void OverlayTest::checkTime(int32_t currentTime, uint32_t timeScale) {
  if (currentTime != in.currentTime || timeScale != in.timeScale) ++badCallbackArguments;
}

// The size is kept in two places, the input struct and the input layer's record, and both must
// agree whichever one the overlay reads.
void OverlayTest::setLayer(int32_t width, int32_t height) {
  in.width = width;
  in.height = height;
  records_[kCropParamInput].u.layer.width = width;
  records_[kCropParamInput].u.layer.height = height;
}

void OverlayTest::setCrop(Fixed left, Fixed top, Fixed right, Fixed bottom) {
  records_[kCropParamLeft].u.value = left;
  records_[kCropParamTop].u.value = top;
  records_[kCropParamRight].u.value = right;
  records_[kCropParamBottom].u.value = bottom;
}

CropValues OverlayTest::crop() const {
  return CropValues{records_[kCropParamLeft].u.value, records_[kCropParamTop].u.value,
                    records_[kCropParamRight].u.value, records_[kCropParamBottom].u.value};
}

std::array<int32_t, 4> OverlayTest::flagged() const {
  std::array<int32_t, 4> result{};
  // Relies on the four crop parameters having consecutive indexes in the order left, top, right,
  // bottom. Only the lowest bit is kept, so flags of 3 read as 1.
  for (int32_t i = 0; i < 4; ++i) result[i] = records_[kCropParamLeft + i].changeFlags & 1;
  return result;
}

void OverlayTest::clearChangeFlags() {
  for (ParamRecord& record : records_) record.changeFlags = 0;
}

// Uses the same helpers as the callbacks, so expected positions carry the same rounding, but logs
// no calls.
FixedPoint OverlayTest::layerToWindowFixed(FixedPoint layer) const {
  return compositionToWindow(transform, layerToComposition(transform, layer));
}

FixedPoint OverlayTest::windowToLayerFixed(FixedPoint window) const {
  return compositionToLayer(transform, windowToComposition(transform, window));
}

// The continuation slots are left alone, so what the overlay stores during a click is still there
// for the following drags.
void OverlayTest::click(int32_t h, int32_t v, int32_t modifiers) {
  event.eventType = kEventClick;
  event.info.mousePoint = IntPoint{h, v};
  event.info.modifiers = modifiers;
  onOverlayClick(&in, &out, params, nullptr, &event);
}

void OverlayTest::drag(int32_t h, int32_t v, bool last, int32_t modifiers) {
  event.eventType = kEventDrag;
  event.info.mousePoint = IntPoint{h, v};
  event.info.modifiers = modifiers;
  event.info.isLastDrag = last ? 1 : 0;
  onOverlayDrag(&in, &out, params, nullptr, &event);
}

// Modifiers are not set here, so those of the last click or drag stay in the event.
void OverlayTest::adjustCursor(int32_t h, int32_t v) {
  event.eventType = kEventAdjustCursor;
  event.info.mousePoint = IntPoint{h, v};
  onOverlayCursor(&in, params, &event);
}

void OverlayTest::draw() {
  event.eventType = kEventDraw;
  drawOverlay(&in, &out, params, &event);
}

int64_t OverlayTest::count(const std::string& call) const {
  int64_t n = 0;
  // Matches the whole entry, so suite calls need their full text, such as "acquire " followed by
  // the suite name.
  for (const std::string& c : calls) n += c == call ? 1 : 0;
  return n;
}

std::vector<std::string> OverlayTest::callsStartingWith(const std::string& prefix) const {
  std::vector<std::string> result;
  for (const std::string& c : calls) {
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    if (c.rfind(prefix, 0) == 0) result.push_back(c);
  }
  return result;
}

// Empties the records but not the balance counters, so something acquired before the call must
// still be released by the end of the test.
void OverlayTest::clearLog() {
  calls.clear();
  messages.clear();
  drawnValues.clear();
  fills.clear();
  fillColors.clear();
  pathPoints.clear();
}

}  // namespace crop::test
