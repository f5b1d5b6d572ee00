/*
 * Maps points between layer, composition and window coordinates, and lets the module ask for those
 * mappings through plain C callbacks. The setters refuse values the formulas cannot use, so the
 * inverse mappings divide by scale and zoom without testing them. A callback finds its view
 * through the ref, counts the call, lets the view's own mapping rewrite the point in place, and
 * passes the old and new points to the observer. Mappings on Fixed points go through pixels in
 * double and come back through fixedFromPixels.
 */
#include "view_model.h"

#include <cmath>
#include <limits>
#include <string>

#include "host_error.h"

namespace fxhost {

namespace {

void requireFinite(double value, const char* what) {
  if (!std::isfinite(value)) {
    throw HostError(std::string(what) + " must be a finite number");
  }
}

// Scale and zoom are divisors in the inverse mappings, so zero is refused along with negatives,
// infinities and NaN.
void requirePositive(double value, const char* what) {
  if (!std::isfinite(value) || !(value > 0.0)) {
    throw HostError(std::string(what) + " must be a finite number above 0");
  }
}

ViewPoint pointFromFixed(const FixedPoint& point) {
  return {pixelsFromFixed(point.x), pixelsFromFixed(point.y)};
}

void storePoint(FixedPoint* point, ViewPoint value) {
  point->x = fixedFromPixels(value.x);
  point->y = fixedFromPixels(value.y);
}

}  // namespace

Fixed fixedFromPixels(double pixels) {
  const double scaled = pixels * 65536.0;
  // NaN compares false with everything, so it would pass both limit tests below and reach the
  // cast.
  if (std::isnan(scaled)) {
    return 0;
  }
  // The half is added away from zero before cutting, which treats both signs alike: a scaled 2.5
  // gives floor(3.0) = 3, and -2.5 gives ceil(-3.0) = -3.
  const double rounded = scaled < 0.0 ? std::ceil(scaled - 0.5) : std::floor(scaled + 0.5);
  // The limits are tested in double because casting an out-of-range double to an integer is
  // undefined. 40000 pixels scale to 2621440000, above 2147483647, and so give the maximum.
  if (rounded >= static_cast<double>(std::numeric_limits<Fixed>::max())) {
    return std::numeric_limits<Fixed>::max();
  }
  if (rounded <= static_cast<double>(std::numeric_limits<Fixed>::min())) {
    return std::numeric_limits<Fixed>::min();
  }
  return static_cast<Fixed>(rounded);
}

// Both coordinates are checked before either is stored, so a throw leaves the old position in
// place.
void ViewModel::setLayerPosition(double x, double y) {
  requireFinite(x, "layer position x");
  requireFinite(y, "layer position y");
  layerPosition_ = {x, y};
}

void ViewModel::setLayerScale(double sx, double sy) {
  requirePositive(sx, "layer scale x");
  requirePositive(sy, "layer scale y");
  layerScale_ = {sx, sy};
}

void ViewModel::setZoom(double zoom) {
  requirePositive(zoom, "view zoom");
  zoom_ = zoom;
}

void ViewModel::setPan(double x, double y) {
  requireFinite(x, "view pan x");
  requireFinite(y, "view pan y");
  pan_ = {x, y};
}

// With position 10, scale 2, zoom 0.5 and pan 5, layer x 20 becomes 50 in the composition and 30
// in the window; windowToLayer takes 30 back through 50 to 20.
ViewPoint ViewModel::layerToWindow(ViewPoint layer) const {
  const double cx = layerPosition_.x + layer.x * layerScale_.x;
  const double cy = layerPosition_.y + layer.y * layerScale_.y;
  return {cx * zoom_ + pan_.x, cy * zoom_ + pan_.y};
}

ViewPoint ViewModel::windowToLayer(ViewPoint window) const {
  const double cx = (window.x - pan_.x) / zoom_;
  const double cy = (window.y - pan_.y) / zoom_;
  return {(cx - layerPosition_.x) / layerScale_.x, (cy - layerPosition_.y) / layerScale_.y};
}

void ViewModel::layerToView(FixedPoint* point) const {
  const ViewPoint p = pointFromFixed(*point);
  storePoint(point,
             {layerPosition_.x + p.x * layerScale_.x, layerPosition_.y + p.y * layerScale_.y});
}

// Rounding to Fixed can keep this from undoing layerToView exactly: at position 0 and scale 0.5, a
// raw value of 1 maps to 0.5, is stored as 1, and comes back as 2.
void ViewModel::viewToLayer(FixedPoint* point) const {
  const ViewPoint p = pointFromFixed(*point);
  storePoint(point,
             {(p.x - layerPosition_.x) / layerScale_.x, (p.y - layerPosition_.y) / layerScale_.y});
}

void ViewModel::viewToWindow(FixedPoint* point) const {
  const ViewPoint p = pointFromFixed(*point);
  storePoint(point, {p.x * zoom_ + pan_.x, p.y * zoom_ + pan_.y});
}

void ViewModel::windowToView(FixedPoint* point) const {
  const ViewPoint p = pointFromFixed(*point);
  storePoint(point, {(p.x - pan_.x) / zoom_, (p.y - pan_.y) / zoom_});
}

// A host's answer to a null record; any non-zero code will do, the module does not read it.
constexpr int32_t kBadArgument = -1;

// The module holds these as plain C function pointers; callbackRef leads back to the view.
struct ViewCallbacks {
  // A null is refused before the call is counted or observed. The cast is unchecked, so ref has to
  // be the pointer callbackRef() gives; the other three callbacks follow the same pattern.
  static int32_t layerToView(void* ref, ViewContextHandle, int32_t, uint32_t, FixedPoint* point) {
    if (ref == nullptr || point == nullptr) {
      return kBadArgument;
    }
    auto* view = static_cast<ViewModel*>(ref);
    ++view->callCounts_.layerToView;
    // The mapping overwrites the point, so the observer's old value has to be copied first.
    const FixedPoint before = *point;
    view->layerToView(point);
    view->notify("layerToView", before, *point);
    return kResultOk;
  }
  static int32_t viewToLayer(void* ref, ViewContextHandle, int32_t, uint32_t, FixedPoint* point) {
    if (ref == nullptr || point == nullptr) {
      return kBadArgument;
    }
    auto* view = static_cast<ViewModel*>(ref);
    ++view->callCounts_.viewToLayer;
    const FixedPoint before = *point;
    view->viewToLayer(point);
    view->notify("viewToLayer", before, *point);
    return kResultOk;
  }
  static int32_t viewToWindow(void* ref, ViewContextHandle, FixedPoint* point) {
    if (ref == nullptr || point == nullptr) {
      return kBadArgument;
    }
    auto* view = static_cast<ViewModel*>(ref);
    ++view->callCounts_.viewToWindow;
    const FixedPoint before = *point;
    view->viewToWindow(point);
    view->notify("viewToWindow", before, *point);
    return kResultOk;
  }
  static int32_t windowToView(void* ref, ViewContextHandle, FixedPoint* point) {
    if (ref == nullptr || point == nullptr) {
      return kBadArgument;
    }
    auto* view = static_cast<ViewModel*>(ref);
    ++view->callCounts_.windowToView;
    const FixedPoint before = *point;
    view->windowToView(point);
    view->notify("windowToView", before, *point);
    return kResultOk;
  }
};

EventCallbacks ViewModel::callbacks() {
  return EventCallbacks{&ViewCallbacks::layerToView, &ViewCallbacks::viewToLayer,
                        &ViewCallbacks::viewToWindow, &ViewCallbacks::windowToView};
}

}  // namespace fxhost
