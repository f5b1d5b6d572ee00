// Pixel memory that the host hands to an effect, laid out to catch an effect that strays: the
// last pixel ends right against an inaccessible guard page and another guard page lies before
// the first row, so reading or writing past either end faults at once; the padding at the end
// of each row and the slack before the first row hold a canary that checkCanaries() compares.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "effect_host.h"
#include "frame_allocator.h"

namespace fxhost {

struct PixelMemoryOptions {
  bool guardPages = true;       // else plain heap memory; the canaries are checked either way
  int32_t rowPaddingBytes = 0;  // added to width * 4 for the row bytes; a multiple of 4
};

class PixelMemory : public FrameMemory {
 public:
  // Throws HostError when the size is not positive or the memory cannot be had.
  PixelMemory(int32_t width, int32_t height, const PixelMemoryOptions& options);
  ~PixelMemory() override;
  PixelMemory(PixelMemory&& other) noexcept;
  PixelMemory& operator=(PixelMemory&& other) noexcept;
  PixelMemory(const PixelMemory&) = delete;
  PixelMemory& operator=(const PixelMemory&) = delete;

  int32_t width() const { return width_; }
  int32_t height() const { return height_; }
  int32_t rowBytes() const { return rowBytes_; }
  uint8_t* row(int32_t y) { return data_ + static_cast<ptrdiff_t>(y) * rowBytes_; }
  const uint8_t* row(int32_t y) const { return data_ + static_cast<ptrdiff_t>(y) * rowBytes_; }

  // The whole frame as the host's record.
  PixelBuffer buffer() const override;
  // One field of the frame as an interleaved host frame presents it: field 1 the even rows
  // (starting at row 0), field 2 the odd rows, both with twice the row bytes.
  PixelBuffer fieldBuffer(int field) const;

  // Every pixel set to these four bytes.
  void fill(const uint8_t pixel[4]);
  // The pixels, rows tightly packed (width * 4 bytes each), out and in.
  std::vector<uint8_t> pixels() const;
  void setPixels(const uint8_t* packed);

  // One line per damaged run of canary bytes, naming `name`; empty when all is intact.
  std::vector<std::string> checkCanaries(const std::string& name) const override;

 private:
  void release() noexcept;

  int32_t width_ = 0;
  int32_t height_ = 0;
  int32_t rowBytes_ = 0;
  bool guarded_ = false;
  uint8_t* mapping_ = nullptr;  // the whole allocation, guard pages included
  size_t mappingSize_ = 0;
  uint8_t* slack_ = nullptr;  // canary bytes before the first row
  size_t slackSize_ = 0;
  uint8_t* data_ = nullptr;
  size_t dataSize_ = 0;  // from the first pixel to the end of the last one
};

// What the strict host hands a job: every frame in PixelMemory.
class CheckedFrames : public FrameAllocator {
 public:
  // Guard pages, and 16 bytes of canary after each row: an effect that writes past a row's end
  // damages them.
  CheckedFrames() : CheckedFrames(PixelMemoryOptions{true, 16}) {}
  explicit CheckedFrames(const PixelMemoryOptions& options) : options_(options) {}

  std::unique_ptr<FrameMemory> allocate(int32_t width, int32_t height) const override;

 private:
  PixelMemoryOptions options_;
};

}  // namespace fxhost
