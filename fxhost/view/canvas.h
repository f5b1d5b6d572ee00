// The window's picture: 8-bit RGBA, straight alpha, top row first, addressed in window pixels.
//
// Pixel (x, y) covers [x, x + 1) x [y, y + 1); its centre is (x + 0.5, y + 0.5). Fills take the
// pixels whose centres lie inside the half-open rectangle; lines run through the pixels that hold
// their end points. In toggle mode every touched pixel has its colour bits flipped by a fixed mask
// instead of being painted, so drawing the same thing twice gives the picture back exactly: the
// drag feedback of an overlay depends on that.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "effect_host.h"

namespace fxhost {

struct Rgba {
  uint8_t r = 0;
  uint8_t g = 0;
  uint8_t b = 0;
  uint8_t a = 0;
  friend bool operator==(const Rgba&, const Rgba&) = default;
};

enum class CanvasMode { Paint, Toggle };

// One vertex of a polyline, in window pixels.
struct CanvasPoint {
  float x = 0.0f;
  float y = 0.0f;
};

class Canvas {
 public:
  // The colour bits that toggle mode flips; alpha is left alone so that the picture's coverage
  // does not change under the feedback.
  static constexpr Rgba kToggleMask{0xFF, 0xFF, 0xFF, 0x00};
  // Farthest a line's end may lie from the origin; beyond it a segment is refused, not drawn.
  static constexpr double kMaxCoordinate = 1048576.0;

  // Transparent black. Throws HostError unless both sizes are 1 to 32768.
  Canvas(int32_t width, int32_t height);

  int32_t width() const { return width_; }
  int32_t height() const { return height_; }
  CanvasMode mode() const { return mode_; }
  void setMode(CanvasMode mode) { mode_ = mode; }

  Rgba pixel(int32_t x, int32_t y) const;
  void setPixel(int32_t x, int32_t y, Rgba colour);
  void fill(Rgba colour);
  // RGBA bytes, width * 4 per row, no padding.
  const std::vector<uint8_t>& bytes() const { return bytes_; }
  std::vector<uint8_t>& bytes() { return bytes_; }

  // Paints or toggles one pixel; outside the canvas nothing happens.
  void touch(int32_t x, int32_t y, Rgba colour);

  // Strokes one-pixel polylines: each pixel that any segment runs through is touched once for the
  // whole call, shared vertices and crossings included. Returns false (drawing only the segments
  // that fit) when a coordinate is not finite or lies beyond kMaxCoordinate.
  bool strokePolylines(const std::vector<std::vector<CanvasPoint>>& figures, Rgba colour);

  // Touches the pixels whose centres lie in [left, left + width) x [top, top + height). A rectangle
  // with a width or height of 0 or less covers nothing. Returns false for non-finite values.
  bool fillRect(float left, float top, float width, float height, Rgba colour);

  // Every pixel of the segment from (x0, y0) to (x1, y1), both ends included, each once, in order.
  static std::vector<std::pair<int64_t, int64_t>> linePixels(int64_t x0, int64_t y0, int64_t x1,
                                                             int64_t y1);

  friend bool operator==(const Canvas& a, const Canvas& b) {
    return a.width_ == b.width_ && a.height_ == b.height_ && a.bytes_ == b.bytes_;
  }

 private:
  void touchIndex(size_t index, Rgba colour);

  int32_t width_;
  int32_t height_;
  CanvasMode mode_ = CanvasMode::Paint;
  std::vector<uint8_t> bytes_;
};

// 8-bit form of a drawing colour: each channel clamped to [0, 1], times 255, rounded to nearest.
Rgba rgbaFromDrawColor(const DrawColor& colour);

}  // namespace fxhost
