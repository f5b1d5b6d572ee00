// The instruction-set extensions that Rastermill's kernels and the feathered crop choose between,
// as one word of bits, less those the environment masks. Shared at build time by the library and
// by the module's render code: nothing here keeps state, so a copy inside the module holds none.
#pragma once

#include <cstdint>

// The x86 kernels (SSE2 and AVX2 intrinsics, chosen at run time) are compiled in.
#if defined(__SSE2__) && (defined(__x86_64__) || defined(__i386__))
#define RASTERMILL_X86 1
#endif

namespace rastermill::simd {

// Bits of a feature word.
enum Feature : uint32_t {
  kSse2 = 1u << 0,
  kAvx2 = 1u << 1,
  kFma = 1u << 2,
  // Not an instruction set: whether streaming (non-temporal) stores may be used at all, so that
  // the environment can take them away on their own.
  kStreamingStores = 1u << 3,
};

// Environment variables that mask features, so that a whole run can take the reference paths
// (scalar kernels, cached stores). Any value but "0" masks; unset or "0" does not.
inline constexpr const char kDisableAvx2Variable[] = "RASTERMILL_DISABLE_AVX2";
inline constexpr const char kDisableStreamingVariable[] = "RASTERMILL_DISABLE_STREAMING";

// What this processor and build have; nothing masked. Cheap: no cpuid per call.
uint32_t processorFeatures();

// features less what the two variables' values mask (null: unset): RASTERMILL_DISABLE_AVX2 takes
// AVX2 away (and with it the AVX2 resampler and 32-byte stores), RASTERMILL_DISABLE_STREAMING
// every streaming store.
uint32_t maskedFeatures(uint32_t features, const char* disableAvx2, const char* disableStreaming);

// processorFeatures() less the environment's masks as they are now; read anew on every call,
// since the module may keep no state (the library keeps its own word: libraryFeatures()).
uint32_t currentFeatures();

inline bool has(uint32_t features, uint32_t wanted) { return (features & wanted) == wanted; }

}  // namespace rastermill::simd
