/*
 * Converts single colours between full-range RGB and video-range YUV in floating point, and whole
 * runs of pixels by calling those conversions or, for BGRA, by swapping red and blue. Nothing is
 * kept between calls.
 */
#include "yuv.h"

#include <algorithm>
#include <cmath>

namespace fxhost {

namespace {

// BT.601 luma weights.
constexpr double kRed = 0.299;
constexpr double kBlue = 0.114;
// Taken from the other two so that the weights sum to one and a grey has zero chroma.
constexpr double kGreen = 1.0 - kRed - kBlue;
// Video range: luma 16 + 219 steps, chroma 128 ± 112.
constexpr double kLumaScale = 219.0 / 255.0;
constexpr double kChromaScale = 224.0 / 255.0;

uint8_t clampToByte(double value) {
  // Clamped before the cast, since converting an out-of-range double to a byte is undefined.
  return static_cast<uint8_t>(std::clamp(std::round(value), 0.0, 255.0));
}

}  // namespace

Vuya rgbaToVuya(Rgba c) {
  const double r = c.r, g = c.g, b = c.b;
  const double luma = kRed * r + kGreen * g + kBlue * b;
  const double cb = (b - luma) / (2.0 * (1.0 - kBlue));
  const double cr = (r - luma) / (2.0 * (1.0 - kRed));
  return {clampToByte(128.0 + kChromaScale * cr), clampToByte(128.0 + kChromaScale * cb),
          clampToByte(16.0 + kLumaScale * luma), c.a};
}

// Solves the luma equation for green once red and blue are known. Pure red is stored as V 240, U
// 90, Y 81 and comes back as (254, 0, 0), blue having been clamped from about -1.
Rgba vuyaToRgba(Vuya c) {
  const double luma = (c.y - 16.0) / kLumaScale;
  const double cb = (c.u - 128.0) / kChromaScale;
  const double cr = (c.v - 128.0) / kChromaScale;
  const double r = luma + 2.0 * (1.0 - kRed) * cr;
  const double b = luma + 2.0 * (1.0 - kBlue) * cb;
  const double g = (luma - kRed * r - kBlue * b) / kGreen;
  return {clampToByte(r), clampToByte(g), clampToByte(b), c.a};
}

// The buffers must not overlap: the BGRA branch writes pixels[0] before it reads rgba[0].
void rgbaToFormat(const uint8_t* rgba, uint8_t* pixels, size_t count, PixelFormat format) {
  for (size_t i = 0; i < count; ++i, rgba += 4, pixels += 4) {
    if (format == PIXEL_FORMAT_VUYA) {
      const Vuya v = rgbaToVuya({rgba[0], rgba[1], rgba[2], rgba[3]});
      pixels[0] = v.v;
      pixels[1] = v.u;
      pixels[2] = v.y;
      pixels[3] = v.a;
    } else {
      pixels[0] = rgba[2];
      pixels[1] = rgba[1];
      pixels[2] = rgba[0];
      pixels[3] = rgba[3];
    }
  }
}

void formatToRgba(const uint8_t* pixels, uint8_t* rgba, size_t count, PixelFormat format) {
  for (size_t i = 0; i < count; ++i, rgba += 4, pixels += 4) {
    if (format == PIXEL_FORMAT_VUYA) {
      const Rgba c = vuyaToRgba({pixels[0], pixels[1], pixels[2], pixels[3]});
      rgba[0] = c.r;
      rgba[1] = c.g;
      rgba[2] = c.b;
      rgba[3] = c.a;
    } else {
      rgba[0] = pixels[2];
      rgba[1] = pixels[1];
      rgba[2] = pixels[0];
      rgba[3] = pixels[3];
    }
  }
}

}  // namespace fxhost
