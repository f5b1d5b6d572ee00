/*
 * Calls the drawing suites through their function tables, as a module would, and checks what a
 * DrawingContext makes of the calls. The context's drawing ref leads to a supplier, which creates
 * pens and paths, and to a surface, which paints onto the context's canvas. Calls are logged in
 * order with their arguments, and misuse goes into the context's fault list. beginCall and endCall
 * bracket one call into a module; states still pushed and objects still live at the end are
 * reported as faults and dropped.
 */
#include "draw_suites.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

namespace fxhost {
namespace {

// As canvas bytes this is {51, 187, 255, 255}. 0.73333 x 255 is 186.999, so the conversion has to
// round; truncating would give 186.
constexpr DrawColor kColour{0.2f, 0.73333f, 1.0f, 1.0f};

// The module's side of a drawing: the suites as it obtains them.
struct Suites {
  // The tables are fetched without naming a context, so one Suites can serve several contexts, as
  // KeepTheirObjectsApart does with two.
  const DrawSuite1& draw = drawSuite();
  const DrawSupplierSuite1& supplier = drawSupplierSuite();
  const DrawSurfaceSuite1& surface = drawSurfaceSuite();
  const DrawPathSuite1& path = drawPathSuite();
};

class DrawSuitesTest : public ::testing::Test {
 protected:
  // Each use asks the suite again and so adds a getSurface entry to the log. The ref starts as
  // null, so a call that wrote nothing would yield null and not an indeterminate pointer.
  DrawSurfaceRef surfaceOf() {
    DrawSurfaceRef surface = nullptr;
    suites.draw.getSurface(context.drawingRef(), &surface);
    return surface;
  }
  DrawSupplierRef supplierOf() {
    DrawSupplierRef supplier = nullptr;
    suites.draw.getSupplier(context.drawingRef(), &supplier);
    return supplier;
  }

  // A square outline and one fill, balanced, as a well-behaved effect draws.
  void drawSquare() {
    // The supplier is requested before the surface, and the log test expects the two entries in
    // that order.
    DrawSupplierRef supplier = supplierOf();
    DrawSurfaceRef surface = surfaceOf();
    suites.surface.pushState(surface);
    DrawPenRef pen = nullptr;
    DrawPathRef path = nullptr;
    suites.supplier.createPen(supplier, &kColour, 1.0f, &pen);
    suites.supplier.createPath(supplier, &path);
    suites.path.moveTo(path, 1, 1);
    suites.path.lineTo(path, 5, 1);
    suites.path.lineTo(path, 5, 5);
    suites.path.lineTo(path, 1, 5);
    // Closes the outline with an explicit line back to its start, which makes four lineTo calls
    // after the one moveTo.
    suites.path.lineTo(path, 1, 1);
    suites.surface.strokePath(surface, pen, path);
    // Left, top, width and height. It starts off the canvas at -2 and ends at -2 + 6 = 4, so on
    // the canvas it covers columns and rows 0 to 3.
    const DrawRect mark{-2.0f, -2.0f, 6.0f, 6.0f};
    suites.surface.fillRect(surface, &kColour, &mark);
    suites.supplier.releaseObject(path);
    suites.supplier.releaseObject(pen);
    suites.surface.popState(surface);
  }

  Suites suites;
  // Must stay declared before context, which is built from it: members are initialised in the
  // order of declaration and destroyed in reverse.
  Canvas canvas{8, 8};
  DrawingContext context{canvas};
};

TEST_F(DrawSuitesTest, RecordsEveryCallInOrderWithItsArguments) {
  context.beginCall();
  drawSquare();
  context.endCall();
  EXPECT_TRUE(context.faults().empty());
  // Pens and paths are numbered separately, each from 1, so the path is path#1 although a pen was
  // created first. Numbers are logged in short form, 1.0f as 1.
  const std::vector<DrawCall> expected = {
      {"getSupplier", "drawing"},
      {"getSurface", "drawing"},
      {"pushState", "surface"},
      {"createPen", "supplier, {0.2, 0.73333, 1, 1}, 1 -> pen#1"},
      {"createPath", "supplier -> path#1"},
      {"moveTo", "path#1, 1, 1"},
      {"lineTo", "path#1, 5, 1"},
      {"lineTo", "path#1, 5, 5"},
      {"lineTo", "path#1, 1, 5"},
      {"lineTo", "path#1, 1, 1"},
      {"strokePath", "surface, pen#1, path#1"},
      {"fillRect", "surface, {0.2, 0.73333, 1, 1}, {-2, -2, 6, 6}"},
      {"releaseObject", "path#1"},
      {"releaseObject", "pen#1"},
      {"popState", "surface"},
  };
  EXPECT_EQ(context.calls(), expected);
  EXPECT_EQ(context.count("lineTo"), 4u);
  EXPECT_EQ(context.liveObjects(), 0u);
}

TEST_F(DrawSuitesTest, DrawsStrokesAndFillsOntoTheCanvas) {
  drawSquare();
  const Rgba blue{51, 187, 255, 255};
  EXPECT_EQ(canvas.pixel(3, 1), blue);    // top edge
  // Column 5 lies beyond the fill, so this colour can come from the stroke alone.
  EXPECT_EQ(canvas.pixel(5, 4), blue);    // right edge
  EXPECT_EQ(canvas.pixel(0, 0), blue);    // inside the fill
  // The path is closed, yet stroking it must leave its interior blank.
  EXPECT_EQ(canvas.pixel(4, 3), Rgba{});  // inside the outline, past the fill
}

TEST_F(DrawSuitesTest, InToggleModeTheSameDrawingTwiceLeavesNothing) {
  canvas.setMode(CanvasMode::Toggle);
  // Copied after the mode is set, so that both sides of the comparisons below are in the same
  // mode.
  const Canvas before = canvas;
  drawSquare();
  // Without this check the test would also pass if drawSquare painted nothing.
  EXPECT_FALSE(canvas == before);
  drawSquare();
  EXPECT_TRUE(canvas == before);
}

TEST_F(DrawSuitesTest, TheDrawingRefDesignatesItsCanvas) {
  Canvas other(8, 8);
  // Has to come before drawSquare, which asks for its surface through the same drawing ref. The
  // fixture's own canvas must then stay blank.
  context.setCanvas(other);
  drawSquare();
  EXPECT_TRUE(canvas == Canvas(8, 8));
  EXPECT_FALSE(other == Canvas(8, 8));
}

struct MisuseCase {
  const char* name;
  // Receives the context as well as the suites, because most cases need refs obtained from the
  // context under test.
  std::function<void(DrawingContext&, const Suites&)> misuse;
  const char* fault;  // a part of the fault text
  // Named in test listings by its name, not its bytes.
  friend void PrintTo(const MisuseCase& c, std::ostream* os) { *os << c.name; }
};

class DrawSuitesMisuseTest : public ::testing::TestWithParam<MisuseCase> {};

TEST_P(DrawSuitesMisuseTest, IsRecordedAsAFault) {
  Canvas canvas(8, 8);
  DrawingContext context(canvas);
  Suites suites;
  context.beginCall();
  // Runs between beginCall and endCall, since a pen, path or state left over can be told from one
  // still in use only when the call ends.
  GetParam().misuse(context, suites);
  context.endCall();
  ASSERT_FALSE(context.faults().empty());
  // A misuse may record more than one fault; it is enough that one of them contains the expected
  // text.
  bool found = false;
  for (const std::string& fault : context.faults()) {
    found = found || fault.find(GetParam().fault) != std::string::npos;
  }
  EXPECT_TRUE(found) << "faults: " << ::testing::PrintToString(context.faults());
  // Whatever was left over is gone, so the next call starts clean.
  EXPECT_EQ(context.liveObjects(), 0u);
  EXPECT_EQ(context.stateDepth(), 0);
}

// For tests that build their own contexts. Inside DrawSuitesTest the member functions of the same
// names hide this one and surfaceOf below.
DrawSupplierRef supplierOf(DrawingContext& context, const Suites& suites) {
  DrawSupplierRef supplier = nullptr;
  suites.draw.getSupplier(context.drawingRef(), &supplier);
  return supplier;
}

DrawSurfaceRef surfaceOf(DrawingContext& context, const Suites& suites) {
  DrawSurfaceRef surface = nullptr;
  suites.draw.getSurface(context.drawingRef(), &surface);
  return surface;
}

// Apart from its one misuse a case behaves well, for example by releasing the pen after a failed
// stroke, so that the fault it expects is not buried among others. The lambda at the end turns
// case names into test names, which googletest wants unique and without spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(
    Misuse, DrawSuitesMisuseTest,
    ::testing::Values(
        MisuseCase{"StateNotPopped",
                   [](DrawingContext& c, const Suites& s) {
                     s.surface.pushState(surfaceOf(c, s));
                     s.surface.pushState(surfaceOf(c, s));
                     // Two pushes and one pop: the fault counts the 1 state that remains, not the
                     // 2 that were pushed.
                     s.surface.popState(surfaceOf(c, s));
                   },
                   "1 drawing state(s) pushed and not popped"},
        MisuseCase{"PopWithoutPush",
                   [](DrawingContext& c, const Suites& s) { s.surface.popState(surfaceOf(c, s)); },
                   "popState without a pushed drawing state"},
        MisuseCase{"PenNotReleased",
                   [](DrawingContext& c, const Suites& s) {
                     DrawPenRef pen = nullptr;
                     s.supplier.createPen(supplierOf(c, s), &kColour, 1.0f, &pen);
                   },
                   "pen#1 created and not released"},
        MisuseCase{"PathNotReleased",
                   [](DrawingContext& c, const Suites& s) {
                     DrawPathRef path = nullptr;
                     s.supplier.createPath(supplierOf(c, s), &path);
                     s.path.moveTo(path, 0, 0);
                   },
                   "path#1 created and not released"},
        MisuseCase{"ReleasedTwice",
                   [](DrawingContext& c, const Suites& s) {
                     DrawPathRef path = nullptr;
                     s.supplier.createPath(supplierOf(c, s), &path);
                     s.supplier.releaseObject(path);
                     // The second release passes a ref that is no longer live. Just the start of
                     // the message is matched.
                     s.supplier.releaseObject(path);
                   },
                   "releaseObject: "},
        MisuseCase{"StrokeWithAReleasedPath",
                   [](DrawingContext& c, const Suites& s) {
                     DrawPenRef pen = nullptr;
                     DrawPathRef path = nullptr;
                     s.supplier.createPen(supplierOf(c, s), &kColour, 1.0f, &pen);
                     s.supplier.createPath(supplierOf(c, s), &path);
                     s.supplier.releaseObject(path);
                     s.surface.strokePath(surfaceOf(c, s), pen, path);
                     s.supplier.releaseObject(pen);
                   },
                   "are not a live pen and path"},
        MisuseCase{"PenAndPathSwapped",
                   [](DrawingContext& c, const Suites& s) {
                     DrawPenRef pen = nullptr;
                     DrawPathRef path = nullptr;
                     s.supplier.createPen(supplierOf(c, s), &kColour, 1.0f, &pen);
                     s.supplier.createPath(supplierOf(c, s), &path);
                     // The compiler accepts the swap because the ref types convert to each other,
                     // so only a check at run time can catch it.
                     s.surface.strokePath(surfaceOf(c, s), path, pen);
                     s.supplier.releaseObject(path);
                     s.supplier.releaseObject(pen);
                   },
                   "are not a live pen and path"},
        MisuseCase{"LineToBeforeMoveTo",
                   [](DrawingContext& c, const Suites& s) {
                     DrawPathRef path = nullptr;
                     s.supplier.createPath(supplierOf(c, s), &path);
                     // The path is live but has no current point yet from which a line could
                     // start.
                     s.path.lineTo(path, 1, 1);
                     s.supplier.releaseObject(path);
                   },
                   "before any moveTo"},
        MisuseCase{"UnknownSurface",
                   [](DrawingContext&, const Suites& s) {
                     // Its address is a valid, non-null pointer that the host did not hand out.
                     // The fault must reach the context's list although nothing passed in came
                     // from that context.
                     int stray = 0;
                     const DrawRect rect{0, 0, 1, 1};
                     s.surface.fillRect(&stray, &kColour, &rect);
                   },
                   "is not a surface that the host gave out"},
        MisuseCase{
            "SupplierUsedAsSurface",
            [](DrawingContext& c, const Suites& s) { s.surface.pushState(supplierOf(c, s)); },
            "pushState: supplier is not a surface"},
        MisuseCase{"NonFiniteFill",
                   [](DrawingContext& c, const Suites& s) {
                     // One infinite value, here the width, is enough for the whole rectangle to be
                     // refused.
                     const DrawRect rect{0, 0, std::numeric_limits<float>::infinity(), 1};
                     s.surface.fillRect(surfaceOf(c, s), &kColour, &rect);
                   },
                   "is not finite"},
        MisuseCase{"NoPlaceForThePen",
                   [](DrawingContext& c, const Suites& s) {
                     s.supplier.createPen(supplierOf(c, s), &kColour, 1.0f, nullptr);
                   },
                   "no place for the pen"}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(DrawSuitesTables, SitAtTheirInterfacePositions) {
  const auto entries = drawSuiteEntries();
  // Asserted, not just expected, because the lines below index up to entry 3.
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_STREQ(entries[0].name, "SCRIBEX Draw Suite");
  EXPECT_STREQ(entries[1].name, "SCRIBEX Supplier Suite");
  EXPECT_STREQ(entries[2].name, "SCRIBEX Surface Suite");
  EXPECT_STREQ(entries[3].name, "SCRIBEX Path Suite");
  for (const auto& entry : entries) EXPECT_EQ(entry.version, 1);
  EXPECT_NE(drawSupplierSuite().createPath, nullptr);
  EXPECT_NE(drawSupplierSuite().releaseObject, nullptr);
  EXPECT_NE(drawSurfaceSuite().strokePath, nullptr);
}

// Objects of one view cannot be drawn on another's surface.
TEST(DrawSuitesContexts, KeepTheirObjectsApart) {
  Canvas canvasA(4, 4);
  Canvas canvasB(4, 4);
  DrawingContext a(canvasA);
  DrawingContext b(canvasB);
  Suites s;
  DrawPenRef pen = nullptr;
  DrawPathRef path = nullptr;
  s.supplier.createPen(supplierOf(a, s), &kColour, 1.0f, &pen);
  s.supplier.createPath(supplierOf(a, s), &path);
  // Gives the path a proper line, so that the owner of the pen and path is the one thing wrong
  // with the stroke below.
  s.path.moveTo(path, 0, 0);
  s.path.lineTo(path, 3, 0);
  b.beginCall();
  s.surface.strokePath(surfaceOf(b, s), pen, path);
  b.endCall();
  EXPECT_FALSE(b.faults().empty());
  // The refused stroke must not have painted anything either.
  EXPECT_TRUE(canvasB == Canvas(4, 4));
  a.beginCall();
  // The objects outlived the call on b: its endCall drops b's leftovers and not a's, so releasing
  // them here is no fault.
  s.supplier.releaseObject(path);
  s.supplier.releaseObject(pen);
  a.endCall();
  EXPECT_TRUE(a.faults().empty());
}

}  // namespace
}  // namespace fxhost
