/*
 * Checks that PixelMemory stores pixels correctly and notices writes outside them. Stray writes
 * that land in memory the buffer owns are found afterwards by checkCanaries, while accesses that
 * reach a guard page end the process and so need death tests. The parameterized suite runs its
 * checks with and without guard pages and row padding; checks whose outcome depends on the layout
 * build their own memory.
 */
#include "pixel_buffers.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <ostream>

#include "host_error.h"

namespace fxhost::test {
namespace {

struct Layout {
  const char* name;
  bool guardPages;
  // Extra bytes between the end of one row's pixels and the start of the next.
  int32_t padding;
};

// Names the case in test listings.
void PrintTo(const Layout& c, std::ostream* os) { *os << c.name; }

class PixelMemoryTest : public ::testing::TestWithParam<Layout> {
 protected:
  PixelMemory make(int32_t width, int32_t height) {
    return PixelMemory(width, height, {GetParam().guardPages, GetParam().padding});
  }
};

TEST_P(PixelMemoryTest, PixelsRoundTripAndCanariesStartIntact) {
  PixelMemory memory = make(7, 5);
  // Four bytes a pixel plus the padding: 28 for the unpadded layouts, 40 for guardedPadded.
  EXPECT_EQ(memory.rowBytes(), 7 * 4 + GetParam().padding);
  std::vector<uint8_t> packed(7 * 5 * 4);
  // The product wraps at 256, but 3 shares no factor with 256, so all 140 bytes differ and a
  // shifted or swapped row cannot go unnoticed.
  for (size_t i = 0; i < packed.size(); ++i) packed[i] = static_cast<uint8_t>(i * 3);
  memory.setPixels(packed.data());
  EXPECT_EQ(memory.pixels(), packed);
  EXPECT_TRUE(memory.checkCanaries("frame").empty());
  const uint8_t pixel[4] = {1, 2, 3, 4};
  memory.fill(pixel);
  EXPECT_TRUE(memory.checkCanaries("frame").empty());
  // The last byte of the last pixel shows that fill reached the end of the frame.
  EXPECT_EQ(memory.row(4)[6 * 4 + 3], 4);
}

TEST_P(PixelMemoryTest, ByteBeforeTheFirstRowIsCaught) {
  PixelMemory memory = make(3, 3);
  // Flipping a bit changes the canary whatever its value was; storing a constant could happen to
  // match it.
  memory.row(0)[-1] ^= 1;
  const auto faults = memory.checkCanaries("output buffer");
  ASSERT_EQ(faults.size(), 1u);
  // rfind with position 0 tests for a prefix, leaving the rest of the message free.
  EXPECT_EQ(faults[0].rfind("output buffer: before the first row", 0), 0u) << faults[0];
}

// Field 1 starts at row 0 and field 2 one row later, both stepping two rows at a time. Of 5 rows
// the first gets 3 and the second 2.
TEST_P(PixelMemoryTest, FieldsInterleaveTheFrame) {
  PixelMemory memory = make(4, 5);
  const PixelBuffer frame = memory.buffer();
  const PixelBuffer upper = memory.fieldBuffer(1);
  const PixelBuffer lower = memory.fieldBuffer(2);
  EXPECT_EQ(upper.data, frame.data);
  EXPECT_EQ(static_cast<uint8_t*>(lower.data), static_cast<uint8_t*>(frame.data) + frame.rowBytes);
  EXPECT_EQ(upper.rowBytes, 2 * frame.rowBytes);
  EXPECT_EQ(lower.rowBytes, 2 * frame.rowBytes);
  EXPECT_EQ(upper.height, 3);  // rows 0, 2, 4
  EXPECT_EQ(lower.height, 2);  // rows 1, 3
  EXPECT_EQ(upper.width, 4);
  EXPECT_EQ(lower.width, 4);
}

INSTANTIATE_TEST_SUITE_P(Layouts, PixelMemoryTest,
                         ::testing::Values(Layout{"guarded", true, 0},
                                           Layout{"guardedPadded", true, 12},
                                           Layout{"heap", false, 0},
                                           Layout{"heapPadded", false, 8}),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

TEST(PixelMemoryGuardTest, HeapMemoryCatchesAWritePastTheLastPixel) {
  PixelMemory memory(3, 2, {false, 4});
  // The byte right after the last pixel counts as after the last row, not as padding, even though
  // each row has 4 padding bytes. With guard pages this write would fault, hence the heap layout.
  memory.row(1)[3 * 4] = 0;
  const auto faults = memory.checkCanaries("background frame");
  ASSERT_EQ(faults.size(), 1u);
  EXPECT_EQ(faults[0].rfind("background frame: after the last row", 0), 0u) << faults[0];
}

TEST(PixelMemoryCanaryTest, WriteIntoRowPaddingIsCaught) {
  for (const bool guardPages : {true, false}) {
    PixelMemory memory(3, 3, {guardPages, 12});
    // Row 1 has 12 pixel bytes and 12 of padding, so offset 23 is its last padding byte, reported
    // as byte 11 counted from 0. The write shows only because the canary there is not 0.
    memory.row(1)[3 * 4 + 11] = 0;
    EXPECT_EQ(
        memory.checkCanaries("input layer"),
        std::vector<std::string>{"input layer: padding after row 1: byte 11 of 12 overwritten"});
  }
}

using PixelMemoryDeathTest = ::testing::Test;

// The last pixel ends at the guard page, so one byte further faults.
TEST_F(PixelMemoryDeathTest, GuardPageStopsAWritePastTheLastPixel) {
  // The threadsafe style runs the test program again for the child process instead of carrying on
  // from a plain fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The statement runs in a child process, so the fault does not end the test run. The volatile
  // pointer keeps the compiler from dropping a store whose result is never used.
  EXPECT_DEATH(
      {
        PixelMemory memory(5, 3, {true, 8});
        volatile uint8_t* end = memory.row(2) + 5 * 4;
        *end = 1;
      },
      "");
}

TEST_F(PixelMemoryDeathTest, GuardPageStopsAReadBeforeTheSlack) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Clearing the low bits of the address gives the start of its page, which works because page
  // sizes are powers of two. With 4096-byte pages, the 2 × 28 + 20 = 76 bytes end at the page's
  // end, so row 0 starts at offset 4020 and the byte before the page start lies in the page below.
  EXPECT_DEATH(
      {
        PixelMemory memory(5, 3, {true, 8});
        // Step back over the slack to the page before it.
        const uintptr_t first = reinterpret_cast<uintptr_t>(memory.row(0));
        const auto page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
        const uintptr_t pageStart = first & ~(page - 1);
        volatile uint8_t* before = reinterpret_cast<uint8_t*>(pageStart) - 1;
        [[maybe_unused]] uint8_t value = *before;
      },
      "");
}

// A zero width, a negative height and a padding of 3 bytes are each refused by the constructor, so
// no object comes into being.
TEST(PixelMemoryErrorTest, RefusesSizesAndPaddingNoBufferCanHave) {
  EXPECT_THROW(PixelMemory(0, 4, {}), HostError);
  EXPECT_THROW(PixelMemory(4, -1, {}), HostError);
  EXPECT_THROW(PixelMemory(4, 4, {true, 3}), HostError);
}

}  // namespace
}  // namespace fxhost::test
