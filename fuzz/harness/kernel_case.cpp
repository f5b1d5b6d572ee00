// The feathered crop kernel on its own, with any edges, feather widths, field mode and area size,
// on guarded buffers of either row direction.
//
// What must hold: nothing outside columns 0 .. W - 1 and rows 0 .. H - 1 of the visited field is
// written, the source is only read, the canaries and guard pages are intact, only alpha changes
// (the colour bytes of every written pixel are the source's), and where the edges meet the
// kernel's stated preconditions (finite, 0 <= left < right, 0 <= top < bottom, the region
// beginning inside the area) no alpha rises above the source's.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "feathered_crop.h"
#include "float_choices.h"
#include "frame_memory.h"
#include "fuzz_bytes.h"
#include "fuzz_cases.h"
#include "pixel_fill.h"

namespace crop::fuzz {

namespace {

constexpr int32_t kMaxSide = 64;

bool inVisitedField(int32_t fieldMode, int32_t y) {
  if (fieldMode == 0) return true;
  return fieldMode == 1 ? y % 2 == 0 : y % 2 == 1;
}

std::string floatText(float value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.9g", static_cast<double>(value));
  return text;
}

}  // namespace

std::string runKernelCase(const uint8_t* data, size_t size) {
  FuzzBytes bytes(data, size);
  const int32_t bufferWidth = bytes.small(1, kMaxSide);
  const int32_t bufferHeight = bytes.small(1, kMaxSide);
  const int32_t sourcePadding = 4 * bytes.small(0, 3);
  const bool sourceBottomUp = bytes.flag();
  const int32_t destinationPadding = 4 * bytes.small(0, 3);
  const bool destinationBottomUp = bytes.flag();
  FrameMemory source(bufferWidth, bufferHeight, sourcePadding, sourceBottomUp);
  FrameMemory destination(bufferWidth, bufferHeight, destinationPadding, destinationBottomUp);
  // The area the kernel is told of lies within the buffers; now and then it has no pixels.
  const int32_t width = bytes.pick(16) == 0 ? bytes.small(-2, 0) : bytes.small(1, bufferWidth);
  const int32_t height = bytes.pick(16) == 0 ? bytes.small(-2, 0) : bytes.small(1, bufferHeight);
  int32_t fieldMode = 0;
  switch (bytes.pick(6)) {
    case 2:
      fieldMode = 1;
      break;
    case 3:
      fieldMode = 2;
      break;
    case 4:
      fieldMode = bytes.i32();
      break;
    case 5:
      fieldMode = bytes.small(3, 5);
      break;
    default:
      fieldMode = 0;
  }
  const float left = choosePosition(bytes);
  const float top = choosePosition(bytes);
  const float right = choosePosition(bytes);
  const float bottom = choosePosition(bytes);
  const float featherX = chooseWidth(bytes);
  const float featherY = bytes.pick(4) == 0 ? chooseWidth(bytes) : featherX;
  source.setPixels(chosenPixels(bytes, bufferWidth, bufferHeight));
  destination.setPixels(chosenPixels(bytes, bufferWidth, bufferHeight));
  const std::vector<uint8_t> sourceBefore = source.pixels();
  const std::vector<uint8_t> destinationBefore = destination.pixels();

  copyFeatheredCrop(source.row(0), source.rowBytes(), destination.row(0), destination.rowBytes(),
                    fieldMode, left, top, right, bottom, width, height, featherX, featherY);

  const std::string context = " [buffers " + std::to_string(bufferWidth) + "x" +
                              std::to_string(bufferHeight) + ", area " + std::to_string(width) +
                              "x" + std::to_string(height) + ", field mode " +
                              std::to_string(fieldMode) + ", edges " + floatText(left) + " " +
                              floatText(top) + " " + floatText(right) + " " + floatText(bottom) +
                              ", feather " + floatText(featherX) + " " + floatText(featherY) + "]";
  for (const auto* frame : {&source, &destination}) {
    const auto damaged = frame->checkCanaries(frame == &source ? "source" : "destination");
    if (!damaged.empty()) return damaged.front() + context;
  }
  if (source.pixels() != sourceBefore) return "the source was written" + context;

  const bool withinPreconditions =
      std::isfinite(left) && std::isfinite(top) && std::isfinite(right) && std::isfinite(bottom) &&
      std::isfinite(featherX) && std::isfinite(featherY) && left >= 0.0f && top >= 0.0f &&
      left < right && top < bottom && left < static_cast<float>(width) &&
      top < static_cast<float>(height);
  for (int32_t y = 0; y < bufferHeight; ++y) {
    for (int32_t x = 0; x < bufferWidth; ++x) {
      const size_t at =
          (static_cast<size_t>(y) * static_cast<size_t>(bufferWidth) + static_cast<size_t>(x)) * 4;
      const uint8_t* after = destination.pixel(x, y);
      if (std::memcmp(after, &destinationBefore[at], 4) == 0) continue;
      const std::string where = "pixel " + std::to_string(x) + "," + std::to_string(y);
      if (x >= width || y >= height) return where + " outside the area was written" + context;
      if (!inVisitedField(fieldMode, y)) return where + " of the other field was written" + context;
      const uint8_t* from = &sourceBefore[at];
      if (std::memcmp(after, from, 3) != 0)
        return where + " got other colour bytes than the source's" + context;
      if (withinPreconditions && after[3] > from[3]) {
        return where + " got alpha " + std::to_string(after[3]) + " from a source alpha of " +
               std::to_string(from[3]) + context;
      }
    }
  }
  return "";
}

}  // namespace crop::fuzz
