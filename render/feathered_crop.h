// The feathered crop kernel: copies the kept region of a frame and softens its border through
// the alpha byte only, so one kernel serves every four-byte format with straight alpha.
#pragma once

#include <cstdint>

#include "simd/stores.h"

namespace crop {

// pixel is the four bytes read as a little-endian word (alpha in the top byte). Returns it with
// alpha replaced by trunc(alpha * factor), clamped to 0..255; a NaN product gives 0.
uint32_t scaleAlpha(uint32_t pixel, float factor);

// Copies the region leftEdge <= x < rightEdge, topEdge <= y < bottomEdge of source into
// destination at the same position, with feather bands featherX / featherY pixels wide (positive
// fades outward, negative inward). Pixel (x, y) lies at base + y * rowBytes + 4 * x. fieldMode 0
// visits every row, 1 the even rows, any other value the odd rows; height counts rows of the
// whole frame. Only columns 0..width-1 and rows 0..height-1 of the visited field are touched,
// whatever the edges and widths; destination pixels outside the region and its bands keep their
// value.
// Frames of 4 MiB and more (width * height * 4 bytes) are written with streaming stores, the
// widest that the processor has and the environment allows (asked on every call).
void copyFeatheredCrop(const uint8_t* source, int32_t sourceRowBytes, uint8_t* destination,
                       int32_t destinationRowBytes, int32_t fieldMode, float leftEdge,
                       float topEdge, float rightEdge, float bottomEdge, int32_t width,
                       int32_t height, float featherX, float featherY);

using rastermill::simd::Stores;

// The kernel with the stores chosen by the caller, whatever the environment masks (a kind the
// processor lacks is taken as Stores::kCached); the tests hold them all to the same bytes.
void copyFeatheredCrop(const uint8_t* source, int32_t sourceRowBytes, uint8_t* destination,
                       int32_t destinationRowBytes, int32_t fieldMode, float leftEdge,
                       float topEdge, float rightEdge, float bottomEdge, int32_t width,
                       int32_t height, float featherX, float featherY, Stores stores);

}  // namespace crop
