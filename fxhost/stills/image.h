// The host's picture in memory: 8-bit RGBA, straight (not premultiplied) alpha, top row first,
// rows tightly packed. Files, parameters and render jobs all meet in this form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace fxhost {

struct RgbaImage {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint8_t> pixels;  // width * height * 4 bytes: R, G, B, A

  // A picture of this size, every byte 0 (transparent black).
  static RgbaImage blank(int32_t w, int32_t h) {
    return {w, h, std::vector<uint8_t>(static_cast<size_t>(w) * static_cast<size_t>(h) * 4)};
  }

  uint8_t* pixel(int32_t x, int32_t y) {
    return pixels.data() + (static_cast<size_t>(y) * static_cast<size_t>(width) + x) * 4;
  }
  const uint8_t* pixel(int32_t x, int32_t y) const {
    return pixels.data() + (static_cast<size_t>(y) * static_cast<size_t>(width) + x) * 4;
  }

  friend bool operator==(const RgbaImage&, const RgbaImage&) = default;
};

}  // namespace fxhost
