// Where the Crop module's render, Zoom off, is sure to write and where it may read, worked out
// from its parameter values for a whole frame at full resolution with square pixels (what the
// bridge hands over). The kernel copies the kept region at the same place and softens its border
// over at most |Edge Feather| pixels on either side of each edge; the boxes keep a margin of two
// more pixels for the rounding of the edges, so the bridge need not follow the kernel's arithmetic:
//   inner  every pixel is written by the render, whatever the destination held;
//   outer  no pixel outside it is read or written.
#pragma once

#include <cstdint>
#include <optional>

namespace frei0r_bridge {

// Columns left..right-1 of rows top..bottom-1.
struct PixelBox {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
  bool empty() const { return right <= left || bottom <= top; }
};

// The module's values: the four edges as Fixed percentages (65536 is 1 %), Zoom, Edge Feather.
struct CropValues {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
  int32_t zoom = 0;
  int32_t feather = 0;
};

struct KeptArea {
  PixelBox inner;
  PixelBox outer;
};

// The boxes of a width × height frame, or nothing when the render may not write a box of its own
// (Zoom on, an empty or too thin kept region, a frame too large for the margin to hold).
std::optional<KeptArea> keptArea(int32_t width, int32_t height, const CropValues& values);

}  // namespace frei0r_bridge
