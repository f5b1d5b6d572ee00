// Letterbox and pillarbox bars: near-black rows at the top and bottom and columns at the sides,
// found on frames sampled across a clip. A row (column) belongs to a bar when almost all of its
// pixels are dark, so the noise and ringing of a real encode do not break it, and a bright
// speck does not end it. Each edge is the smallest bar over the samples: a dark scene in one
// frame does not widen it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fxhost {

struct BarOptions {
  int samples = 12;
  int threshold = 40;         // luma, 0..255 full range: darker is black
  double brightShare = 0.02;  // of a row's pixels that may be brighter
};

struct BarDetection {
  int32_t width = 0;
  int32_t height = 0;
  int samples = 0;                                   // frames looked at
  int32_t left = 0, top = 0, right = 0, bottom = 0;  // pixels

  // Percent of the width or height, rounded up to 4 decimals so that the whole bar goes.
  std::string percent(int32_t pixels, int32_t size) const;
  // "Left=0", "Top=12.963", "Right=0", "Bottom=12.963"
  std::vector<std::string> settings() const;
};

// Throws HostError (VideoError) naming the file.
BarDetection detectBars(const std::string& path, const BarOptions& options);

// The bars of one luma picture (full range), `stride` bytes a row.
BarDetection barsOfPicture(const uint8_t* luma, int stride, int32_t width, int32_t height,
                           const BarOptions& options);

}  // namespace fxhost
