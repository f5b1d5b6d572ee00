/*
 * Finds the bars by walking inwards from each edge until a line has too many bright pixels.
 * detectBars decodes sample frames, turns each into 8-bit luma and passes it to barsOfPicture,
 * then keeps the smallest bar per edge. A picture that is dark throughout comes back with samples
 * 0 and is left out. When the spread samples give nothing, a second reader goes through the clip
 * from its start.
 */
#include "video_bars.h"

#include <algorithm>

extern "C" {
#include <libswscale/swscale.h>
}

#include "video_colour.h"
#include "video_io.h"

namespace fxhost {

namespace {

// `step` is 1 along a row and the stride down a column. The allowance is cut to a whole number:
// 0.02 of 1920 pixels is 38.4, so the 39th bright pixel ends the bar.
bool darkLine(const uint8_t* first, ptrdiff_t step, int32_t count, const BarOptions& options) {
  const int32_t allowed = static_cast<int32_t>(options.brightShare * count);
  int32_t bright = 0;
  for (int32_t i = 0; i < count; ++i) {
    if (first[i * step] > options.threshold && ++bright > allowed) return false;
  }
  return true;
}

}  // namespace

std::string BarDetection::percent(int32_t pixels, int32_t size) const {
  if (size <= 0 || pixels <= 0) return "0";
  // ceil(pixels × 100 × 10^4 ÷ size), then as a decimal with four places.
  const int64_t scaled = (int64_t{pixels} * 1000000 + size - 1) / size;
  // 140 of 1080 pixels gives 129630 here: 12, and a fraction of 9630, written 12.963.
  std::string text = std::to_string(scaled / 10000);
  int64_t fraction = scaled % 10000;
  if (fraction != 0) {
    std::string digits = std::to_string(fraction);
    // Leading zeros count: a fraction of 500 is .05, not .5.
    digits.insert(0, 4 - digits.size(), '0');
    while (digits.back() == '0') digits.pop_back();
    text += "." + digits;
  }
  return text;
}

std::vector<std::string> BarDetection::settings() const {
  return {"Left=" + percent(left, width), "Top=" + percent(top, height),
          "Right=" + percent(right, width), "Bottom=" + percent(bottom, height)};
}

BarDetection barsOfPicture(const uint8_t* luma, int stride, int32_t width, int32_t height,
                           const BarOptions& options) {
  BarDetection bars;
  bars.width = width;
  bars.height = height;
  bars.samples = 1;
  while (bars.top < height && darkLine(luma + bars.top * stride, 1, width, options)) ++bars.top;
  // The walk up from the bottom relies on this exit: past it some row is bright, and that row
  // stops the walk at the latest.
  if (bars.top == height) {
    // All dark: nothing to tell the bars from; not a sample.
    bars.top = 0;
    bars.samples = 0;
    return bars;
  }
  while (darkLine(luma + (height - 1 - bars.bottom) * stride, 1, width, options)) ++bars.bottom;
  // Columns are judged between the bars; the dark rows of a letterbox would raise the count, and
  // with it the bright pixels allowed.
  const int32_t rows = height - bars.top - bars.bottom;
  const uint8_t* picture = luma + bars.top * stride;
  while (darkLine(picture + bars.left, stride, rows, options)) ++bars.left;
  while (darkLine(picture + (width - 1 - bars.right), stride, rows, options)) ++bars.right;
  return bars;
}

BarDetection detectBars(const std::string& path, const BarOptions& options) {
  VideoReader reader(path, 0, false);
  const VideoStreamInfo& info = reader.info();
  SwsContext* toLuma = sws_getContext(info.width, info.height, info.format, info.width, info.height,
                                      AV_PIX_FMT_GRAY8, SWS_POINT, nullptr, nullptr, nullptr);
  if (toLuma == nullptr) throw VideoError("'" + path + "': cannot take the luma of its frames");
  // Full-range luma, so that the threshold means the same for every source.
  const int* table = sws_getCoefficients(SWS_CS_DEFAULT);
  const bool fullIn = info.colourRange == AVCOL_RANGE_JPEG;
  // The matrix is the same on both sides, so this changes the range alone.
  sws_setColorspaceDetails(toLuma, table, fullIn ? 1 : 0, table, 1, 0, 1 << 16, 1 << 16);
  std::vector<uint8_t> luma(static_cast<size_t>(info.width) * static_cast<size_t>(info.height) +
                            kScalerSlack);

  BarDetection result;
  result.width = info.width;
  result.height = info.height;
  const auto measure = [&](const AVFrame& frame) {
    uint8_t* planes[4] = {luma.data(), nullptr, nullptr, nullptr};
    const int strides[4] = {info.width, 0, 0, 0};
    sws_scale(toLuma, frame.data, frame.linesize, 0, info.height, planes, strides);
    const BarDetection bars =
        barsOfPicture(luma.data(), info.width, info.width, info.height, options);
    if (bars.samples == 0) return;
    // The first sample is taken as it is, since a minimum with the initial zeros would stay zero.
    if (result.samples == 0) {
      result.left = bars.left;
      result.top = bars.top;
      result.right = bars.right;
      result.bottom = bars.bottom;
    } else {
      result.left = std::min(result.left, bars.left);
      result.top = std::min(result.top, bars.top);
      result.right = std::min(result.right, bars.right);
      result.bottom = std::min(result.bottom, bars.bottom);
    }
    ++result.samples;
  };

  const int samples = std::max(1, options.samples);
  try {
    const int64_t frames = info.frameCount;
    if (frames > samples) {
      // Evenly across the clip, each in the middle of its share.
      for (int i = 0; i < samples; ++i) {
        // With 100 frames and 12 samples the indices are 4, 12, 20 and so on up to 95.
        const int64_t index = (2 * i + 1) * frames / (2 * samples);
        FramePtr frame;
        const Rational at{index * info.frameRate.den, info.frameRate.num};
        if (!reader.frameAt(at, frame)) break;
        measure(*frame);
      }
    }
    // Reached by clips with no more frames than samples, and when the spread frames were dark or
    // could not be had.
    if (result.samples == 0) {
      VideoReader again(path, 0, false);
      DemuxedItem item;
      while (result.samples < samples && again.next(item)) {
        if (item.frame) measure(*item.frame);
      }
    }
  } catch (...) {
    sws_freeContext(toLuma);
    throw;
  }
  sws_freeContext(toLuma);
  // A clip that is dark throughout ends here too.
  if (result.samples == 0) throw VideoError("'" + path + "' has no frame to look at");
  return result;
}

}  // namespace fxhost
