// The real Crop module in a composition view: session set up and parameters declared, a view,
// a canvas in the window, the drawing suites and the event driver.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "canvas.h"
#include "canvas_view.h"
#include "crop_params.h"
#include "draw_suites.h"
#include "event_driver.h"
#include "host_session.h"
#include "module_loader.h"
#include "strict_host.h"
#include "view_model.h"

namespace fxhost::testing {

struct ViewSetup {
  double zoom = 1.0;
  double panX = 0.0;
  double panY = 0.0;
};

class OverlayHost {
 public:
  OverlayHost(int32_t layerWidth, int32_t layerHeight, ViewSetup setup = {},
              int32_t windowWidth = 1100, int32_t windowHeight = 1100)
      : session(LoadedModule::load(CROP_MODULE_PATH)),
        canvas(windowWidth, windowHeight),
        drawing(canvas),
        canvasView(session, view, drawing),
        driver(session, canvasView) {
    EXPECT_EQ(session.globalSetup(), kResultOk);
    EXPECT_EQ(session.paramSetup(), kResultOk);
    session.input().width = layerWidth;
    session.input().height = layerHeight;
    view.setZoom(setup.zoom);
    view.setPan(setup.panX, setup.panY);
  }

  ~OverlayHost() {
    session.globalTeardown();
    EXPECT_TRUE(session.faults().empty()) << ::testing::PrintToString(session.faults());
    EXPECT_TRUE(drawing.faults().empty()) << ::testing::PrintToString(drawing.faults());
  }

  static Fixed percent(double value) { return static_cast<Fixed>(value * 65536.0 + 0.5); }

  void setCrop(double left, double top, double right, double bottom) {
    session.setParamValue(kCropParamLeft, percent(left));
    session.setParamValue(kCropParamTop, percent(top));
    session.setParamValue(kCropParamRight, percent(right));
    session.setParamValue(kCropParamBottom, percent(bottom));
  }

  Fixed value(int index) { return session.param(index).u.value; }

  // Where a whole layer pixel appears in whole window pixels, mapped the way the effect maps it.
  IntPoint windowPointOf(int32_t layerX, int32_t layerY) const {
    FixedPoint point{layerX * 65536, layerY * 65536};
    view.layerToView(&point);
    view.viewToWindow(&point);
    return {point.x >> 16, point.y >> 16};
  }

  CheckedSession session;
  ViewModel view;
  Canvas canvas;
  DrawingContext drawing;
  CanvasView canvasView;
  GestureDriver driver;
};

}  // namespace fxhost::testing
