/* Rastermill: the image library the Crop effect calls for fills, block copies and scaling.
 *
 * C ABI, built as its own shared library. Pixels are four 8-bit channels; alpha is the byte at
 * the highest address of each pixel. Row bytes are signed: a negative value walks up in memory.
 */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#if defined(__GNUC__)
#define RM_API __attribute__((visibility("default")))
#else
#define RM_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes. */
enum {
  RM_OK = 0,
  RM_ERR_BAD_FORMAT = 1,    /* format code not handled */
  RM_ERR_BAD_ARGUMENT = 2,  /* null address, negative size, or otherwise unusable arguments */
  RM_ERR_OUT_OF_MEMORY = 3, /* the per-call scratch memory could not be allocated */
};

/* Format codes. Both hold 4 bytes per pixel with alpha in byte 3.
 * RM_FORMAT_BGRA: bytes B, G, R, A.  RM_FORMAT_VUYA: bytes V, U, Y, A (video range). */
enum {
  RM_FORMAT_BGRA = 4,
  RM_FORMAT_VUYA = 2053,
};

/* Field modes: 0 every row; 1 only the rows with an even index counted from the top of the
 * picture; 2 only the rows with an odd index counted from the top. */
enum {
  RM_FIELD_NONE = 0,
  RM_FIELD_EVEN = 1,
  RM_FIELD_ODD = 2,
};

/* Two single-precision values passed together in one 8-byte argument. */
typedef struct RM_FloatPair {
  float x;
  float y;
} RM_FloatPair;

/* Makes every pixel of the width x height area transparent black: bgra 0,0,0,0; vuya V 128,
 * U 128, Y 16, A 0. Row y starts at data + y * rowBytes. Returns RM_ERR_BAD_FORMAT (and writes
 * nothing) for any other format code, RM_ERR_BAD_ARGUMENT for a null address or negative size. */
RM_API int32_t RM_FillWithTransparentBlack(void* data, int32_t rowBytes, int32_t width,
                                           int32_t height, int32_t formatCode);

/* Copies byteCount bytes; the ranges must not overlap. Nothing happens for byteCount <= 0. */
RM_API int32_t RM_CopyMemory(void* destination, const void* source, int64_t byteCount);

/* Scales a region of the source over the destination.
 *
 * Both images are given bottom row first: row k (k = 0 is the picture's bottom row) starts at
 * address + k * rowBytes, so a top-down image is handed over as the address of its last row
 * with negative row bytes. Heights are in rows of the whole frame; with a field mode only that
 * field's rows are read and written (rows counted from the top of the picture).
 *
 * Coordinates are normalised to 0..1 of each image with y measured from the bottom. The source
 * point srcOrigin lands on the destination point dstOrigin, and scale is the size of one source
 * pixel in destination pixels: dst = dstOrigin * dstSize + (src - srcOrigin * srcSize) * scale.
 * Every destination pixel of the frame (or field) is written.
 *
 * Arguments 14, 15, 19 to 23, 25 and 26 are reserved: the Crop effect passes 1, 1, 0, 1.0f,
 * false, 0, false, 4 and true; they do not change the result. srcReserved must be null.
 *
 * The resampling is an alpha-weighted tent filter (bilinear when magnifying, widened to
 * 1/scale when minifying) with pixel centres at +0.5 and clamped edges; fieldMode (argument
 * 24) applies to both images. SAMPLING.md beside this header states the rules. Unusable
 * arguments (null addresses, sizes <= 0, unknown or different formats, non-finite origins,
 * non-finite or non-positive scales) return RM_ERR_BAD_FORMAT or RM_ERR_BAD_ARGUMENT and
 * write nothing; so does a call whose scratch memory cannot be allocated, with
 * RM_ERR_OUT_OF_MEMORY. */
RM_API int32_t RM_Motion(const void* src, int32_t srcRowBytes, int32_t srcWidth, int32_t srcHeight,
                         int32_t srcFormat, int32_t srcFieldMode, const void* srcReserved,
                         void* dst, int32_t dstRowBytes, int32_t dstWidth, int32_t dstHeight,
                         int32_t dstFormat, int32_t dstFieldMode, int32_t reserved14,
                         int32_t reserved15, RM_FloatPair dstOrigin, RM_FloatPair srcOrigin,
                         RM_FloatPair scale, uint64_t reserved19, float reserved20, bool reserved21,
                         uint64_t reserved22, bool reserved23, int32_t fieldMode,
                         int32_t reserved25, bool reserved26);

#ifdef __cplusplus
}
#endif
