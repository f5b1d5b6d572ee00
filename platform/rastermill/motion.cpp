// RM_Motion: separable, alpha-weighted tent resampling of a source region over the destination.
//
// Sampling rules in short (SAMPLING.md has them in full): pixel centres at +0.5; destination
// pixel centre d maps to the source position origin + d / scale, sampled at position - 0.5;
// a tent of half-width max(1, 1/scale) source pixels (bilinear when magnifying), normalised;
// taps beyond the edges are clamped onto the first / last pixel of the field; colour is
// weighted by alpha (premultiply, filter, un-weight). Weights are 15-bit fixed point summing to
// exactly 2^15, applied in single precision (exactly representable); bytes round half up.
//
// Pipeline: weights for all destination columns once per call; per destination row its
// vertical weights; every source row the vertical filter needs is premultiplied and filtered
// horizontally once into a ring of as many rows as the vertical filter has taps; the ring rows
// are combined vertically and un-weighted with a Newton reciprocal (no division per pixel).
// Everything is four floats per pixel; the loops are plain, branch-free where it matters, and
// auto-vectorised (there is no hand-written SIMD path).
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "rastermill.h"
#include "rastermill_internal.h"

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

// max(v, 1/4) for v >= 0, as a bit-pattern compare like clampTo255: keeps the reciprocal
// finite where the alpha sum is 0 (its colour is not used there: below half a level).
float atLeastAQuarter(float v) {
  return std::bit_cast<float>(std::max(std::bit_cast<int32_t>(v), std::bit_cast<int32_t>(0.25f)));
}

}  // namespace

double filterRadius(double scale) { return clampFinite(1.0 / scale, 1.0, kMaxFilterRadius); }

int32_t filterTapCount(double radius, int32_t sourceCount) {
  const double taps = std::ceil(2.0 * clampFinite(radius, 1.0, kMaxFilterRadius));
  return std::min(static_cast<int32_t>(taps), sourceCount);
}

int32_t computeTaps(double u, double radius, int32_t sourceCount, int32_t tapCount,
                    uint16_t* weights) {
  radius = clampFinite(radius, 1.0, kMaxFilterRadius);
  std::array<double, 2 * static_cast<size_t>(kMaxFilterRadius)> w{};
  tapCount = std::clamp<int32_t>(tapCount, 1, static_cast<int32_t>(w.size()));
  const int64_t last = sourceCount - 1;
  const int64_t fullTaps = static_cast<int64_t>(std::ceil(2.0 * radius));
  // Far outside the source every tap clamps onto the edge pixel: pulling u in changes nothing
  // and keeps the conversions below defined.
  u = clampFinite(u, -radius - 1.0, static_cast<double>(sourceCount) + radius);
  const int64_t first = static_cast<int64_t>(std::floor(u - radius)) + 1;  // first i > u - r
  const int64_t end = std::min(static_cast<int64_t>(std::ceil(u + radius)), first + fullTaps);
  const int64_t start = std::clamp<int64_t>(first, 0, sourceCount - tapCount);

  double sum = 0.0;
  for (int64_t i = first; i < end; ++i) {
    const double weight = 1.0 - std::fabs(static_cast<double>(i) - u) / radius;
    if (weight <= 0.0) continue;
    w[static_cast<size_t>(std::clamp<int64_t>(i, 0, last) - start)] += weight;
    sum += weight;
  }
  if (!(sum > 0.0)) {  // unreachable for finite u (the nearest pixel is within 0.5 < radius)
    const int64_t nearest = std::clamp<int64_t>(static_cast<int64_t>(std::floor(u + 0.5)), 0, last);
    w[static_cast<size_t>(std::clamp<int64_t>(nearest - start, 0, tapCount - 1))] = 1.0;
    sum = 1.0;
  }

  // Round each normalised weight, then give the rounding remainder to the largest weight so
  // that the sum is exactly kWeightOne.
  int32_t total = 0;
  int32_t largest = 0;
  for (int32_t t = 0; t < tapCount; ++t) {
    const double q = std::floor(w[static_cast<size_t>(t)] / sum * kWeightOne + 0.5);
    weights[t] = static_cast<uint16_t>(clampFinite(q, 0.0, kWeightOne));
    total += weights[t];
    if (weights[t] > weights[largest]) largest = t;
  }
  weights[largest] =
      static_cast<uint16_t>(weights[largest] + (static_cast<int32_t>(kWeightOne) - total));
  return static_cast<int32_t>(start);
}

float reciprocal(float x) {
  // Initial guess from the bit pattern (relative error below 1/8), then three Newton steps:
  // the error squares with each step, down to the float rounding.
  float r = std::bit_cast<float>(0x7EF311C3u - std::bit_cast<uint32_t>(x));
  r = r * (2.0f - x * r);
  r = r * (2.0f - x * r);
  r = r * (2.0f - x * r);
  return r;
}

uint8_t alphaFromSum(float alphaSum) { return roundToByte(alphaSum); }

uint8_t unweightColour(float colourSum, float alphaSum) {
  return roundToByte(colourSum * reciprocal(atLeastAQuarter(alphaSum)));
}

namespace {

constexpr int kChannels = 4;

struct Pixel {
  uint8_t b0, b1, b2, b3;
};

template <typename Byte>
struct Image {
  Byte* base;  // the picture's bottom row (library row 0)
  ptrdiff_t rowBytes;
  int32_t width;
  int32_t height;  // frame rows
};

// The rows a field mode touches: top-down frame row of field row j is phase + step * j.
struct FieldRows {
  int32_t phase;
  int32_t step;
  int32_t count;
};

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

// Address of a row counted from the top of the picture.
template <typename Byte>
Byte* topDownRow(const Image<Byte>& image, int32_t row) {
  return image.base + static_cast<ptrdiff_t>(image.height - 1 - row) * image.rowBytes;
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
// out[4x + k] = sum_t w[x][t] * in[4 * (start[x] + t) + k].
template <int kTaps>
void filterRowFixed(const float* in, const int32_t* start, const float* weights, int32_t taps,
                    int32_t width, float* out) {
  const int32_t n = kTaps > 0 ? kTaps : taps;
  for (int32_t x = 0; x < width; ++x) {
    const float* p = in + static_cast<ptrdiff_t>(start[x]) * kChannels;
    const float* w = weights + static_cast<ptrdiff_t>(x) * n;
    float acc[kChannels] = {w[0] * p[0], w[0] * p[1], w[0] * p[2], w[0] * p[3]};
    for (int32_t t = 1; t < n; ++t) {
      for (int k = 0; k < kChannels; ++k) acc[k] += w[t] * p[t * kChannels + k];
    }
    for (int k = 0; k < kChannels; ++k) out[static_cast<ptrdiff_t>(x) * kChannels + k] = acc[k];
  }
}

void filterRow(const float* in, const int32_t* start, const float* weights, int32_t taps,
               int32_t width, float* out) {
  switch (taps) {
    case 1:
      return filterRowFixed<1>(in, start, weights, taps, width, out);
    case 2:
      return filterRowFixed<2>(in, start, weights, taps, width, out);
    case 3:
      return filterRowFixed<3>(in, start, weights, taps, width, out);
    case 4:
      return filterRowFixed<4>(in, start, weights, taps, width, out);
    default:
      return filterRowFixed<0>(in, start, weights, taps, width, out);
  }
}

// Vertical pass: sums[e] = sum_t w[t] * rows[t][e], over the four channels of every pixel.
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
    for (ptrdiff_t e = 0; e < count; ++e) sums[e] += w * row[e];
  }
}

// Un-weights the sums into destination bytes. Branch-free (the transparent colour is merged
// under a mask) so that the loop vectorises.
void writeRow(const float* sums, int32_t width, Pixel transparent, uint8_t* dst) {
  for (int32_t x = 0; x < width; ++x) {
    const float* s = sums + static_cast<ptrdiff_t>(x) * kChannels;
    const uint32_t alpha = alphaFromSum(s[3]);
    const float toColour = reciprocal(atLeastAQuarter(s[3]));
    const uint32_t keep = alpha == 0 ? 0u : 0xFFu;
    const uint32_t b0 = (roundToByte(s[0] * toColour) & keep) | (transparent.b0 & ~keep);
    const uint32_t b1 = (roundToByte(s[1] * toColour) & keep) | (transparent.b1 & ~keep);
    const uint32_t b2 = (roundToByte(s[2] * toColour) & keep) | (transparent.b2 & ~keep);
    // One 32-bit store per pixel (bytes b0, b1, b2, alpha in memory order).
    const uint32_t word = std::endian::native == std::endian::little
                              ? b0 | b1 << 8 | b2 << 16 | alpha << 24
                              : b0 << 24 | b1 << 16 | b2 << 8 | alpha;
    std::memcpy(dst + static_cast<ptrdiff_t>(x) * kChannels, &word, sizeof word);
  }
}

bool usableImage(const void* address, int32_t rowBytes, int32_t width, int32_t height) {
  if (address == nullptr || width <= 0 || height <= 0) return false;
  // Rows of one picture must not overlap.
  return height == 1 || std::abs(int64_t{rowBytes}) >= int64_t{width} * kChannels;
}

bool finite(RM_FloatPair p) { return std::isfinite(p.x) && std::isfinite(p.y); }

struct MotionArgs {
  Image<const uint8_t> src;
  Image<uint8_t> dst;
  int32_t format;
  int32_t fieldMode;
  RM_FloatPair dstOrigin;
  RM_FloatPair srcOrigin;
  RM_FloatPair scale;
};

int32_t motion(const MotionArgs& a) {
  uint8_t clear[4];
  if (!transparentBlack(a.format, clear)) return RM_ERR_BAD_FORMAT;
  const Pixel transparent{clear[0], clear[1], clear[2], clear[3]};

  const FieldRows srcRows = fieldRows(a.fieldMode, a.src.height);
  const FieldRows dstRows = fieldRows(a.fieldMode, a.dst.height);
  if (srcRows.count <= 0 || dstRows.count <= 0) return RM_ERR_BAD_ARGUMENT;

  const double scaleX = a.scale.x;
  const double scaleY = a.scale.y;
  const double radiusX = filterRadius(scaleX);
  const double radiusY = filterRadius(scaleY);  // in field rows: both images step alike
  const int32_t tapsX = filterTapCount(radiusX, a.src.width);
  const int32_t tapsY = filterTapCount(radiusY, srcRows.count);

  // Source position = srcOffset + (destination position - dstOffset) / scale, measured from
  // the left and (for y) from the top, in pixels and frame rows.
  const double srcOffsetX = static_cast<double>(a.srcOrigin.x) * a.src.width;
  const double dstOffsetX = static_cast<double>(a.dstOrigin.x) * a.dst.width;
  const double srcOffsetY = (1.0 - static_cast<double>(a.srcOrigin.y)) * a.src.height;
  const double dstOffsetY = (1.0 - static_cast<double>(a.dstOrigin.y)) * a.dst.height;

  const int32_t dstWidth = a.dst.width;
  const ptrdiff_t rowValues = static_cast<ptrdiff_t>(dstWidth) * kChannels;

  // Weights are computed in 15-bit fixed point and applied as floats (exact: integers times a
  // power of two); one sample's fixed-point weights pass through `fixed`.
  std::vector<uint16_t> fixed(static_cast<size_t>(std::max(tapsX, tapsY)));
  auto toFloat = [&fixed](int32_t taps, float* out) {
    for (int32_t t = 0; t < taps; ++t) out[t] = fixed[static_cast<size_t>(t)] * (1.0f / kWeightOne);
  };

  std::vector<int32_t> startX(static_cast<size_t>(dstWidth));
  std::vector<float> weightsX(static_cast<size_t>(dstWidth) * static_cast<size_t>(tapsX));
  for (int32_t x = 0; x < dstWidth; ++x) {
    const double position = srcOffsetX + (x + 0.5 - dstOffsetX) / scaleX;
    startX[static_cast<size_t>(x)] =
        computeTaps(position - 0.5, radiusX, a.src.width, tapsX, fixed.data());
    toFloat(tapsX, weightsX.data() + static_cast<ptrdiff_t>(x) * tapsX);
  }
  // Columns are monotone, so one span of source columns serves the row; make starts relative.
  const int32_t spanFirst = startX.front();
  const int32_t spanCount = startX.back() + tapsX - spanFirst;
  for (int32_t& s : startX) s -= spanFirst;

  std::vector<float> premultiplied(static_cast<size_t>(spanCount) * kChannels);
  std::vector<float> ring(static_cast<size_t>(tapsY) * static_cast<size_t>(rowValues));
  std::vector<int32_t> ringRow(static_cast<size_t>(tapsY), -1);  // field row held by each slot
  std::vector<const float*> rows(static_cast<size_t>(tapsY));
  std::vector<float> weightsY(static_cast<size_t>(tapsY));
  std::vector<float> sums(static_cast<size_t>(rowValues));

  for (int32_t i = 0; i < dstRows.count; ++i) {
    const int32_t dstRow = dstRows.phase + dstRows.step * i;
    const double position = srcOffsetY + (dstRow + 0.5 - dstOffsetY) / scaleY;
    const double u = (position - 0.5 - srcRows.phase) / srcRows.step;
    const int32_t startY = computeTaps(u, radiusY, srcRows.count, tapsY, fixed.data());
    toFloat(tapsY, weightsY.data());
    for (int32_t t = 0; t < tapsY; ++t) {
      const int32_t fieldRow = startY + t;
      const size_t slot = static_cast<size_t>(fieldRow % tapsY);
      float* filtered = ring.data() + static_cast<ptrdiff_t>(slot) * rowValues;
      if (ringRow[slot] != fieldRow) {
        const uint8_t* srcRow = topDownRow(a.src, srcRows.phase + srcRows.step * fieldRow);
        premultiplyRow(srcRow + static_cast<ptrdiff_t>(spanFirst) * kChannels, spanCount,
                       premultiplied.data());
        filterRow(premultiplied.data(), startX.data(), weightsX.data(), tapsX, dstWidth, filtered);
        ringRow[slot] = fieldRow;
      }
      rows[static_cast<size_t>(t)] = filtered;
    }
    combineRows(rows.data(), weightsY.data(), tapsY, rowValues, sums.data());
    writeRow(sums.data(), dstWidth, transparent, topDownRow(a.dst, dstRow));
  }
  return RM_OK;
}

}  // namespace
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
  if (srcReserved != nullptr || !usableImage(src, srcRowBytes, srcWidth, srcHeight) ||
      !usableImage(dst, dstRowBytes, dstWidth, dstHeight)) {
    return RM_ERR_BAD_ARGUMENT;
  }
  if (fieldMode != RM_FIELD_NONE && fieldMode != RM_FIELD_EVEN && fieldMode != RM_FIELD_ODD) {
    return RM_ERR_BAD_ARGUMENT;
  }
  if (!finite(dstOrigin) || !finite(srcOrigin) || !finite(scale) || !(scale.x > 0.0f) ||
      !(scale.y > 0.0f)) {
    return RM_ERR_BAD_ARGUMENT;
  }
  const MotionArgs args{{static_cast<const uint8_t*>(src), srcRowBytes, srcWidth, srcHeight},
                        {static_cast<uint8_t*>(dst), dstRowBytes, dstWidth, dstHeight},
                        srcFormat,
                        fieldMode,
                        dstOrigin,
                        srcOrigin,
                        scale};
  try {
    return motion(args);
  } catch (...) {
    // Only the per-call buffers can throw (sizes too large to allocate for), and they are all
    // allocated before the first destination row is written.
    return RM_ERR_BAD_ARGUMENT;
  }
}
