// Internals of Rastermill that the tests reach: the filter's tap computation, the un-weighting of
// alpha, and the choice of RM_Motion's kernel. Not part of the library's ABI (hidden in
// librastermill.so). The sampling rules are written down in SAMPLING.md.
#pragma once

#include <cstdint>

#include "rastermill.h"
#include "simd/stores.h"

namespace rastermill::detail {

// The four bytes of a transparent black pixel in a format: bgra 0, 0, 0, 0; vuya V 128,
// U 128, Y 16 (video black), A 0. Returns false for a format code the library does not handle.
bool transparentBlack(int32_t formatCode, uint8_t pixel[4]);

// The feature word the library dispatches on: simd::currentFeatures() when the library first
// asks, kept for the life of the process (the environment's masks are read once).
uint32_t libraryFeatures();

// RM_FillWithTransparentBlack with the stores chosen by the caller: a kind this processor lacks
// falls back to cached stores; the environment's masks do not apply. The public function streams
// areas of simd::kStreamingBytes and up, as libraryFeatures() allows.
int32_t fillWithTransparentBlack(void* data, int32_t rowBytes, int32_t width, int32_t height,
                                 int32_t formatCode, simd::Stores stores);

// Filter weights are unsigned fixed point with this many fraction bits; the weights of one
// destination sample add up to exactly kWeightOne.
inline constexpr int kWeightBits = 15;
inline constexpr uint32_t kWeightOne = 1u << kWeightBits;

// The tent widens to 1/scale source pixels per side when minifying, up to this many.
inline constexpr double kMaxFilterRadius = 64.0;

// Half-width of the tent in source pixels for a scale (destination pixels per source pixel):
// max(1, 1/scale), capped at kMaxFilterRadius. The scale must be finite and positive.
double filterRadius(double scale);

// Number of weights stored per destination sample for a tent of this radius over
// sourceCount (>= 1) source pixels: min(ceil(2 * radius), sourceCount).
int32_t filterTapCount(double radius, int32_t sourceCount);

// Weights of one destination sample at sample coordinate u (source pixel i has its centre at
// u == i); tapCount must be filterTapCount(radius, sourceCount). Writes tapCount weights
// (summing to kWeightOne) for source pixels start .. start + tapCount - 1 and returns start,
// which lies in 0 .. sourceCount - tapCount. Taps beyond the edges are clamped onto the first
// or last pixel. Any finite u is accepted.
int32_t computeTaps(double u, double radius, int32_t sourceCount, int32_t tapCount,
                    uint16_t* weights);

// The filtered sums of one pixel are alphaSum = sum(w * a) and colourSum = sum(w * c * a), with
// w the normalised weights and c, a the bytes of the source pixels.

// 1 / x, correctly rounded (one division: a vector division is as exact as the scalar one, so
// both kernels agree bit for bit).
float reciprocal(float x);

// The alpha byte of an alpha sum: clamped to 0 .. 255 and rounded half up.
uint8_t alphaFromSum(float alphaSum);

// One straight colour byte: colourSum / alphaSum through reciprocal(), clamped to 0 .. 255 and
// rounded half up. Meant for alphaFromSum(alphaSum) >= 1.
uint8_t unweightColour(float colourSum, float alphaSum);

// RM_Motion's kernels. They compute the same bytes: the scalar reference is the plain statement
// of the arithmetic, kAvx2 does the same operations on eight pixels at a time (and takes
// shortcuts only where they cannot change a bit). RM_Motion runs bestMotionKernel().
enum class MotionKernel { kReference, kAvx2 };

// On this processor and build, whatever the environment masks.
bool motionKernelAvailable(MotionKernel kernel);
// The fastest kernel that libraryFeatures() allows.
MotionKernel bestMotionKernel();

// RM_Motion's arguments that matter, the two formats as one.
struct MotionRequest {
  const void* src;
  int32_t srcRowBytes;
  int32_t srcWidth;
  int32_t srcHeight;
  void* dst;
  int32_t dstRowBytes;
  int32_t dstWidth;
  int32_t dstHeight;
  int32_t format;
  int32_t fieldMode;
  RM_FloatPair dstOrigin;
  RM_FloatPair srcOrigin;
  RM_FloatPair scale;
};

// RM_Motion through the given kernel (the reference when that one is not available): the same
// checks and results. Destinations of simd::kStreamingBytes and more take largeAreaStores where
// the kernel streams (the AVX2 kernel, for any streaming kind this processor has; the reference
// stores through the cache); without it, the stores that libraryFeatures() allows.
int32_t motion(MotionKernel kernel, const MotionRequest& request, simd::Stores largeAreaStores);
int32_t motion(MotionKernel kernel, const MotionRequest& request);

}  // namespace rastermill::detail
