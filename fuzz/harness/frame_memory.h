// A frame of four-byte pixels in guarded host memory (fxhost's PixelMemory: guard pages at both
// ends, a canary in each row's padding), seen top-down or bottom-up, whole or as one field.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "effect_host.h"
#include "pixel_buffers.h"

namespace crop::fuzz {

class FrameMemory {
 public:
  // bottomUp: the top picture row is the last one in memory, and records carry negative row bytes.
  FrameMemory(int32_t width, int32_t height, int32_t paddingBytes, bool bottomUp);

  int32_t width() const { return memory_.width(); }
  int32_t height() const { return memory_.height(); }

  // Picture row k, counted from the top.
  uint8_t* row(int32_t k);
  const uint8_t* row(int32_t k) const;
  uint8_t* pixel(int32_t x, int32_t k) { return row(k) + 4 * static_cast<ptrdiff_t>(x); }
  const uint8_t* pixel(int32_t x, int32_t k) const {
    return row(k) + 4 * static_cast<ptrdiff_t>(x);
  }
  int32_t rowBytes() const;  // signed, as a record carries it

  // field 0: the whole frame; 1: the even picture rows; any other value: the odd ones, as an
  // interleaved host frame hands them over.
  PixelBuffer record(int32_t field) const;
  static int32_t fieldHeight(int32_t frameHeight, int32_t field);
  // The picture row that row r of a field's record is.
  static int32_t pictureRow(int32_t field, int32_t r);
  static bool inField(int32_t field, int32_t k);

  // Picture rows top-down, packed.
  std::vector<uint8_t> pixels() const;
  void setPixels(const std::vector<uint8_t>& packed);

  std::vector<std::string> checkCanaries(const std::string& name) const {
    return memory_.checkCanaries(name);
  }

 private:
  fxhost::PixelMemory memory_;
  bool bottomUp_;
};

}  // namespace crop::fuzz
