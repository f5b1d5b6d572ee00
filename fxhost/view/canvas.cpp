/*
 * Rasterises lines and rectangles into an RGBA byte buffer. Float coordinates are checked and
 * turned into pixel indices first; both shapes then end in touchIndex(), the one place where the
 * canvas mode decides between blending and flipping bits. touchIndex() does no bounds check, so
 * each caller clips beforehand. Strokes collect their pixels before touching them, while
 * rectangles touch theirs directly, since a rectangle visits no pixel twice.
 */
#include "canvas.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "host_error.h"

namespace fxhost {

namespace {

constexpr int32_t kMaxCanvasSize = 32768;

// Must hold before pixelOf() is called: converting NaN or a huge value to an integer is undefined.
// The limit also bounds how many steps one segment can take.
bool usableCoordinate(float value) {
  return std::isfinite(value) && std::fabs(static_cast<double>(value)) <= Canvas::kMaxCoordinate;
}

// The pixel that holds a coordinate.
int64_t pixelOf(float value) {
  return static_cast<int64_t>(std::floor(static_cast<double>(value)));
}

// First pixel whose centre is at or past an edge (x + 0.5 >= edge), kept within [0, limit].
int64_t firstCentreFrom(double edge, int32_t limit) {
  // An edge at 2.5 gives pixel 2, whose centre lies right on it; an edge at 2.6 gives pixel 3.
  // Clamping before the conversion keeps huge edges within the integer's range.
  return static_cast<int64_t>(std::clamp(std::ceil(edge - 0.5), 0.0, static_cast<double>(limit)));
}

// Bresenham: every pixel of the segment, both ends included, each once, from the first end.
template <typename Visit>
void visitLine(int64_t x0, int64_t y0, int64_t x1, int64_t y1, Visit&& visit) {
  // dy is kept negative, so one error term serves both axes. From (0, 0) to (3, 1), dx is 3, dy is
  // -1 and the error starts at 2; the pixels are (0, 0), (1, 0), (2, 1), (3, 1). Direction matters
  // on ties: (0, 0) to (2, 1) runs through (1, 1), the way back through (1, 0).
  const int64_t dx = std::llabs(x1 - x0);
  const int64_t dy = -std::llabs(y1 - y0);
  const int64_t sx = x0 < x1 ? 1 : -1;
  const int64_t sy = y0 < y1 ? 1 : -1;
  int64_t error = dx + dy;
  int64_t x = x0;
  int64_t y = y0;
  for (;;) {
    visit(x, y);
    if (x == x1 && y == y1) {
      return;
    }
    // Taken once so that both tests see the same error; when both pass, the step is diagonal.
    const int64_t twice = 2 * error;
    if (twice >= dy) {
      error += dy;
      x += sx;
    }
    if (twice <= dx) {
      error += dx;
      y += sy;
    }
  }
}

// outAlpha must be above 0. touchIndex() sees to that by dealing with a transparent source or
// destination before it blends.
uint8_t blendChannel(uint8_t source, double sourceAlpha, uint8_t destination,
                     double destinationAlpha, double outAlpha) {
  const double value =
      (source * sourceAlpha + destination * destinationAlpha * (1.0 - sourceAlpha)) / outAlpha;
  return static_cast<uint8_t>(std::clamp(std::floor(value + 0.5), 0.0, 255.0));
}

}  // namespace

Canvas::Canvas(int32_t width, int32_t height) : width_(width), height_(height) {
  if (width < 1 || height < 1 || width > kMaxCanvasSize || height > kMaxCanvasSize) {
    throw HostError("canvas size " + std::to_string(width) + "x" + std::to_string(height) +
                    " is not 1 to " + std::to_string(kMaxCanvasSize) + " pixels each way");
  }
  // Widened before multiplying: the largest canvas needs 32768 * 32768 * 4 = 4294967296 bytes,
  // more than 32 bits hold.
  bytes_.assign(static_cast<size_t>(width) * static_cast<size_t>(height) * 4, 0);
}

Rgba Canvas::pixel(int32_t x, int32_t y) const {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) {
    // Outside the canvas reads as transparent black, the same as an untouched pixel.
    return {};
  }
  const uint8_t* p = &bytes_[(static_cast<size_t>(y) * static_cast<size_t>(width_) + x) * 4];
  return {p[0], p[1], p[2], p[3]};
}

void Canvas::setPixel(int32_t x, int32_t y, Rgba colour) {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) {
    return;
  }
  uint8_t* p = &bytes_[(static_cast<size_t>(y) * static_cast<size_t>(width_) + x) * 4];
  p[0] = colour.r;
  p[1] = colour.g;
  p[2] = colour.b;
  p[3] = colour.a;
}

// Overwrites whatever the mode is, as setPixel() does; only the touching calls toggle.
void Canvas::fill(Rgba colour) {
  for (size_t i = 0; i < bytes_.size(); i += 4) {
    bytes_[i] = colour.r;
    bytes_[i + 1] = colour.g;
    bytes_[i + 2] = colour.b;
    bytes_[i + 3] = colour.a;
  }
}

void Canvas::touch(int32_t x, int32_t y, Rgba colour) {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) {
    return;
  }
  touchIndex(static_cast<size_t>(y) * static_cast<size_t>(width_) + static_cast<size_t>(x), colour);
}

void Canvas::touchIndex(size_t index, Rgba colour) {
  uint8_t* p = &bytes_[index * 4];
  // The colour is ignored here: flipping the same bits a second time restores the pixel whatever
  // it was, which blending could not do.
  if (mode_ == CanvasMode::Toggle) {
    p[0] ^= kToggleMask.r;
    p[1] ^= kToggleMask.g;
    p[2] ^= kToggleMask.b;
    p[3] ^= kToggleMask.a;
    return;
  }
  // An opaque source hides what is below and an empty destination adds nothing, so the colour is
  // stored as it is, without rounding.
  if (colour.a == 255 || p[3] == 0) {
    p[0] = colour.r;
    p[1] = colour.g;
    p[2] = colour.b;
    p[3] = colour.a;
    return;
  }
  if (colour.a == 0) {
    return;
  }
  // Source over destination, straight alpha.
  const double sa = colour.a / 255.0;
  // Red at alpha 51 over opaque blue: sa is 0.2, da and oa are 1, so red becomes 51, blue 204 and
  // the alpha stays 255.
  const double da = p[3] / 255.0;
  const double oa = sa + da * (1.0 - sa);
  p[0] = blendChannel(colour.r, sa, p[0], da, oa);
  p[1] = blendChannel(colour.g, sa, p[1], da, oa);
  p[2] = blendChannel(colour.b, sa, p[2], da, oa);
  p[3] = static_cast<uint8_t>(std::clamp(std::floor(oa * 255.0 + 0.5), 0.0, 255.0));
}

std::vector<std::pair<int64_t, int64_t>> Canvas::linePixels(int64_t x0, int64_t y0, int64_t x1,
                                                            int64_t y1) {
  std::vector<std::pair<int64_t, int64_t>> pixels;
  visitLine(x0, y0, x1, y1, [&](int64_t x, int64_t y) { pixels.emplace_back(x, y); });
  return pixels;
}

bool Canvas::strokePolylines(const std::vector<std::vector<CanvasPoint>>& figures, Rgba colour) {
  bool allDrawn = true;
  std::vector<size_t> touched;
  for (const auto& figure : figures) {
    // Starts at the second point, so a figure with a single point draws nothing.
    for (size_t i = 1; i < figure.size(); ++i) {
      const CanvasPoint& a = figure[i - 1];
      const CanvasPoint& b = figure[i];
      if (!usableCoordinate(a.x) || !usableCoordinate(a.y) || !usableCoordinate(b.x) ||
          !usableCoordinate(b.y)) {
        // A bad point costs the segments that meet in it; the rest of the figure is still drawn.
        allDrawn = false;
        continue;
      }
      visitLine(pixelOf(a.x), pixelOf(a.y), pixelOf(b.x), pixelOf(b.y), [&](int64_t x, int64_t y) {
        // Clipping goes pixel by pixel rather than by moving the ends, so the visible part of a
        // line keeps the path of the whole one.
        if (x >= 0 && y >= 0 && x < width_ && y < height_) {
          touched.push_back(static_cast<size_t>(y) * static_cast<size_t>(width_) +
                            static_cast<size_t>(x));
        }
      });
    }
  }
  // Once per pixel for the whole stroke, or toggling would punch holes at the joins.
  std::sort(touched.begin(), touched.end());
  // unique() drops only neighbouring repeats and so relies on the sort.
  touched.erase(std::unique(touched.begin(), touched.end()), touched.end());
  for (size_t index : touched) {
    touchIndex(index, colour);
  }
  return allDrawn;
}

bool Canvas::fillRect(float left, float top, float width, float height, Rgba colour) {
  if (!std::isfinite(left) || !std::isfinite(top) || !std::isfinite(width) ||
      !std::isfinite(height)) {
    return false;
  }
  if (!(width > 0.0f) || !(height > 0.0f)) {
    // An empty rectangle is a valid request that touches nothing, not a failure.
    return true;
  }
  const double l = left;
  const double t = top;
  const int64_t x0 = firstCentreFrom(l, width_);
  const int64_t y0 = firstCentreFrom(t, height_);
  // The far edge follows the same rule as the near one, so rectangles that share an edge neither
  // overlap nor leave a gap: 0 to 2.5 takes pixels 0 and 1, and one starting at 2.5 begins at
  // pixel 2.
  const int64_t x1 = firstCentreFrom(l + static_cast<double>(width), width_);
  const int64_t y1 = firstCentreFrom(t + static_cast<double>(height), height_);
  for (int64_t y = y0; y < y1; ++y) {
    for (int64_t x = x0; x < x1; ++x) {
      touchIndex(static_cast<size_t>(y) * static_cast<size_t>(width_) + static_cast<size_t>(x),
                 colour);
    }
  }
  return true;
}

Rgba rgbaFromDrawColor(const DrawColor& colour) {
  auto channel = [](float value) {
    // NaN would pass through clamp() and make the conversion undefined, so it counts as 0. A
    // channel of 0.5 gives 128.
    const double clamped =
        std::isnan(value) ? 0.0 : std::clamp(static_cast<double>(value), 0.0, 1.0);
    return static_cast<uint8_t>(std::floor(clamped * 255.0 + 0.5));
  };
  return {channel(colour.red), channel(colour.green), channel(colour.blue), channel(colour.alpha)};
}

}  // namespace fxhost
