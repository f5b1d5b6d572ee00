#include <array>

#include "crop_geometry.h"
#include "overlay_events.h"
#include "suite_access.h"

namespace crop {

namespace {

constexpr DrawColor kOverlayColor = {0.2f, 0.73333f, 1.0f, 1.0f};
constexpr float kPenWidth = 1.0f;
constexpr double kMarkHalfSize = 3.0;
constexpr float kMarkSize = 6.0f;

// A window coordinate in double; only the final value is rounded to float.
struct WindowCoordinate {
  double x;
  double y;
};

WindowCoordinate toWindowCoordinate(const FixedPoint& point) {
  return WindowCoordinate{static_cast<double>(point.x) * 0x1p-16,
                          static_cast<double>(point.y) * 0x1p-16};
}

DrawRect markAround(const WindowCoordinate& centre) {
  return DrawRect{static_cast<float>(centre.x - kMarkHalfSize),
                  static_cast<float>(centre.y - kMarkHalfSize), kMarkSize, kMarkSize};
}

struct DrawingSuites {
  const DrawSuite1* draw = nullptr;
  const DrawSupplierSuite1* supplier = nullptr;
  const DrawSurfaceSuite1* surface = nullptr;
  const DrawPathSuite1* path = nullptr;
};

void drawCropOutline(const HostInput* in, ParamRecord** params, const EventRecord* event,
                     const DrawingSuites& suites, const DrawSurfaceRef surface,
                     const DrawPenRef pen, const DrawPathRef path) {
  const std::array<FixedPoint, 4> mapped = mapCropCorners(in, event, computeCropRect(in, params));
  std::array<WindowCoordinate, 4> corners{};
  for (size_t i = 0; i < corners.size(); ++i) corners[i] = toWindowCoordinate(mapped[i]);

  // The figure ends where it began; no separate operation closes it.
  suites.path->moveTo(path, static_cast<float>(corners[0].x), static_cast<float>(corners[0].y));
  for (size_t i = 1; i <= corners.size(); ++i) {
    const WindowCoordinate& corner = corners[i % corners.size()];
    suites.path->lineTo(path, static_cast<float>(corner.x), static_cast<float>(corner.y));
  }
  suites.surface->strokePath(surface, pen, path);

  const DrawColor color = kOverlayColor;
  for (const WindowCoordinate& corner : corners) {
    const DrawRect mark = markAround(corner);
    suites.surface->fillRect(surface, &color, &mark);
  }
  // Exact midpoints of the mapped corners, not the whole-pixel edge handles of the hit test.
  for (size_t i = 0; i < corners.size(); ++i) {
    const WindowCoordinate& from = corners[i];
    const WindowCoordinate& to = corners[(i + 1) % corners.size()];
    const DrawRect mark =
        markAround(WindowCoordinate{(from.x + to.x) * 0.5, (from.y + to.y) * 0.5});
    suites.surface->fillRect(surface, &color, &mark);
  }
}

// The results of the drawing calls are not examined: a host that answers an error may still have
// done the work, and then the overlay is drawn. What the drawing cannot go on without is an
// object: a supplier, surface, pen or path the host did not write ends the drawing there, so that
// nothing is handed a null object, and what was obtained goes back (pen and path released, the
// pushed state popped).
void drawWithHostObjects(const HostInput* in, ParamRecord** params, const EventRecord* event,
                         const DrawingSuites& suites) {
  const DrawingRef drawing = (*event->contextHandle)->drawingRef;
  DrawSupplierRef supplier = nullptr;
  DrawSurfaceRef surface = nullptr;
  suites.draw->getSupplier(drawing, &supplier);
  if (supplier == nullptr) return;
  suites.draw->getSurface(drawing, &surface);
  if (surface == nullptr) return;
  suites.surface->pushState(surface);

  const DrawColor color = kOverlayColor;
  DrawPenRef pen = nullptr;
  DrawPathRef path = nullptr;
  suites.supplier->createPen(supplier, &color, kPenWidth, &pen);
  suites.supplier->createPath(supplier, &path);
  if (pen != nullptr && path != nullptr) {
    drawCropOutline(in, params, event, suites, surface, pen, path);
  }
  if (path != nullptr) suites.supplier->releaseObject(path);
  if (pen != nullptr) suites.supplier->releaseObject(pen);
  suites.surface->popState(surface);
}

}  // namespace

void drawOverlay(HostInput* in, HostOutput* out, ParamRecord** params, EventRecord* event) {
  DrawingSuites suites;
  // All four are asked for, so that each missing one is reported.
  acquireHostSuite(in, out, DRAW_SUITE_NAME, DRAW_SUITE_VERSION, &suites.draw);
  acquireHostSuite(in, out, DRAW_SUPPLIER_SUITE_NAME, DRAW_SUITE_VERSION, &suites.supplier);
  acquireHostSuite(in, out, DRAW_SURFACE_SUITE_NAME, DRAW_SUITE_VERSION, &suites.surface);
  acquireHostSuite(in, out, DRAW_PATH_SUITE_NAME, DRAW_SUITE_VERSION, &suites.path);

  if (suites.draw != nullptr && suites.supplier != nullptr && suites.surface != nullptr &&
      suites.path != nullptr) {
    drawWithHostObjects(in, params, event, suites);
  }

  if (suites.path != nullptr) releaseHostSuite(in, out, DRAW_PATH_SUITE_NAME, DRAW_SUITE_VERSION);
  if (suites.surface != nullptr) {
    releaseHostSuite(in, out, DRAW_SURFACE_SUITE_NAME, DRAW_SUITE_VERSION);
  }
  if (suites.supplier != nullptr) {
    releaseHostSuite(in, out, DRAW_SUPPLIER_SUITE_NAME, DRAW_SUITE_VERSION);
  }
  if (suites.draw != nullptr) releaseHostSuite(in, out, DRAW_SUITE_NAME, DRAW_SUITE_VERSION);
}

}  // namespace crop
