#include "crop_params.h"
#include "drag_feedback.h"
#include "drag_operations.h"
#include "drag_state.h"
#include "fixed_point.h"

namespace crop {

namespace {

// A handle writes one horizontal edge h and one vertical edge v; the opposite edges are read
// only. An edge that does not follow the mouse is rewritten with its old value.
struct HandleEdges {
  int32_t h;
  int32_t v;
  int32_t hOpposite;
  int32_t vOpposite;
  bool hFollowsMouse;
  bool vFollowsMouse;
};

HandleEdges edgesOf(CropHandle handle) {
  constexpr int32_t kLeft = kCropParamLeft;
  constexpr int32_t kTop = kCropParamTop;
  constexpr int32_t kRight = kCropParamRight;
  constexpr int32_t kBottom = kCropParamBottom;
  switch (handle) {
    case CropHandle::TopLeft:
      return {kLeft, kTop, kRight, kBottom, true, true};
    case CropHandle::TopRight:
      return {kRight, kTop, kLeft, kBottom, true, true};
    case CropHandle::BottomLeft:
      return {kLeft, kBottom, kRight, kTop, true, true};
    case CropHandle::BottomRight:
      return {kRight, kBottom, kLeft, kTop, true, true};
    case CropHandle::LeftMiddle:
      return {kLeft, kTop, kRight, kBottom, true, false};
    case CropHandle::RightMiddle:
      return {kRight, kBottom, kLeft, kTop, true, false};
    case CropHandle::TopMiddle:
      return {kLeft, kTop, kRight, kBottom, false, true};
    case CropHandle::BottomMiddle:
      return {kRight, kBottom, kLeft, kTop, false, true};
  }
  return {kLeft, kTop, kRight, kBottom, true, true};
}

struct LayerPosition {
  double x;
  double y;
  double width;
  double height;
};

// Each evaluated left to right: the order shows in the last bits.
double mousePercent(int32_t edge, const LayerPosition& mouse) {
  switch (edge) {
    case kCropParamLeft:
      return mouse.x / mouse.width * 100.0;
    case kCropParamRight:
      return (mouse.width - mouse.x) / mouse.width * 100.0;
    case kCropParamTop:
      return mouse.y / mouse.height * 100.0;
    default:
      return (mouse.height - mouse.y) / mouse.height * 100.0;
  }
}

double percentOf(ParamRecord* const* params, int32_t index) {
  return fixedToDouble(params[index]->u.value);
}

}  // namespace

void dragCropHandle(HostInput* in, HostOutput* out, ParamRecord** params, PointMapping mapping,
                    EventRecord* event) {
  const bool shift = (event->info.modifiers & kModifierShift) != 0;
  DragFeedback feedback(in, out, params, event);

  IntPoint layerPoint{};
  FixedPoint buffer{};
  mapping(in, event, &event->info.mousePoint, &layerPoint, &buffer);
  const LayerPosition mouse{fixedToDouble(buffer.x), fixedToDouble(buffer.y),
                            static_cast<double>(in->width), static_cast<double>(in->height)};

  feedback.open();

  // Percentages of a layer without width or height mean nothing; the values stay as they are.
  if (in->width != 0 && in->height != 0) {
    const CropValues oldValues = readCropValues(params);
    const HandleEdges edges = edgesOf(handleForDragCode(event->info.continuation[kSlotDragCode]));
    const double hOpposite = percentOf(params, edges.hOpposite);
    const double vOpposite = percentOf(params, edges.vOpposite);
    double h = edges.hFollowsMouse ? mousePercent(edges.h, mouse) : percentOf(params, edges.h);
    double v = edges.vFollowsMouse ? mousePercent(edges.v, mouse) : percentOf(params, edges.v);

    if (shift) {
      // The vertical edge follows from the horizontal ones so that the kept region has the
      // layer's proportions; computed in pixels.
      const double ratio = mouse.width / mouse.height;
      const double space = mouse.height - vOpposite / 100.0 * mouse.height;
      const double cropWidth = mouse.width - (h + hOpposite) * mouse.width / 100.0;
      v = (space - cropWidth / ratio) / mouse.height * 100.0;
      if (v < 0) {
        v = 0;
        h = ((mouse.width - space * ratio) - (mouse.width * hOpposite) / 100.0) / mouse.width *
            100.0;
      }
    }
    // No upper limit: values above 100 and crossed edges are written as computed.
    if (h < 0) h = 0;
    if (v < 0) v = 0;

    writeChangedParam(params, edges.h, percentToFixed(h));
    writeChangedParam(params, edges.v, percentToFixed(v));
    feedback.show(oldValues, readCropValues(params));
  }

  feedback.close();
  feedback.finishIfLast();
}

}  // namespace crop
