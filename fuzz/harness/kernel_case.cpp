// The feathered crop kernel on its own, with any edges, feather widths, field mode and area size
// (up to 1100 columns, so that the ramps outrun any per-call cache), on guarded buffers of either
// row direction with row padding from none to tens of kilobytes.
//
// What must hold: the source is only read, the canaries and guard pages are intact, and where the
// rules define the result (kernelOracleApplies) the destination equals the oracle's evaluation
// bit for bit, every pixel, written or not. Elsewhere: nothing outside columns 0 .. W - 1 and
// rows 0 .. H - 1 of the visited field is written, and only alpha changes.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "feathered_crop.h"
#include "float_choices.h"
#include "frame_memory.h"
#include "fuzz_bytes.h"
#include "fuzz_cases.h"
#include "kernel_oracle.h"
#include "pixel_fill.h"
#include "text.h"

namespace crop::fuzz {

namespace {

constexpr int32_t kMaxSide = 64;
constexpr int32_t kMaxWideSide = 1100;
constexpr int32_t kMaxWideRows = 12;

bool inVisitedField(int32_t fieldMode, int32_t y) {
  if (fieldMode == 0) return true;
  return fieldMode == 1 ? y % 2 == 0 : y % 2 == 1;
}

std::string floatText(float value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.9g", static_cast<double>(value));
  return text;
}

uint32_t pixelAt(const std::vector<uint8_t>& packed, int32_t width, int32_t x, int32_t y) {
  uint32_t value;
  std::memcpy(&value, packed.data() + (static_cast<size_t>(y) * width + x) * 4, 4);
  return value;
}

// Row padding from none to 64 KB, at most 256 KB a buffer so that a run stays quick.
int32_t choosePadding(FuzzBytes& bytes, int32_t rows) {
  int32_t padding = 0;
  switch (bytes.pick(8)) {
    case 6:
      padding = 4 * bytes.small(4, 255);
      break;
    case 7:
      padding = 4 * static_cast<int32_t>(bytes.below(16384));
      break;
    default:
      padding = 4 * bytes.small(0, 3);
  }
  return std::min(padding, (int32_t{1} << 18) / rows / 4 * 4);
}

}  // namespace

std::string checkKernelOutput(const KernelArguments& a, int32_t bufferWidth, int32_t bufferHeight,
                              const std::vector<uint8_t>& source,
                              const std::vector<uint8_t>& before,
                              const std::vector<uint8_t>& after) {
  if (kernelOracleApplies(a)) {
    std::vector<uint8_t> expected = before;
    std::string stray;
    evaluateKernel(a, [&](int32_t y, int32_t x, float factor) {
      if (x >= bufferWidth || y >= bufferHeight) {
        if (stray.empty()) stray = textOf("the rules draw pixel ", x, ",", y, " beyond the buffer");
        return;
      }
      const uint32_t value = scaledPixel(pixelAt(source, bufferWidth, x, y), factor);
      std::memcpy(expected.data() + (static_cast<size_t>(y) * bufferWidth + x) * 4, &value, 4);
    });
    if (!stray.empty()) return stray;
    if (after == expected) return "";
    for (int32_t y = 0; y < bufferHeight; ++y) {
      for (int32_t x = 0; x < bufferWidth; ++x) {
        const uint32_t got = pixelAt(after, bufferWidth, x, y);
        const uint32_t want = pixelAt(expected, bufferWidth, x, y);
        if (got != want) {
          return textOf("pixel ", x, ",", y, " is ", std::hex, got, ", the rules give ", want,
                        " (was ", pixelAt(before, bufferWidth, x, y), ")");
        }
      }
    }
  }
  for (int32_t y = 0; y < bufferHeight; ++y) {
    for (int32_t x = 0; x < bufferWidth; ++x) {
      const uint32_t got = pixelAt(after, bufferWidth, x, y);
      if (got == pixelAt(before, bufferWidth, x, y)) continue;
      const std::string where = textOf("pixel ", x, ",", y);
      if (x >= a.width || y >= a.height) return where + " outside the area was written";
      if (!inVisitedField(a.fieldMode, y)) return where + " of the other field was written";
      if ((got & 0xFFFFFFu) != (pixelAt(source, bufferWidth, x, y) & 0xFFFFFFu))
        return where + " got other colour bytes than the source's";
    }
  }
  return "";
}

std::string runKernelCase(const uint8_t* data, size_t size) {
  FuzzBytes bytes(data, size);
  const bool wide = bytes.pick(4) == 0;
  const int32_t bufferWidth =
      wide ? bytes.small(1, 255) + static_cast<int32_t>(bytes.below(kMaxWideSide - 254))
           : bytes.small(1, kMaxSide);
  const int32_t bufferHeight = bytes.small(1, wide ? kMaxWideRows : kMaxSide);
  const int32_t sourcePadding = choosePadding(bytes, bufferHeight);
  const bool sourceBottomUp = bytes.flag();
  const int32_t destinationPadding = choosePadding(bytes, bufferHeight);
  const bool destinationBottomUp = bytes.flag();
  FrameMemory source(bufferWidth, bufferHeight, sourcePadding, sourceBottomUp);
  FrameMemory destination(bufferWidth, bufferHeight, destinationPadding, destinationBottomUp);
  KernelArguments a;
  // The area the kernel is told of lies within the buffers; now and then it has no pixels.
  a.width = bytes.pick(16) == 0  ? bytes.small(-2, 0)
            : bytes.pick(2) == 0 ? bufferWidth
                                 : 1 + static_cast<int32_t>(bytes.below(bufferWidth));
  a.height = bytes.pick(16) == 0 ? bytes.small(-2, 0) : bytes.small(1, bufferHeight);
  switch (bytes.pick(6)) {
    case 2:
      a.fieldMode = 1;
      break;
    case 3:
      a.fieldMode = 2;
      break;
    case 4:
      a.fieldMode = bytes.i32();
      break;
    case 5:
      a.fieldMode = bytes.small(3, 5);
      break;
    default:
      a.fieldMode = 0;
  }
  // Mostly edges that meet the kernel's preconditions, spread over the area (fractions of
  // eighths), where the oracle decides every pixel; else any positions at all.
  if (bytes.pick(4) != 0 && a.width > 0 && a.height > 0) {
    const auto within = [&](int32_t limit) {
      return static_cast<float>(bytes.below(static_cast<uint32_t>(limit))) +
             static_cast<float>(bytes.pick(8)) / 8.0f;
    };
    a.left = bytes.pick(4) == 0 ? 0.0f : within(a.width);
    a.top = bytes.pick(4) == 0 ? 0.0f : within(a.height);
    a.right = a.left + 0.125f + within(a.width + 8);
    a.bottom = a.top + 0.125f + within(a.height + 8);
  } else {
    a.left = choosePosition(bytes);
    a.top = choosePosition(bytes);
    a.right = choosePosition(bytes);
    a.bottom = choosePosition(bytes);
  }
  a.featherX = chooseWidth(bytes);
  a.featherY = bytes.pick(4) == 0 ? chooseWidth(bytes) : a.featherX;
  if (wide && bytes.flag()) a.featherX *= static_cast<float>(bufferWidth) / 16.0f;
  source.setPixels(chosenPixels(bytes, bufferWidth, bufferHeight));
  destination.setPixels(chosenPixels(bytes, bufferWidth, bufferHeight));
  const std::vector<uint8_t> sourceBefore = source.pixels();
  const std::vector<uint8_t> destinationBefore = destination.pixels();

  copyFeatheredCrop(source.row(0), source.rowBytes(), destination.row(0), destination.rowBytes(),
                    a.fieldMode, a.left, a.top, a.right, a.bottom, a.width, a.height, a.featherX,
                    a.featherY);

  const std::string context = textOf(
      " [buffers ", bufferWidth, "x", bufferHeight, " pad ", sourcePadding, "/", destinationPadding,
      ", area ", a.width, "x", a.height, ", field mode ", a.fieldMode, ", edges ",
      floatText(a.left), " ", floatText(a.top), " ", floatText(a.right), " ", floatText(a.bottom),
      ", feather ", floatText(a.featherX), " ", floatText(a.featherY), "]");
  for (const auto* frame : {&source, &destination}) {
    const auto damaged = frame->checkCanaries(frame == &source ? "source" : "destination");
    if (!damaged.empty()) return damaged.front() + context;
  }
  if (source.pixels() != sourceBefore) return "the source was written" + context;
  const std::string failure = checkKernelOutput(a, bufferWidth, bufferHeight, sourceBefore,
                                                destinationBefore, destination.pixels());
  return failure.empty() ? "" : failure + context;
}

}  // namespace crop::fuzz
