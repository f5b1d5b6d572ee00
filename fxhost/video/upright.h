// A turned clip (phone footage, whose display matrix tells players to turn it) made upright in the
// host's 4-byte pixels before the effect sees it, so that "Left" is the left of the picture as a
// player shows it; the output is written upright, with no turn left to apply.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fxhost {

// Whether a clockwise turn of `degrees` is one the pipeline renders: 0, 90, 180 or 270.
bool isQuarterTurn(double degrees);

enum class FieldOrder;

// The field order of the upright frame: none once turned on its side (rows become columns), the
// other field first after half a turn of an even number of rows (row 0 becomes the last, odd).
FieldOrder turnedFieldOrder(FieldOrder stored, int degrees, int32_t height);

// `in` (width × height) turned clockwise by `degrees` (0, 90, 180 or 270) into `out`, which is
// height × width for 90 and 270.
void turnClockwise(const uint8_t* in, ptrdiff_t inRowBytes, int32_t width, int32_t height,
                   int degrees, uint8_t* out, ptrdiff_t outRowBytes);

}  // namespace fxhost
