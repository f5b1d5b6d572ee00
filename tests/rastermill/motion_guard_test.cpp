// RM_Motion on buffers placed against inaccessible pages, with random and hostile arguments:
// it never reads or writes outside the images, writes every pixel of the frame (or field) for
// usable arguments, and writes nothing for unusable ones.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "guarded_buffer.h"
#include "rastermill.h"
#include "test_images.h"

namespace {

using rmtest::GuardedBuffer;
using rmtest::MotionCall;

// An image whose first and last bytes touch guard pages (for its placement), handed over
// bottom row first with row bytes of either sign.
struct GuardedImage {
  // The last row in memory is counted without its padding, so that with the end placement the byte
  // after the last pixel is already in the guard page. An image of 9 by 6 with stride 40 takes 40
  // * 5 + 36 = 236 bytes, not 240.
  GuardedImage(int32_t w, int32_t h, int32_t stride, bool upward, GuardedBuffer::Place place)
      : width(w),
        height(h),
        rowBytes(upward ? -stride : stride),
        buffer(
            static_cast<size_t>(stride) * static_cast<size_t>(h - 1) + static_cast<size_t>(w) * 4,
            place) {}

  // Library row 0: the bottom row, at the top of memory when the rows walk upward.
  uint8_t* base() const {
    // With 4 rows of 24 bytes walking upward, the base is at offset 72 and three steps of -24 lead
    // back to the start of the buffer.
    return rowBytes < 0 ? buffer.data() + static_cast<size_t>(-rowBytes) * (height - 1)
                        : buffer.data();
  }
  // Row counted from the top of the picture.
  uint8_t* row(int32_t r) const {
    // Fields are counted from the top of the picture but the library starts at the bottom, so the
    // row number is turned round here. For height 4, row 3 is the base itself and row 0 is three
    // steps away from it.
    return base() + static_cast<ptrdiff_t>(height - 1 - r) * rowBytes;
  }
  // Writes pixel bytes only. The last row in memory has no padding behind it, so filling whole
  // strides could run into the guard page.
  void fill(uint8_t v) {
    for (int32_t r = 0; r < height; ++r) std::memset(row(r), v, static_cast<size_t>(width) * 4);
  }

  int32_t width;
  int32_t height;
  // The step from one library row to the next, negative when the picture's top row comes first in
  // memory. Its size is at least width * 4 for images that are meant to be usable.
  int32_t rowBytes;
  GuardedBuffer buffer;
};

int32_t motion(const GuardedImage& src, GuardedImage& dst, int32_t format, int32_t fieldMode,
               const MotionCall& call) {
  return rmtest::callMotion(src.base(), src.rowBytes, src.width, src.height, dst.base(),
                            dst.rowBytes, dst.width, dst.height, format, fieldMode, call);
}

// Both images must have the same width. Padding is not compared, since it does not belong to the
// picture.
bool sameRow(const GuardedImage& a, const GuardedImage& b, int32_t r) {
  return std::memcmp(a.row(r), b.row(r), static_cast<size_t>(a.width) * 4) == 0;
}

bool rowIs(const GuardedImage& a, int32_t r, uint8_t v) {
  const uint8_t* p = a.row(r);
  for (int32_t i = 0; i < a.width * 4; ++i) {
    if (p[i] != v) return false;
  }
  return true;
}

// The same call goes into two destinations filled with different bytes. A byte that the call
// leaves alone stays 0x00 in one and 0xFF in the other, so equal rows prove that every byte was
// written, without knowing the right picture.
TEST(MotionGuarded, RandomRegionsScalesAndSizes) {
  std::mt19937 rng(2024);
  std::uniform_int_distribution<int32_t> size(1, 41);
  std::uniform_int_distribution<int32_t> padding(0, 9);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (int n = 0; n < 400; ++n) {
    SCOPED_TRACE(n);
    // The OR sets the lowest bit on odd n, so 24 becomes 25, and cannot pass 41 because 41 is odd
    // already.
    const int32_t sw = size(rng) | (n % 2);  // odd widths half the time
    const int32_t sh = size(rng);
    const int32_t dw = size(rng) | (n % 3 == 0);
    const int32_t dh = size(rng);
    int32_t fieldMode = static_cast<int32_t>(rng() % 3);
    if (fieldMode == 2 && (sh < 2 || dh < 2)) fieldMode = 1;
    const int32_t format = rng() % 2 ? RM_FORMAT_BGRA : RM_FORMAT_VUYA;
    const auto place = [&] {
      return rng() % 2 ? GuardedBuffer::Place::kAgainstEnd : GuardedBuffer::Place::kAgainstStart;
    };
    GuardedImage src(sw, sh, sw * 4 + padding(rng), rng() % 2 == 0, place());
    for (int32_t r = 0; r < sh; ++r) {
      for (int32_t i = 0; i < sw * 4; ++i) src.row(r)[i] = static_cast<uint8_t>(rng());
    }
    // Stride, direction and placement are drawn once and shared, so the two destinations differ
    // only in their fill. Paddings that are not a multiple of 4 also put rows at unaligned
    // addresses.
    const int32_t dstStride = dw * 4 + padding(rng);
    const bool dstUp = rng() % 2 == 0;
    const auto dstPlace = place();
    GuardedImage a(dw, dh, dstStride, dstUp, dstPlace);
    GuardedImage b(dw, dh, dstStride, dstUp, dstPlace);
    a.fill(0x00);
    b.fill(0xFF);

    MotionCall call;
    if (n % 4 == 3) {
      // Free-form arguments: any origin, scales from tiny to huge.
      call.dstOrigin = {float(unit(rng) * 3 - 1), float(unit(rng) * 3 - 1)};
      call.srcOrigin = {float(unit(rng) * 3 - 1), float(unit(rng) * 3 - 1)};
      // The exponent is spread evenly from -4 to 4, so shrinking is tried as often as enlarging: a
      // draw of 0.25 gives a scale of 0.01, one of 0.75 gives 100.
      call.scale = {float(std::pow(10.0, unit(rng) * 8 - 4)),
                    float(std::pow(10.0, unit(rng) * 8 - 4))};
    } else {
      // Crop-style regions, partly or wholly outside the source now and then.
      const double l = (unit(rng) * 1.6 - 0.3) * sw;
      // The top edge runs from -0.3 to 1.3 times the height, so values above 1 put the region
      // wholly below the source. The 0.01 added to each extent keeps the region from being empty.
      const double t = (unit(rng) * 1.6 - 0.3) * sh;
      call = rmtest::cropCall(
          {l, t, l + 0.01 + unit(rng) * sw * 1.5, t + 0.01 + unit(rng) * sh * 1.5}, sw, sh, dw, dh);
    }
    ASSERT_EQ(motion(src, a, format, fieldMode, call), RM_OK);
    ASSERT_EQ(motion(src, b, format, fieldMode, call), RM_OK);
    for (int32_t r = 0; r < dh; ++r) {
      if (rmtest::inField(fieldMode, r)) {
        ASSERT_TRUE(sameRow(a, b, r)) << "row " << r << " not fully written";
      } else {
        // Rows of the other field must still hold the fill each image started with.
        ASSERT_TRUE(rowIs(a, r, 0x00) && rowIs(b, r, 0xFF)) << "row " << r << " written";
      }
    }
  }
}

TEST(MotionGuarded, OneByOneImages) {
  for (auto place : {GuardedBuffer::Place::kAgainstEnd, GuardedBuffer::Place::kAgainstStart}) {
    GuardedImage src(1, 1, 4, false, place);
    // The fourth byte is alpha. It is neither 0 nor 255, so the colour has to survive being
    // weighted by alpha and divided by it again.
    std::memcpy(src.row(0), "\x10\x20\x30\x80", 4);
    GuardedImage dst(1, 1, 4, true, place);
    // With a single source pixel all samples clamp onto it, so inside, around or beyond the source
    // the result is the same four bytes.
    for (const MotionCall& call : {rmtest::cropCall({0, 0, 1, 1}, 1, 1, 1, 1),
                                   rmtest::cropCall({0.3, 0.6, 0.4, 0.7}, 1, 1, 1, 1),
                                   rmtest::cropCall({-5, -5, 9, 9}, 1, 1, 1, 1),
                                   rmtest::cropCall({7, 7, 8, 8}, 1, 1, 1, 1)}) {
      dst.fill(0);
      ASSERT_EQ(motion(src, dst, RM_FORMAT_BGRA, 0, call), RM_OK);
      EXPECT_EQ(std::memcmp(dst.row(0), "\x10\x20\x30\x80", 4), 0);
      ASSERT_EQ(motion(src, dst, RM_FORMAT_BGRA, 1, call), RM_OK);
      EXPECT_EQ(motion(src, dst, RM_FORMAT_BGRA, 2, call), RM_ERR_BAD_ARGUMENT);  // no odd row
    }
  }
}

// These floats are all finite and the scales all positive, which is all that a call has to offer.
// FLT_MAX times a width of 9 is already beyond the float range, yet the call must succeed and stay
// inside the image.
TEST(MotionGuarded, ExtremeButUsableFloats) {
  GuardedImage src(7, 5, 28, true, GuardedBuffer::Place::kAgainstEnd);
  // Alpha is 0x42 like the colours, and any weighted average of equal values is that value, so the
  // expected bytes do not depend on the sample positions.
  src.fill(0x42);
  GuardedImage dst(9, 6, 40, false, GuardedBuffer::Place::kAgainstStart);
  const float huge = FLT_MAX;
  const float tiny = std::numeric_limits<float>::denorm_min();
  const RM_FloatPair origins[] = {
      {0, 1}, {huge, -huge}, {-1e30f, 1e30f}, {tiny, -tiny}, {0.5f, 0.5f}};
  const RM_FloatPair scales[] = {{1, 1}, {huge, huge}, {tiny, tiny}, {1e-30f, 1e30f}, {FLT_MIN, 3}};
  for (const RM_FloatPair& dstOrigin : origins) {
    for (const RM_FloatPair& srcOrigin : origins) {
      for (const RM_FloatPair& scale : scales) {
        for (int32_t fieldMode : {0, 1, 2}) {
          // Cleared before each call, so that a result left by the previous one cannot pass for a
          // new one.
          dst.fill(0x00);
          ASSERT_EQ(motion(src, dst, RM_FORMAT_VUYA, fieldMode, {dstOrigin, srcOrigin, scale}),
                    RM_OK);
          for (int32_t r = 0; r < 6; ++r) {
            // A uniform source gives a uniform result wherever the samples land.
            const uint8_t expected = rmtest::inField(fieldMode, r) ? 0x42 : 0x00;
            ASSERT_TRUE(rowIs(dst, r, expected)) << r;
          }
        }
      }
    }
  }
}

// Starts from a usable call and spoils one float at a time, so no other argument can be the cause
// of the refusal.
TEST(MotionGuarded, UnusableFloatsWriteNothing) {
  GuardedImage src(6, 4, 24, true, GuardedBuffer::Place::kAgainstEnd);
  src.fill(0x42);
  GuardedImage dst(5, 3, 20, true, GuardedBuffer::Place::kAgainstEnd);
  dst.fill(0x99);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const MotionCall ok = rmtest::cropCall({0, 0, 6, 4}, 6, 4, 5, 3);
  std::vector<MotionCall> calls;
  // A scale must be finite and above zero, and negative zero does not count as above.
  for (float bad : {nan, inf, -inf, 0.0f, -0.0f, -1.0f, -FLT_MAX}) {
    MotionCall c = ok;
    c.scale.x = bad;
    calls.push_back(c);
    c = ok;
    c.scale.y = bad;
    calls.push_back(c);
  }
  // Zero and negative origins are usable, so for origins only the values that are not finite are
  // tried.
  for (float bad : {nan, inf, -inf}) {
    MotionCall c = ok;
    c.srcOrigin.x = bad;
    calls.push_back(c);
    c = ok;
    c.dstOrigin.y = bad;
    calls.push_back(c);
  }
  for (const MotionCall& c : calls) {
    EXPECT_EQ(motion(src, dst, RM_FORMAT_BGRA, 0, c), RM_ERR_BAD_ARGUMENT);
  }
  // The destination is not refilled between the calls, so a write by any of them would still show
  // here.
  for (int32_t r = 0; r < 3; ++r) ASSERT_TRUE(rowIs(dst, r, 0x99));
}

TEST(MotionGuarded, UnusableSizesPointersAndModesWriteNothing) {
  GuardedImage src(6, 4, 24, true, GuardedBuffer::Place::kAgainstEnd);
  src.fill(0x42);
  GuardedImage dst(5, 3, 20, true, GuardedBuffer::Place::kAgainstEnd);
  dst.fill(0x99);
  const MotionCall c = rmtest::cropCall({0, 0, 6, 4}, 6, 4, 5, 3);
  // Passes the field mode in all three places where RM_Motion takes one, so that a bad mode is not
  // hidden by a good one elsewhere. Both images keep their real buffers and only the described
  // sizes and strides vary.
  auto call = [&](const void* s, int32_t srb, int32_t sw, int32_t sh, int32_t sf, void* d,
                  int32_t drb, int32_t dw, int32_t dh, int32_t df, int32_t fieldMode,
                  const void* reserved = nullptr) {
    return RM_Motion(s, srb, sw, sh, sf, fieldMode, reserved, d, drb, dw, dh, df, fieldMode, 1, 1,
                     c.dstOrigin, c.srcOrigin, c.scale, 0, 1.0f, false, 0, false, fieldMode, 4,
                     true);
  };
  const void* s = src.base();
  void* d = dst.base();
  // The usable set is s, -24, 6, 4, 4, d, -20, 5, 3, 4, 0. The lines below depart from it in one
  // respect each.
  EXPECT_EQ(call(nullptr, -24, 6, 4, 4, d, -20, 5, 3, 4, 0), RM_ERR_BAD_ARGUMENT);
  EXPECT_EQ(call(s, -24, 6, 4, 4, nullptr, -20, 5, 3, 4, 0), RM_ERR_BAD_ARGUMENT);
  EXPECT_EQ(call(s, -24, 0, 4, 4, d, -20, 5, 3, 4, 0), RM_ERR_BAD_ARGUMENT);
  EXPECT_EQ(call(s, -24, 6, -4, 4, d, -20, 5, 3, 4, 0), RM_ERR_BAD_ARGUMENT);
  EXPECT_EQ(call(s, -24, 6, 4, 4, d, -20, -5, 3, 4, 0), RM_ERR_BAD_ARGUMENT);
  EXPECT_EQ(call(s, -24, 6, 4, 4, d, -20, 5, 0, 4, 0), RM_ERR_BAD_ARGUMENT);
  EXPECT_EQ(call(s, -24, 6, 4, 4, d, -20, 5, INT32_MIN, 4, 0), RM_ERR_BAD_ARGUMENT);
  // Six pixels need 24 bytes, so rows 20 bytes apart would share their ends.
  EXPECT_EQ(call(s, -20, 6, 4, 4, d, -20, 5, 3, 4, 0), RM_ERR_BAD_ARGUMENT);  // rows overlap
  EXPECT_EQ(call(s, -24, 6, 4, 4, d, 0, 5, 3, 4, 0), RM_ERR_BAD_ARGUMENT);
  EXPECT_EQ(call(s, -24, 6, 4, 4, d, -20, 5, 3, 4, 3), RM_ERR_BAD_ARGUMENT);  // field mode
  EXPECT_EQ(call(s, -24, 6, 4, 4, d, -20, 5, 3, 4, -1), RM_ERR_BAD_ARGUMENT);
  EXPECT_EQ(call(s, -24, 6, 4, 4, d, -20, 5, 3, 4, 0, s), RM_ERR_BAD_ARGUMENT);  // srcReserved
  EXPECT_EQ(call(s, -24, 6, 4, 2053, d, -20, 5, 3, 4, 0), RM_ERR_BAD_FORMAT);
  // The format is spoilt on one side only, here and in the line above, so both sides must be
  // checked. The next two lines give both images the same unsupported format: agreement alone is
  // not enough.
  EXPECT_EQ(call(s, -24, 6, 4, 4, d, -20, 5, 3, 2053, 0), RM_ERR_BAD_FORMAT);
  EXPECT_EQ(call(s, -24, 6, 4, 5, d, -20, 5, 3, 5, 0), RM_ERR_BAD_FORMAT);
  EXPECT_EQ(call(s, -24, 6, 4, 0x61726762, d, -20, 5, 3, 0x61726762, 0), RM_ERR_BAD_FORMAT);
  for (int32_t r = 0; r < 3; ++r) ASSERT_TRUE(rowIs(dst, r, 0x99));
  // A field without rows: field 2 of a one-row image.
  GuardedImage one(5, 1, 20, true, GuardedBuffer::Place::kAgainstEnd);
  one.fill(0x99);
  // The one-row image serves first as destination and then as source, since either one without
  // rows in the field must stop the call.
  EXPECT_EQ(motion(src, one, RM_FORMAT_BGRA, 2, c), RM_ERR_BAD_ARGUMENT);
  EXPECT_EQ(motion(one, dst, RM_FORMAT_BGRA, 2, c), RM_ERR_BAD_ARGUMENT);
  ASSERT_TRUE(rowIs(one, 0, 0x99));
  for (int32_t r = 0; r < 3; ++r) ASSERT_TRUE(rowIs(dst, r, 0x99));
}

// Interleaved frames with one page per frame row, the other field's rows made inaccessible in
// both images: touching them faults.
TEST(MotionGuarded, TheOtherFieldIsNeverTouched) {
  const size_t page = GuardedBuffer::pageSize();
  // A stride of one page, with the data starting on a page boundary, gives each row its own page.
  // Protection works on whole pages, so tighter rows could not be closed off one by one.
  const int32_t stride = static_cast<int32_t>(page);
  std::mt19937 rng(77);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (int32_t fieldMode : {1, 2}) {
    // With 8 rows the last one belongs to field 2, with 9 to field 1. Each field therefore meets a
    // closed row below its own last row at one of the heights.
    for (int32_t height : {8, 9}) {
      for (bool upward : {true, false}) {
        GuardedImage src(31, height, stride, upward, GuardedBuffer::Place::kAgainstStart);
        // The destination walks the opposite way to the source, so each image is tried with both
        // signs of row bytes.
        GuardedImage dst(29, height, stride, !upward, GuardedBuffer::Place::kAgainstStart);
        for (int32_t r = 0; r < height; ++r) {
          if (rmtest::inField(fieldMode, r)) {
            std::memset(src.row(r), 0x80, 31 * 4);
            continue;
          }
          // Rows of the other field: whole pages, since each row starts a page.
          src.buffer.forbid(static_cast<size_t>(src.row(r) - src.buffer.data()), page);
          // The offset is counted from the start of the buffer, not from the base, and depends on
          // the direction: with 8 rows and positive row bytes, the top row is 7 pages in.
          dst.buffer.forbid(static_cast<size_t>(dst.row(r) - dst.buffer.data()), page);
        }
        for (int n = 0; n < 40; ++n) {
          // Regions often overrun the source, and the clamping must then stop at the field's own
          // edge rows: for field 2 of 9 rows that is row 7 at the bottom, as row 8 faults.
          const double l = (unit(rng) * 1.4 - 0.2) * 31;
          const double t = (unit(rng) * 1.4 - 0.2) * height;
          const MotionCall call = rmtest::cropCall(
              {l, t, l + 0.1 + unit(rng) * 40, t + 0.1 + unit(rng) * 12}, 31, height, 29, height);
          for (int32_t r = 0; r < height; ++r) {
            // Calling fill here would write the closed rows as well and fault, so only the open
            // ones are cleared.
            if (rmtest::inField(fieldMode, r)) std::memset(dst.row(r), 0, 29 * 4);
          }
          ASSERT_EQ(motion(src, dst, RM_FORMAT_BGRA, fieldMode, call), RM_OK);
          for (int32_t r = 0; r < height; ++r) {
            if (rmtest::inField(fieldMode, r)) {
              // Every readable source byte is 0x80, alpha included, so each written row must be
              // 0x80 throughout wherever the region lies.
              ASSERT_TRUE(rowIs(dst, r, 0x80)) << r;
            }
          }
        }
      }
    }
  }
}

}  // namespace
