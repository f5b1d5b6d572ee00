// Reads the fuzzer's bytes as the values of one case. Past the end every read gives 0, so any
// prefix of an input is an input too, and short inputs mean plain values.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace crop::fuzz {

class FuzzBytes {
 public:
  FuzzBytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  bool empty() const { return position_ >= size_; }

  uint8_t byte() { return position_ < size_ ? data_[position_++] : 0; }
  bool flag() { return (byte() & 1) != 0; }

  uint32_t u32() {
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value |= static_cast<uint32_t>(byte()) << (8 * i);
    return value;
  }
  int32_t i32() { return static_cast<int32_t>(u32()); }
  uint64_t u64() {
    const uint64_t low = u32();
    return low | (static_cast<uint64_t>(u32()) << 32);
  }
  float f32() { return std::bit_cast<float>(u32()); }
  double f64() { return std::bit_cast<double>(u64()); }

  // 0 .. count - 1.
  uint32_t below(uint32_t count) { return count == 0 ? 0 : u32() % count; }
  // One byte's worth of choice: 0 .. count - 1.
  uint32_t pick(uint32_t count) { return count == 0 ? 0 : byte() % count; }
  // lo .. hi, both included, from one byte (the span must be below 256).
  int32_t small(int32_t lo, int32_t hi) {
    return lo + static_cast<int32_t>(pick(static_cast<uint32_t>(hi - lo + 1)));
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t position_ = 0;
};

}  // namespace crop::fuzz
