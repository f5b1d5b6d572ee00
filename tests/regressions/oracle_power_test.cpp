// The kernel fuzz target's check must catch a wrong picture, not only a crash: the real kernel's
// result passes, and the same result with nothing drawn, a row dropped or the crop shifted by one
// column fails.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "feathered_crop.h"
#include "fuzz_cases.h"
#include "kernel_oracle.h"

namespace {

using crop::fuzz::checkKernelOutput;
using crop::fuzz::KernelArguments;

constexpr int32_t kWidth = 300;  // wider than any cache of ramp factors
constexpr int32_t kHeight = 12;

// Repeatable noise from a linear congruential generator that wraps at 32 bits. The top byte is
// used because the low bits of such a generator repeat after short periods. Different seeds keep
// the source and the old destination distinct, so a pixel from the wrong one shows.
std::vector<uint8_t> pattern(uint32_t seed) {
  std::vector<uint8_t> pixels(size_t{kWidth} * kHeight * 4);
  for (size_t i = 0; i < pixels.size(); ++i) {
    seed = seed * 1664525u + 1013904223u;
    pixels[i] = static_cast<uint8_t>(seed >> 24);
  }
  return pixels;
}

struct KernelRun {
  KernelArguments a;
  std::vector<uint8_t> source, before, after;
};

// The crop lies inside the picture on every side, with fractional left and right edges. The
// vertical feather is a quarter of the horizontal one, so 6 gives 1.5 and -5.5 gives -1.375. The
// destination starts as a copy of `before`, which stays untouched for the check to compare with.
KernelRun runKernel(int32_t fieldMode, float featherX) {
  KernelRun run{};
  run.a.fieldMode = fieldMode;
  run.a.left = 20.5f;
  run.a.top = 2.0f;
  run.a.right = 280.25f;
  run.a.bottom = 10.0f;
  run.a.width = kWidth;
  run.a.height = kHeight;
  run.a.featherX = featherX;
  run.a.featherY = featherX / 4.0f;
  run.source = pattern(1);
  run.before = pattern(2);
  run.after = run.before;
  crop::copyFeatheredCrop(run.source.data(), kWidth * 4, run.after.data(), kWidth * 4, fieldMode,
                          run.a.left, run.a.top, run.a.right, run.a.bottom, kWidth, kHeight,
                          run.a.featherX, run.a.featherY);
  return run;
}

// Judges any candidate result against the inputs of the real run; an empty string is a pass.
std::string check(const KernelRun& run, const std::vector<uint8_t>& after) {
  return checkKernelOutput(run.a, kWidth, kHeight, run.source, run.before, after);
}

TEST(KernelOracle, PassesTheKernelAndCatchesBlankDroppedAndShiftedResults) {
  for (const int32_t fieldMode : {0, 1, 2}) {
    for (const float feather : {0.0f, 6.0f, -5.5f, 40.0f}) {
      const KernelRun run = runKernel(fieldMode, feather);
      const std::string what = std::to_string(fieldMode) + " " + std::to_string(feather);
      // If the check did not cover these arguments, its verdicts below would prove nothing, so the
      // test stops here.
      ASSERT_TRUE(crop::fuzz::kernelOracleApplies(run.a)) << what;
      EXPECT_EQ(check(run, run.after), "") << what;

      EXPECT_NE(check(run, run.before), "") << "nothing drawn, " << what;
      std::vector<uint8_t> blank(run.after.size(), 0);
      EXPECT_NE(check(run, blank), "") << "blank, " << what;

      std::vector<uint8_t> dropped = run.after;
      // The row must be one the kernel draws, or restoring it would change nothing. Field mode 2
      // draws odd rows, hence 5; row 4 serves the other modes. Both lie between the top edge at 2
      // and the bottom edge at 10.
      const size_t row = fieldMode == 2 ? 5 : 4;
      std::memcpy(&dropped[row * kWidth * 4], &run.before[row * kWidth * 4], kWidth * 4);
      EXPECT_NE(check(run, dropped), "") << "dropped row, " << what;

      std::vector<uint8_t> shifted = run.after;
      for (size_t y = 0; y < kHeight; ++y) {
        // Moves 299 of the 300 pixels, so the last one drops off instead of spilling into the next
        // row; column 0 keeps its value.
        std::memmove(&shifted[(y * kWidth + 1) * 4], &run.after[y * kWidth * 4], (kWidth - 1) * 4);
      }
      EXPECT_NE(check(run, shifted), "") << "shifted crop, " << what;
    }
  }
}

}  // namespace
