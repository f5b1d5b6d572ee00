// The composition view as the host shows it: where the layer sits in the composition, and how the
// composition appears in the window. It answers the module's point-mapping callbacks.
//
//   composition = layerPosition + layer * layerScale
//   window      = composition * zoom + pan
//
// pan is in window pixels: where the composition origin appears in the window. All mappings are
// done in double and rounded once to the nearest Fixed, halves away from zero, saturating at the
// ends of the 32-bit range, so fractional zooms keep the sub-pixel part of a point.
#pragma once

#include <cstdint>
#include <functional>

#include "effect_host.h"

namespace fxhost {

struct ViewPoint {
  double x = 0.0;
  double y = 0.0;
};

class ViewModel {
 public:
  // Throws HostError for a scale or zoom that is not a finite number above 0, or a position or pan
  // that is not finite.
  void setLayerPosition(double x, double y);
  void setLayerScale(double sx, double sy);
  void setZoom(double zoom);
  void setPan(double x, double y);

  ViewPoint layerPosition() const { return layerPosition_; }
  ViewPoint layerScale() const { return layerScale_; }
  double zoom() const { return zoom_; }
  ViewPoint pan() const { return pan_; }

  // Exact mappings in pixels, for the host's own use (placing the frame in the window).
  ViewPoint layerToWindow(ViewPoint layer) const;
  ViewPoint windowToLayer(ViewPoint window) const;

  // In place, on Fixed points, as the callbacks do.
  void layerToView(FixedPoint* point) const;
  void viewToLayer(FixedPoint* point) const;
  void viewToWindow(FixedPoint* point) const;
  void windowToView(FixedPoint* point) const;

  // The four callbacks of an EventRecord; their callbackRef is the ViewModel.
  static EventCallbacks callbacks();
  void* callbackRef() { return this; }

  // How many times the module called each callback, since construction or resetCallCounts().
  struct CallCounts {
    int layerToView = 0;
    int viewToLayer = 0;
    int viewToWindow = 0;
    int windowToView = 0;
  };
  const CallCounts& callCounts() const { return callCounts_; }
  void resetCallCounts() { callCounts_ = {}; }

  // Told of every callback the module makes, with the point before and after, for a host that
  // keeps one log of everything.
  using Observer = std::function<void(const char* function, FixedPoint before, FixedPoint after)>;
  void setObserver(Observer observer) { observer_ = std::move(observer); }

 private:
  friend struct ViewCallbacks;

  void notify(const char* function, FixedPoint before, FixedPoint after) const {
    if (observer_) {
      observer_(function, before, after);
    }
  }

  ViewPoint layerPosition_{};
  ViewPoint layerScale_{1.0, 1.0};
  double zoom_ = 1.0;
  ViewPoint pan_{};
  CallCounts callCounts_{};
  Observer observer_;
};

// Nearest Fixed to a value in pixels: halves away from zero, saturated; NaN becomes 0.
Fixed fixedFromPixels(double pixels);
inline double pixelsFromFixed(Fixed value) { return static_cast<double>(value) / 65536.0; }

}  // namespace fxhost
