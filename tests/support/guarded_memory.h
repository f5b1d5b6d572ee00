// Memory with inaccessible pages around it, so that a read or write past either end faults.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace crop::test_support {

class GuardedMemory {
 public:
  // Where the usable bytes sit: their last byte right before the trailing guard page, or their
  // first byte right after the leading one (page-aligned).
  enum class Place { kAgainstEnd, kAgainstStart };

  GuardedMemory(size_t bytes, Place place) : size_(bytes) {
    const size_t page = pageSize();
    pages_ = (bytes + page - 1) / page;
    mappingSize_ = (pages_ + 2) * page;
    void* m = mmap(nullptr, mappingSize_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) throw std::bad_alloc();
    mapping_ = static_cast<uint8_t*>(m);
    if (pages_ > 0 && mprotect(usable(), pages_ * page, PROT_READ | PROT_WRITE) != 0) {
      munmap(mapping_, mappingSize_);
      throw std::bad_alloc();
    }
    data_ = place == Place::kAgainstEnd ? usable() + pages_ * page - bytes : usable();
  }
  ~GuardedMemory() { munmap(mapping_, mappingSize_); }
  GuardedMemory(const GuardedMemory&) = delete;
  GuardedMemory& operator=(const GuardedMemory&) = delete;

  uint8_t* data() const { return data_; }
  size_t size() const { return size_; }

  // Makes the memory read-only, so that a write into it faults.
  void protectReadOnly() {
    if (pages_ > 0 && mprotect(usable(), pages_ * pageSize(), PROT_READ) != 0) std::abort();
  }

  // Makes the whole pages within [offset, offset + length) of data() inaccessible. Only for
  // kAgainstStart, where data() is page-aligned; offset and length must be page multiples.
  void forbid(size_t offset, size_t length) {
    if (length == 0) return;
    if (mprotect(data_ + offset, length, PROT_NONE) != 0) std::abort();
  }

  static size_t pageSize() { return static_cast<size_t>(sysconf(_SC_PAGESIZE)); }

 private:
  uint8_t* usable() const { return mapping_ + pageSize(); }

  uint8_t* mapping_ = nullptr;
  size_t mappingSize_ = 0;
  size_t pages_ = 0;
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

}  // namespace crop::test_support
