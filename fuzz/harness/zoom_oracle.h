// The scaler's stated filter (platform/rastermill/SAMPLING.md), evaluated in double precision for
// one destination pixel, written for the fuzz checks: a separable tent of half-width
// max(1, 1 / scale) (at most 64) with clamped edges and 15-bit weights, alpha-weighted, in the
// rows of one field.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

namespace crop::fuzz {

struct ZoomPixel {
  double alpha = 0;
  double colour[3] = {0, 0, 0};
};

struct ZoomMapping {
  // Source in its own rows (those of the field), read through `pixel`.
  int32_t sourceWidth = 0;
  int32_t sourceRows = 0;
  std::function<const uint8_t*(int32_t x, int32_t row)> pixel;
  // Source position of a destination pixel centre: offset + (centre - 0) / scale, in frame rows.
  double offsetX = 0, offsetY = 0, scaleX = 1, scaleY = 1;
  int32_t phase = 0;  // first frame row of the field
  bool field = false;
};

// Destination pixels, filtered separably: each source row the vertical taps need is filtered
// horizontally once, for every destination column.
class ZoomEvaluator {
 public:
  ZoomEvaluator(ZoomMapping mapping, int32_t destinationWidth);
  // Destination pixel x of frame row `frameRow`.
  ZoomPixel at(int32_t x, int32_t frameRow);

 private:
  struct Tap {
    int32_t index;
    double weight;
  };
  struct Weighted {
    double colour[3];
    double alpha;
  };
  static std::vector<Tap> taps(double u, double scale, int32_t count);
  const std::vector<Weighted>& filteredRow(int32_t row);

  ZoomMapping m_;
  std::vector<std::vector<Tap>> columns_;
  std::map<int32_t, std::vector<Weighted>> rows_;
};

// Whether a byte pixel is within one level of the evaluation: alpha always, the colour wherever
// the exact alpha rounds to 1 or more.
bool withinOneLevel(const uint8_t* got, const ZoomPixel& exact);

}  // namespace crop::fuzz
