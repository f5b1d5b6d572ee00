// RM_FillWithTransparentBlack and RM_CopyMemory.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "rastermill.h"
#include "rastermill_internal.h"
#include "simd/spans.h"

namespace rastermill::detail {

// Also serves as the format check for the fill and for RM_Motion; on false the pixel is left
// unwritten.
bool transparentBlack(int32_t formatCode, uint8_t pixel[4]) {
  switch (formatCode) {
    case RM_FORMAT_BGRA:
      pixel[0] = 0;
      pixel[1] = 0;
      pixel[2] = 0;
      pixel[3] = 0;
      return true;
    case RM_FORMAT_VUYA:
      // Black is not all zeros here: chroma is neutral at 128 and video-range luma starts at 16.
      pixel[0] = 128;
      pixel[1] = 128;
      pixel[2] = 16;
      pixel[3] = 0;
      return true;
    default:
      return false;
  }
}

int32_t fillWithTransparentBlack(void* data, int32_t rowBytes, int32_t width, int32_t height,
                                 int32_t formatCode, simd::Stores stores) {
  uint8_t pixel[4];
  if (!transparentBlack(formatCode, pixel)) return RM_ERR_BAD_FORMAT;
  // A null pointer is refused even for an empty area; with height 0 and a valid pointer no span is
  // filled.
  if (data == nullptr || width < 0 || height < 0) return RM_ERR_BAD_ARGUMENT;
  auto* base = static_cast<uint8_t*>(data);
  const int64_t rowWidth = int64_t{width} * 4;
  // Rows that touch (either direction) are one run from the lowest address: one pass.
  const bool contiguous = height > 1 && (rowBytes == rowWidth || -int64_t{rowBytes} == rowWidth);
  uint8_t* first = base;
  int64_t runs = height;
  int64_t runBytes = rowWidth;
  ptrdiff_t step = rowBytes;
  if (contiguous) {
    // With negative row bytes base is the highest row in memory: 3 rows of -400 bytes start at
    // base - 800.
    if (rowBytes < 0) first = base + static_cast<ptrdiff_t>(height - 1) * rowBytes;
    runs = 1;
    runBytes = rowWidth * height;
    step = 0;
  }
  // A kind of store the processor lacks falls back to cached stores instead of failing.
  if (!simd::storesAvailable(stores, simd::processorFeatures())) stores = simd::Stores::kCached;
  for (int64_t r = 0; r < runs; ++r) {
    // Negative row bytes walk up in memory: pointer-width arithmetic either way.
    simd::fillSpan(first + static_cast<ptrdiff_t>(r) * step, static_cast<size_t>(runBytes), pixel,
                   stores);
  }
  if (stores != simd::Stores::kCached) simd::storeFence();
  return RM_OK;
}

}  // namespace rastermill::detail

extern "C" {

int32_t RM_FillWithTransparentBlack(void* data, int32_t rowBytes, int32_t width, int32_t height,
                                    int32_t formatCode) {
  using namespace rastermill::detail;
  // Negative sizes count as 0 bytes for choosing the stores; the fill itself then refuses them.
  const int64_t bytes = width > 0 && height > 0 ? int64_t{width} * 4 * height : 0;
  return fillWithTransparentBlack(data, rowBytes, width, height, formatCode,
                                  rastermill::simd::storesFor(bytes, libraryFeatures()));
}

int32_t RM_CopyMemory(void* destination, const void* source, int64_t byteCount) {
  // Tested before the pointers, so null is accepted when there is nothing to copy.
  if (byteCount <= 0) return RM_OK;
  if (destination == nullptr || source == nullptr) return RM_ERR_BAD_ARGUMENT;
  if constexpr (sizeof(size_t) < sizeof(int64_t)) {
    // With a 32-bit size_t the cast below would cut a count of 2^32 + 16 to 16.
    if (static_cast<uint64_t>(byteCount) > SIZE_MAX) return RM_ERR_BAD_ARGUMENT;
  }
  // memcpy requires that the two areas do not overlap, which is left to the caller.
  std::memcpy(destination, source, static_cast<size_t>(byteCount));
  return RM_OK;
}

}  // extern "C"
