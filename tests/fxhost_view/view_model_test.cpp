/*
 * Tests how ViewModel carries points between layer, composition and window, in 16.16 Fixed
 * coordinates. A point goes from layer to composition by the layer's scale and position, then to
 * the window by zoom and pan; the way back undoes these in reverse order. The Fixed steps change a
 * point in place and round it, so the tests compare them with an exact mapping in doubles and
 * allow for the rounding. Other tests pin down saturation, the refusal of settings that cannot be
 * undone, and the callback table, which finds its view through a reference passed with each call.
 */
#include "view_model.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <ostream>

#include "host_error.h"

namespace fxhost {
namespace {

// One pixel in 16.16 Fixed.
constexpr Fixed kOne = 65536;
constexpr Fixed kMax = std::numeric_limits<Fixed>::max();
constexpr Fixed kMin = std::numeric_limits<Fixed>::min();

// The point is passed by value, so the caller's copy survives the two steps that overwrite it. The
// result has been rounded to Fixed twice, once after each step.
FixedPoint layerToWindow(const ViewModel& view, FixedPoint point) {
  view.layerToView(&point);
  view.viewToWindow(&point);
  return point;
}

// The inverse of layerToWindow: the steps must run in the opposite order, because pan and zoom
// were applied last.
FixedPoint windowToLayer(const ViewModel& view, FixedPoint point) {
  view.windowToView(&point);
  view.viewToLayer(&point);
  return point;
}

// The default view must be exact, without a tolerance. The points include a fraction on the
// negative side and both ends of the Fixed range, where any detour that rounds or clamps would
// show.
TEST(ViewModelTest, ByDefaultAWindowPixelIsALayerPixel) {
  const ViewModel view;
  for (FixedPoint point : {FixedPoint{0, 0}, FixedPoint{1000 * kOne, 500 * kOne},
                           FixedPoint{-7 * kOne - 1, 3 * kOne + 32768}, FixedPoint{kMax, kMin}}) {
    EXPECT_EQ(layerToWindow(view, point).x, point.x);
    EXPECT_EQ(layerToWindow(view, point).y, point.y);
    EXPECT_EQ(windowToLayer(view, point).x, point.x);
    EXPECT_EQ(windowToLayer(view, point).y, point.y);
  }
}

struct ViewCase {
  const char* name;
  double layerX, layerY, scaleX, scaleY, zoom, panX, panY;
  // Named in test listings by its name, not its bytes.
  friend void PrintTo(const ViewCase& c, std::ostream* os) { *os << c.name; }
};

class ViewRoundTripTest : public ::testing::TestWithParam<ViewCase> {
 protected:
  // Builds a fresh view from the case's numbers.
  ViewModel view() const {
    const ViewCase& c = GetParam();
    ViewModel v;
    v.setLayerPosition(c.layerX, c.layerY);
    v.setLayerScale(c.scaleX, c.scaleY);
    v.setZoom(c.zoom);
    v.setPan(c.panX, c.panY);
    return v;
  }
};

// Layer pixels to window and back land within one Fixed unit per rounding step, and the Fixed
// callbacks agree with the exact mapping to the nearest Fixed.
TEST_P(ViewRoundTripTest, LayerToWindowAndBack) {
  const ViewModel v = view();
  for (FixedPoint layer :
       {FixedPoint{0, 0}, FixedPoint{250 * kOne + 32768, 100 * kOne},
        FixedPoint{999 * kOne, 499 * kOne + 1}, FixedPoint{-30 * kOne, 1200 * kOne}}) {
    const FixedPoint window = layerToWindow(v, layer);
    const ViewPoint exact = v.layerToWindow({pixelsFromFixed(layer.x), pixelsFromFixed(layer.y)});
    // The exact mapping is rounded once and the Fixed one twice, so they may differ by one unit.
    EXPECT_NEAR(window.x, fixedFromPixels(exact.x), 1);
    EXPECT_NEAR(window.y, fixedFromPixels(exact.y), 1);
    const FixedPoint back = windowToLayer(v, window);
    // An error of one window unit grows to 1 / (zoom * scale) units in the layer. For placedLayer
    // that is 1 / (1.5 * 0.5) = 1.33 horizontally and 1 / (1.5 * 2) = 0.33 vertically, and one
    // more unit is allowed for the rounding on the way back.
    const double tolerance = 1.0 + 1.0 / (GetParam().zoom * GetParam().scaleX);
    EXPECT_NEAR(back.x, layer.x, tolerance);
    EXPECT_NEAR(back.y, layer.y, 1.0 + 1.0 / (GetParam().zoom * GetParam().scaleY));
  }
}

INSTANTIATE_TEST_SUITE_P(Views, ViewRoundTripTest,
                         ::testing::Values(ViewCase{"identity", 0, 0, 1, 1, 1, 0, 0},
                                           ViewCase{"zoom2", 0, 0, 1, 1, 2, 0, 0},
                                           ViewCase{"zoomHalfPanned", 0, 0, 1, 1, 0.5, 40, -12},
                                           ViewCase{"zoomThird", 0, 0, 1, 1, 1.0 / 3.0, 0.25, 0},
                                           ViewCase{"placedLayer", 100, 50, 0.5, 2, 1.5, 10, 20}),
                         [](const auto& param) { return std::string(param.param.name); });

// Scaling comes before the offset in both steps. The layer point (10, 10) becomes 10 * 0.5 + 100 =
// 105 and 10 * 0.5 + 50 = 55, then 105 * 2 + 10 = 220 and 55 * 2 + 20 = 130.
TEST(ViewModelTest, PlacesTheLayerInTheCompositionThenTheCompositionInTheWindow) {
  ViewModel view;
  view.setLayerPosition(100, 50);
  view.setLayerScale(0.5, 0.5);
  view.setZoom(2);
  view.setPan(10, 20);
  FixedPoint point{10 * kOne, 10 * kOne};
  view.layerToView(&point);
  EXPECT_EQ(point.x, 105 * kOne);
  EXPECT_EQ(point.y, 55 * kOne);
  view.viewToWindow(&point);
  EXPECT_EQ(point.x, 220 * kOne);
  EXPECT_EQ(point.y, 130 * kOne);
}

// A window pixel at zoom 2 is half a layer pixel, and the Fixed result keeps the half.
TEST(ViewModelTest, FractionalZoomKeepsSubPixels) {
  struct Case {
    double zoom, panX;
    Fixed window, layer;
  };
  // The pan is taken off before dividing by the zoom: at zoom 2 and pan 0.5, window x 2 gives (2 -
  // 0.5) / 2 = 0.75 pixels, which is 49152.
  for (const Case& c :
       {Case{2.0, 0.0, 501 * kOne, 250 * kOne + 32768}, Case{0.5, 0.0, 1 * kOne, 2 * kOne},
        Case{4.0, 0.0, 1 * kOne, 16384}, Case{2.0, 0.5, 2 * kOne, 49152},
        Case{1.5, 0.0, 1 * kOne, 43691}}) {  // 2/3 of a pixel, to nearest
    ViewModel view;
    view.setZoom(c.zoom);
    view.setPan(c.panX, 0);
    EXPECT_EQ(windowToLayer(view, {c.window, 0}).x, c.layer) << "zoom " << c.zoom;
  }
}

TEST(ViewModelTest, RoundsToTheNearestFixedWithHalvesAwayFromZero) {
  ViewModel view;
  view.setZoom(2);
  // One Fixed unit of window is half a unit of composition.
  for (auto [window, view_] : {std::pair<Fixed, Fixed>{1, 1}, {-1, -1}, {3, 2}, {-3, -2}}) {
    FixedPoint point{window, 0};
    view.windowToView(&point);
    EXPECT_EQ(point.x, view_) << window;
  }
  view.setZoom(3);
  FixedPoint third{kOne, 2 * kOne};
  view.windowToView(&third);
  EXPECT_EQ(third.x, 21845);  // 21845.33
  EXPECT_EQ(third.y, 43691);  // 43690.67
}

// 20000 pixels at zoom 4 are 80000, beyond the 32767 or so that Fixed holds. Without the clamp the
// value would wrap and land on the other side of the window.
TEST(ViewModelTest, SaturatesWhenAResultDoesNotFitFixed) {
  ViewModel view;
  view.setZoom(4);
  FixedPoint point{20000 * kOne, -20000 * kOne};
  view.viewToWindow(&point);
  EXPECT_EQ(point.x, kMax);
  EXPECT_EQ(point.y, kMin);

  view.setZoom(1);
  // One pixel of pan is enough to push the extreme values out of range, so the addition needs the
  // clamp as well as the multiplication.
  view.setPan(1, -1);
  FixedPoint edge{kMax, kMin};
  view.viewToWindow(&edge);
  EXPECT_EQ(edge.x, kMax);
  EXPECT_EQ(edge.y, kMin);
}

// Halves of a unit round away from zero, too large values and infinity clamp to the ends, and NaN,
// which has no nearest Fixed, becomes 0.
TEST(ViewModelTest, FixedFromPixels) {
  EXPECT_EQ(fixedFromPixels(250.5), 16416768);
  EXPECT_EQ(fixedFromPixels(-0.5), -32768);
  EXPECT_EQ(fixedFromPixels(0.5 / 65536.0), 1);
  EXPECT_EQ(fixedFromPixels(-0.5 / 65536.0), -1);
  EXPECT_EQ(fixedFromPixels(1e12), kMax);
  EXPECT_EQ(fixedFromPixels(-1e12), kMin);
  EXPECT_EQ(fixedFromPixels(std::numeric_limits<double>::infinity()), kMax);
  EXPECT_EQ(fixedFromPixels(std::numeric_limits<double>::quiet_NaN()), 0);
}

TEST(ViewModelTest, RefusesViewsWithoutAnInverse) {
  ViewModel view;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  for (double zoom : {0.0, -1.0, nan, inf}) {
    EXPECT_THROW(view.setZoom(zoom), HostError) << zoom;
  }
  EXPECT_THROW(view.setLayerScale(1, 0), HostError);
  EXPECT_THROW(view.setPan(nan, 0), HostError);
  EXPECT_THROW(view.setLayerPosition(0, inf), HostError);
  // The refused zooms must leave the earlier value in place.
  EXPECT_EQ(view.zoom(), 1.0);
}

// Through the callbacks, layer x 10 goes to 10 * 2 + 5 = 25 in the window and back to 10.
TEST(ViewModelTest, CallbacksMapThroughTheirCallbackRefAndCountTheirCalls) {
  ViewModel view;
  view.setZoom(2);
  view.setPan(5, 0);
  const EventCallbacks callbacks = ViewModel::callbacks();
  int observed = 0;
  // Called once for each of the four mappings, with both the point before and after available to
  // it.
  view.setObserver([&](const char*, FixedPoint, FixedPoint) { ++observed; });

  FixedPoint point{10 * kOne, 0};
  EXPECT_EQ(callbacks.layerToView(view.callbackRef(), nullptr, 0, 1, &point), 0);
  EXPECT_EQ(callbacks.viewToWindow(view.callbackRef(), nullptr, &point), 0);
  EXPECT_EQ(point.x, 25 * kOne);
  EXPECT_EQ(callbacks.windowToView(view.callbackRef(), nullptr, &point), 0);
  EXPECT_EQ(callbacks.viewToLayer(view.callbackRef(), nullptr, 0, 1, &point), 0);
  EXPECT_EQ(point.x, 10 * kOne);

  EXPECT_EQ(view.callCounts().layerToView, 1);
  EXPECT_EQ(view.callCounts().viewToWindow, 1);
  EXPECT_EQ(view.callCounts().windowToView, 1);
  EXPECT_EQ(view.callCounts().viewToLayer, 1);
  EXPECT_EQ(observed, 4);
  // A null point or a null reference must come back as an error code, since these functions are
  // called by a module that checks return values.
  EXPECT_NE(callbacks.viewToWindow(view.callbackRef(), nullptr, nullptr), 0);
  EXPECT_NE(callbacks.viewToWindow(nullptr, nullptr, &point), 0);
}

}  // namespace
}  // namespace fxhost
