/*
 * Allocates pixel memory that reveals writes outside the picture. With guard pages, the last row
 * ends right against an inaccessible page, so running past it faults at once; on the heap, canary
 * margins stand on both sides. Bytes that can't be guarded, before the first row and between rows,
 * get a canary pattern at construction, which checkCanaries later compares and reports as texts.
 * The object owns its mapping, and moving hands it over.
 */
#include "pixel_buffers.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <utility>

#include "host_error.h"
#include "render_call.h"

namespace fxhost {

namespace {

constexpr size_t kBytesPerPixel = 4;
// Heap memory has no guard pages; a margin of canary before the first row stands in for them.
constexpr size_t kHeapSlack = 64;

// Position-dependent, so that a shifted copy of the canary is caught as well as an overwrite.
uint8_t canaryByte(size_t offset) { return static_cast<uint8_t>(0xA5u + 31u * offset); }

// The pattern starts afresh at each run's first byte, so a check must begin at the same address as
// the fill did.
void fillCanary(uint8_t* start, size_t count) {
  for (size_t i = 0; i < count; ++i) start[i] = canaryByte(i);
}

// Appends a fault when a canary run differs.
void checkRun(const uint8_t* start, size_t count, const std::string& where,
              std::vector<std::string>& faults) {
  // Stops at the first differing byte, so one run gives at most one fault; an empty run gives
  // none.
  for (size_t i = 0; i < count; ++i) {
    if (start[i] != canaryByte(i)) {
      faults.push_back(where + ": byte " + std::to_string(i) + " of " + std::to_string(count) +
                       " overwritten");
      return;
    }
  }
}

size_t pageSize() { return static_cast<size_t>(::sysconf(_SC_PAGESIZE)); }

}  // namespace

PixelMemory::PixelMemory(int32_t width, int32_t height, const PixelMemoryOptions& options)
    : width_(width), height_(height), guarded_(options.guardPages) {
  if (width <= 0 || height <= 0) {
    throw HostError("pixel buffer of " + std::to_string(width) + " x " + std::to_string(height) +
                    " pixels");
  }
  if (options.rowPaddingBytes < 0 || options.rowPaddingBytes % 4 != 0) {
    throw HostError("row padding of " + std::to_string(options.rowPaddingBytes) +
                    " bytes is not a multiple of 4");
  }
  // Computed in 64 bits so that a huge width reaches the check below instead of overflowing.
  const int64_t rowBytes = int64_t{width} * 4 + options.rowPaddingBytes;
  // Field buffers double the row bytes, which must still fit the record's 32 bits.
  if (rowBytes > INT32_MAX / 2) throw HostError("pixel rows too wide for a pixel buffer");
  rowBytes_ = static_cast<int32_t>(rowBytes);
  // The last row carries no padding, so its final pixel is the end of the data.
  dataSize_ = static_cast<size_t>(rowBytes_) * static_cast<size_t>(height - 1) +
              static_cast<size_t>(width) * kBytesPerPixel;

  if (guarded_) {
    const size_t page = pageSize();
    // Rounded up to whole pages. With 4096-byte pages, 48 x 32 pixels without padding take 6144
    // bytes: body is 8192, the mapping 16384 and the slack 2048.
    const size_t body = (dataSize_ + page - 1) / page * page;
    mappingSize_ = body + 2 * page;
    void* mapping =
        ::mmap(nullptr, mappingSize_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED) throw HostError("out of memory for a pixel buffer");
    mapping_ = static_cast<uint8_t*>(mapping);
    if (::mprotect(mapping_, page, PROT_NONE) != 0 ||
        ::mprotect(mapping_ + page + body, page, PROT_NONE) != 0) {
      // A constructor that throws never runs the destructor, so the mapping must be given back
      // here.
      release();
      throw HostError("cannot set up guard pages");
    }
    // Placed to end at the rear guard page; the rounding remainder falls in front as slack. Row
    // sizes are multiples of 4, so the start stays aligned to 4 bytes.
    data_ = mapping_ + page + body - dataSize_;
    slack_ = mapping_ + page;
    slackSize_ = body - dataSize_;
  } else {
    mappingSize_ = kHeapSlack + dataSize_ + kHeapSlack;
    mapping_ = static_cast<uint8_t*>(std::malloc(mappingSize_));
    if (mapping_ == nullptr) throw HostError("out of memory for a pixel buffer");
    slack_ = mapping_;
    slackSize_ = kHeapSlack;
    data_ = mapping_ + kHeapSlack;
    fillCanary(data_ + dataSize_, kHeapSlack);
  }
  fillCanary(slack_, slackSize_);
  for (int32_t y = 0; y + 1 < height_; ++y) {
    fillCanary(row(y) + static_cast<size_t>(width_) * kBytesPerPixel,
               static_cast<size_t>(options.rowPaddingBytes));
  }
}

PixelMemory::~PixelMemory() { release(); }

PixelMemory::PixelMemory(PixelMemory&& other) noexcept { *this = std::move(other); }

PixelMemory& PixelMemory::operator=(PixelMemory&& other) noexcept {
  if (this != &other) {
    // Must come before the members are overwritten: release needs the old mapping, its size and
    // guarded_ to choose between munmap and free.
    release();
    width_ = std::exchange(other.width_, 0);
    height_ = std::exchange(other.height_, 0);
    rowBytes_ = std::exchange(other.rowBytes_, 0);
    guarded_ = std::exchange(other.guarded_, false);
    mapping_ = std::exchange(other.mapping_, nullptr);
    mappingSize_ = std::exchange(other.mappingSize_, 0);
    slack_ = std::exchange(other.slack_, nullptr);
    slackSize_ = std::exchange(other.slackSize_, 0);
    data_ = std::exchange(other.data_, nullptr);
    dataSize_ = std::exchange(other.dataSize_, 0);
  }
  return *this;
}

void PixelMemory::release() noexcept {
  if (mapping_ == nullptr) return;
  if (guarded_) {
    ::munmap(mapping_, mappingSize_);
  } else {
    std::free(mapping_);
  }
  // Makes a second release do nothing.
  mapping_ = nullptr;
}

PixelBuffer PixelMemory::buffer() const { return {data_, rowBytes_, width_, height_}; }

PixelBuffer PixelMemory::fieldBuffer(int field) const { return fieldOf(buffer(), field); }

void PixelMemory::fill(const uint8_t pixel[4]) { fillFrame(buffer(), pixel); }

std::vector<uint8_t> PixelMemory::pixels() const { return packedPixels(buffer()); }

// Expects height rows of width * 4 bytes without gaps. Copying row by row leaves the padding
// canaries intact.
void PixelMemory::setPixels(const uint8_t* packed) {
  const size_t packedRow = static_cast<size_t>(width_) * kBytesPerPixel;
  for (int32_t y = 0; y < height_; ++y) {
    std::memcpy(row(y), packed + packedRow * static_cast<size_t>(y), packedRow);
  }
}

std::vector<std::string> PixelMemory::checkCanaries(const std::string& name) const {
  std::vector<std::string> faults;
  checkRun(slack_, slackSize_, name + ": before the first row", faults);
  // Recovered from the row bytes, as the constructor's options are not kept.
  const size_t padding = static_cast<size_t>(rowBytes_) - static_cast<size_t>(width_) * 4;
  for (int32_t y = 0; y + 1 < height_; ++y) {
    checkRun(row(y) + static_cast<size_t>(width_) * kBytesPerPixel, padding,
             name + ": padding after row " + std::to_string(y), faults);
  }
  // Guarded memory has no bytes to compare here, since the guard page follows directly.
  if (!guarded_) checkRun(data_ + dataSize_, kHeapSlack, name + ": after the last row", faults);
  return faults;
}

std::unique_ptr<FrameMemory> CheckedFrames::allocate(int32_t width, int32_t height) const {
  return std::make_unique<PixelMemory>(width, height, options_);
}

}  // namespace fxhost
