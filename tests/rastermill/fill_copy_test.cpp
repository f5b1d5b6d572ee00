// RM_FillWithTransparentBlack and RM_CopyMemory.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <numeric>
#include <utility>
#include <vector>

#include "guarded_buffer.h"
#include "rastermill.h"
#include "rastermill_internal.h"
#include "simd/cpu_features.h"
#include "simd/stores.h"

namespace {

// Differs from 0, 16 and 128, the values that fills write, so a stray write cannot pass for
// untouched memory.
constexpr uint8_t kSentinel = 0xA5;

// Describes four-byte pixels in rows of stride() bytes. bytes() includes the padding of the last
// row as well.
struct Area {
  int32_t width;
  int32_t height;
  int32_t padding;  // bytes beyond the width in each row
  int32_t stride() const { return width * 4 + padding; }
  size_t bytes() const { return static_cast<size_t>(stride()) * static_cast<size_t>(height); }
};

// Checks both halves of the contract: each pixel has the wanted bytes and the padding still holds
// the sentinel. A failed ASSERT leaves only this helper, not the calling test.
void expectFilled(const std::vector<uint8_t>& memory, const Area& area, const uint8_t pixel[4]) {
  for (int32_t y = 0; y < area.height; ++y) {
    const uint8_t* row = memory.data() + static_cast<size_t>(y) * area.stride();
    for (int32_t x = 0; x < area.width; ++x) {
      for (int k = 0; k < 4; ++k) ASSERT_EQ(row[4 * x + k], pixel[k]) << x << "," << y << " " << k;
    }
    for (int32_t b = area.width * 4; b < area.stride(); ++b) {
      ASSERT_EQ(row[b], kSentinel) << "padding byte " << b << " of row " << y;
    }
  }
}

TEST(FillWithTransparentBlack, BgraIsAllZeroAndLeavesPadding) {
  const Area area{7, 5, 12};
  std::vector<uint8_t> memory(area.bytes(), kSentinel);
  EXPECT_EQ(RM_FillWithTransparentBlack(memory.data(), area.stride(), area.width, area.height,
                                        RM_FORMAT_BGRA),
            RM_OK);
  const uint8_t black[4] = {0, 0, 0, 0};
  expectFilled(memory, area, black);
}

TEST(FillWithTransparentBlack, VuyaIsVideoBlackWithZeroAlpha) {
  const Area area{9, 4, 4};
  std::vector<uint8_t> memory(area.bytes(), kSentinel);
  EXPECT_EQ(RM_FillWithTransparentBlack(memory.data(), area.stride(), area.width, area.height,
                                        RM_FORMAT_VUYA),
            RM_OK);
  // In V, U, Y, A order: neutral chroma is 128, black luma is 16, and alpha is 0.
  const uint8_t black[4] = {128, 128, 16, 0};
  expectFilled(memory, area, black);
}

TEST(FillWithTransparentBlack, NegativeRowBytesWalkUp) {
  const Area area{5, 6, 8};
  std::vector<uint8_t> memory(area.bytes(), kSentinel);
  // With negative row bytes the address passed is that of the bottom row, and the fill must end at
  // the start of the buffer.
  uint8_t* lastRow = memory.data() + static_cast<size_t>(area.height - 1) * area.stride();
  EXPECT_EQ(
      RM_FillWithTransparentBlack(lastRow, -area.stride(), area.width, area.height, RM_FORMAT_VUYA),
      RM_OK);
  const uint8_t black[4] = {128, 128, 16, 0};
  expectFilled(memory, area, black);
}

TEST(FillWithTransparentBlack, UnalignedRowsAndOddWidths) {
  // Widths run 1, 4, 7 up to 37, so the bytes left over after wide stores vary.
  for (int32_t width = 1; width <= 37; width += 3) {
    const Area area{width, 3, 3};  // rows start at odd addresses
    // The spare byte in front shifts the picture by one. Together with the stride of width * 4 +
    // 3, this starts the rows 1, 0 and 3 bytes past a multiple of four.
    std::vector<uint8_t> memory(area.bytes() + 1, kSentinel);
    std::vector<uint8_t> shifted(area.bytes(), kSentinel);
    EXPECT_EQ(RM_FillWithTransparentBlack(memory.data() + 1, area.stride(), area.width, area.height,
                                          RM_FORMAT_VUYA),
              RM_OK);
    EXPECT_EQ(memory[0], kSentinel);
    // Moves the picture back to offset 0, where expectFilled looks for it.
    std::memcpy(shifted.data(), memory.data() + 1, area.bytes());
    const uint8_t black[4] = {128, 128, 16, 0};
    expectFilled(shifted, area, black);
  }
}

TEST(FillWithTransparentBlack, EndsExactlyAtTheBuffer) {
  const int32_t width = 13;
  const int32_t height = 7;
  const int32_t stride = width * 4 + 20;
  // The last row has no padding: 72 * 6 + 52 = 484 bytes, so the final pixel ends the buffer and
  // padding written after it would fall outside.
  const size_t bytes = static_cast<size_t>(stride) * (height - 1) + width * 4;
  for (auto place :
       {rmtest::GuardedBuffer::Place::kAgainstEnd, rmtest::GuardedBuffer::Place::kAgainstStart}) {
    rmtest::GuardedBuffer buffer(bytes, place);
    EXPECT_EQ(RM_FillWithTransparentBlack(buffer.data(), stride, width, height, RM_FORMAT_BGRA),
              RM_OK);
    uint8_t* lastRow = buffer.data() + static_cast<size_t>(stride) * (height - 1);
    EXPECT_EQ(RM_FillWithTransparentBlack(lastRow, -stride, width, height, RM_FORMAT_VUYA), RM_OK);
    // The first fill left 0 here, so 128 proves that the second one walked up as far as the top
    // row.
    EXPECT_EQ(buffer.data()[0], 128);
    EXPECT_EQ(buffer.data()[bytes - 1], 0);
  }
}

TEST(FillWithTransparentBlack, OtherFormatsWriteNothing) {
  const Area area{4, 4, 0};
  // Each code must be refused before anything is written, as the untouched sentinels show.
  for (int32_t format : {0, 1, 3, 5, 2052, 2054, -4, 0x61726762, 0x61797576}) {
    std::vector<uint8_t> memory(area.bytes(), kSentinel);
    EXPECT_EQ(
        RM_FillWithTransparentBlack(memory.data(), area.stride(), area.width, area.height, format),
        RM_ERR_BAD_FORMAT)
        << format;
    for (uint8_t b : memory) ASSERT_EQ(b, kSentinel);
  }
}

TEST(FillWithTransparentBlack, BadArguments) {
  // Sixty-four bytes hold a 4 by 4 picture at 16 bytes a row, so in each refused call only the
  // null address or the negative size is at fault.
  std::vector<uint8_t> memory(64, kSentinel);
  EXPECT_EQ(RM_FillWithTransparentBlack(nullptr, 16, 4, 4, RM_FORMAT_BGRA), RM_ERR_BAD_ARGUMENT);
  EXPECT_EQ(RM_FillWithTransparentBlack(memory.data(), 16, -1, 4, RM_FORMAT_BGRA),
            RM_ERR_BAD_ARGUMENT);
  EXPECT_EQ(RM_FillWithTransparentBlack(memory.data(), 16, 4, -1, RM_FORMAT_BGRA),
            RM_ERR_BAD_ARGUMENT);
  for (uint8_t b : memory) ASSERT_EQ(b, kSentinel);
  // An empty area is fine and writes nothing.
  EXPECT_EQ(RM_FillWithTransparentBlack(memory.data(), 16, 0, 4, RM_FORMAT_BGRA), RM_OK);
  EXPECT_EQ(RM_FillWithTransparentBlack(memory.data(), 16, 4, 0, RM_FORMAT_VUYA), RM_OK);
  for (uint8_t b : memory) ASSERT_EQ(b, kSentinel);
}

// Streaming stores of either width write the bytes that cached ones do: odd widths and starts
// (the pattern's phase against the 16- and 32-byte stores), padded and touching rows in both
// directions, both formats.
TEST(FillWithTransparentBlack, StreamingStoresWriteTheSameBytes) {
  struct Case {
    int32_t width, height, padding, offset;
    bool upward;
  };
  const Case cases[] = {{1, 1, 0, 0, false},  {3, 5, 0, 1, false},   {5, 4, 0, 3, true},
                        {17, 3, 4, 2, false}, {16, 3, 12, 0, true},  {33, 2, 3, 5, true},
                        {64, 9, 0, 7, false}, {64, 9, 0, 6, true},   {101, 1, 0, 13, false},
                        {7, 30, 1, 1, false}, {203, 3, 5, 9, false}, {48, 6, 0, 30, true}};
  using rastermill::simd::Stores;
  for (const Case& c : cases) {
    // Each format is paired with each streaming width, and the cached fill serves as the reference
    // for all four pairs.
    for (const auto& [formatCode, storesKind] : {std::pair{RM_FORMAT_BGRA, Stores::kStream16},
                                                 std::pair{RM_FORMAT_VUYA, Stores::kStream16},
                                                 std::pair{RM_FORMAT_BGRA, Stores::kStream32},
                                                 std::pair{RM_FORMAT_VUYA, Stores::kStream32}}) {
      const int32_t format = formatCode;  // copies: lambdas below cannot capture bindings
      const Stores stores = storesKind;
      // Skips a store width that the processor running the test does not offer.
      if (!rastermill::simd::storesAvailable(stores, rastermill::simd::processorFeatures())) {
        continue;
      }
      const Area area{c.width, c.height, c.padding};
      // The 32 spare bytes make room for the largest offset, 30, and leave at least two bytes
      // behind the area. Comparing whole buffers then also catches writes before, between and
      // after the rows.
      std::vector<uint8_t> streamed(area.bytes() + 32, kSentinel);
      std::vector<uint8_t> cached(area.bytes() + 32, kSentinel);
      const ptrdiff_t last = static_cast<ptrdiff_t>(c.height - 1) * area.stride();
      const auto fill = [&](std::vector<uint8_t>& memory, Stores kind) {
        // For the 5 by 4 case at offset 3 going up, the stride is 20 and last is 60, so the fill
        // starts at byte 63 and steps by -20.
        uint8_t* base = memory.data() + c.offset + (c.upward ? last : 0);
        return rastermill::detail::fillWithTransparentBlack(
            base, c.upward ? -area.stride() : area.stride(), c.width, c.height, format, kind);
      };
      EXPECT_EQ(fill(streamed, stores), RM_OK);
      EXPECT_EQ(fill(cached, Stores::kCached), RM_OK);
      EXPECT_EQ(streamed, cached) << c.width << "x" << c.height << " +" << c.padding << " @"
                                  << c.offset << (c.upward ? " up" : "") << " format " << format
                                  << " stores " << static_cast<int>(stores);
    }
  }
}

// Areas from 4 MiB on stream: a frame that size comes out whole, its padding untouched.
TEST(FillWithTransparentBlack, LargeAreasAreWholeAndKeepPadding) {
  const Area area{1031, 1020, 8};
  // The pixels take 1031 * 4 * 1020 = 4206480 bytes, just over the 4194304 of 4 MiB. The assertion
  // stops the test if a raised threshold would keep this area from streaming.
  ASSERT_GE(int64_t{area.width} * 4 * area.height, rastermill::simd::kStreamingBytes);
  std::vector<uint8_t> memory(area.bytes(), kSentinel);
  EXPECT_EQ(RM_FillWithTransparentBlack(memory.data(), area.stride(), area.width, area.height,
                                        RM_FORMAT_VUYA),
            RM_OK);
  const uint8_t black[4] = {128, 128, 16, 0};
  expectFilled(memory, area, black);
}

TEST(CopyMemory, CopiesOddSizes) {
  for (int64_t count : {1, 3, 7, 15, 16, 17, 63, 255, 4097}) {
    std::vector<uint8_t> source(static_cast<size_t>(count));
    // The values wrap at 256, so they run 1 to 255, then 0, then 1 again.
    std::iota(source.begin(), source.end(), uint8_t{1});
    // One extra byte on each side shows writes outside the range, and starting at byte 1 makes the
    // destination unaligned.
    std::vector<uint8_t> destination(static_cast<size_t>(count) + 2, kSentinel);
    EXPECT_EQ(RM_CopyMemory(destination.data() + 1, source.data(), count), RM_OK);
    EXPECT_EQ(destination.front(), kSentinel);
    EXPECT_EQ(destination.back(), kSentinel);
    EXPECT_EQ(std::memcmp(destination.data() + 1, source.data(), source.size()), 0) << count;
  }
}

TEST(CopyMemory, ZeroAndNegativeCountsDoNothing) {
  std::vector<uint8_t> source(8, 1);
  std::vector<uint8_t> destination(8, kSentinel);
  EXPECT_EQ(RM_CopyMemory(destination.data(), source.data(), 0), RM_OK);
  EXPECT_EQ(RM_CopyMemory(destination.data(), source.data(), -1), RM_OK);
  // The most negative count has no positive counterpart in int64_t and would be huge as an
  // unsigned size, so it has to be caught by its sign.
  EXPECT_EQ(RM_CopyMemory(destination.data(), source.data(), INT64_MIN), RM_OK);
  // Null addresses are accepted here because there is nothing to copy; they are an error only with
  // a positive count.
  EXPECT_EQ(RM_CopyMemory(nullptr, nullptr, 0), RM_OK);
  for (uint8_t b : destination) ASSERT_EQ(b, kSentinel);
}

TEST(CopyMemory, NullAddressWithACount) {
  std::vector<uint8_t> buffer(8, kSentinel);
  EXPECT_EQ(RM_CopyMemory(nullptr, buffer.data(), 8), RM_ERR_BAD_ARGUMENT);
  EXPECT_EQ(RM_CopyMemory(buffer.data(), nullptr, 8), RM_ERR_BAD_ARGUMENT);
  for (uint8_t b : buffer) ASSERT_EQ(b, kSentinel);
}

TEST(CopyMemory, EndsExactlyAtTheBuffers) {
  // 4095 is 255 * 16 + 15, so a copy in 16-byte blocks has a tail that must not be rounded up past
  // the end.
  const size_t count = 4095;
  rmtest::GuardedBuffer source(count, rmtest::GuardedBuffer::Place::kAgainstEnd);
  rmtest::GuardedBuffer destination(count, rmtest::GuardedBuffer::Place::kAgainstEnd);
  // Neighbouring bytes differ by 7 modulo 256, so a copy shifted by a few bytes would not compare
  // equal.
  for (size_t i = 0; i < count; ++i) source.data()[i] = static_cast<uint8_t>(i * 7);
  EXPECT_EQ(RM_CopyMemory(destination.data(), source.data(), static_cast<int64_t>(count)), RM_OK);
  EXPECT_EQ(std::memcmp(destination.data(), source.data(), count), 0);
}

}  // namespace
