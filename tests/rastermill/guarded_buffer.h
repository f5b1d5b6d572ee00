// Memory with inaccessible pages around it, so that a read or write past either end faults.
#pragma once

#include <cstddef>
#include <cstdint>

namespace rmtest {

class GuardedBuffer {
 public:
  // Where the usable bytes sit: their last byte right before the trailing guard page, or their
  // first byte right after the leading one (page-aligned).
  enum class Place { kAgainstEnd, kAgainstStart };

  GuardedBuffer(size_t bytes, Place place);
  ~GuardedBuffer();
  GuardedBuffer(const GuardedBuffer&) = delete;
  GuardedBuffer& operator=(const GuardedBuffer&) = delete;

  uint8_t* data() const { return data_; }
  size_t size() const { return size_; }

  // Makes the whole pages within [offset, offset + length) of data() inaccessible. Only for
  // kAgainstStart, where data() is page-aligned; offset and length must be page multiples.
  void forbid(size_t offset, size_t length);

  static size_t pageSize();

 private:
  uint8_t* mapping_ = nullptr;
  size_t mappingSize_ = 0;
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

}  // namespace rmtest
