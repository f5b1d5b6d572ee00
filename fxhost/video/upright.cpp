/*
 * Builds the upright picture by looking backwards: for each output position it finds the stored
 * pixel that lands there and copies its 4 bytes, whatever their channel order.
 */
#include "upright.h"

#include <cstring>

#include "render_call.h"

namespace fxhost {

bool isQuarterTurn(double degrees) {
  // Exact comparison suits displayRotationOf, which snaps near-whole angles.
  return degrees == 0 || degrees == 90 || degrees == 180 || degrees == 270;
}

FieldOrder turnedFieldOrder(FieldOrder stored, int degrees, int32_t height) {
  if (degrees == 90 || degrees == 270) return FieldOrder::kWholeFrame;
  // With an odd height the parity stays: of 5 rows, row 0 becomes row 4.
  if (degrees == 180 && height % 2 == 0) {
    if (stored == FieldOrder::kUpperFirst) return FieldOrder::kLowerFirst;
    if (stored == FieldOrder::kLowerFirst) return FieldOrder::kUpperFirst;
  }
  return stored;
}

void turnClockwise(const uint8_t* in, ptrdiff_t inRowBytes, int32_t width, int32_t height,
                   int degrees, uint8_t* out, ptrdiff_t outRowBytes) {
  const bool sideways = degrees == 90 || degrees == 270;
  const int32_t outWidth = sideways ? height : width;
  const int32_t outHeight = sideways ? width : height;
  for (int32_t y = 0; y < outHeight; ++y) {
    uint8_t* row = out + y * outRowBytes;
    for (int32_t x = 0; x < outWidth; ++x) {
      // Where the output's pixel (x, y) was in the stored picture.
      int32_t sx = x;
      int32_t sy = y;
      if (degrees == 90) {
        // Output (0, 0) comes from the stored bottom left, (0, height - 1).
        sx = y;
        sy = height - 1 - x;
      } else if (degrees == 180) {
        sx = width - 1 - x;
        sy = height - 1 - y;
      } else if (degrees == 270) {
        sx = width - 1 - y;
        sy = x;
      }
      std::memcpy(row + 4 * x, in + sy * inRowBytes + 4 * sx, 4);
    }
  }
}

}  // namespace fxhost
