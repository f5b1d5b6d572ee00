// RM_Motion: separable, alpha-weighted tent resampling of a source region over the destination.
//
// Sampling rules in short (SAMPLING.md has them in full): pixel centres at +0.5; destination
// pixel centre d maps to the source position origin + d / scale, sampled at position - 0.5;
// a tent of half-width max(1, 1/scale) source pixels (bilinear when magnifying), normalised;
// taps beyond the edges are clamped onto the first / last pixel of the field; colour is
// weighted by alpha (premultiply, filter, un-weight). Weights are 15-bit fixed point summing to
// exactly 2^15, applied in single precision (exactly representable), each product after a
// sum's first added with one rounding (fused multiply-add); bytes round half up.
// Opaque rows of a magnification (two taps each way) are computed in integers instead, on the
// colour bytes with 14-bit weights (motion_plan.h); so are opaque rows of other scales with at
// most sixteen taps each way, with exact vertical sums.
//
// Pipeline: weights for all destination columns once per call; per destination row its
// vertical weights; every source row the vertical filter needs is premultiplied and filtered
// horizontally once into a ring of as many rows as the vertical filter has taps; the ring rows
// are combined vertically and un-weighted with one division per pixel (the reciprocal of its
// alpha sum, times each colour sum).
//
// This file holds the argument checks, the shared setup, the choice of kernel and the scalar
// reference kernel (four floats per pixel, pixel after pixel); motion_avx2.cpp holds the same
// arithmetic eight pixels at a time.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "motion_plan.h"
#include "rastermill.h"
#include "rastermill_internal.h"
#include "simd/cpu_features.h"

namespace rastermill::detail {
namespace {

// NaN-safe clamp: NaN becomes lo.
double clampFinite(double v, double lo, double hi) {
  if (!(v >= lo)) return lo;
  if (v > hi) return hi;
  return v;
}

// Clamps to 0 .. 255 on the bit pattern (for floats >= 0 it orders like the integer), so that
// every input is defined (negative and NaN with the sign bit give 0, +NaN and +inf 255) and the
// loops stay free of float compares, which trapping math would not let the compiler vectorise.
float clampTo255(float v) {
  const int32_t bits = std::bit_cast<int32_t>(v);
  return std::bit_cast<float>(std::min(std::max(bits, 0), std::bit_cast<int32_t>(255.0f)));
}

// Round half up of the clamped value.
uint8_t roundToByte(float v) {
  return static_cast<uint8_t>(static_cast<int32_t>(clampTo255(v) + 0.5f));
}

// Round half up of sum * factor, clamped to 0 .. 255: floor(sum * factor + 0.5) with one
// rounding (a fused multiply-add), clamped like clampTo255 to 0 .. 255.5 before the floor.
uint8_t roundScaledToByte(float sum, float factor) {
  const int32_t bits = std::bit_cast<int32_t>(std::fma(sum, factor, 0.5f));
  const float v = std::bit_cast<float>(std::min(std::max(bits, 0), std::bit_cast<int32_t>(255.5f)));
  return static_cast<uint8_t>(static_cast<int32_t>(v));
}

// max(v, 1/4) for v >= 0, as a bit-pattern compare like clampTo255: keeps the reciprocal
// finite where the alpha sum is 0 (its colour is not used there: below half a level).
float atLeastAQuarter(float v) {
  return std::bit_cast<float>(std::max(std::bit_cast<int32_t>(v), std::bit_cast<int32_t>(0.25f)));
}

// floor and ceil of a finite x of magnitude below 2^62 (every value here is clamped first):
// exact, and inline, where the baseline target would call the library once for each (a few
// times per column and row of every call).
double floorOf(double x) {
  const double t = static_cast<double>(static_cast<int64_t>(x));
  return t - static_cast<double>(t > x);  // no branch: which way it goes depends on the data
}
double ceilOf(double x) {
  const double t = static_cast<double>(static_cast<int64_t>(x));
  return t + static_cast<double>(t < x);
}

}  // namespace

double filterRadius(double scale) { return clampFinite(1.0 / scale, 1.0, kMaxFilterRadius); }

int32_t filterTapCount(double radius, int32_t sourceCount) {
  const double taps = ceilOf(2.0 * clampFinite(radius, 1.0, kMaxFilterRadius));
  return std::min(static_cast<int32_t>(taps), sourceCount);
}

namespace {

// computeTaps, with the tap count known at compile time where kTaps > 0 (two: every
// magnification, where it is a call per destination column and row).
template <int32_t kTaps>
int32_t tapsOf(double u, double radius, int32_t sourceCount, int32_t tapCount, uint16_t* weights) {
  radius = clampFinite(radius, 1.0, kMaxFilterRadius);
  // Every index written below lies in 0 .. tapCount - 1: only those are cleared.
  std::array<double, 2 * static_cast<size_t>(kMaxFilterRadius)> w;
  if constexpr (kTaps > 0) {
    tapCount = kTaps;
  } else {
    tapCount = std::clamp<int32_t>(tapCount, 1, static_cast<int32_t>(w.size()));
  }
  std::fill_n(w.begin(), tapCount, 0.0);
  const int64_t last = sourceCount - 1;
  const int64_t fullTaps = static_cast<int64_t>(ceilOf(2.0 * radius));
  // Far outside the source every tap clamps onto the edge pixel: pulling u in changes nothing
  // and keeps the conversions below defined.
  u = clampFinite(u, -radius - 1.0, static_cast<double>(sourceCount) + radius);
  const int64_t first = static_cast<int64_t>(floorOf(u - radius)) + 1;  // first i > u - r
  const int64_t end = std::min(static_cast<int64_t>(ceilOf(u + radius)), first + fullTaps);
  const int64_t start = std::clamp<int64_t>(first, 0, sourceCount - tapCount);

  // Divisions by 1 (every magnification's radius, and most sums) are left out: x / 1 is x.
  const bool unitRadius = radius == 1.0;
  double sum = 0.0;
  for (int64_t i = first; i < end; ++i) {
    const double distance = std::fabs(static_cast<double>(i) - u);
    const double weight = 1.0 - (unitRadius ? distance : distance / radius);
    if (weight <= 0.0) continue;
    w[static_cast<size_t>(std::clamp<int64_t>(i, 0, last) - start)] += weight;
    sum += weight;
  }
  if (!(sum > 0.0)) {  // unreachable for finite u (the nearest pixel is within 0.5 < radius)
    const int64_t nearest = std::clamp<int64_t>(static_cast<int64_t>(floorOf(u + 0.5)), 0, last);
    w[static_cast<size_t>(std::clamp<int64_t>(nearest - start, 0, tapCount - 1))] = 1.0;
    sum = 1.0;
  }

  // Round each normalised weight, then give the rounding remainder to the largest weight so
  // that the sum is exactly kWeightOne.
  int32_t total = 0;
  int32_t largest = 0;
  for (int32_t t = 0; t < tapCount; ++t) {
    const double share = sum == 1.0 ? w[static_cast<size_t>(t)] : w[static_cast<size_t>(t)] / sum;
    const double q = floorOf(share * kWeightOne + 0.5);
    weights[t] = static_cast<uint16_t>(clampFinite(q, 0.0, kWeightOne));
    total += weights[t];
    if (weights[t] > weights[largest]) largest = t;
  }
  weights[largest] =
      static_cast<uint16_t>(weights[largest] + (static_cast<int32_t>(kWeightOne) - total));
  return static_cast<int32_t>(start);
}

}  // namespace

int32_t computeTaps(double u, double radius, int32_t sourceCount, int32_t tapCount,
                    uint16_t* weights) {
  if (tapCount == 2) return tapsOf<2>(u, radius, sourceCount, tapCount, weights);
  return tapsOf<0>(u, radius, sourceCount, tapCount, weights);
}

float reciprocal(float x) { return 1.0f / x; }

uint8_t alphaFromSum(float alphaSum) { return roundToByte(alphaSum); }

uint8_t unweightColour(float colourSum, float alphaSum) {
  return roundScaledToByte(colourSum, reciprocal(atLeastAQuarter(alphaSum)));
}

namespace {

FieldRows fieldRows(int32_t fieldMode, int32_t height) {
  switch (fieldMode) {
    case RM_FIELD_EVEN:
      return {0, 2, static_cast<int32_t>((int64_t{height} + 1) / 2)};
    case RM_FIELD_ODD:
      return {1, 2, height / 2};
    default:
      return {0, 1, height};
  }
}

// Premultiplied pixel: c * a for the three colour bytes, a for alpha (exact in float).
void premultiplyRow(const uint8_t* src, int32_t count, float* out) {
  for (int32_t i = 0; i < count; ++i) {
    const uint8_t* p = src + static_cast<ptrdiff_t>(i) * kChannels;
    float* o = out + static_cast<ptrdiff_t>(i) * kChannels;
    const int32_t a = p[3];
    o[0] = static_cast<float>(p[0] * a);
    o[1] = static_cast<float>(p[1] * a);
    o[2] = static_cast<float>(p[2] * a);
    o[3] = static_cast<float>(a);
  }
}

// Horizontal pass over one premultiplied row, four channels per pixel:
// out[4x + k] = sum_t w[x][t] * in[4 * (start[x] + t) + k], summed in tap order, every
// product after the first fused into the sum.
void filterRow(const float* in, const int32_t* start, const float* weights, int32_t taps,
               int32_t width, float* out) {
  for (int32_t x = 0; x < width; ++x) {
    const float* p = in + static_cast<ptrdiff_t>(start[x]) * kChannels;
    const float* w = weights + static_cast<ptrdiff_t>(x) * taps;
    float acc[kChannels] = {w[0] * p[0], w[0] * p[1], w[0] * p[2], w[0] * p[3]};
    for (int32_t t = 1; t < taps; ++t) {
      for (int k = 0; k < kChannels; ++k) acc[k] = std::fma(w[t], p[t * kChannels + k], acc[k]);
    }
    for (int k = 0; k < kChannels; ++k) out[static_cast<ptrdiff_t>(x) * kChannels + k] = acc[k];
  }
}

// Vertical pass: sums[e] = sum_t w[t] * rows[t][e], in tap order, fused like filterRow's. A zero
// weight adds +0 to a sum of non-negative finite terms, which changes no bit, so it is skipped.
void combineRows(const float* const* rows, const float* weights, int32_t taps, ptrdiff_t count,
                 float* sums) {
  {
    const float* row = rows[0];
    const float w = weights[0];
    for (ptrdiff_t e = 0; e < count; ++e) sums[e] = w * row[e];
  }
  for (int32_t t = 1; t < taps; ++t) {
    if (weights[t] == 0.0f) continue;
    const float* row = rows[t];
    const float w = weights[t];
    for (ptrdiff_t e = 0; e < count; ++e) sums[e] = std::fma(w, row[e], sums[e]);
  }
}

// Un-weights the sums into destination bytes. Branch-free (the transparent colour is merged
// under a mask).
void writeRow(const float* sums, int32_t width, uint32_t transparentWord, uint8_t* dst) {
  for (int32_t x = 0; x < width; ++x) {
    const float* s = sums + static_cast<ptrdiff_t>(x) * kChannels;
    const uint32_t alpha = alphaFromSum(s[3]);
    const float toColour = reciprocal(atLeastAQuarter(s[3]));
    const uint32_t b0 = roundScaledToByte(s[0], toColour);
    const uint32_t b1 = roundScaledToByte(s[1], toColour);
    const uint32_t b2 = roundScaledToByte(s[2], toColour);
    // One 32-bit store per pixel (bytes b0, b1, b2, alpha in memory order).
    const uint32_t word = std::endian::native == std::endian::little
                              ? b0 | b1 << 8 | b2 << 16 | alpha << 24
                              : b0 << 24 | b1 << 16 | b2 << 8 | alpha;
    const uint32_t keep = alpha == 0 ? 0u : ~0u;
    const uint32_t out = (word & keep) | (transparentWord & ~keep);
    std::memcpy(dst + static_cast<ptrdiff_t>(x) * kChannels, &out, sizeof out);
  }
}

// The opaque two-tap path of one destination row from two source rows (spans): bytes by the
// integer formula of motion_plan.h, alpha 255.
void writeOpaqueRow(const uint8_t* row0, int32_t v0, const uint8_t* row1, int32_t v1,
                    const int32_t* start, const int32_t* second, int32_t width, uint8_t* dst) {
  for (int32_t x = 0; x < width; ++x) {
    const ptrdiff_t s = static_cast<ptrdiff_t>(start[x]) * kChannels;
    const int32_t b1 = second[x];
    const int32_t b0 = kHalfOne - b1;
    uint8_t* out = dst + static_cast<ptrdiff_t>(x) * kChannels;
    for (int k = 0; k < 3; ++k) {
      const int32_t h0 = filteredByte(b0, row0[s + k], b1, row0[s + kChannels + k]);
      const int32_t h1 = filteredByte(b0, row1[s + k], b1, row1[s + kChannels + k]);
      out[k] = static_cast<uint8_t>(opaqueColour(h0, v0, h1, v1));
    }
    out[3] = 255;
  }
}

// The opaque path of other scales (motion_plan.h), horizontally: three values per column, 7
// fraction bits, from 14-bit weights (taps per column).
void filterOpaqueWideRow(const uint8_t* span, const int32_t* start, const int32_t* weights,
                         int32_t taps, int32_t width, int32_t* out) {
  for (int32_t x = 0; x < width; ++x) {
    const uint8_t* p = span + static_cast<ptrdiff_t>(start[x]) * kChannels;
    const int32_t* w = weights + static_cast<ptrdiff_t>(x) * taps;
    for (int k = 0; k < 3; ++k) {
      int32_t sum = 0;
      for (int32_t t = 0; t < taps; ++t) sum += w[t] * p[t * kChannels + k];
      out[static_cast<ptrdiff_t>(x) * 3 + k] = (sum + 64) >> 7;
    }
  }
}

// Vertically: the exact sum over the filtered rows, rounded once; alpha 255.
void writeOpaqueWideRow(const int32_t* const* rows, const int32_t* weights, int32_t taps,
                        int32_t width, uint8_t* dst) {
  for (int32_t x = 0; x < width; ++x) {
    uint8_t* out = dst + static_cast<ptrdiff_t>(x) * kChannels;
    for (int k = 0; k < 3; ++k) {
      int32_t sum = 0;
      for (int32_t t = 0; t < taps; ++t)
        sum += weights[t] * rows[t][static_cast<ptrdiff_t>(x) * 3 + k];
      out[k] = static_cast<uint8_t>(colourOfSum(sum));
    }
    out[3] = 255;
  }
}

bool usableImage(const void* address, int32_t rowBytes, int32_t width, int32_t height) {
  if (address == nullptr || width <= 0 || height <= 0) return false;
  // Rows of one picture must not overlap.
  return height == 1 || std::abs(int64_t{rowBytes}) >= int64_t{width} * kChannels;
}

bool finite(RM_FloatPair p) { return std::isfinite(p.x) && std::isfinite(p.y); }

}  // namespace

int32_t columnTaps(const MotionPlan& plan, int32_t x, uint16_t* weights) {
  const double position = plan.srcOffsetX + (x + 0.5 - plan.dstOffsetX) / plan.scaleX;
  return computeTaps(position - 0.5, plan.radiusX, plan.srcWidth, plan.tapsX, weights);
}

int32_t rowTaps(const MotionPlan& plan, int32_t i, uint16_t* weights) {
  const int32_t dstRow = plan.dstRows.phase + plan.dstRows.step * i;
  const double position = plan.srcOffsetY + (dstRow + 0.5 - plan.dstOffsetY) / plan.scaleY;
  const double u = (position - 0.5 - plan.srcRows.phase) / plan.srcRows.step;
  return computeTaps(u, plan.radiusY, plan.srcRows.count, plan.tapsY, weights);
}

// The plain statement of the pipeline: four floats per pixel, pixel after pixel.
void motionReference(const MotionPlan& plan) {
  const int32_t dstWidth = plan.dstWidth;
  const int32_t tapsX = plan.tapsX;
  const int32_t tapsY = plan.tapsY;
  const size_t width = static_cast<size_t>(dstWidth);
  const ptrdiff_t rowValues = static_cast<ptrdiff_t>(dstWidth) * kChannels;

  std::array<uint16_t, 2 * static_cast<size_t>(kMaxFilterRadius)> fixed{};

  // The span of source columns that the columns reach (they are monotone).
  const int32_t spanFirst = columnTaps(plan, 0, fixed.data());
  const int32_t spanCount = columnTaps(plan, dstWidth - 1, fixed.data()) + tapsX - spanFirst;

  Scratch scratch;
  const size_t startXAt = scratch.reserve<int32_t>(width);
  const size_t weightsXAt = scratch.reserve<float>(width * static_cast<size_t>(tapsX));
  const size_t ringRowAt = scratch.reserve<int32_t>(static_cast<size_t>(tapsY));
  const size_t rowsAt = scratch.reserve<const float*>(static_cast<size_t>(tapsY));
  const size_t weightsYAt = scratch.reserve<float>(static_cast<size_t>(tapsY));
  const size_t sumsAt = scratch.reserve<float>(static_cast<size_t>(rowValues));
  const size_t ringAt = scratch.reserve<float>(static_cast<size_t>(tapsY) * rowValues);
  const size_t premultipliedAt = scratch.reserve<float>(static_cast<size_t>(spanCount) * kChannels);
  const size_t secondAt = scratch.reserve<int32_t>(width);
  const bool wide = integerPathFits(tapsX, tapsY);
  const size_t wideTaps = wide ? static_cast<size_t>(tapsY) : 0;
  const size_t halfXAt = scratch.reserve<int32_t>(wide ? width * static_cast<size_t>(tapsX) : 0);
  const size_t halfYAt = scratch.reserve<int32_t>(wideTaps);
  const size_t wideRowAt = scratch.reserve<int32_t>(wideTaps);
  const size_t wideRowsAt = scratch.reserve<const int32_t*>(wideTaps);
  const size_t wideRingAt = scratch.reserve<int32_t>(wideTaps * width * 3);
  scratch.allocate();
  int32_t* halfX = scratch.at<int32_t>(halfXAt);  // 14-bit column weights of the wide path
  int32_t* halfY = scratch.at<int32_t>(halfYAt);
  int32_t* wideRow = scratch.at<int32_t>(wideRowAt);  // field row held by each wide slot
  const int32_t** wideRows = scratch.at<const int32_t*>(wideRowsAt);
  int32_t* wideRing = scratch.at<int32_t>(wideRingAt);
  int32_t* second = scratch.at<int32_t>(secondAt);  // 14-bit second weights of the opaque path
  int32_t* startX = scratch.at<int32_t>(startXAt);
  float* weightsX = scratch.at<float>(weightsXAt);
  int32_t* ringRow = scratch.at<int32_t>(ringRowAt);  // field row held by each slot
  const float** rows = scratch.at<const float*>(rowsAt);
  float* weightsY = scratch.at<float>(weightsYAt);
  float* sums = scratch.at<float>(sumsAt);
  float* ring = scratch.at<float>(ringAt);
  float* premultiplied = scratch.at<float>(premultipliedAt);

  for (int32_t x = 0; x < dstWidth; ++x) {
    startX[x] = columnTaps(plan, x, fixed.data()) - spanFirst;
    for (int32_t t = 0; t < tapsX; ++t) {
      weightsX[static_cast<ptrdiff_t>(x) * tapsX + t] = weightValue(fixed[t]);
    }
    second[x] = tapsX == 2 ? secondHalfWeight(fixed[1]) : 0;
    if (wide) halfWeights(fixed.data(), tapsX, halfX + static_cast<ptrdiff_t>(x) * tapsX);
  }
  for (int32_t t = 0; t < tapsY; ++t) ringRow[t] = -1;
  for (size_t t = 0; t < wideTaps; ++t) wideRow[t] = -1;
  const auto spanOf = [&](int32_t fieldRow) {
    return sourceFieldRow(plan, fieldRow) + static_cast<ptrdiff_t>(spanFirst) * kChannels;
  };

  for (int32_t i = 0; i < plan.dstRows.count; ++i) {
    const int32_t startY = rowTaps(plan, i, fixed.data());
    if (tapsX == 2 && tapsY == 2) {
      const uint8_t* row0 = spanOf(startY);
      const uint8_t* row1 = spanOf(startY + 1);
      if ((fixed[0] == 0 || allOpaque(row0, spanCount)) &&
          (fixed[1] == 0 || allOpaque(row1, spanCount))) {
        const int32_t v1 = secondHalfWeight(fixed[1]);
        writeOpaqueRow(row0, kHalfOne - v1, row1, v1, startX, second, dstWidth,
                       destinationFieldRow(plan, i));
        continue;
      }
    }
    if (wide) {
      bool opaque = true;
      for (int32_t t = 0; t < tapsY; ++t) {
        if (fixed[t] != 0 && !allOpaque(spanOf(startY + t), spanCount)) opaque = false;
      }
      if (opaque) {
        halfWeights(fixed.data(), tapsY, halfY);
        for (int32_t t = 0; t < tapsY; ++t) {
          const int32_t fieldRow = startY + t;
          const int32_t slot = fieldRow % tapsY;
          int32_t* filtered = wideRing + static_cast<ptrdiff_t>(slot) * dstWidth * 3;
          if (wideRow[slot] != fieldRow) {
            filterOpaqueWideRow(spanOf(fieldRow), startX, halfX, tapsX, dstWidth, filtered);
            wideRow[slot] = fieldRow;
          }
          wideRows[t] = filtered;
        }
        writeOpaqueWideRow(wideRows, halfY, tapsY, dstWidth, destinationFieldRow(plan, i));
        continue;
      }
    }
    for (int32_t t = 0; t < tapsY; ++t) weightsY[t] = weightValue(fixed[t]);
    for (int32_t t = 0; t < tapsY; ++t) {
      const int32_t fieldRow = startY + t;
      const int32_t slot = fieldRow % tapsY;
      float* filtered = ring + static_cast<ptrdiff_t>(slot) * rowValues;
      if (ringRow[slot] != fieldRow) {
        premultiplyRow(spanOf(fieldRow), spanCount, premultiplied);
        filterRow(premultiplied, startX, weightsX, tapsX, dstWidth, filtered);
        ringRow[slot] = fieldRow;
      }
      rows[t] = filtered;
    }
    combineRows(rows, weightsY, tapsY, rowValues, sums);
    writeRow(sums, dstWidth, plan.transparentWord, destinationFieldRow(plan, i));
  }
}

int32_t motion(MotionKernel kernel, const MotionRequest& r, simd::Stores largeAreaStores) {
  uint8_t clear[4];
  if (!transparentBlack(r.format, clear)) return RM_ERR_BAD_FORMAT;
  if (!usableImage(r.src, r.srcRowBytes, r.srcWidth, r.srcHeight) ||
      !usableImage(r.dst, r.dstRowBytes, r.dstWidth, r.dstHeight)) {
    return RM_ERR_BAD_ARGUMENT;
  }
  if (r.fieldMode != RM_FIELD_NONE && r.fieldMode != RM_FIELD_EVEN && r.fieldMode != RM_FIELD_ODD) {
    return RM_ERR_BAD_ARGUMENT;
  }
  if (!finite(r.dstOrigin) || !finite(r.srcOrigin) || !finite(r.scale) || !(r.scale.x > 0.0f) ||
      !(r.scale.y > 0.0f)) {
    return RM_ERR_BAD_ARGUMENT;
  }
  MotionPlan plan{};
  plan.srcBase = static_cast<const uint8_t*>(r.src);
  plan.srcRowBytes = r.srcRowBytes;
  plan.srcWidth = r.srcWidth;
  plan.srcHeight = r.srcHeight;
  plan.dstBase = static_cast<uint8_t*>(r.dst);
  plan.dstRowBytes = r.dstRowBytes;
  plan.dstWidth = r.dstWidth;
  plan.dstHeight = r.dstHeight;
  plan.srcRows = fieldRows(r.fieldMode, r.srcHeight);
  plan.dstRows = fieldRows(r.fieldMode, r.dstHeight);
  if (plan.srcRows.count <= 0 || plan.dstRows.count <= 0) return RM_ERR_BAD_ARGUMENT;
  std::memcpy(&plan.transparentWord, clear, sizeof plan.transparentWord);
  plan.scaleX = r.scale.x;
  plan.scaleY = r.scale.y;
  plan.radiusX = filterRadius(plan.scaleX);
  plan.radiusY = filterRadius(plan.scaleY);
  plan.tapsX = filterTapCount(plan.radiusX, r.srcWidth);
  plan.tapsY = filterTapCount(plan.radiusY, plan.srcRows.count);
  plan.srcOffsetX = static_cast<double>(r.srcOrigin.x) * r.srcWidth;
  plan.dstOffsetX = static_cast<double>(r.dstOrigin.x) * r.dstWidth;
  plan.srcOffsetY = (1.0 - static_cast<double>(r.srcOrigin.y)) * r.srcHeight;
  plan.dstOffsetY = (1.0 - static_cast<double>(r.dstOrigin.y)) * r.dstHeight;
  const int64_t dstBytes = int64_t{r.dstWidth} * kChannels * plan.dstRows.count;
  plan.streamRows = dstBytes >= simd::kStreamingBytes && largeAreaStores != simd::Stores::kCached &&
                    simd::storesAvailable(largeAreaStores, simd::processorFeatures());
  try {
#if defined(RASTERMILL_X86)
    if (kernel == MotionKernel::kAvx2 && motionKernelAvailable(kernel)) {
      motionAvx2(plan);
      return RM_OK;
    }
#endif
    motionReference(plan);
    return RM_OK;
  } catch (...) {
    // Only the per-call scratch can throw (no memory for it), and it is allocated before the
    // first destination row is written.
    return RM_ERR_OUT_OF_MEMORY;
  }
}

int32_t motion(MotionKernel kernel, const MotionRequest& request) {
  return motion(kernel, request, simd::storesFor(simd::kStreamingBytes, libraryFeatures()));
}

}  // namespace rastermill::detail

extern "C" int32_t RM_Motion(const void* src, int32_t srcRowBytes, int32_t srcWidth,
                             int32_t srcHeight, int32_t srcFormat, int32_t /*srcFieldMode*/,
                             const void* srcReserved, void* dst, int32_t dstRowBytes,
                             int32_t dstWidth, int32_t dstHeight, int32_t dstFormat,
                             int32_t /*dstFieldMode*/, int32_t /*reserved14*/,
                             int32_t /*reserved15*/, RM_FloatPair dstOrigin, RM_FloatPair srcOrigin,
                             RM_FloatPair scale, uint64_t /*reserved19*/, float /*reserved20*/,
                             bool /*reserved21*/, uint64_t /*reserved22*/, bool /*reserved23*/,
                             int32_t fieldMode, int32_t /*reserved25*/, bool /*reserved26*/) {
  using namespace rastermill::detail;
  uint8_t unused[4];
  // Images of one format only: the library converts nothing.
  if (srcFormat != dstFormat || !transparentBlack(srcFormat, unused)) return RM_ERR_BAD_FORMAT;
  if (srcReserved != nullptr) return RM_ERR_BAD_ARGUMENT;
  return motion(bestMotionKernel(),
                {src, srcRowBytes, srcWidth, srcHeight, dst, dstRowBytes, dstWidth, dstHeight,
                 srcFormat, fieldMode, dstOrigin, srcOrigin, scale});
}
