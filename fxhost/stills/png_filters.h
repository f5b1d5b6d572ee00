// The row filters of a PNG being written, chosen row by row as libpng chooses them: of None, Sub,
// Up, Average and Paeth, the one whose bytes, read as signed, sum to the smallest magnitude (the
// first of equals in that order), the row above a row of zeros for the first one. So our files
// hold the bytes libpng's writer gives with all its filters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace fxhost {

enum class PngFilter : uint8_t { kNone = 0, kSub = 1, kUp = 2, kAverage = 3, kPaeth = 4 };

class RowFilter {
 public:
  // Rows of `rowBytes` bytes, `pixelBytes` to a pixel (4 for 8-bit RGBA, 8 for 16-bit).
  RowFilter(size_t rowBytes, size_t pixelBytes);

  // The filter byte and the filtered row, valid until the next call. `prior` is the row above,
  // unfiltered, or null for the first row.
  std::span<const uint8_t> filter(const uint8_t* row, const uint8_t* prior);

 private:
  size_t rowBytes_;
  size_t pixelBytes_;
  std::vector<uint8_t> zeros_;
  std::vector<uint8_t> best_;
  std::vector<uint8_t> trial_;
};

// One filter applied to a row: `out` gets rowBytes bytes (no filter byte). For tests and the
// benchmark.
void applyPngFilter(PngFilter filter, const uint8_t* row, const uint8_t* prior, uint8_t* out,
                    size_t rowBytes, size_t pixelBytes);

// libpng's measure of a filtered row: the sum over its bytes of min(v, 256 - v).
uint64_t pngRowCost(const uint8_t* bytes, size_t size);

}  // namespace fxhost
