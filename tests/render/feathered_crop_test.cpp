/*
 * Checks the crop kernel's alpha, pixel by pixel, against values worked out by hand, a slow
 * column-by-column model, and its own output with other row layouts and store kinds. A typical run
 * fills a guarded source with a pattern and the destination with a sentinel, calls the kernel, and
 * reads back the alpha of the written pixels as a grid. Expected rows are pieced together by small
 * helpers in the same form, so grids compare directly. The tests of streaming stores compare whole
 * pixels instead, so colour bytes and untouched pixels count as well.
 */
#include "feathered_crop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "case_name.h"
#include "guarded_image.h"
#include "simd/cpu_features.h"

namespace crop::test {
namespace {

constexpr uint32_t kSentinel = 0x5A5A5A5Au;
// Lies outside 0 to 255, so it cannot be mistaken for a written alpha, not even a written 0.
constexpr int U = -1;  // pixel not written

// The tables fill this by position, so the order of the fields matters. A positive feather reaches
// outwards from the edge and a negative one inwards. fieldMode 1 draws even rows, 2 odd rows and 0
// both.
struct KernelArgs {
  int32_t width;
  int32_t height;
  int32_t fieldMode;
  float left;
  float top;
  float right;
  float bottom;
  float featherX;
  float featherY;
};

using AlphaGrid = std::vector<std::vector<int>>;

// Runs the kernel on an opaque patterned source into a destination prefilled with a sentinel and
// returns the alpha written per pixel (U where the sentinel survived). Every written pixel must
// carry the source's colour bytes.
AlphaGrid runKernel(const KernelArgs& a, int32_t sourceRowBytes, int32_t destinationRowBytes) {
  GuardedImage source(a.width, a.height, sourceRowBytes);
  GuardedImage destination(a.width, a.height, destinationRowBytes);
  source.fillPattern(255);
  source.protectReadOnly();
  destination.fill(kSentinel);
  copyFeatheredCrop(source.data(), source.rowBytes(), destination.data(), destination.rowBytes(),
                    a.fieldMode, a.left, a.top, a.right, a.bottom, a.width, a.height, a.featherX,
                    a.featherY);
  // Indexed as grid[y][x]. It starts as all U, so pixels skipped below stay marked as unwritten.
  AlphaGrid grid(a.height, std::vector<int>(a.width, U));
  for (int32_t y = 0; y < a.height; ++y) {
    for (int32_t x = 0; x < a.width; ++x) {
      const uint32_t written = destination.pixel(x, y);
      if (written == kSentinel) continue;
      EXPECT_EQ(written & 0xFFFFFFu, source.pixel(x, y) & 0xFFFFFFu)
          << "colour bytes changed at (" << x << ", " << y << ")";
      grid[y][x] = static_cast<int>(written >> 24);
    }
  }
  return grid;
}

AlphaGrid runKernel(const KernelArgs& a) { return runKernel(a, 4 * a.width, 4 * a.width); }

// Prints one line per row, four characters to a pixel and a dot for an unwritten one, so that two
// grids line up in a failure message.
std::string describe(const AlphaGrid& grid) {
  std::ostringstream text;
  for (const auto& row : grid) {
    for (int alpha : row) {
      if (alpha == U) {
        text << "   .";
      } else {
        text << std::setw(4) << alpha;
      }
    }
    text << "\n";
  }
  return text.str();
}

std::vector<int> repeat(int value, int count) { return std::vector<int>(count, value); }

// Joins the parts in order into one row; the caller must make the lengths add up to the grid's
// width, or the comparison fails.
std::vector<int> concat(std::initializer_list<std::vector<int>> parts) {
  std::vector<int> row;
  for (const auto& part : parts) row.insert(row.end(), part.begin(), part.end());
  return row;
}

// --- scaleAlpha ----------------------------------------------------------------------------

struct ScaleCase {
  uint32_t pixel;
  float factor;
  uint32_t expected;
};

TEST(ScaleAlpha, ReplacesOnlyAlphaWithTruncatedProduct) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Products are cut, not rounded: 0x80 * 0.25 = 32 = 0x20, and 0x40 * 7 = 448 is held at 0xFF. 1
  // - 1/3 and 2/3 are both listed because they differ in float, one landing just below 170.
  const ScaleCase cases[] = {
      {0xFF123456u, 1.0f, 0xFF123456u},
      {0xFF123456u, 0.5f, 0x7F123456u},                // 127.5 truncates
      {0xFF123456u, 1.0f - 1.0f / 3.0f, 0xA9123456u},  // just below 2/3: 169
      {0xFF123456u, 2.0f / 3.0f, 0xAA123456u},         // 170
      {0x80ABCDEFu, 0.25f, 0x20ABCDEFu},
      {0xFF123456u, -0.142857f, 0x00123456u},  // a negative product gives 0
      {0x00123456u, 1.0f, 0x00123456u},
      {0xFF123456u, 0.0f, 0x00123456u},
      {0x40123456u, 7.0f, 0xFF123456u},  // beyond opaque saturates
      {0xFF123456u, nan, 0x00123456u},
  };
  for (const ScaleCase& c : cases) {
    EXPECT_EQ(scaleAlpha(c.pixel, c.factor), c.expected)
        << std::hex << c.pixel << " x " << c.factor;
  }
}

// --- worked examples and edge cases ------------------------------------------------------------

struct GridCase {
  const char* name;
  KernelArgs args;
  AlphaGrid expected;
};

void PrintTo(const GridCase& c, std::ostream* os) { *os << c.name; }

// Each alpha is 255 times the row's factor times the column's, cut to an integer. In Example2 the
// left edge 2.25 covers 0.75 of column 2, giving 191, and the top edge 1.5 halves row 1, so their
// corner is 255 * 0.375 = 95. In Example3 the last row and column 11 are both at 0.6, giving 255 *
// 0.36 = 91.
std::vector<GridCase> gridCases() {
  // Take row 3 of Example1: the feather of 2 makes steps of 1/3. Column 2 is also halved by the
  // edge 4.5, so it gets 255 / 6 = 42, column 3 gets 170, and columns 4 to 7 are full. The right
  // side counts down from 1, and 1 - 1/3 falls just short of 2/3 in float, hence 169 and 84
  // instead of 170 and 85.
  const auto r12 = [](std::vector<int> middle) {  // columns 2..9 of a 12-wide row
    return concat({{U, U}, middle, {U, U}});
  };
  // Example4 fades inwards, so the region's own seven columns hold both ramps: two rising, three
  // full, two falling. Nothing outside the region is written.
  const auto r11 = [](std::vector<int> middle) {  // columns 2..8 of an 11-wide row
    return concat({{U, U}, middle, {U, U}});
  };
  // A left band cut off by column 0 changes the right ramp as well: with feather 4 the right side
  // falls 0.6, 0.4, 0.2, 0 (153, 102, 51, 0), while an unclipped left band lets it fall 0.8, 0.6,
  // 0.4, 0.2 (204, 153, 102, 51). Top and bottom behave alike. When both edges lie in one column
  // the right cut alone counts: 2.5 to 2.75 gives 255 * 0.75 = 191.
  return {
      {"Example1_OutwardFeatherWithLeftCut",
       {12, 8, 0, 4.5f, 3.0f, 8.0f, 5.0f, 2.0f, 2.0f},
       {repeat(U, 12), r12({14, 56, 85, 85, 85, 85, 56, 28}),
        r12({28, 113, 170, 170, 170, 170, 113, 56}), r12({42, 170, 255, 255, 255, 255, 169, 84}),
        r12({42, 170, 255, 255, 255, 255, 169, 84}), r12({28, 113, 169, 169, 169, 169, 113, 56}),
        r12({14, 56, 84, 84, 84, 84, 56, 28}), repeat(U, 12)}},
      {"Example2_FractionalEdgesWithoutFeather",
       {8, 6, 0, 2.25f, 1.5f, 6.75f, 4.0f, 0.0f, 0.0f},
       {repeat(U, 8),
        {U, U, 95, 127, 127, 127, 95, U},
        {U, U, 191, 255, 255, 255, 191, U},
        {U, U, 191, 255, 255, 255, 191, U},
        repeat(U, 8),
        repeat(U, 8)}},
      {"Example3_BandsClippedByTheArea",
       {16, 3, 0, 0.0f, 0.0f, 12.0f, 3.0f, 4.0f, 4.0f},
       {concat({repeat(255, 11), {153, 102, 51, 0, 0}}),
        concat({repeat(255, 11), {153, 102, 51, 0, 0}}),
        concat({repeat(153, 11), {91, 61, 30, 0, 0}})}},
      {"Example4_InwardFeather",
       {11, 7, 0, 2.0f, 1.0f, 9.0f, 6.0f, -2.0f, -2.0f},
       {repeat(U, 11), r11({28, 56, 85, 85, 85, 56, 28}), r11({56, 113, 170, 170, 170, 113, 56}),
        r11({85, 170, 255, 255, 255, 169, 84}), r11({56, 113, 169, 169, 169, 113, 56}),
        r11({28, 56, 84, 84, 84, 56, 28}), repeat(U, 11)}},
      {"Example5_InwardFadesMeet",
       {10, 5, 0, 2.0f, 1.0f, 5.0f, 4.0f, -3.0f, -3.0f},
       {repeat(U, 10), concat({{U, U, 63, 127, 63}, repeat(U, 5)}),
        concat({{U, U, 127, 255, 127}, repeat(U, 5)}), concat({{U, U, 63, 127, 63}, repeat(U, 5)}),
        repeat(U, 10)}},
      {"Example6_EvenFieldSkipsTheOddFirstRow",
       {6, 8, 1, 1.0f, 1.5f, 5.0f, 8.0f, 0.0f, 0.0f},
       {repeat(U, 6),
        repeat(U, 6),
        {U, 255, 255, 255, 255, U},
        repeat(U, 6),
        {U, 255, 255, 255, 255, U},
        repeat(U, 6),
        {U, 255, 255, 255, 255, U},
        repeat(U, 6)}},
      {"Example6_OddFieldCutsItsFirstRow",
       {6, 8, 2, 1.0f, 1.5f, 5.0f, 8.0f, 0.0f, 0.0f},
       {repeat(U, 6),
        {U, 127, 127, 127, 127, U},
        repeat(U, 6),
        {U, 255, 255, 255, 255, U},
        repeat(U, 6),
        {U, 255, 255, 255, 255, U},
        repeat(U, 6),
        repeat(U, 6)}},
      {"WholeEdgesWithoutFeatherCopyOnlyTheRegion",
       {6, 4, 0, 1.0f, 1.0f, 4.0f, 3.0f, 0.0f, 0.0f},
       {repeat(U, 6), {U, 255, 255, 255, U, U}, {U, 255, 255, 255, U, U}, repeat(U, 6)}},
      {"NothingCroppedFeather1FadesLastColumnAndRowToZero",
       {6, 4, 0, 0.0f, 0.0f, 6.0f, 4.0f, 1.0f, 1.0f},
       {concat({repeat(255, 5), {0}}), concat({repeat(255, 5), {0}}), concat({repeat(255, 5), {0}}),
        repeat(0, 6)}},
      {"NothingCroppedFeather4LeavesSixTenthsAtTheBorder",
       {6, 4, 0, 0.0f, 0.0f, 6.0f, 4.0f, 4.0f, 4.0f},
       {concat({repeat(255, 5), {153}}), concat({repeat(255, 5), {153}}),
        concat({repeat(255, 5), {153}}), concat({repeat(153, 5), {91}})}},
      {"LeftBandClippedAtColumn0StartsTheRightRampLower",
       {20, 3, 0, 0.0f, 0.0f, 10.0f, 2.0f, 4.0f, 0.0f},
       {concat({repeat(255, 10), {153, 102, 51, 0}, repeat(U, 6)}),
        concat({repeat(255, 10), {153, 102, 51, 0}, repeat(U, 6)}), repeat(U, 20)}},
      {"UnclippedLeftBandLetsTheRightRampStartFromOne",
       {20, 3, 0, 4.0f, 0.0f, 10.0f, 2.0f, 4.0f, 0.0f},
       {concat({{51, 102, 153, 204}, repeat(255, 6), {204, 153, 102, 51}, repeat(U, 6)}),
        concat({{51, 102, 153, 204}, repeat(255, 6), {204, 153, 102, 51}, repeat(U, 6)}),
        repeat(U, 20)}},
      // One column that is the right band's whole ramp (0.6) in every row.
      {"TopBandClippedAtRow0StartsTheBottomRampLower",
       {1, 16, 0, 0.0f, 0.0f, 1.0f, 10.0f, 4.0f, 4.0f},
       {{153},
        {153},
        {153},
        {153},
        {153},
        {153},
        {153},
        {153},
        {153},
        {153},
        {91},
        {61},
        {30},
        {0},
        {U},
        {U}}},
      {"UnclippedTopBandLetsTheBottomRampStartFromOne",
       {1, 16, 0, 0.0f, 4.0f, 1.0f, 10.0f, 4.0f, 4.0f},
       {{30},
        {61},
        {91},
        {122},
        {153},
        {153},
        {153},
        {153},
        {153},
        {153},
        {122},
        {91},
        {61},
        {30},
        {U},
        {U}}},
      {"OddFieldNeverDrawsTheLastRow",
       {3, 6, 2, 0.0f, 0.0f, 3.0f, 6.0f, 0.0f, 0.0f},
       {repeat(U, 3), repeat(255, 3), repeat(U, 3), repeat(255, 3), repeat(U, 3), repeat(U, 3)}},
      {"EvenFieldDrawsItsLastRow",
       {3, 6, 1, 0.0f, 0.0f, 3.0f, 6.0f, 0.0f, 0.0f},
       {repeat(255, 3), repeat(U, 3), repeat(255, 3), repeat(U, 3), repeat(255, 3), repeat(U, 3)}},
      {"SubPixelRegionEndsWithTheRightCut",
       {5, 1, 0, 2.5f, 0.0f, 2.75f, 1.0f, 0.0f, 0.0f},
       {{U, U, 191, U, U}}},
      // The cut column is the right band's last: the ramp begins one column later.
      {"FractionalRightEdgeCountsTheCutColumnInTheBand",
       {12, 3, 0, 2.0f, 0.0f, 7.5f, 2.0f, 2.0f, 0.0f},
       {concat({{85, 170}, repeat(255, 6), {169, 42, U, U}}),
        concat({{85, 170}, repeat(255, 6), {169, 42, U, U}}), repeat(U, 12)}},
      // In field rendering the meeting fades start from the full width, not the rows visited.
      {"InwardFadesMeetInFieldRows",
       {3, 12, 1, 0.0f, 2.0f, 3.0f, 8.0f, -1.0f, -5.0f},
       {repeat(U, 3),
        repeat(U, 3),
        {42, 85, 42},
        repeat(U, 3),
        {127, 255, 127},
        repeat(U, 3),
        {42, 85, 42},
        repeat(U, 3),
        repeat(U, 3),
        repeat(U, 3),
        repeat(U, 3),
        repeat(U, 3)}},
      // The left ramp runs past the last column and the right ramp starts left of column 0; the
      // columns in between still carry the running factor of the hidden ones.
      {"InwardBandsWiderThanTheArea",
       {2, 1, 0, 0.0f, 0.0f, 20.0f, 1.0f, -3.0f, -3.0f},
       {{127, 63}}},
      {"InwardBandsOverlappingInsideTheArea",
       {4, 1, 0, 0.0f, 0.0f, 20.0f, 1.0f, -3.0f, -3.0f},
       {{63, 191, 127, 63}}},
  };
}

class KernelGrid : public ::testing::TestWithParam<GridCase> {};

TEST_P(KernelGrid, WritesTheStatedAlphaAndLeavesTheRest) {
  const GridCase& c = GetParam();
  const AlphaGrid actual = runKernel(c.args);
  EXPECT_EQ(actual, c.expected) << "got:\n"
                                << describe(actual) << "want:\n"
                                << describe(c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, KernelGrid, ::testing::ValuesIn(gridCases()), CaseName());

// The feather 2.5 gives steps of 1 / 3.5 = 2/7, so the factors run -1/7, 1/7, 3/7. The first must
// be held at 0, because a negative product turned into an unsigned value could come out as a large
// alpha; the others give 255 / 7 = 36 and 255 * 3 / 7 = 109.
TEST(FeatheredCrop, ClippedFractionalFeatherGivesZeroNotAWrappedAlpha) {
  // startX = (2.5 - 3) / 3.5 = -1/7: the first column's product is negative.
  const AlphaGrid grid = runKernel({10, 3, 0, 2.2f, 0.0f, 8.0f, 2.0f, 2.5f, 0.0f});
  EXPECT_EQ(grid[0][0], 0) << describe(grid);
  EXPECT_EQ(grid[0][1], 36) << describe(grid);   // 1/7
  EXPECT_EQ(grid[0][2], 109) << describe(grid);  // 3/7
}

TEST(FeatheredCrop, MiddleRowsCopyAllFourBytesUnchanged) {
  GuardedImage source(9, 5);
  GuardedImage destination(9, 5);
  // The alphas run from 0 to 236 and differ within a row, so a copy that forces them opaque or
  // shifts a column shows up.
  for (int32_t y = 0; y < 5; ++y)
    for (int32_t x = 0; x < 9; ++x) source.setPixel(x, y, patternPixel(x, y, uint8_t(x * 29 + y)));
  destination.fill(kSentinel);
  copyFeatheredCrop(source.data(), source.rowBytes(), destination.data(), destination.rowBytes(), 0,
                    2.0f, 1.0f, 7.0f, 4.0f, 9, 5, 0.0f, 0.0f);
  for (int32_t y = 0; y < 5; ++y) {
    for (int32_t x = 0; x < 9; ++x) {
      const bool inside = x >= 2 && x < 7 && y >= 1 && y < 4;
      EXPECT_EQ(destination.pixel(x, y), inside ? source.pixel(x, y) : kSentinel) << x << ", " << y;
    }
  }
}

// The literal column walk of a middle row: left edge 0, inward feather (the fades do not meet).
// With a narrow area and a far right edge the left ramp runs past the last column and the right
// ramp starts far left of column 0, so the visible columns depend on every hidden step; with a
// wide area the ramps are longer than any per-call cache of their factors.
std::vector<int> literalRow(int32_t width, float rightEdge, float featherWidth) {
  // For a feather of 1000.5 the ramp has 1000 whole columns, while each step is 1 / 1001.5.
  const float step = 1.0f / (featherWidth + 1.0f);
  int64_t ramp = static_cast<int64_t>(featherWidth);
  // An edge past the area ends the walk at the area's width: 2e7 with width 3 gives 3. Otherwise
  // the fraction is dropped, 650.5 giving 650.
  const int64_t endColumn =
      rightEdge <= static_cast<float>(width) ? static_cast<int64_t>(rightEdge) : width;
  const bool rightCut = rightEdge < static_cast<float>(width) && std::floor(rightEdge) != rightEdge;
  // A cut column takes the last place in the right band, so one whole column fewer is walked and
  // the cut one follows after the loop: feather 300 with edge 650.5 walks columns 351 to 649, then
  // 650.
  const int64_t rightRamp = std::max<int64_t>(rightCut ? ramp - 1 : ramp, 0);
  std::vector<int> alpha(width, U);
  // The factor comes from repeated float addition, whose rounding builds up over long ramps.
  // Computing x * step instead could land on the other side of a whole alpha and give a different
  // byte.
  float run = step;
  for (int64_t x = 0; x < ramp; ++x) {
    // Hidden columns are not stored but still move the factor on, since the right ramp starts from
    // wherever it ends.
    if (x < width) alpha[x] = static_cast<int>(255.0f * run);
    run = std::min(1.0f, run + step);
  }
  for (int64_t x = ramp; x < endColumn - rightRamp; ++x) alpha[x] = 255;
  // Begins left of column 0 when the band is wider than the area. With width 2, edge 20 and
  // feather 3, the left ramp ends at 1; the walk then goes through columns -1, 0 and 1 with 0.75,
  // 0.5 and 0.25, leaving 127 and 63 over what the left ramp wrote. InwardBandsWiderThanTheArea
  // expects the same row.
  for (int64_t x = endColumn - rightRamp; x < endColumn; ++x) {
    run = std::max(0.0f, run - step);
    if (x >= 0) alpha[x] = static_cast<int>(255.0f * run);
  }
  if (rightCut) {
    // endColumn is a valid index here, because a cut needs rightEdge below width, so its floor is
    // at most width - 1. The cut column takes one more step down, then its covered share.
    const float cover = rightEdge - std::floor(rightEdge);
    alpha[endColumn] = static_cast<int>(255.0f * (cover * std::max(0.0f, run - step)));
  }
  return alpha;
}

TEST(FeatheredCrop, LongBandsMatchTheStepByStepWalk) {
  // Twice the feather stays below the right edge in each case (2 * 300 = 600 against 650.5),
  // because literalRow does not model fades that meet.
  const struct {
    int32_t width;
    float rightEdge;
    float featherWidth;
  } cases[] = {
      {3, 2e7f, 1000.5f},    {3, 2e7f, 250000.0f},  {3, 2e7f, 1048575.0f}, {3, 2e7f, 3000000.7f},
      {3, 2e7f, 6000001.0f}, {600, 2e7f, 1000.5f},  {1200, 2e7f, 300.5f},  {700, 2e7f, 257.0f},
      {700, 650.5f, 300.0f}, {700, 650.25f, 30.0f},
  };
  for (const auto& c : cases) {
    // The kernel gets the feather negated, for an inward fade, while literalRow takes the plain
    // width.
    const AlphaGrid grid =
        runKernel({c.width, 1, 0, 0.0f, 0.0f, c.rightEdge, 1.0f, -c.featherWidth, 0.0f});
    EXPECT_EQ(grid[0], literalRow(c.width, c.rightEdge, c.featherWidth))
        << c.width << " " << c.rightEdge << " " << c.featherWidth;
  }
}

// The test's image is 12 pixels wide, so 48 bytes is packed. 64 and 80 leave gaps between rows;
// -52 and -64 run bottom-up with gaps of 4 and 16 bytes.
struct StrideCase {
  const char* name;
  int32_t sourceRowBytes;
  int32_t destinationRowBytes;
};

void PrintTo(const StrideCase& c, std::ostream* os) { *os << c.name; }

class KernelStride : public ::testing::TestWithParam<StrideCase> {};

// Padded rows and bottom-up buffers (negative row bytes) address the same pixels.
TEST_P(KernelStride, ResultDoesNotDependOnRowLayout) {
  const KernelArgs example1{12, 8, 0, 4.5f, 3.0f, 8.0f, 5.0f, 2.0f, 2.0f};
  const AlphaGrid packed = runKernel(example1);
  const StrideCase& c = GetParam();
  EXPECT_EQ(runKernel(example1, c.sourceRowBytes, c.destinationRowBytes), packed);
}

INSTANTIATE_TEST_SUITE_P(Layouts, KernelStride,
                         ::testing::Values(StrideCase{"Padded", 64, 80},
                                           StrideCase{"BottomUpSource", -48, 48},
                                           StrideCase{"BottomUpBoth", -52, -64}),
                         CaseName());

}  // namespace
}  // namespace crop::test

namespace crop::test {
namespace {

struct OutsideEdgesCase {
  const char* name;
  KernelArgs args;
};

// Edges outside the area or crossed only come from values a stored project or a host can hold
// beyond their ranges; the bands' start factors must still never lift alpha above the source's.
TEST(FeatheredCrop, EdgesOutsideTheAreaNeverRaiseAlpha) {
  const OutsideEdgesCase cases[] = {
      {"left edge left of column 0, outward", {12, 6, 0, -3.0f, 1.0f, 9.0f, 5.0f, 2.0f, 2.0f}},
      {"top edge above row 0, outward", {12, 6, 0, 1.0f, -4.5f, 9.0f, 5.0f, 2.0f, 3.0f}},
      {"crossed edges, inward", {12, 6, 0, 9.0f, 5.0f, 2.0f, 1.0f, -3.0f, -3.0f}},
      {"crossed rows in a field, inward", {12, 8, 2, 1.0f, 6.0f, 10.0f, 2.0f, -2.0f, -4.0f}},
  };
  // With an opaque source a factor above 1 would saturate at 255 and go unnoticed; with 100 a
  // factor of 1.5 shows as 150.
  constexpr uint8_t kSourceAlpha = 100;
  for (const OutsideEdgesCase& c : cases) {
    const KernelArgs& a = c.args;
    GuardedImage source(a.width, a.height, 4 * a.width);
    GuardedImage destination(a.width, a.height, 4 * a.width);
    source.fillPattern(kSourceAlpha);
    source.protectReadOnly();
    // Unwritten pixels then read as alpha 0 and pass, so the test sets an upper bound only and
    // does not say which pixels are drawn.
    destination.fill(0);
    copyFeatheredCrop(source.data(), source.rowBytes(), destination.data(), destination.rowBytes(),
                      a.fieldMode, a.left, a.top, a.right, a.bottom, a.width, a.height, a.featherX,
                      a.featherY);
    for (int32_t y = 0; y < a.height; ++y) {
      for (int32_t x = 0; x < a.width; ++x) {
        EXPECT_LE(destination.pixel(x, y) >> 24, kSourceAlpha)
            << c.name << " at (" << x << ", " << y << ")";
      }
    }
  }
}

}  // namespace
}  // namespace crop::test

namespace crop::test {
namespace {

struct StoresCase {
  const char* name;
  KernelArgs args;
  int32_t sourceRowBytes;  // 0: packed
  int32_t destinationRowBytes;
};

// Runs the kernel with the given stores over a source whose alpha varies pixel by pixel; returns
// every destination pixel.
std::vector<uint32_t> runWithStores(const StoresCase& c, Stores stores) {
  const KernelArgs& a = c.args;
  GuardedImage source(a.width, a.height, c.sourceRowBytes != 0 ? c.sourceRowBytes : 4 * a.width);
  GuardedImage destination(a.width, a.height,
                           c.destinationRowBytes != 0 ? c.destinationRowBytes : 4 * a.width);
  for (int32_t y = 0; y < a.height; ++y)
    for (int32_t x = 0; x < a.width; ++x)
      source.setPixel(x, y, patternPixel(x, y, static_cast<uint8_t>(x * 37 + y * 11)));
  source.protectReadOnly();
  destination.fill(kSentinel);
  copyFeatheredCrop(source.data(), source.rowBytes(), destination.data(), destination.rowBytes(),
                    a.fieldMode, a.left, a.top, a.right, a.bottom, a.width, a.height, a.featherX,
                    a.featherY, stores);
  // Untouched pixels are returned with the sentinel in them, so a comparison also notices a store
  // that spills past the cached result.
  std::vector<uint32_t> pixels;
  for (int32_t y = 0; y < a.height; ++y)
    for (int32_t x = 0; x < a.width; ++x) pixels.push_back(destination.pixel(x, y));
  return pixels;
}

// Streaming stores of either width write the bytes the cached ones do: every band and ramp, cut
// columns, ramps longer than the per-call factor cache, fields, padded, odd-aligned and
// bottom-up rows.
TEST(FeatheredCrop, StreamingStoresWriteTheSameBytes) {
  // A packed row of 41 pixels is 164 bytes, so each row begins 4 bytes further past a 16-byte
  // boundary than the one before, and wide stores meet different starts. For 33 pixels, -132 is
  // packed bottom-up and -136 adds a gap of 4 bytes.
  const StoresCase cases[] = {
      {"no feather, whole edges", {40, 9, 0, 3.0f, 2.0f, 37.0f, 7.0f, 0.0f, 0.0f}, 0, 0},
      {"no feather, cut edges", {41, 9, 0, 3.4f, 2.5f, 36.6f, 7.2f, 0.0f, 0.0f}, 0, 0},
      {"outward feather", {64, 20, 0, 12.5f, 6.0f, 50.25f, 14.0f, 5.5f, 3.0f}, 0, 0},
      {"inward feather", {64, 20, 0, 2.0f, 1.0f, 61.5f, 19.0f, -7.0f, -4.5f}, 0, 0},
      {"meeting bands", {30, 12, 0, 5.0f, 2.0f, 12.0f, 9.0f, -9.0f, -9.0f}, 0, 0},
      {"ramps past the cache", {700, 3, 0, 1.0f, 0.0f, 699.0f, 3.0f, -300.0f, 0.0f}, 0, 0},
      {"even field", {33, 14, 1, 2.5f, 1.5f, 30.0f, 12.0f, 3.0f, 4.0f}, 0, 0},
      {"odd field, bottom up", {33, 14, 2, 2.5f, 1.5f, 30.0f, 12.0f, -3.0f, -2.0f}, -132, -136},
      {"padded odd rows",
       {29, 11, 0, 4.25f, 3.0f, 25.75f, 9.0f, 4.0f, 2.0f},
       4 * 29 + 4,
       4 * 29 + 12},
      {"edges outside", {24, 8, 0, -3.0f, -2.0f, 30.0f, 11.0f, 6.0f, 2.0f}, 0, 0},
  };
  for (const StoresCase& c : cases) {
    const std::vector<uint32_t> cached = runWithStores(c, Stores::kCached);
    for (const Stores stores : {Stores::kStream16, Stores::kStream32}) {
      // A width that storesAvailable refuses is passed over, so on such a machine the test
      // compares fewer than two widths and can still pass.
      if (!rastermill::simd::storesAvailable(stores, rastermill::simd::processorFeatures())) {
        continue;
      }
      EXPECT_EQ(runWithStores(c, stores), cached)
          << c.name << ", " << (stores == Stores::kStream32 ? 32 : 16) << "-byte stores";
    }
  }
}

// A frame of 4 MiB and more streams by default and gives the cached bytes.
TEST(FeatheredCrop, LargeFramesGiveTheCachedBytes) {
  // 1100 * 4 * 960 = 4,224,000 bytes, just over 4 MiB (4,194,304), so a slightly smaller frame
  // would miss the streaming path.
  const KernelArgs a{1100, 960, 0, 110.4f, 96.6f, 989.6f, 863.4f, 20.0f, 20.0f};
  namespace simd = rastermill::simd;
  // Skipped where the default choice is the cached path, because that path would then be compared
  // with itself.
  if (simd::storesFor(int64_t{a.width} * 4 * a.height, simd::currentFeatures()) ==
      Stores::kCached) {
    GTEST_SKIP() << "streaming stores are masked (" << simd::kDisableStreamingVariable
                 << ") or absent: the default path is the cached one";
  }
  const StoresCase c{"large", a, 0, 0};
  GuardedImage source(a.width, a.height);
  GuardedImage destination(a.width, a.height);
  // Must be the pattern runWithStores uses, since its cached result for the same arguments is the
  // reference.
  for (int32_t y = 0; y < a.height; ++y)
    for (int32_t x = 0; x < a.width; ++x)
      source.setPixel(x, y, patternPixel(x, y, static_cast<uint8_t>(x * 37 + y * 11)));
  destination.fill(kSentinel);
  // Leaves out the stores argument, so the default choice is what gets tested.
  copyFeatheredCrop(source.data(), source.rowBytes(), destination.data(), destination.rowBytes(),
                    a.fieldMode, a.left, a.top, a.right, a.bottom, a.width, a.height, a.featherX,
                    a.featherY);
  std::vector<uint32_t> pixels;
  for (int32_t y = 0; y < a.height; ++y)
    for (int32_t x = 0; x < a.width; ++x) pixels.push_back(destination.pixel(x, y));
  EXPECT_EQ(pixels, runWithStores(c, Stores::kCached));
}

}  // namespace
}  // namespace crop::test
