/*
 * Sets up test pictures and motion calls, and works out in double precision what a single
 * resampled pixel should be. A region becomes a MotionCall, which can go to RM_Motion through the
 * wrappers or to referencePixel, so both answer for the same mapping. Rows count from the top
 * here, while origins have y up from the bottom, so the vertical coordinate is flipped on the way
 * in and out. Nothing is shared between calls except the pictures and the generator passed in.
 */
#include "test_images.h"

#include <algorithm>
#include <cmath>

namespace rmtest {

Picture::Picture(int32_t w, int32_t h, int32_t paddingBytes, uint8_t fill)
    : width(w),
      height(h),
      stride(w * 4 + paddingBytes),
      bytes(static_cast<size_t>(stride) * static_cast<size_t>(h), fill) {}

// Pins the region's top left corner to the destination's top left, which is {0, 1} with y up. A
// region from 10 to 60 of a 100 pixel wide source, shown 200 wide, gives srcOrigin.x 0.1 and
// scale.x 200 / 50 = 4. The region must have width and height, since both are divisors.
MotionCall cropCall(const Region& region, int32_t srcW, int32_t srcH, int32_t dstW, int32_t dstH) {
  const float left = static_cast<float>(region.left);
  const float top = static_cast<float>(region.top);
  const float right = static_cast<float>(region.right);
  const float bottom = static_cast<float>(region.bottom);
  MotionCall call;
  call.dstOrigin = {0.0f, 1.0f};
  call.srcOrigin = {left / static_cast<float>(srcW), 1.0f - top / static_cast<float>(srcH)};
  call.scale = {static_cast<float>(dstW) / (right - left),
                static_cast<float>(dstH) / (bottom - top)};
  return call;
}

int32_t callMotion(const void* src, int32_t srcRowBytes, int32_t srcW, int32_t srcH, void* dst,
                   int32_t dstRowBytes, int32_t dstW, int32_t dstH, int32_t format,
                   int32_t fieldMode, const MotionCall& call) {
  return RM_Motion(src, srcRowBytes, srcW, srcH, format, fieldMode, nullptr, dst, dstRowBytes, dstW,
                   dstH, format, fieldMode, 1, 1, call.dstOrigin, call.srcOrigin, call.scale, 0,
                   1.0f, false, 0, false, fieldMode, 4, true);
}

// Passes the last row as the base address, because the library counts its rows from the bottom of
// the picture.
int32_t motionTopDown(const Picture& src, Picture& dst, int32_t format, int32_t fieldMode,
                      const MotionCall& call) {
  return callMotion(src.lastRow(), src.upRowBytes(), src.width, src.height, dst.lastRow(),
                    dst.upRowBytes(), dst.width, dst.height, format, fieldMode, call);
}

bool inField(int32_t fieldMode, int32_t row) {
  if (fieldMode == 1) return row % 2 == 0;
  if (fieldMode == 2) return row % 2 == 1;
  return true;
}

namespace {

struct Tap {
  int32_t index;
  double weight;
};

// Tent of half-width max(1, 1/scale) (at most 64) around sample coordinate u; taps past the
// edges are clamped onto the first or last pixel; weights not yet normalised.
std::vector<Tap> tentTaps(double u, double scale, int32_t count) {
  const double radius = std::min(std::max(1.0, 1.0 / scale), 64.0);
  std::vector<Tap> taps;
  // The range is rounded outwards, so its ends may carry no weight and are dropped below. With u
  // 2.25 and radius 1 it visits 1 to 4 and keeps 2 (0.75) and 3 (0.25).
  for (double i = std::floor(u - radius); i <= std::ceil(u + radius); i += 1.0) {
    const double weight = 1.0 - std::fabs(i - u) / radius;
    if (weight <= 0.0) continue;
    // Clamped while still a double, so that the conversion to int32_t stays in range. Taps beyond
    // an edge repeat its index and keep their weights.
    const double clamped = std::min(std::max(i, 0.0), static_cast<double>(count - 1));
    taps.push_back({static_cast<int32_t>(clamped), weight});
  }
  return taps;
}

}  // namespace

ReferencePixel referencePixel(const Picture& src, int32_t dstW, int32_t dstH, int32_t fieldMode,
                              const MotionCall& call, int32_t x, int32_t row) {
  const double srcW = src.width;
  const double srcH = src.height;
  const double dstWidth = dstW;
  const double dstHeight = dstH;
  // The header's mapping, in coordinates with y up from the bottom:
  // dst = dstOrigin * dstSize + (src - srcOrigin * srcSize) * scale.
  const double dstX = x + 0.5;
  const double dstYUp = dstHeight - (row + 0.5);
  const double srcX = call.srcOrigin.x * srcW + (dstX - call.dstOrigin.x * dstWidth) / call.scale.x;
  const double srcYUp =
      call.srcOrigin.y * srcH + (dstYUp - call.dstOrigin.y * dstHeight) / call.scale.y;
  const double srcYDown = srcH - srcYUp;

  // Sample coordinates: pixel i (field row j) has its centre at i + 0.5 (frame row 2j + phase
  // + 0.5 in a field).
  const double u = srcX - 0.5;
  int32_t phase = 0;
  int32_t step = 1;
  int32_t rows = src.height;
  if (fieldMode == 1) {
    step = 2;
    // Rounded up because the even field has the extra row of an odd height: 5 rows split into 0,
    // 2, 4 and 1, 3.
    rows = (src.height + 1) / 2;
  } else if (fieldMode == 2) {
    phase = 1;
    step = 2;
    rows = src.height / 2;
  }
  // In the odd field, frame row 5 has its centre at 5.5, giving (5.5 - 0.5 - 1) / 2 = 2, the
  // field's third row.
  const double v = (srcYDown - 0.5 - phase) / step;

  double sumW = 0.0;
  double sumA = 0.0;
  double sumC[3] = {0.0, 0.0, 0.0};
  for (const Tap& ty : tentTaps(v, call.scale.y, rows)) {
    for (const Tap& tx : tentTaps(u, call.scale.x, src.width)) {
      const uint8_t* p = src.pixel(tx.index, phase + step * ty.index);
      const double w = tx.weight * ty.weight;
      sumW += w;
      sumA += w * p[3];
      // Colours are weighted by alpha too, so transparent pixels lend no colour. Dividing by sumA
      // below undoes this, with 0 where no alpha was gathered.
      for (int k = 0; k < 3; ++k) sumC[k] += w * p[3] * p[k];
    }
  }
  ReferencePixel out{};
  out.alpha = sumA / sumW;
  for (int k = 0; k < 3; ++k) out.colour[k] = sumA > 0.0 ? sumC[k] / sumA : 0.0;
  return out;
}

void fillRandom(Picture& picture, std::mt19937& rng, int alphaMin, int alphaMax) {
  std::uniform_int_distribution<int> colour(0, 255);
  std::uniform_int_distribution<int> alpha(alphaMin, alphaMax);
  for (int32_t row = 0; row < picture.height; ++row) {
    for (int32_t x = 0; x < picture.width; ++x) {
      uint8_t* p = picture.pixel(x, row);
      for (int k = 0; k < 3; ++k) p[k] = static_cast<uint8_t>(colour(rng));
      p[3] = static_cast<uint8_t>(alpha(rng));
    }
  }
}

}  // namespace rmtest
