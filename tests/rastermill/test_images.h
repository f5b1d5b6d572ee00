// Pictures, RM_Motion calls as the Crop effect makes them, and an independent double-precision
// evaluation of the filter described in platform/rastermill/SAMPLING.md.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "rastermill.h"

namespace rmtest {

// A picture kept top-down in memory: row 0 is the top row.
struct Picture {
  Picture(int32_t w, int32_t h, int32_t paddingBytes = 0, uint8_t fill = 0);

  uint8_t* pixel(int32_t x, int32_t row) { return bytes.data() + offset(x, row); }
  const uint8_t* pixel(int32_t x, int32_t row) const { return bytes.data() + offset(x, row); }
  // The address and row bytes that hand the picture over bottom row first.
  uint8_t* lastRow() { return pixel(0, height - 1); }
  const uint8_t* lastRow() const { return pixel(0, height - 1); }
  int32_t upRowBytes() const { return -stride; }

  int32_t width;
  int32_t height;
  int32_t stride;  // bytes from one row to the next one down
  std::vector<uint8_t> bytes;

 private:
  size_t offset(int32_t x, int32_t row) const {
    return static_cast<size_t>(row) * static_cast<size_t>(stride) + static_cast<size_t>(x) * 4;
  }
};

// The kept region in source pixels, x from the left and y from the top (fractions allowed).
struct Region {
  double left;
  double top;
  double right;
  double bottom;
};

// The three float arguments of RM_Motion.
struct MotionCall {
  RM_FloatPair dstOrigin;
  RM_FloatPair srcOrigin;
  RM_FloatPair scale;
};

// What the Crop effect passes for a region of a srcW x srcH input scaled over dstW x dstH.
MotionCall cropCall(const Region& region, int32_t srcW, int32_t srcH, int32_t dstW, int32_t dstH);

// RM_Motion with the Crop effect's values for the reserved arguments.
int32_t callMotion(const void* src, int32_t srcRowBytes, int32_t srcW, int32_t srcH, void* dst,
                   int32_t dstRowBytes, int32_t dstW, int32_t dstH, int32_t format,
                   int32_t fieldMode, const MotionCall& call);

// RM_Motion on two top-down pictures, handed over bottom row first as the Crop effect does.
int32_t motionTopDown(const Picture& src, Picture& dst, int32_t format, int32_t fieldMode,
                      const MotionCall& call);

struct ReferencePixel {
  double colour[3];  // straight colour; meaningful where alpha > 0
  double alpha;
};

// The filter evaluated in double precision for destination pixel (x, row), row from the top.
ReferencePixel referencePixel(const Picture& src, int32_t dstW, int32_t dstH, int32_t fieldMode,
                              const MotionCall& call, int32_t x, int32_t row);

void fillRandom(Picture& picture, std::mt19937& rng, int alphaMin = 0, int alphaMax = 255);

// Whether top-down frame row `row` belongs to the field (every row for field mode 0).
bool inField(int32_t fieldMode, int32_t row);

}  // namespace rmtest
