#include "guarded_image.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace crop::test {

GuardedImage::GuardedImage(int32_t width, int32_t height, int32_t rowBytes, Guard guard)
    : width_(width), height_(height), rowBytes_(rowBytes) {
  const ptrdiff_t stride = rowBytes < 0 ? -static_cast<ptrdiff_t>(rowBytes) : rowBytes;
  const ptrdiff_t rows = height > 0 ? height - 1 : 0;
  const size_t span = width > 0 && height > 0 ? static_cast<size_t>(stride * rows + 4 * width) : 0;
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const size_t dataPages = (span + page - 1) / page;
  mappingSize_ = (dataPages + 2) * page;
  void* mapping = mmap(nullptr, mappingSize_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapping == MAP_FAILED) std::abort();
  mapping_ = static_cast<uint8_t*>(mapping);
  usable_ = mapping_ + page;
  usableSize_ = dataPages * page;
  if (usableSize_ > 0 && mprotect(usable_, usableSize_, PROT_READ | PROT_WRITE) != 0) std::abort();
  uint8_t* lowest = guard == Guard::AfterEnd ? usable_ + usableSize_ - span : usable_;
  data_ = rowBytes < 0 ? lowest + stride * rows : lowest;
}

GuardedImage::~GuardedImage() { munmap(mapping_, mappingSize_); }

uint32_t GuardedImage::pixel(int32_t x, int32_t y) const {
  uint32_t value;
  std::memcpy(&value, data_ + static_cast<ptrdiff_t>(y) * rowBytes_ + 4 * x, sizeof value);
  return value;
}

void GuardedImage::setPixel(int32_t x, int32_t y, uint32_t value) {
  std::memcpy(data_ + static_cast<ptrdiff_t>(y) * rowBytes_ + 4 * x, &value, sizeof value);
}

void GuardedImage::fill(uint32_t value) {
  for (int32_t y = 0; y < height_; ++y)
    for (int32_t x = 0; x < width_; ++x) setPixel(x, y, value);
}

uint32_t patternPixel(int32_t x, int32_t y, uint8_t alpha) {
  const uint32_t b = static_cast<uint32_t>(x * 7 + y * 3) & 0x7Fu;
  const uint32_t g = static_cast<uint32_t>(y * 5 + x) & 0x7Fu;
  // Colour byte 2 always has its top bit set: no pattern pixel equals a test's sentinel.
  const uint32_t r = 0x80u | (static_cast<uint32_t>(x + y) & 0x7Fu);
  return b | (g << 8) | (r << 16) | (static_cast<uint32_t>(alpha) << 24);
}

void GuardedImage::fillPattern(uint8_t alpha) {
  for (int32_t y = 0; y < height_; ++y)
    for (int32_t x = 0; x < width_; ++x) setPixel(x, y, patternPixel(x, y, alpha));
}

void GuardedImage::protectReadOnly() {
  if (usableSize_ > 0 && mprotect(usable_, usableSize_, PROT_READ) != 0) std::abort();
}

}  // namespace crop::test
