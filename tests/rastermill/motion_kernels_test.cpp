// RM_Motion's kernels against each other: the AVX2 kernel must give the scalar reference's
// bytes exactly, whatever the widths, alignments, row orders, fields, scales and alpha content,
// and on buffers that end at an inaccessible page.
#include <gtest/gtest.h>

#include <cfloat>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "guarded_buffer.h"
#include "rastermill.h"
#include "rastermill_internal.h"
#include "simd/stores.h"
#include "test_images.h"

namespace {

using rastermill::detail::MotionKernel;
using rastermill::detail::MotionRequest;
using rmtest::GuardedBuffer;
using rmtest::MotionCall;
using rmtest::Region;

enum class Content {
  kRandom,       // every byte random
  kOpaque,       // random colours, alpha 255
  kOpaqueHoles,  // opaque but for a few pixels of random alpha
  kOpaqueBands,  // opaque rows between rows of random alpha
  kLowAlpha,     // alphas 0 .. 3, where the un-weighting is most sensitive
  kTransparent,  // alpha 0 everywhere
  kOpaqueTop,    // opaque rows above, random alpha below: both opaque paths and the float path
};

// Where an image lies in memory: a byte offset from its buffer's edge, which edge touches a
// guard page, and whether its rows walk up (top-down memory, negative row bytes).
struct Layout {
  int32_t offset;
  GuardedBuffer::Place place;
  bool upward;
  int32_t padding;  // bytes between rows
};

constexpr Layout kLayouts[] = {
    {0, GuardedBuffer::Place::kAgainstEnd, true, 0},
    {1, GuardedBuffer::Place::kAgainstEnd, false, 0},
    {1, GuardedBuffer::Place::kAgainstStart, true, 3},
    {3, GuardedBuffer::Place::kAgainstStart, false, 5},
};

struct Image {
  Image(int32_t w, int32_t h, const Layout& layout)
      : width(w),
        height(h),
        stride(w * 4 + layout.padding),
        rowBytes(layout.upward ? -stride : stride),
        offset(layout.offset),
        buffer(static_cast<size_t>(offset) + static_cast<size_t>(stride) * (h - 1) +
                   static_cast<size_t>(w) * 4,
               layout.place) {}

  // Library row 0, the picture's bottom row.
  uint8_t* base() const {
    uint8_t* first = buffer.data() + offset;
    return rowBytes < 0 ? first + static_cast<size_t>(stride) * (height - 1) : first;
  }
  uint8_t* row(int32_t r) const {  // counted from the top
    return base() + static_cast<ptrdiff_t>(height - 1 - r) * rowBytes;
  }

  int32_t width, height, stride, rowBytes, offset;
  GuardedBuffer buffer;
};

void fill(Image& image, Content content, std::mt19937& rng) {
  std::uniform_int_distribution<int> byte(0, 255);
  for (int32_t r = 0; r < image.height; ++r) {
    uint8_t* p = image.row(r);
    for (int32_t x = 0; x < image.width; ++x, p += 4) {
      for (int k = 0; k < 3; ++k) p[k] = static_cast<uint8_t>(byte(rng));
      int alpha = byte(rng);
      switch (content) {
        case Content::kRandom:
          break;
        case Content::kOpaque:
          alpha = 255;
          break;
        case Content::kOpaqueHoles:
          if (byte(rng) >= 3) alpha = 255;
          break;
        case Content::kOpaqueBands:
          if (r % 3 != 1) alpha = 255;
          break;
        case Content::kLowAlpha:
          alpha &= 3;
          break;
        case Content::kTransparent:
          alpha = 0;
          break;
        case Content::kOpaqueTop:
          if (r < image.height * 3 / 5) alpha = 255;
          break;
      }
      p[3] = static_cast<uint8_t>(alpha);
    }
  }
}

int32_t run(MotionKernel kernel, const Image& src, const Image& dst, int32_t format,
            int32_t fieldMode, const MotionCall& call) {
  const MotionRequest request{src.base(),     src.rowBytes,   src.width,  src.height, dst.base(),
                              dst.rowBytes,   dst.width,      dst.height, format,     fieldMode,
                              call.dstOrigin, call.srcOrigin, call.scale};
  // Streaming stores for large destinations whatever the environment masks: the kernels are
  // compared on the stores they have.
  return rastermill::detail::motion(kernel, request, rastermill::simd::Stores::kStream32);
}

// Both kernels on the same source into destinations filled alike; every byte of the
// destinations (other field and row padding included) must agree.
void expectSameBytes(const Image& src, int32_t dstW, int32_t dstH, const Layout& dstLayout,
                     int32_t format, int32_t fieldMode, const MotionCall& call) {
  Image reference(dstW, dstH, dstLayout);
  Image simd(dstW, dstH, dstLayout);
  std::memset(reference.buffer.data(), 0x5A, reference.buffer.size());
  std::memset(simd.buffer.data(), 0x5A, simd.buffer.size());
  ASSERT_EQ(run(MotionKernel::kReference, src, reference, format, fieldMode, call), RM_OK);
  ASSERT_EQ(run(MotionKernel::kAvx2, src, simd, format, fieldMode, call), RM_OK);
  for (int32_t r = 0; r < dstH; ++r) {
    const uint8_t* a = reference.row(r);
    const uint8_t* b = simd.row(r);
    for (int32_t x = 0; x < dstW; ++x) {
      ASSERT_EQ(std::memcmp(a + 4 * x, b + 4 * x, 4), 0)
          << "pixel " << x << "," << r << ": reference " << int{a[4 * x]} << " "
          << int{a[4 * x + 1]} << " " << int{a[4 * x + 2]} << " " << int{a[4 * x + 3]} << ", avx2 "
          << int{b[4 * x]} << " " << int{b[4 * x + 1]} << " " << int{b[4 * x + 2]} << " "
          << int{b[4 * x + 3]};
    }
  }
  ASSERT_EQ(std::memcmp(reference.buffer.data(), simd.buffer.data(), reference.buffer.size()), 0)
      << "bytes outside the pixels differ";
}

class MotionKernels : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!rastermill::detail::motionKernelAvailable(MotionKernel::kAvx2)) {
      GTEST_SKIP() << "no AVX2 on this machine";
    }
  }
};

TEST(MotionKernelChoice, TheBestKernelIsAvailableAndTheReferenceAlwaysIs) {
  EXPECT_TRUE(rastermill::detail::motionKernelAvailable(MotionKernel::kReference));
  EXPECT_TRUE(rastermill::detail::motionKernelAvailable(rastermill::detail::bestMotionKernel()));
}

struct KernelCase {
  const char* name;
  int32_t srcW, srcH, dstW, dstH;
  Region region;
  int32_t fieldMode;
};

// Widths around the eight-pixel blocks, magnification (the Crop effect's), scale 1, whole and
// fractional positions, minification (blocks wider than a window), regions partly outside.
constexpr KernelCase kCases[] = {
    {"OnePixel", 1, 1, 1, 1, {0, 0, 1, 1}, 0},
    {"OneColumnSource", 1, 9, 13, 7, {0, 0.5, 1, 8}, 0},
    {"TypicalZoomOddWidth", 61, 37, 61, 37, {6.1, 0, 48.8, 18.5}, 0},
    {"MildZoom", 40, 30, 40, 30, {2, 1.5, 38, 28.5}, 0},
    {"WholePixelCopy", 37, 23, 29, 17, {3, 2, 32, 19}, 0},
    {"HalfPixelShift", 33, 20, 33, 20, {0.5, 0.5, 33.5, 20.5}, 0},
    {"WidthsAroundABlock7", 9, 9, 7, 9, {0.3, 0, 8.1, 9}, 0},
    {"WidthsAroundABlock9", 11, 9, 9, 9, {0.3, 0, 8.1, 9}, 0},
    {"WidthsAroundABlock17", 19, 9, 17, 9, {1.7, 0.2, 15.9, 8.4}, 0},
    {"MildMinify", 50, 41, 45, 37, {0, 0, 50, 41}, 0},
    {"StrongMinify", 157, 121, 23, 19, {3.7, 2.2, 150.9, 119.6}, 0},
    {"Halve", 70, 38, 35, 19, {0, 0, 70, 38}, 0},  // four taps each way
    {"HalveShifted", 75, 40, 33, 17, {2.3, 1.1, 68.3, 35.1}, 0},
    {"Quarter", 140, 76, 35, 19, {0, 0, 140, 76}, 0},  // eight taps each way
    {"QuarterShifted", 150, 80, 33, 17, {3.7, 2.6, 135.7, 70.6}, 0},
    {"Anisotropic", 45, 90, 120, 31, {-4.5, 12.25, 30.75, 101}, 0},
    {"OutsideTheSource", 20, 20, 50, 50, {-30, -30, -10, 5.5}, 0},
    {"EvenField", 53, 60, 71, 60, {4.4, 6.2, 44.8, 51.7}, 1},
    {"OddField", 53, 61, 71, 61, {4.4, 6.2, 44.8, 51.7}, 2},
    {"OddFieldMinify", 120, 90, 41, 30, {1, 2, 119, 89}, 2},
    // Scales of the integer path for wider filters (opaque rows): fractional steps, odd widths,
    // halving in a field, one direction magnifying, one source row, sixteen taps and beyond.
    {"Scale037", 100, 81, 37, 30, {0, 0, 100, 81}, 0},
    {"Scale06OddWidth", 55, 45, 33, 27, {0, 0, 55, 45}, 0},
    {"Scale06Shifted", 61, 50, 35, 29, {1.3, 0.7, 59.7, 48.6}, 0},
    {"MinifyAcrossMagnifyDown", 90, 20, 31, 45, {1.5, 0.5, 88.5, 19.5}, 0},
    {"EvenFieldHalve", 70, 76, 35, 76, {0, 0, 70, 76}, 1},
    {"OneRowSource", 40, 1, 13, 5, {0, 0, 40, 1}, 0},
    {"SixteenTaps", 163, 96, 20, 12, {1.5, 0, 161.5, 96}, 0},
    {"SeventeenTaps", 170, 96, 20, 11, {0, 0, 170, 96}, 0},
};

TEST_F(MotionKernels, SameBytesOverTheTable) {
  const Content contents[] = {Content::kRandom,      Content::kOpaque,   Content::kOpaqueHoles,
                              Content::kOpaqueBands, Content::kLowAlpha, Content::kTransparent,
                              Content::kOpaqueTop};
  uint32_t seed = 1;
  for (const KernelCase& c : kCases) {
    for (const Content content : contents) {
      for (size_t l = 0; l < std::size(kLayouts); ++l) {
        SCOPED_TRACE(std::string(c.name) + " content " + std::to_string(static_cast<int>(content)) +
                     " layout " + std::to_string(l));
        std::mt19937 rng(seed++);
        Image src(c.srcW, c.srcH, kLayouts[l]);
        fill(src, content, rng);
        const int32_t format = l % 2 ? RM_FORMAT_VUYA : RM_FORMAT_BGRA;
        const MotionCall call = rmtest::cropCall(c.region, c.srcW, c.srcH, c.dstW, c.dstH);
        expectSameBytes(src, c.dstW, c.dstH, kLayouts[(l + 1) % std::size(kLayouts)], format,
                        c.fieldMode, call);
      }
    }
  }
}

TEST_F(MotionKernels, SameBytesForEveryWidthUpToFourBlocks) {
  // Each destination width from 1 to 33 at the typical zoom, so that every tail length of a
  // block is met, with source widths alike.
  for (int32_t w = 1; w <= 33; ++w) {
    SCOPED_TRACE(w);
    std::mt19937 rng(static_cast<uint32_t>(w));
    Image src(w, 6, kLayouts[w % 4]);
    fill(src, w % 2 ? Content::kOpaqueHoles : Content::kRandom, rng);
    const MotionCall call = rmtest::cropCall({0.1 * w, 0, 0.8 * w, 3}, w, 6, w, 6);
    expectSameBytes(src, w, 6, kLayouts[(w + 1) % 4], RM_FORMAT_BGRA, 0, call);
  }
}

// Destinations of 4 MiB and more take streaming stores where rows are 32- or 16-byte aligned
// (the first layout's rows of 4400 bytes take turns), plain stores where not (second): the
// same bytes either way.
TEST_F(MotionKernels, SameBytesForLargeDestinations) {
  const Layout layouts[] = {{0, GuardedBuffer::Place::kAgainstEnd, true, 0},
                            {1, GuardedBuffer::Place::kAgainstStart, false, 4}};
  uint32_t seed = 500;
  for (const Layout& layout : layouts) {
    for (const Content content : {Content::kOpaque, Content::kOpaqueBands}) {
      std::mt19937 rng(seed++);
      Image src(700, 600, layout);
      fill(src, content, rng);
      const MotionCall call = rmtest::cropCall({60.4, 50.6, 640.2, 560.8}, 700, 600, 1100, 1000);
      expectSameBytes(src, 1100, 1000, layout, RM_FORMAT_BGRA, 0, call);
    }
    // Minifying across (the wide opaque path), three rows down to two vertically.
    std::mt19937 rng(seed++);
    Image src(2203, 1500, layout);
    fill(src, Content::kOpaqueTop, rng);
    const MotionCall call = rmtest::cropCall({0.5, 0, 2202.5, 1500}, 2203, 1500, 1101, 1000);
    expectSameBytes(src, 1101, 1000, layout, RM_FORMAT_BGRA, 0, call);
  }
}

// The opacity of a row decides between the integer and the float path: one pixel of alpha at
// any place of an otherwise opaque row (in a run of 32 pixels, of 8, or the last few) must send
// it to the float path in both kernels.
TEST_F(MotionKernels, OnePixelOfAlphaAnywhereInARow) {
  constexpr int32_t kWidth = 77;
  for (int32_t x = 0; x < kWidth; ++x) {
    SCOPED_TRACE(x);
    std::mt19937 rng(static_cast<uint32_t>(x));
    Image src(kWidth, 3, kLayouts[x % 4]);
    fill(src, Content::kOpaque, rng);
    src.row(1)[4 * x + 3] = 254;
    // A magnification (the two-tap path) and a minification across (the wide path).
    expectSameBytes(src, 101, 5, kLayouts[0], RM_FORMAT_BGRA, 0,
                    rmtest::cropCall({0.3, 0.4, 76.2, 2.7}, kWidth, 3, 101, 5));
    expectSameBytes(src, 30, 4, kLayouts[0], RM_FORMAT_BGRA, 0,
                    rmtest::cropCall({0.3, 0.4, 76.2, 2.7}, kWidth, 3, 30, 4));
  }
}

TEST_F(MotionKernels, SameBytesForRandomArguments) {
  std::mt19937 rng(99);
  std::uniform_int_distribution<int32_t> size(1, 70);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (int n = 0; n < 300; ++n) {
    SCOPED_TRACE(n);
    const int32_t sw = size(rng), sh = size(rng), dw = size(rng), dh = size(rng);
    int32_t fieldMode = static_cast<int32_t>(rng() % 3);
    if (fieldMode == 2 && (sh < 2 || dh < 2)) fieldMode = 1;
    Image src(sw, sh, kLayouts[rng() % 4]);
    fill(src, static_cast<Content>(rng() % 7), rng);
    MotionCall call;
    if (n % 4 == 3) {
      call.dstOrigin = {float(unit(rng) * 3 - 1), float(unit(rng) * 3 - 1)};
      call.srcOrigin = {float(unit(rng) * 3 - 1), float(unit(rng) * 3 - 1)};
      call.scale = {float(std::pow(10.0, unit(rng) * 4 - 2)),
                    float(std::pow(10.0, unit(rng) * 4 - 2))};
    } else {
      const double l = (unit(rng) * 1.4 - 0.2) * sw;
      const double t = (unit(rng) * 1.4 - 0.2) * sh;
      call = rmtest::cropCall({l, t, l + 0.01 + unit(rng) * sw, t + 0.01 + unit(rng) * sh}, sw, sh,
                              dw, dh);
    }
    expectSameBytes(src, dw, dh, kLayouts[rng() % 4], rng() % 2 ? RM_FORMAT_BGRA : RM_FORMAT_VUYA,
                    fieldMode, call);
  }
}

TEST_F(MotionKernels, SameBytesForExtremeFloats) {
  std::mt19937 rng(5);
  Image src(13, 11, kLayouts[1]);
  fill(src, Content::kRandom, rng);
  const RM_FloatPair values[] = {{0, 1}, {FLT_MAX, -FLT_MAX}, {-1e30f, 1e30f}, {1e-30f, 3}};
  for (const RM_FloatPair& origin : values) {
    for (const RM_FloatPair& scale : values) {
      if (!(scale.x > 0 && scale.y > 0)) continue;
      expectSameBytes(src, 9, 7, kLayouts[2], RM_FORMAT_BGRA, 0, {origin, origin, scale});
    }
  }
}

TEST_F(MotionKernels, UnusableArgumentsAreRefusedAlike) {
  std::mt19937 rng(3);
  Image src(6, 4, kLayouts[0]);
  fill(src, Content::kRandom, rng);
  Image dst(5, 3, kLayouts[0]);
  std::memset(dst.buffer.data(), 0x99, dst.buffer.size());
  const MotionCall ok = rmtest::cropCall({0, 0, 6, 4}, 6, 4, 5, 3);
  MotionCall badScale = ok;
  badScale.scale.y = 0.0f;
  for (MotionKernel kernel : {MotionKernel::kReference, MotionKernel::kAvx2}) {
    EXPECT_EQ(run(kernel, src, dst, 5, 0, ok), RM_ERR_BAD_FORMAT);
    EXPECT_EQ(run(kernel, src, dst, RM_FORMAT_BGRA, 3, ok), RM_ERR_BAD_ARGUMENT);
    EXPECT_EQ(run(kernel, src, dst, RM_FORMAT_BGRA, 0, badScale), RM_ERR_BAD_ARGUMENT);
  }
  for (size_t i = 0; i < dst.buffer.size(); ++i) ASSERT_EQ(dst.buffer.data()[i], 0x99) << i;
}

}  // namespace
