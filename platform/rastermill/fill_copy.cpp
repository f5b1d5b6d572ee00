// RM_FillWithTransparentBlack and RM_CopyMemory.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "rastermill.h"
#include "rastermill_internal.h"

namespace rastermill::detail {

bool transparentBlack(int32_t formatCode, uint8_t pixel[4]) {
  switch (formatCode) {
    case RM_FORMAT_BGRA:
      pixel[0] = 0;
      pixel[1] = 0;
      pixel[2] = 0;
      pixel[3] = 0;
      return true;
    case RM_FORMAT_VUYA:
      pixel[0] = 128;
      pixel[1] = 128;
      pixel[2] = 16;
      pixel[3] = 0;
      return true;
    default:
      return false;
  }
}

namespace {

// One 32-bit pattern store per pixel; memcpy because rows need not be 4-byte aligned.
void fillRow(uint8_t* row, int32_t width, uint32_t pattern) {
  for (int32_t x = 0; x < width; ++x) {
    std::memcpy(row + static_cast<ptrdiff_t>(x) * 4, &pattern, sizeof pattern);
  }
}

}  // namespace
}  // namespace rastermill::detail

extern "C" {

int32_t RM_FillWithTransparentBlack(void* data, int32_t rowBytes, int32_t width, int32_t height,
                                    int32_t formatCode) {
  using namespace rastermill::detail;
  uint8_t pixel[4];
  if (!transparentBlack(formatCode, pixel)) return RM_ERR_BAD_FORMAT;
  if (data == nullptr || width < 0 || height < 0) return RM_ERR_BAD_ARGUMENT;
  uint32_t pattern;
  std::memcpy(&pattern, pixel, sizeof pattern);
  auto* base = static_cast<uint8_t*>(data);
  for (int32_t y = 0; y < height; ++y) {
    // Negative row bytes walk up in memory: pointer-width arithmetic either way.
    fillRow(base + static_cast<ptrdiff_t>(y) * rowBytes, width, pattern);
  }
  return RM_OK;
}

int32_t RM_CopyMemory(void* destination, const void* source, int64_t byteCount) {
  if (byteCount <= 0) return RM_OK;
  if (destination == nullptr || source == nullptr) return RM_ERR_BAD_ARGUMENT;
  if constexpr (sizeof(size_t) < sizeof(int64_t)) {
    if (static_cast<uint64_t>(byteCount) > SIZE_MAX) return RM_ERR_BAD_ARGUMENT;
  }
  std::memcpy(destination, source, static_cast<size_t>(byteCount));
  return RM_OK;
}

}  // extern "C"
