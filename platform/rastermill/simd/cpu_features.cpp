/*
 * Builds the feature word in two steps: the bits that the build and processor provide, then those
 * bits less what the environment masks. The masking step takes its values as arguments, so it can
 * be run without touching the environment.
 */
#include "cpu_features.h"

#include <cstdlib>
#include <cstring>

namespace rastermill::simd {

namespace {

// An empty value masks too, since it differs from "0".
bool masks(const char* value) { return value != nullptr && std::strcmp(value, "0") != 0; }

}  // namespace

uint32_t processorFeatures() {
  uint32_t features = 0;
#if defined(RASTERMILL_X86)
  // The compiler's runtime reads cpuid once at start-up; these are loads of its result.
  features |= kSse2 | kStreamingStores;
  if (__builtin_cpu_supports("avx2")) features |= kAvx2;
  if (__builtin_cpu_supports("fma")) features |= kFma;
#endif
  return features;
}

uint32_t maskedFeatures(uint32_t features, const char* disableAvx2, const char* disableStreaming) {
  // Clears AVX2 alone; kFma stays set if it was there.
  if (masks(disableAvx2)) features &= ~uint32_t{kAvx2};
  if (masks(disableStreaming)) features &= ~uint32_t{kStreamingStores};
  return features;
}

uint32_t currentFeatures() {
  return maskedFeatures(processorFeatures(), std::getenv(kDisableAvx2Variable),
                        std::getenv(kDisableStreamingVariable));
}

}  // namespace rastermill::simd
