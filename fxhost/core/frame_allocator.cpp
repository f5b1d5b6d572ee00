/*
 * Reaches, fills and copies out the pixels of a frame through its record. frameRow steps by
 * rowBytes, so the other two leave any padding after a row alone.
 */
#include "frame_allocator.h"

#include <cstddef>
#include <cstring>

namespace fxhost {

namespace {

constexpr size_t kBytesPerPixel = 4;

}  // namespace

// With rowBytes 64, row 3 starts at byte 192 whatever the width; widening y first keeps the
// product from overflowing 32 bits.
uint8_t* frameRow(const PixelBuffer& frame, int32_t y) {
  return static_cast<uint8_t*>(frame.data) + static_cast<ptrdiff_t>(y) * frame.rowBytes;
}

void fillFrame(const PixelBuffer& frame, const uint8_t pixel[4]) {
  for (int32_t y = 0; y < frame.height; ++y) {
    uint8_t* p = frameRow(frame, y);
    for (int32_t x = 0; x < frame.width; ++x, p += kBytesPerPixel) std::memcpy(p, pixel, 4);
  }
}

std::vector<uint8_t> packedPixels(const PixelBuffer& frame) {
  const size_t packedRow = static_cast<size_t>(frame.width) * kBytesPerPixel;
  std::vector<uint8_t> packed(packedRow * static_cast<size_t>(frame.height));
  for (int32_t y = 0; y < frame.height; ++y) {
    std::memcpy(packed.data() + packedRow * static_cast<size_t>(y), frameRow(frame, y), packedRow);
  }
  return packed;
}

}  // namespace fxhost
