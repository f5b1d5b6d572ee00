#include "kept_area.h"

#include <algorithm>
#include <cmath>

namespace frei0r_bridge {

namespace {

// Past this the edges, worked out in single precision by the module, may be more than a
// hundredth of a pixel from these.
constexpr int32_t kLargestSide = 1 << 16;
// The kernel's bands end within a pixel of |feather| from an edge; one more for rounding.
constexpr double kMargin = 2.0;
constexpr double kFixedPerFraction = 100.0 * 65536.0;

double fraction(int32_t fixedPercent) {
  return static_cast<double>(fixedPercent) / kFixedPerFraction;
}

int32_t clampedTo(double value, int32_t side) {
  return static_cast<int32_t>(std::clamp(value, 0.0, static_cast<double>(side)));
}

}  // namespace

std::optional<KeptArea> keptArea(int32_t width, int32_t height, const CropValues& values) {
  if (values.zoom != 0 || width <= 0 || height <= 0 || width > kLargestSide ||
      height > kLargestSide) {
    return std::nullopt;
  }
  const double w = width;
  const double h = height;
  const double left = w * fraction(values.left);
  const double top = h * fraction(values.top);
  const double right = (1.0 - fraction(values.right)) * w;
  const double bottom = (1.0 - fraction(values.bottom)) * h;
  const double band = std::fabs(static_cast<double>(values.feather)) + kMargin;

  KeptArea area;
  // Inside: edges beyond the frame count at the frame's side (the kernel's bands start there).
  area.inner = {clampedTo(std::ceil(std::max(left, 0.0) + band), width),
                clampedTo(std::ceil(std::max(top, 0.0) + band), height),
                clampedTo(std::floor(std::min(right, w) - band), width),
                clampedTo(std::floor(std::min(bottom, h) - band), height)};
  if (area.inner.empty()) return std::nullopt;
  area.outer = {clampedTo(std::floor(left - band - 1.0), width),
                clampedTo(std::floor(top - band - 1.0), height),
                clampedTo(std::ceil(right + band + 1.0), width),
                clampedTo(std::ceil(bottom + band + 1.0), height)};
  return area;
}

}  // namespace frei0r_bridge
