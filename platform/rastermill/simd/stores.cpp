/*
 * Decides how an area is stored from its size and the feature word, and supplies the fence that
 * must follow streaming stores.
 */
#include "stores.h"

#include "cpu_features.h"

#if defined(RASTERMILL_X86)
#include <emmintrin.h>
#endif

namespace rastermill::simd {

bool storesAvailable(Stores stores, uint32_t features) {
  switch (stores) {
    case Stores::kCached:
      return true;
    case Stores::kStream16:
      return has(features, kSse2 | kStreamingStores);
    case Stores::kStream32:
      return has(features, kAvx2 | kStreamingStores);
  }
  return false;
}

Stores storesFor(int64_t bytes, uint32_t features) {
  // A 1024 x 1024 area of 4-byte pixels is exactly 4194304 bytes, so it already qualifies for
  // streaming.
  if (bytes < kStreamingBytes) return Stores::kCached;
  if (storesAvailable(Stores::kStream32, features)) return Stores::kStream32;
  return storesAvailable(Stores::kStream16, features) ? Stores::kStream16 : Stores::kCached;
}

void storeFence() {
#if defined(RASTERMILL_X86)
  // Streaming stores are weakly ordered, so later stores could otherwise become visible first.
  _mm_sfence();
#endif
}

}  // namespace rastermill::simd
