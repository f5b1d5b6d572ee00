/*
 * Filters one row of PNG bytes five ways and keeps the cheapest result with its filter byte in
 * front. RowFilter::filter starts from the unfiltered row, then has applyPngFilter write each
 * other candidate into a second buffer and pngRowCost score it. A cheaper candidate becomes the
 * best by swapping the two buffers, so both are sized once and reused for each row.
 */
#include "png_filters.h"

#include <algorithm>
#include <cstdlib>

namespace fxhost {

namespace {

// Bytes summed into a 32-bit total before it goes into the 64-bit one: 128 × this fits.
constexpr size_t kCostBlock = size_t{1} << 24;

// Differences wrap modulo 256: 3 after 5 gives 254. The first bpp bytes have no left neighbour and
// are copied.
void sub(const uint8_t* row, uint8_t* out, size_t size, size_t bpp) {
  const size_t head = std::min(bpp, size);
  for (size_t i = 0; i < head; ++i) out[i] = row[i];
  for (size_t i = head; i < size; ++i) out[i] = static_cast<uint8_t>(row[i] - row[i - bpp]);
}

void up(const uint8_t* row, const uint8_t* prior, uint8_t* out, size_t size) {
  for (size_t i = 0; i < size; ++i) out[i] = static_cast<uint8_t>(row[i] - prior[i]);
}

void average(const uint8_t* row, const uint8_t* prior, uint8_t* out, size_t size, size_t bpp) {
  const size_t head = std::min(bpp, size);
  for (size_t i = 0; i < head; ++i) out[i] = static_cast<uint8_t>(row[i] - (prior[i] >> 1));
  for (size_t i = head; i < size; ++i) {
    // Added as unsigned, so 255 + 255 keeps its ninth bit before the halving.
    const unsigned mean = (static_cast<unsigned>(row[i - bpp]) + prior[i]) >> 1;
    out[i] = static_cast<uint8_t>(row[i] - mean);
  }
}

void paeth(const uint8_t* row, const uint8_t* prior, uint8_t* out, size_t size, size_t bpp) {
  const size_t head = std::min(bpp, size);
  // No pixel on the left: the prediction is the one above.
  for (size_t i = 0; i < head; ++i) out[i] = static_cast<uint8_t>(row[i] - prior[i]);
  for (size_t i = head; i < size; ++i) {
    const int16_t a = row[i - bpp];
    const int16_t b = prior[i];
    const int16_t c = prior[i - bpp];
    // With the estimate a + b - c, its distance to a is |b - c|, to b |a - c|, and to c |p + q|.
    // For a = 10, b = 20, c = 12 these are 8, 2 and 6, so b is predicted. Ties go to a, then b.
    const int16_t p = static_cast<int16_t>(b - c);
    const int16_t q = static_cast<int16_t>(a - c);
    const int16_t pa = static_cast<int16_t>(p < 0 ? -p : p);
    const int16_t pb = static_cast<int16_t>(q < 0 ? -q : q);
    const int16_t sum = static_cast<int16_t>(p + q);
    const int16_t pc = static_cast<int16_t>(sum < 0 ? -sum : sum);
    const int16_t bOrC = pb <= pc ? b : c;
    const int16_t predicted = (pa <= pb && pa <= pc) ? a : bOrC;
    out[i] = static_cast<uint8_t>(row[i] - predicted);
  }
}

}  // namespace

uint64_t pngRowCost(const uint8_t* bytes, size_t size) {
  uint64_t total = 0;
  for (size_t start = 0; start < size; start += kCostBlock) {
    const size_t end = std::min(size, start + kCostBlock);
    uint32_t block = 0;
    for (size_t i = start; i < end; ++i) {
      const uint8_t v = bytes[i];
      // 254 negates to 2 and so costs 2; 0 stays 0, and 128 costs the most.
      const uint8_t negated = static_cast<uint8_t>(0u - v);
      block += std::min(v, negated);
    }
    total += block;
  }
  return total;
}

// `out` must not overlap `row`: later bytes still need the raw bytes to their left. Only None and
// Sub accept a null `prior`.
void applyPngFilter(PngFilter filter, const uint8_t* row, const uint8_t* prior, uint8_t* out,
                    size_t rowBytes, size_t pixelBytes) {
  switch (filter) {
    case PngFilter::kNone:
      std::copy(row, row + rowBytes, out);
      break;
    case PngFilter::kSub:
      sub(row, out, rowBytes, pixelBytes);
      break;
    case PngFilter::kUp:
      up(row, prior, out, rowBytes);
      break;
    case PngFilter::kAverage:
      average(row, prior, out, rowBytes, pixelBytes);
      break;
    case PngFilter::kPaeth:
      paeth(row, prior, out, rowBytes, pixelBytes);
      break;
  }
}

RowFilter::RowFilter(size_t rowBytes, size_t pixelBytes)
    : rowBytes_(rowBytes),
      pixelBytes_(pixelBytes),
      zeros_(rowBytes),
      best_(rowBytes + 1),
      trial_(rowBytes + 1) {}

std::span<const uint8_t> RowFilter::filter(const uint8_t* row, const uint8_t* prior) {
  // Against zeros Up equals None and Paeth equals Sub, so neither can win the first row.
  if (prior == nullptr) prior = zeros_.data();
  best_[0] = static_cast<uint8_t>(PngFilter::kNone);
  std::copy(row, row + rowBytes_, best_.begin() + 1);
  uint64_t bestCost = pngRowCost(row, rowBytes_);
  for (const PngFilter candidate :
       {PngFilter::kSub, PngFilter::kUp, PngFilter::kAverage, PngFilter::kPaeth}) {
    // Set on each pass, since a swap may have left another filter's byte here.
    trial_[0] = static_cast<uint8_t>(candidate);
    applyPngFilter(candidate, row, prior, trial_.data() + 1, rowBytes_, pixelBytes_);
    const uint64_t cost = pngRowCost(trial_.data() + 1, rowBytes_);
    // Strictly less, so an equal cost keeps the earlier filter.
    if (cost < bestCost) {
      bestCost = cost;
      best_.swap(trial_);
    }
  }
  return {best_.data(), best_.size()};
}

}  // namespace fxhost
