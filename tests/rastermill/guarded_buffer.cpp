/*
 * Maps whole pages with one extra page on each side left inaccessible, places the data against
 * either guard, and lets a test close off further pages inside it.
 */
#include "guarded_buffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <new>

namespace rmtest {

size_t GuardedBuffer::pageSize() { return static_cast<size_t>(sysconf(_SC_PAGESIZE)); }

GuardedBuffer::GuardedBuffer(size_t bytes, Place place) : size_(bytes) {
  const size_t page = pageSize();
  const size_t pages = (bytes + page - 1) / page;
  mappingSize_ = (pages + 2) * page;
  void* m = mmap(nullptr, mappingSize_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (m == MAP_FAILED) throw std::bad_alloc();
  mapping_ = static_cast<uint8_t*>(m);
  if (pages > 0 && mprotect(mapping_ + page, pages * page, PROT_READ | PROT_WRITE) != 0) {
    munmap(mapping_, mappingSize_);
    throw std::bad_alloc();
  }
  // With 4096-byte pages, 100 bytes placed against the end start at offset 3996 of the usable
  // page, so byte 100 is the first of the guard page.
  data_ = place == Place::kAgainstEnd ? mapping_ + page + pages * page - bytes : mapping_ + page;
}

GuardedBuffer::~GuardedBuffer() { munmap(mapping_, mappingSize_); }

void GuardedBuffer::forbid(size_t offset, size_t length) {
  if (length == 0) return;
  if (mprotect(data_ + offset, length, PROT_NONE) != 0) std::abort();
}

}  // namespace rmtest
