// The render command through the loaded module, with everything a host or a stored project
// decides chosen by the fuzzer: buffer sizes, row direction and padding, pixel format (also one
// the effect cannot render), field, downsampling, pixel aspect, source origin, a background frame
// offered properly or oddly, suites withheld or misreported, and the six parameter values as raw
// 32-bit words.
//
// What must hold afterwards: the result is 0, or 514 exactly when the host reports a format other
// than "bgra" and "vuya"; the host saw no misuse; the input, the canaries in every row's padding
// and the guard pages are intact; the buffer not drawn into and the other field's rows are
// untouched; and every pixel of the frame drawn into is transparent black (not with a background
// frame), as it was (only with a background frame), or taken from the source pixel at its place:
// with Zoom off the colour bytes equal and alpha no higher, with Zoom on alpha no higher than the
// source's highest.
#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "crop_module.h"
#include "crop_params.h"
#include "frame_memory.h"
#include "fuzz_bytes.h"
#include "fuzz_cases.h"
#include "param_choices.h"
#include "pixel_fill.h"
#include "text.h"

namespace crop::fuzz {

namespace {

constexpr int32_t kMaxSide = 64;  // at most 64 x 64 pixels a buffer keeps one run fast

enum class BackgroundOffer { kNone, kFrame, kOddMode, kNullFrame };

struct BufferChoice {
  int32_t width = 1;
  int32_t height = 1;
  int32_t padding = 0;
  bool bottomUp = false;
};

struct RenderChoice {
  PixelFormat bufferFormat = PIXEL_FORMAT_BGRA;
  PixelFormat reportedFormat = PIXEL_FORMAT_BGRA;
  int32_t field = 0;
  BufferChoice input, output, background;
  BackgroundOffer offer = BackgroundOffer::kNone;
  uint32_t offerMode = 0;
  bool withholdFormatSuite = false;
  bool withholdBackgroundSuite = false;
  fxhost::AcquireFault acquireFault = fxhost::AcquireFault::kNone;
  int32_t layerWidth = 0, layerHeight = 0;
  Ratio downsampleX{1, 1}, downsampleY{1, 1}, pixelAspect{1, 1};
  int32_t originX = 0, originY = 0;
  std::array<int32_t, 7> params{};  // 1 .. 6 used
};

Ratio chooseRatio(FuzzBytes& bytes) {
  switch (bytes.pick(8)) {
    case 4:
      return {1, static_cast<uint32_t>(bytes.small(1, 4))};
    case 5:
      return {bytes.small(1, 8), static_cast<uint32_t>(bytes.small(1, 8))};
    case 6:
      return {bytes.i32(), bytes.u32()};
    case 7:
      return {bytes.small(-4, 4), static_cast<uint32_t>(bytes.small(0, 4))};
    default:
      return {1, 1};
  }
}

int32_t chooseOrigin(FuzzBytes& bytes) {
  switch (bytes.pick(4)) {
    case 2:
      return bytes.small(0, 16);
    case 3:
      return bytes.i32();
    default:
      return 0;
  }
}

int32_t chooseLayerSide(FuzzBytes& bytes, int32_t bufferSide) {
  switch (bytes.pick(4)) {
    case 1:
      return bytes.small(1, 128);
    case 2:
      return bytes.i32();
    default:
      return bufferSide;
  }
}

// Arguments are read in order: sizes first (0 keeps the given ones), then the layout.
BufferChoice chooseBuffer(FuzzBytes& bytes, int32_t width, int32_t height, bool ownSize) {
  BufferChoice buffer;
  buffer.width = ownSize ? bytes.small(1, kMaxSide) : width;
  buffer.height = ownSize ? bytes.small(1, kMaxSide) : height;
  buffer.padding = 4 * bytes.small(0, 3);
  buffer.bottomUp = bytes.flag();
  return buffer;
}

RenderChoice chooseRender(FuzzBytes& bytes) {
  RenderChoice c;
  const uint32_t format = bytes.pick(8);
  c.bufferFormat = format >= 4 && format < 7 ? PIXEL_FORMAT_VUYA : PIXEL_FORMAT_BGRA;
  c.reportedFormat = format == 7 ? bytes.u32() : c.bufferFormat;
  switch (bytes.pick(6)) {
    case 2:
      c.field = 1;
      break;
    case 3:
      c.field = 2;
      break;
    case 4:
      c.field = bytes.i32();
      break;
    default:
      c.field = 0;
  }
  const int32_t width = bytes.small(1, kMaxSide);
  const int32_t height = bytes.small(1, kMaxSide);
  const bool sameSizes = bytes.pick(4) != 3;
  c.input = chooseBuffer(bytes, width, height, false);
  c.output = chooseBuffer(bytes, width, height, !sameSizes);
  c.background = chooseBuffer(bytes, width, height, !sameSizes);
  switch (bytes.pick(6)) {
    case 3:
      c.offer = BackgroundOffer::kFrame;
      break;
    case 4:
      c.offer = BackgroundOffer::kOddMode;
      c.offerMode = bytes.pick(2) == 0 ? bytes.u32() : static_cast<uint32_t>(bytes.small(0, 3));
      break;
    case 5:
      c.offer = BackgroundOffer::kNullFrame;
      break;
    default:
      c.offer = BackgroundOffer::kNone;
  }
  const uint8_t suites = bytes.byte();
  c.withholdFormatSuite = (suites & 0x31) == 0x31;
  c.withholdBackgroundSuite = (suites & 0x32) == 0x32;
  switch (suites >> 6) {
    case 3:
      c.acquireFault = (suites & 4) != 0 ? fxhost::AcquireFault::kErrorButFilled
                                         : fxhost::AcquireFault::kSuccessButNull;
      break;
    default:
      c.acquireFault = fxhost::AcquireFault::kNone;
  }
  c.layerWidth = chooseLayerSide(bytes, c.input.width);
  c.layerHeight = chooseLayerSide(bytes, c.input.height);
  c.downsampleX = chooseRatio(bytes);
  c.downsampleY = chooseRatio(bytes);
  // A field is half the frame's rows: a host reports it as halved vertical resolution.
  if (c.field != 0 && c.downsampleY.den != 0 && c.downsampleY.den < (1u << 30))
    c.downsampleY.den *= 2;
  c.pixelAspect = chooseRatio(bytes);
  c.originX = chooseOrigin(bytes);
  c.originY = chooseOrigin(bytes);
  for (int i = kCropParamLeft; i <= kCropParamBottom; ++i)
    c.params[static_cast<size_t>(i)] = choosePercent(bytes);
  c.params[kCropParamZoom] = chooseZoom(bytes);
  c.params[kCropParamEdgeFeather] = chooseFeather(bytes);
  return c;
}

std::string ratioText(Ratio r) { return textOf(r.num, "/", r.den); }

std::string bufferText(const BufferChoice& b) {
  return textOf(b.width, "x", b.height, " pad ", b.padding, b.bottomUp ? " bottom-up" : "");
}

std::string describe(const RenderChoice& c) {
  std::ostringstream text;
  text << "[format " << c.bufferFormat << " reported " << c.reportedFormat << ", field " << c.field
       << ", input " << bufferText(c.input) << ", output " << bufferText(c.output)
       << ", background " << bufferText(c.background) << " offer " << static_cast<int>(c.offer)
       << " mode " << c.offerMode << ", withheld " << c.withholdFormatSuite
       << c.withholdBackgroundSuite << " acquire fault " << static_cast<int>(c.acquireFault)
       << ", layer " << c.layerWidth << "x" << c.layerHeight << ", downsample "
       << ratioText(c.downsampleX) << "," << ratioText(c.downsampleY) << ", aspect "
       << ratioText(c.pixelAspect) << ", origin " << c.originX << "," << c.originY << ", params";
  for (int i = 1; i < 7; ++i) text << " " << c.params[static_cast<size_t>(i)];
  text << "]";
  return text.str();
}

std::array<uint8_t, 4> transparentBlack(PixelFormat format) {
  if (format == PIXEL_FORMAT_VUYA) return {128, 128, 16, 0};
  return {0, 0, 0, 0};
}

int32_t viewField(int32_t field) {
  if (field == 0) return 0;
  return field == 1 ? 1 : 2;
}

struct Snapshot {
  std::vector<uint8_t> pixels;
  int32_t width = 0;
  const uint8_t* at(int32_t x, int32_t k) const {
    return pixels.data() +
           (static_cast<size_t>(k) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 4;
  }
};

Snapshot snapshot(const FrameMemory& frame) { return {frame.pixels(), frame.width()}; }

std::string pixelText(const uint8_t* p) {
  return textOf("(", int{p[0]}, ",", int{p[1]}, ",", int{p[2]}, ",", int{p[3]}, ")");
}

}  // namespace

std::string runRenderCase(const uint8_t* data, size_t size) {
  FuzzBytes bytes(data, size);
  const RenderChoice c = chooseRender(bytes);
  const int32_t field = viewField(c.field);

  FrameMemory input(c.input.width, c.input.height, c.input.padding, c.input.bottomUp);
  FrameMemory output(c.output.width, c.output.height, c.output.padding, c.output.bottomUp);
  FrameMemory background(c.background.width, c.background.height, c.background.padding,
                         c.background.bottomUp);
  input.setPixels(chosenPixels(bytes, input.width(), input.height()));
  output.setPixels(chosenPixels(bytes, output.width(), output.height()));
  background.setPixels(chosenPixels(bytes, background.width(), background.height()));
  const Snapshot inputBefore = snapshot(input);
  const Snapshot outputBefore = snapshot(output);
  const Snapshot backgroundBefore = snapshot(background);

  fxhost::CheckedSession& session = cropSession();
  resetCropSession(session);
  PixelBuffer inputRecord = input.record(c.field);
  PixelBuffer outputRecord = output.record(c.field);
  PixelBuffer backgroundRecord = background.record(c.field);
  session.setInputLayer(inputRecord);
  for (int i = kCropParamLeft; i <= kCropParamEdgeFeather; ++i) {
    session.setParamValue(i, c.params[static_cast<size_t>(i)]);
  }
  session.setDefaultPixelFormat(c.reportedFormat);
  switch (c.offer) {
    case BackgroundOffer::kNone:
      session.offerBackgroundFrame(nullptr);
      break;
    case BackgroundOffer::kFrame:
      session.offerBackgroundFrame(&backgroundRecord);
      break;
    case BackgroundOffer::kOddMode:
      session.answerBackgroundFrame(&backgroundRecord, c.offerMode);
      break;
    case BackgroundOffer::kNullFrame:
      session.answerBackgroundFrame(nullptr, kBackgroundModeFrame);
      break;
  }
  if (c.withholdFormatSuite) session.withholdSuite(PIXEL_FORMAT_SUITE_NAME);
  if (c.withholdBackgroundSuite) session.withholdSuite(BACKGROUND_FRAME_SUITE_NAME);
  session.setAcquireFault(c.acquireFault);
  HostInput& in = session.input();
  in.field = c.field;
  in.width = c.layerWidth;
  in.height = c.layerHeight;
  in.downsampleX = c.downsampleX;
  in.downsampleY = c.downsampleY;
  in.pixelAspect = c.pixelAspect;
  in.sourceOriginX = c.originX;
  in.sourceOriginY = c.originY;

  const size_t faultsBefore = session.faults().size();
  const int32_t result = session.call(kCmdRender, &outputRecord);
  resetCropSession(session);

  const std::string context = textOf(" ", describe(c));
  const std::string faults = newFaults(session, faultsBefore);
  if (!faults.empty()) return textOf("the host saw misuse: ", faults, context);
  for (const auto* frame : {&input, &output, &background}) {
    const auto damaged = frame->checkCanaries(frame == &input    ? "input"
                                              : frame == &output ? "output"
                                                                 : "background");
    if (!damaged.empty()) return damaged.front() + context;
  }

  const bool suitesAnswer = c.acquireFault != fxhost::AcquireFault::kSuccessButNull;
  const bool formatKnown = !c.withholdFormatSuite && suitesAnswer;
  const PixelFormat effectiveFormat = formatKnown ? c.reportedFormat : PIXEL_FORMAT_BGRA;
  const bool unsupported =
      effectiveFormat != PIXEL_FORMAT_BGRA && effectiveFormat != PIXEL_FORMAT_VUYA;
  if (result != (unsupported ? kResultUnsupportedPixelFormat : kResultOk)) {
    return textOf("render returned ", result, context);
  }
  if (snapshot(input).pixels != inputBefore.pixels) return textOf("the input was written", context);

  const bool offered =
      !c.withholdBackgroundSuite && suitesAnswer &&
      ((c.offer == BackgroundOffer::kFrame) ||
       (c.offer == BackgroundOffer::kOddMode && c.offerMode == kBackgroundModeFrame));
  const bool tookBackground = offered && !unsupported;
  const bool usable = inputRecord.height > 0 && outputRecord.height > 0 &&
                      (!tookBackground || backgroundRecord.height > 0);
  const bool drew = !unsupported && usable;
  FrameMemory& target = tookBackground ? background : output;
  const Snapshot& targetBefore = tookBackground ? backgroundBefore : outputBefore;
  const FrameMemory& other = tookBackground ? output : background;
  const Snapshot& otherBefore = tookBackground ? outputBefore : backgroundBefore;
  if (snapshot(other).pixels != otherBefore.pixels) {
    return textOf(tookBackground ? "the output" : "the background frame",
                  " was written although the render drew into the other", context);
  }
  const Snapshot targetAfter = snapshot(target);
  if (!drew) {
    if (targetAfter.pixels != targetBefore.pixels)
      return textOf("pixels written by a render that must not draw", context);
    return "";
  }

  const bool zoom = c.params[kCropParamZoom] != 0;
  const auto fill = transparentBlack(effectiveFormat);
  const PixelBuffer& targetRecord = tookBackground ? backgroundRecord : outputRecord;
  const int32_t areaWidth = std::min({inputRecord.width, outputRecord.width, targetRecord.width});
  const int32_t areaHeight =
      std::min({inputRecord.height, outputRecord.height, targetRecord.height});
  uint8_t highestAlpha = 0;
  for (int32_t r = 0; r < inputRecord.height; ++r) {
    for (int32_t x = 0; x < inputRecord.width; ++x) {
      highestAlpha =
          std::max(highestAlpha, inputBefore.at(x, FrameMemory::pictureRow(field, r))[3]);
    }
  }

  for (int32_t k = 0; k < target.height(); ++k) {
    const bool rowOfField = FrameMemory::inField(field, k);
    for (int32_t x = 0; x < target.width(); ++x) {
      const uint8_t* after = targetAfter.at(x, k);
      const uint8_t* before = targetBefore.at(x, k);
      const bool unchanged = std::memcmp(after, before, 4) == 0;
      const std::string where = textOf("pixel ", x, ",", k);
      if (!rowOfField) {
        if (!unchanged) return textOf(where, " of the other field was written", context);
        continue;
      }
      if (unchanged && tookBackground) continue;
      if (!tookBackground && std::memcmp(after, fill.data(), 4) == 0) continue;
      const int32_t r = field == 0 ? k : k / 2;
      const bool inArea = x < areaWidth && r < areaHeight;
      if (!inArea) {
        return textOf(where, " outside the rendered area is ", pixelText(after), ", was ",
                      pixelText(before), context);
      }
      const uint8_t* source = inputBefore.at(x, k);
      if (zoom) {
        if (after[3] > highestAlpha) {
          return textOf(where, " has alpha ", int{after[3]}, ", above every source pixel's (",
                        int{highestAlpha}, ")", context);
        }
        continue;
      }
      if (std::memcmp(after, source, 3) != 0 || after[3] > source[3]) {
        return textOf(where, " is ", pixelText(after), ": neither ",
                      tookBackground ? textOf("the background's ", pixelText(before))
                                     : std::string("transparent black"),
                      " nor the source's ", pixelText(source), " with at most its alpha", context);
      }
    }
  }
  return "";
}

}  // namespace crop::fuzz
