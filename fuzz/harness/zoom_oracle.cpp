#include "zoom_oracle.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace crop::fuzz {

namespace {

constexpr double kMaxRadius = 64.0;

}  // namespace

std::vector<ZoomEvaluator::Tap> ZoomEvaluator::taps(double u, double scale, int32_t count) {
  const double radius = std::min(kMaxRadius, std::max(1.0, 1.0 / scale));
  // Further out every tap lands on the edge pixel; this keeps far positions countable.
  u = std::clamp(u, -radius - 1.0, count + radius);
  std::vector<Tap> result;
  double sum = 0;
  for (double i = std::ceil(u - radius); i <= std::floor(u + radius); i += 1.0) {
    const double distance = std::fabs(i - u);
    if (distance >= radius) continue;
    const double weight = 1.0 - distance / radius;
    const auto clamped = static_cast<int32_t>(std::clamp(i, 0.0, static_cast<double>(count - 1)));
    // Taps clamped onto an edge pixel are one weight on it.
    if (!result.empty() && result.back().index == clamped) {
      result.back().weight += weight;
    } else {
      result.push_back({clamped, weight});
    }
    sum += weight;
  }
  // The filter's weights are 15-bit fixed point: each normalised weight rounded half up, the
  // remainder that makes the sum exactly 1 on the largest (the first of equals). Beside opaque
  // pixels, a few 2^-15 of weight move the colour of an output alpha of one level by more
  // than a level, so the evaluation takes the same weights.
  constexpr double kOne = 32768.0;
  double total = 0;
  size_t largest = 0;
  for (size_t t = 0; t < result.size(); ++t) {
    result[t].weight = std::floor(result[t].weight / sum * kOne + 0.5);
    total += result[t].weight;
    if (result[t].weight > result[largest].weight) largest = t;
  }
  result[largest].weight += kOne - total;
  for (Tap& tap : result) tap.weight /= kOne;
  return result;
}

ZoomEvaluator::ZoomEvaluator(ZoomMapping mapping, int32_t destinationWidth)
    : m_(std::move(mapping)) {
  columns_.reserve(static_cast<size_t>(destinationWidth));
  for (int32_t x = 0; x < destinationWidth; ++x) {
    columns_.push_back(taps(m_.offsetX + (x + 0.5) / m_.scaleX - 0.5, m_.scaleX, m_.sourceWidth));
  }
}

const std::vector<ZoomEvaluator::Weighted>& ZoomEvaluator::filteredRow(int32_t row) {
  const auto found = rows_.find(row);
  if (found != rows_.end()) return found->second;
  std::vector<Weighted> filtered(columns_.size());
  for (size_t x = 0; x < columns_.size(); ++x) {
    Weighted sum{};
    for (const Tap& tap : columns_[x]) {
      const uint8_t* s = m_.pixel(tap.index, row);
      sum.alpha += tap.weight * s[3];
      for (int k = 0; k < 3; ++k) sum.colour[k] += tap.weight * s[k] * s[3];
    }
    filtered[x] = sum;
  }
  return rows_.emplace(row, std::move(filtered)).first->second;
}

ZoomPixel ZoomEvaluator::at(int32_t x, int32_t frameRow) {
  const double p = m_.offsetY + (frameRow + 0.5) / m_.scaleY;
  const double v = m_.field ? (p - 0.5 - m_.phase) / 2.0 : p - 0.5;
  ZoomPixel result;
  double weighted[3] = {0, 0, 0};
  for (const Tap& tap : taps(v, m_.scaleY, m_.sourceRows)) {
    const Weighted& w = filteredRow(tap.index)[static_cast<size_t>(x)];
    result.alpha += tap.weight * w.alpha;
    for (int k = 0; k < 3; ++k) weighted[k] += tap.weight * w.colour[k];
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
