// Pixel buffers that sit against inaccessible pages, so that any access past the pixels the
// buffer describes faults at once.
#pragma once

#include <cstddef>
#include <cstdint>

#include "effect_host.h"
#include "guarded_memory.h"

namespace crop::test {

class GuardedImage {
 public:
  enum class Guard { AfterEnd, BeforeStart };

  // rowBytes may be negative (rows walk up in memory) or pad the rows; the allocation spans
  // exactly the bytes of the width x height pixels.
  GuardedImage(int32_t width, int32_t height, int32_t rowBytes, Guard guard = Guard::AfterEnd);
  GuardedImage(int32_t width, int32_t height) : GuardedImage(width, height, 4 * width) {}
  GuardedImage(const GuardedImage&) = delete;
  GuardedImage& operator=(const GuardedImage&) = delete;

  uint8_t* data() const { return data_; }
  int32_t rowBytes() const { return rowBytes_; }
  int32_t width() const { return width_; }
  int32_t height() const { return height_; }
  PixelBuffer buffer() const { return {data_, rowBytes_, width_, height_}; }

  uint32_t pixel(int32_t x, int32_t y) const;
  void setPixel(int32_t x, int32_t y, uint32_t value);
  void fill(uint32_t value);
  // Colour bytes from the position, so that every pixel differs from its neighbours.
  void fillPattern(uint8_t alpha);
  // Makes the pixels read-only, so that a write into them faults.
  void protectReadOnly();

 private:
  int32_t width_;
  int32_t height_;
  int32_t rowBytes_;
  test_support::GuardedMemory memory_;
  uint8_t* data_ = nullptr;
};

uint32_t patternPixel(int32_t x, int32_t y, uint8_t alpha);

}  // namespace crop::test
