/*
 * Replaces the program's aligned operator new and delete with versions that can be told to fail.
 * The aligned news go through alignedAllocation, which checks one atomic flag that a
 * FailingAlignedAllocations object sets when constructed and clears when destroyed. Flag and
 * counter are global, so failures reach all threads, and two such objects must not overlap: the
 * first one destroyed ends the failures for both.
 */
#include "failing_allocation.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<bool> failing{false};
std::atomic<int> refusedCount{0};

void* alignedAllocation(std::size_t size, std::align_val_t alignment) {
  if (failing.load()) {
    refusedCount.fetch_add(1);
    return nullptr;
  }
  const auto align = static_cast<std::size_t>(alignment);
  // aligned_alloc wants a multiple of the alignment: 100 bytes at 64 become 163 / 64 * 64 = 128.
  // Size zero takes one alignment unit, as a null result would read as failure.
  const std::size_t rounded = (size + align - 1) / align * align;
  return std::aligned_alloc(align, rounded == 0 ? align : rounded);
}

}  // namespace

void* operator new(std::size_t size, std::align_val_t alignment) {
  void* memory = alignedAllocation(size, alignment);
  if (memory == nullptr) throw std::bad_alloc();
  return memory;
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return operator new(size, alignment);
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return alignedAllocation(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return alignedAllocation(size, alignment);
}
void operator delete(void* memory, std::align_val_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::align_val_t) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t, std::align_val_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t, std::align_val_t) noexcept { std::free(memory); }

namespace crop::test {

FailingAlignedAllocations::FailingAlignedAllocations() {
  // Reset before the switch goes on, so that no refusal on another thread is wiped out.
  refusedCount.store(0);
  failing.store(true);
}

FailingAlignedAllocations::~FailingAlignedAllocations() { failing.store(false); }

int FailingAlignedAllocations::refused() { return refusedCount.load(); }

}  // namespace crop::test
