// The crop rectangle in layer pixels, its handles, and the mappings between layer and window
// pixels through the host's event callbacks.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "effect_host.h"
#include "windowing.h"

namespace crop {

// Whole layer pixels; left and top inside, right and bottom outside. Not normalised: the edges
// cross when Left + Right or Top + Bottom exceed 100. The window system's rectangle, so that its
// point test takes the crop rectangle as it is.
using CropRect = WindowRect;

// The order in which handles are hit-tested: corners before edge midpoints.
enum class CropHandle : int32_t {
  TopLeft = 0,
  TopRight = 1,
  BottomLeft = 2,
  BottomRight = 3,
  LeftMiddle = 4,
  RightMiddle = 5,
  TopMiddle = 6,
  BottomMiddle = 7,
};
inline constexpr int32_t kCropHandleCount = 8;

// A handle reaches the mouse below this Manhattan distance in window pixels.
inline constexpr int64_t kHandleReach = 16;

// Maps source to destination (whole pixels; they may be the same point) and leaves the mapped
// point, at the precision the host's callbacks returned, in buffer.
using PointMapping = void (*)(const HostInput* in, const EventRecord* event, const IntPoint* source,
                              IntPoint* destination, FixedPoint* buffer);

CropRect computeCropRect(const HostInput* in, ParamRecord* const* params);

// Layer pixels -> composition -> window pixels, at the host's current time.
void layerToWindowPoint(const HostInput* in, const EventRecord* event, const IntPoint* source,
                        IntPoint* destination, FixedPoint* buffer);

// Window pixels -> composition -> layer pixels, at the host's current time.
void windowToLayerPoint(const HostInput* in, const EventRecord* event, const IntPoint* source,
                        IntPoint* destination, FixedPoint* buffer);

// The outline corners in window coordinates, top-left, top-right, bottom-right, bottom-left:
// the rectangle's edges as Fixed, mapped and left unrounded, so that the outline follows the view
// at sub-pixel precision.
std::array<FixedPoint, 4> mapCropCorners(const HostInput* in, const EventRecord* event,
                                         const CropRect& rect);

// The handle's position in whole layer pixels.
IntPoint handlePosition(const CropRect& rect, CropHandle handle);

// The first handle, in CropHandle order, within reach of the mouse (window pixels).
std::optional<CropHandle> hitTestHandles(const HostInput* in, const CropRect& rect,
                                         PointMapping mapping, const EventRecord* event,
                                         IntPoint mouse);

}  // namespace crop
