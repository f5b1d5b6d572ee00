/*
 * Builds test images whose memory spans exactly their pixels, and reads, writes and fills them.
 * The constructor sizes the guarded memory by that span and then sets data_ to row 0; the pixel
 * accessors step from there by signed row bytes, and both fills go through setPixel. All writing
 * has to come before protectReadOnly().
 */
#include "guarded_image.h"

#include <cstring>

namespace crop::test {

namespace {

ptrdiff_t strideOf(int32_t rowBytes) {
  return rowBytes < 0 ? -static_cast<ptrdiff_t>(rowBytes) : rowBytes;
}

ptrdiff_t rowsAbove(int32_t height) { return height > 0 ? height - 1 : 0; }

// From the lowest pixel byte to the highest, whichever way the rows run.
size_t spanBytes(int32_t width, int32_t height, int32_t rowBytes) {
  if (width <= 0 || height <= 0) return 0;
  // Padding after the last row is left out: 8 x 6 pixels at 48 row bytes span 48 * 5 + 32 = 272
  // bytes.
  return static_cast<size_t>(strideOf(rowBytes) * rowsAbove(height) + 4 * width);
}

}  // namespace

GuardedImage::GuardedImage(int32_t width, int32_t height, int32_t rowBytes, Guard guard)
    : width_(width),
      height_(height),
      rowBytes_(rowBytes),
      memory_(spanBytes(width, height, rowBytes),
              guard == Guard::AfterEnd ? test_support::GuardedMemory::Place::kAgainstEnd
                                       : test_support::GuardedMemory::Place::kAgainstStart) {
  uint8_t* lowest = memory_.data();
  // With negative row bytes row 0 lies highest: at -32 and 6 rows it starts 160 bytes above the
  // lowest byte.
  data_ = rowBytes < 0 ? lowest + strideOf(rowBytes) * rowsAbove(height) : lowest;
}

uint32_t GuardedImage::pixel(int32_t x, int32_t y) const {
  uint32_t value;
  // Copied bytewise, since the row bytes may leave a pixel off a 4-byte boundary.
  std::memcpy(&value, data_ + static_cast<ptrdiff_t>(y) * rowBytes_ + 4 * x, sizeof value);
  return value;
}

void GuardedImage::setPixel(int32_t x, int32_t y, uint32_t value) {
  std::memcpy(data_ + static_cast<ptrdiff_t>(y) * rowBytes_ + 4 * x, &value, sizeof value);
}

void GuardedImage::fill(uint32_t value) {
  for (int32_t y = 0; y < height_; ++y)
    for (int32_t x = 0; x < width_; ++x) setPixel(x, y, value);
}

uint32_t patternPixel(int32_t x, int32_t y, uint8_t alpha) {
  const uint32_t b = static_cast<uint32_t>(x * 7 + y * 3) & 0x7Fu;
  const uint32_t g = static_cast<uint32_t>(y * 5 + x) & 0x7Fu;
  // Colour byte 2 always has its top bit set: no pattern pixel equals a test's sentinel.
  const uint32_t r = 0x80u | (static_cast<uint32_t>(x + y) & 0x7Fu);
  return b | (g << 8) | (r << 16) | (static_cast<uint32_t>(alpha) << 24);
}

void GuardedImage::fillPattern(uint8_t alpha) {
  for (int32_t y = 0; y < height_; ++y)
    for (int32_t x = 0; x < width_; ++x) setPixel(x, y, patternPixel(x, y, alpha));
}

void GuardedImage::protectReadOnly() { memory_.protectReadOnly(); }

}  // namespace crop::test
