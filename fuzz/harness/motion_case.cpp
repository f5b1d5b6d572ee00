// Rastermill on any arguments: RM_Motion with every argument chosen (sizes within the memory that
// is really there, or null and non-positive), and RM_FillWithTransparentBlack likewise, on guarded
// images of either row direction; and the motion's AVX2 kernel against its scalar reference.
//
// What must hold: the canaries and guard pages are intact, the source is only read, a call that
// reports an error wrote nothing, and a successful one wrote only the destination's rows of the
// field it was given; a successful motion gives no alpha above the source field's highest, and
// from a source of one pixel value repeated, that value on every pixel of the destination field
// (alpha 0 alone where the value is transparent): every pixel is written. Both kernels give the
// same result and the same bytes.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "float_choices.h"
#include "frame_memory.h"
#include "fuzz_bytes.h"
#include "fuzz_cases.h"
#include "pixel_fill.h"
#include "rastermill.h"
#include "rastermill_internal.h"
#include "text.h"

namespace crop::fuzz {

namespace {

constexpr int32_t kMaxSide = 64;
constexpr int32_t kMaxWideSide = 1100;

// Six of the eight cases give one of the two formats the checks accept, so most inputs get past
// the format test; the other two probe its refusal.
int32_t chooseFormat(FuzzBytes& bytes) {
  switch (bytes.pick(8)) {
    case 0:
    case 1:
    case 2:
      return RM_FORMAT_BGRA;
    case 3:
    case 4:
    case 5:
      return RM_FORMAT_VUYA;
    case 6:
      return bytes.small(0, 8);
    default:
      return bytes.i32();
  }
}

// Cases 4 and 5 may give values that are no field mode at all; inField treats those as the whole
// frame.
int32_t chooseFieldMode(FuzzBytes& bytes) {
  switch (bytes.pick(6)) {
    case 2:
      return RM_FIELD_EVEN;
    case 3:
      return RM_FIELD_ODD;
    case 4:
      return bytes.i32();
    case 5:
      return bytes.small(-1, 4);
    default:
      return RM_FIELD_NONE;
  }
}

// A claimed size: usually within what is there, sometimes one the library must refuse.
int32_t chooseClaim(FuzzBytes& bytes, int32_t actual) {
  switch (bytes.pick(16)) {
    case 0:
      return bytes.small(-2, 0);
    case 1:
      // Setting the top bit makes any value negative. A plain i32 could be a positive size larger
      // than the buffer, and the library could then rightly touch memory that is not there.
      return bytes.i32() | static_cast<int32_t>(0x80000000u);
    case 2:
    case 3:
      return bytes.small(1, actual);
    default:
      return actual;
  }
}

// Dividing by 64 keeps the fractions exact in a float, so 16 becomes 0.25. Case 2 runs from -1 to
// 2 to step outside the unit range on both sides.
float chooseNormalised(FuzzBytes& bytes) {
  switch (bytes.pick(6)) {
    case 1:
      return static_cast<float>(bytes.small(0, 64)) / 64.0f;
    case 2:
      return static_cast<float>(bytes.small(-64, 128)) / 64.0f;
    case 3:
      return bytes.f32();
    case 4:
      return specialFloat(bytes);
    default:
      return bytes.pick(2) == 0 ? 0.0f : 1.0f;
  }
}

// Sixteenths cover 0.0625 to about 15.9 and 1024ths about 0.001 to 0.25, so both strong
// enlargement and strong reduction come up; case 6 gives zero and negative scales.
float chooseScale(FuzzBytes& bytes) {
  switch (bytes.pick(8)) {
    case 1:
    case 2:
      return static_cast<float>(bytes.small(1, 255)) / 16.0f;
    case 3:
      return static_cast<float>(bytes.small(1, 255)) / 1024.0f;
    case 4:
      return bytes.f32();
    case 5:
      return specialFloat(bytes);
    case 6:
      return static_cast<float>(bytes.small(-4, 0));
    default:
      return 1.0f;
  }
}

bool inField(int32_t fieldMode, int32_t rowFromTop) {
  if (fieldMode == RM_FIELD_EVEN) return rowFromTop % 2 == 0;
  if (fieldMode == RM_FIELD_ODD) return rowFromTop % 2 == 1;
  return true;
}

std::string floatText(float value) {
  char text[32];
  // Nine significant digits are enough to give back the same float, so a reported argument can be
  // used again exactly.
  std::snprintf(text, sizeof text, "%.9g", static_cast<double>(value));
  return text;
}

std::string checkFill(FuzzBytes& bytes) {
  const int32_t bufferWidth = bytes.small(1, kMaxSide);
  const int32_t bufferHeight = bytes.small(1, kMaxSide);
  // Padding in steps of 4 bytes keeps the row distance a whole number of pixels.
  const int32_t padding = 4 * bytes.small(0, 3);
  const bool bottomUp = bytes.flag();
  FrameMemory frame(bufferWidth, bufferHeight, padding, bottomUp);
  // The claims are drawn from the allocated sizes, so a positive claim never exceeds the buffer.
  const int32_t width = chooseClaim(bytes, bufferWidth);
  const int32_t height = chooseClaim(bytes, bufferHeight);
  const int32_t format = chooseFormat(bytes);
  const bool nullData = bytes.pick(16) == 0;
  frame.setPixels(chosenPixels(bytes, bufferWidth, bufferHeight));
  const std::vector<uint8_t> before = frame.pixels();

  const int32_t result = RM_FillWithTransparentBlack(nullData ? nullptr : frame.row(0),
                                                     frame.rowBytes(), width, height, format);
  const std::string context = " [fill " + std::to_string(width) + "x" + std::to_string(height) +
                              " of " + std::to_string(bufferWidth) + "x" +
                              std::to_string(bufferHeight) + ", format " + std::to_string(format) +
                              (nullData ? ", null data" : "") + "]";
  // Damage outside the pixels is reported before the result code is looked at, because no result,
  // success or refusal, excuses it.
  const auto damaged = frame.checkCanaries("image");
  if (!damaged.empty()) return damaged.front() + context;
  const std::vector<uint8_t> after = frame.pixels();
  if (result != RM_OK) {
    if (result != RM_ERR_BAD_FORMAT && result != RM_ERR_BAD_ARGUMENT) {
      return "fill returned " + std::to_string(result) + context;
    }
    // The conditional binds more loosely than +, so the context is joined to the message alone and
    // a pass stays an empty string.
    return after == before ? "" : "a refused fill wrote pixels" + context;
  }
  if (format != RM_FORMAT_BGRA && format != RM_FORMAT_VUYA) return "fill took format" + context;
  // The bytes stand in memory order: V, U, Y, A gives 128, 128, 16, 0, while BGRA is four zeros.
  const uint8_t black[4] = {static_cast<uint8_t>(format == RM_FORMAT_VUYA ? 128 : 0),
                            static_cast<uint8_t>(format == RM_FORMAT_VUYA ? 128 : 0),
                            static_cast<uint8_t>(format == RM_FORMAT_VUYA ? 16 : 0), 0};
  // The walk covers the whole allocated image, not the claimed part. With a claim of 3 columns out
  // of 5, columns 0 to 2 must be black and columns 3 and 4 must still hold their old bytes.
  for (int32_t y = 0; y < bufferHeight; ++y) {
    for (int32_t x = 0; x < bufferWidth; ++x) {
      const size_t at =
          (static_cast<size_t>(y) * static_cast<size_t>(bufferWidth) + static_cast<size_t>(x)) * 4;
      const bool inside = x < width && y < height;
      const uint8_t* expected = inside ? black : &before[at];
      if (std::memcmp(&after[at], expected, 4) != 0) {
        return "fill left pixel " + std::to_string(x) + "," + std::to_string(y) +
               (inside ? " unfilled" : " outside its area changed") + context;
      }
    }
  }
  return "";
}

// A frame together with the size and address the library is told, which may differ from what is
// really allocated. Keeping them apart lets the checks tell claimed pixels from the rest.
struct Image {
  FrameMemory frame;
  int32_t width;  // as told to the library
  int32_t height;
  bool nullAddress;
  // Bottom row first: the address of picture row height - 1, walking up.
  void* address() {
    if (nullAddress) return nullptr;
    // The clamp gives a real row even for a size that must be refused: in a frame of 10 rows a
    // claim of 4 gives row 3, and a claim of -2 gives row 0.
    return frame.row(std::clamp(height, 1, frame.height()) - 1);
  }
  // Negated to match address(): starting at the last claimed row, adding this distance must lead
  // to the row above it, whichever direction the frame itself has.
  int32_t rowBytes() const { return -frame.rowBytes(); }
};

// These defaults stand unless reservedChoice is 0. Only the RM_Motion call passes them on; a
// MotionRequest has no place for them.
struct Reserved {
  int32_t r14 = 1;
  int32_t r15 = 1;
  uint64_t r19 = 0;
  float r20 = 1.0f;
  bool r21 = false;
  uint64_t r22 = 0;
  bool r23 = false;
  int32_t r25 = 4;
  bool r26 = true;
};

// compareKernels: the call goes to the scalar reference and, on a copy of the destination, to the
// AVX2 kernel, which must agree to the bit.
std::string checkMotion(FuzzBytes& bytes, bool compareKernels) {
  // Now and then frames up to 1100 columns (and few rows), so that wide blocks and long rows of
  // both kernels are reached.
  const bool wide = bytes.pick(4) == 0;
  const auto side = [&](bool columns) {
    if (!wide) return bytes.small(1, kMaxSide);
    return columns ? 1 + static_cast<int32_t>(bytes.below(kMaxWideSide)) : bytes.small(1, 8);
  };
  const int32_t sw = side(true), sh = side(false);
  const int32_t dw = side(true), dh = side(false);
  const int32_t srcPadding = 4 * bytes.small(0, 3);
  const bool srcBottomUp = bytes.flag();
  const int32_t dstPadding = 4 * bytes.small(0, 3);
  const bool dstBottomUp = bytes.flag();
  Image src{FrameMemory(sw, sh, srcPadding, srcBottomUp), 0, 0, false};
  Image dst{FrameMemory(dw, dh, dstPadding, dstBottomUp), 0, 0, false};
  src.width = chooseClaim(bytes, sw);
  src.height = chooseClaim(bytes, sh);
  dst.width = chooseClaim(bytes, dw);
  dst.height = chooseClaim(bytes, dh);
  src.nullAddress = bytes.pick(32) == 0;
  dst.nullAddress = bytes.pick(32) == 0;
  const int32_t srcFormat = chooseFormat(bytes);
  // The formats are equal in at least seven of eight inputs, so that mismatches do not crowd out
  // real motion.
  const int32_t dstFormat = bytes.pick(8) == 0 ? chooseFormat(bytes) : srcFormat;
  const int32_t srcFieldMode = chooseFieldMode(bytes);
  const int32_t dstFieldMode = chooseFieldMode(bytes);
  // This third mode alone decides which rows the checks count as read and written; the source and
  // destination modes are only passed to RM_Motion and reported.
  const int32_t fieldMode = chooseFieldMode(bytes);
  // Braces evaluate their parts from left to right, which function arguments do not promise, so x
  // is read before y and a saved input decodes the same way everywhere.
  const RM_FloatPair dstOrigin{chooseNormalised(bytes), chooseNormalised(bytes)};  // in order
  const RM_FloatPair srcOrigin{chooseNormalised(bytes), chooseNormalised(bytes)};
  const RM_FloatPair scale{chooseScale(bytes), chooseScale(bytes)};
  const int reservedChoice = static_cast<int>(bytes.pick(4));
  int reservedTarget = 0;
  const void* srcReserved = bytes.pick(32) == 0 ? &reservedTarget : nullptr;
  const bool uniform = bytes.pick(4) == 0;
  std::vector<uint8_t> sourcePixels = chosenPixels(bytes, sw, sh);
  if (uniform) {
    // Repeats the first pixel's four bytes through the image. Both sides are at least 1, so that
    // pixel exists.
    for (size_t i = 4; i < sourcePixels.size(); ++i) sourcePixels[i] = sourcePixels[i % 4];
  }
  src.frame.setPixels(sourcePixels);
  dst.frame.setPixels(chosenPixels(bytes, dw, dh));
  // Snapshots are taken from the frames after filling and before any call, as the checks below
  // compare against them.
  const std::vector<uint8_t> srcBefore = src.frame.pixels();
  const std::vector<uint8_t> dstBefore = dst.frame.pixels();

  // The reserved arguments as the effect passes them, or any values (they must change nothing).
  Reserved reserved;
  if (reservedChoice == 0) {
    reserved.r14 = bytes.i32();
    reserved.r15 = bytes.i32();
    reserved.r19 = bytes.u64();
    reserved.r20 = bytes.f32();
    reserved.r21 = bytes.flag();
    reserved.r22 = bytes.u64();
    reserved.r23 = bytes.flag();
    reserved.r25 = bytes.i32();
    reserved.r26 = bytes.flag();
  }
  namespace rm = rastermill::detail;
  // Where the processor offers no AVX2 kernel, the input is not wasted: it goes through the public
  // RM_Motion call instead.
  const bool comparing = compareKernels && rm::motionKernelAvailable(rm::MotionKernel::kAvx2);
  std::optional<FrameMemory> avx2Destination;
  int32_t avx2Result = RM_OK;
  int32_t result = RM_OK;
  if (comparing) {
    // The copy has the same size, padding, row direction and starting bytes as the first
    // destination, so any difference afterwards comes from the kernels, also in pixels neither
    // should write.
    avx2Destination.emplace(dw, dh, dstPadding, dstBottomUp);
    avx2Destination->setPixels(dstBefore);
    // The request holds one format and one field mode, so dstFormat and the two other modes play
    // no part in a kernel comparison.
    rm::MotionRequest request{src.address(),  src.rowBytes(), src.width,  src.height, dst.address(),
                              dst.rowBytes(), dst.width,      dst.height, srcFormat,  fieldMode,
                              dstOrigin,      srcOrigin,      scale};
    result = rm::motion(rm::MotionKernel::kReference, request);
    // Only the address changes, with the same clamp as address(); the row distance still fits
    // because the copy has the same layout. A null destination stays null for both kernels.
    if (!dst.nullAddress) request.dst = avx2Destination->row(std::clamp(dst.height, 1, dh) - 1);
    avx2Result = rm::motion(rm::MotionKernel::kAvx2, request);
  } else {
    result = RM_Motion(src.address(), src.rowBytes(), src.width, src.height, srcFormat,
                       srcFieldMode, srcReserved, dst.address(), dst.rowBytes(), dst.width,
                       dst.height, dstFormat, dstFieldMode, reserved.r14, reserved.r15, dstOrigin,
                       srcOrigin, scale, reserved.r19, reserved.r20, reserved.r21, reserved.r22,
                       reserved.r23, fieldMode, reserved.r25, reserved.r26);
  }

  const std::string context =
      " [source " + std::to_string(src.width) + "x" + std::to_string(src.height) + " of " +
      std::to_string(sw) + "x" + std::to_string(sh) + ", destination " + std::to_string(dst.width) +
      "x" + std::to_string(dst.height) + " of " + std::to_string(dw) + "x" + std::to_string(dh) +
      ", formats " + std::to_string(srcFormat) + "/" + std::to_string(dstFormat) +
      ", field modes " + std::to_string(srcFieldMode) + "/" + std::to_string(dstFieldMode) + "/" +
      std::to_string(fieldMode) + ", origins " + floatText(dstOrigin.x) + "," +
      floatText(dstOrigin.y) + " " + floatText(srcOrigin.x) + "," + floatText(srcOrigin.y) +
      ", scale " + floatText(scale.x) + "," + floatText(scale.y) +
      (uniform ? ", uniform source" : "") + "]";
  for (const auto* frame : {&src.frame, &dst.frame}) {
    const auto damaged = frame->checkCanaries(frame == &src.frame ? "source" : "destination");
    if (!damaged.empty()) return damaged.front() + context;
  }
  // Holds for failed calls as well, and in a comparison for both kernels, since they share this
  // source.
  if (src.frame.pixels() != srcBefore) return "the source was written" + context;
  const std::vector<uint8_t> dstAfter = dst.frame.pixels();
  if (comparing) {
    const auto damaged = avx2Destination->checkCanaries("AVX2 destination");
    if (!damaged.empty()) return damaged.front() + context;
    if (avx2Result != result) {
      return textOf("the AVX2 kernel returned ", avx2Result, ", the reference ", result, context);
    }
    const std::vector<uint8_t> avx2After = avx2Destination->pixels();
    // Goes byte by byte so the message can name the place. With dw 10, byte 57 is byte 1 of pixel
    // 14, which is column 4 of row 1.
    for (size_t i = 0; i < dstAfter.size(); ++i) {
      if (avx2After[i] != dstAfter[i]) {
        const size_t pixel = i / 4;
        return textOf("the AVX2 kernel wrote byte ", i % 4, " of pixel ",
                      pixel % static_cast<size_t>(dw), ",", pixel / static_cast<size_t>(dw), " as ",
                      int{avx2After[i]}, ", the reference as ", int{dstAfter[i]}, context);
      }
    }
  }
  if (result != RM_OK) {
    if (result != RM_ERR_BAD_FORMAT && result != RM_ERR_BAD_ARGUMENT &&
        result != RM_ERR_OUT_OF_MEMORY) {
      return "motion returned " + std::to_string(result) + context;
    }
    // In a comparison the AVX2 copy has already been found equal to this destination, so this
    // check and those below speak for both kernels.
    return dstAfter == dstBefore ? "" : "a refused motion wrote pixels" + context;
  }

  // The highest alpha is taken only from the claimed part of the source and the rows of the chosen
  // field, the rows the result may draw on.
  uint8_t highestAlpha = 0;
  int32_t sourceFieldRows = 0;
  for (int32_t y = 0; y < src.height; ++y) {
    if (!inField(fieldMode, y)) continue;
    ++sourceFieldRows;
    for (int32_t x = 0; x < src.width; ++x) {
      highestAlpha = std::max(highestAlpha, src.frame.pixel(x, y)[3]);
    }
  }
  // Points at the first source pixel, which stands for every pixel only when uniform is set.
  const uint8_t* value = sourcePixels.data();
  for (int32_t y = 0; y < dh; ++y) {
    for (int32_t x = 0; x < dw; ++x) {
      const size_t at =
          (static_cast<size_t>(y) * static_cast<size_t>(dw) + static_cast<size_t>(x)) * 4;
      const uint8_t* after = &dstAfter[at];
      const bool changed = std::memcmp(after, &dstBefore[at], 4) != 0;
      const std::string where = "pixel " + std::to_string(x) + "," + std::to_string(y);
      // Claimed size and field together decide this; padding, other rows and unclaimed columns
      // must keep their bytes.
      const bool written = x < dst.width && y < dst.height && inField(fieldMode, y);
      if (!written) {
        if (changed) return where + " outside the destination field was written" + context;
        continue;
      }
      // A source claimed one row high has no odd rows, so under RM_FIELD_ODD there is no source
      // alpha or value to compare with. Pixels outside the destination field have still been
      // checked above.
      if (sourceFieldRows == 0) continue;
      if (after[3] > highestAlpha) {
        return where + " got alpha " + std::to_string(after[3]) + ", above the source's highest " +
               std::to_string(highestAlpha) + context;
      }
      // With the value 10, 20, 30, 128 all four bytes must match; with 10, 20, 30, 0 any colour
      // passes as long as alpha is 0.
      if (uniform && (value[3] == 0 ? after[3] != 0 : std::memcmp(after, value, 4) != 0)) {
        return where + " is not the uniform source's value" + context;
      }
    }
  }
  return "";
}

}  // namespace

// The first choice picks the route: one case in four fills, one compares the kernels and two call
// RM_Motion. An empty string means that everything held, and any other text describes the first
// failure. Reordering the cases or the reads behind them changes what saved inputs mean.
std::string runMotionCase(const uint8_t* data, size_t size) {
  FuzzBytes bytes(data, size);
  switch (bytes.pick(4)) {
    case 0:
      return checkFill(bytes);
    case 3:
      return checkMotion(bytes, true);
    default:
      return checkMotion(bytes, false);
  }
}

}  // namespace crop::fuzz
