#include "zoom_oracle.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace crop::fuzz {

namespace {

constexpr double kMaxRadius = 64.0;

struct Tap {
  int32_t index;
  double weight;
};

std::vector<Tap> taps(double u, double scale, int32_t count) {
  const double radius = std::min(kMaxRadius, std::max(1.0, 1.0 / scale));
  // Further out every tap lands on the edge pixel; this keeps far positions countable.
  u = std::clamp(u, -radius - 1.0, count + radius);
  std::vector<Tap> result;
  double sum = 0;
  for (double i = std::ceil(u - radius); i <= std::floor(u + radius); i += 1.0) {
    const double distance = std::fabs(i - u);
    if (distance >= radius) continue;
    const double weight = 1.0 - distance / radius;
    const double clamped = std::clamp(i, 0.0, static_cast<double>(count - 1));
    result.push_back({static_cast<int32_t>(clamped), weight});
    sum += weight;
  }
  for (Tap& tap : result) tap.weight /= sum;
  return result;
}

}  // namespace

ZoomPixel evaluateZoom(const ZoomMapping& m, int32_t x, int32_t frameRow) {
  const double u = m.offsetX + (x + 0.5) / m.scaleX - 0.5;
  const double p = m.offsetY + (frameRow + 0.5) / m.scaleY;
  const double v = m.field ? (p - 0.5 - m.phase) / 2.0 : p - 0.5;
  const std::vector<Tap> columns = taps(u, m.scaleX, m.sourceWidth);
  const std::vector<Tap> rows = taps(v, m.scaleY, m.sourceRows);
  ZoomPixel result;
  double weighted[3] = {0, 0, 0};
  for (const Tap& row : rows) {
    for (const Tap& column : columns) {
      const uint8_t* s = m.pixel(column.index, row.index);
      const double w = row.weight * column.weight;
      result.alpha += w * s[3];
      for (int k = 0; k < 3; ++k) weighted[k] += w * s[k] * s[3];
    }
  }
  for (int k = 0; k < 3; ++k) result.colour[k] = result.alpha > 0 ? weighted[k] / result.alpha : 0;
  return result;
}

bool withinOneLevel(const uint8_t* got, const ZoomPixel& exact) {
  if (std::fabs(got[3] - exact.alpha) > 1.0) return false;
  if (std::floor(exact.alpha + 0.5) < 1.0) return true;
  for (int k = 0; k < 3; ++k) {
    if (std::fabs(got[k] - exact.colour[k]) > 1.0) return false;
  }
  return true;
}

}  // namespace crop::fuzz
