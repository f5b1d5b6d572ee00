// Parameter values to pixel geometry for one render: crop fractions, the edges in input-buffer
// pixels, feather widths, the zoom placement and the field rewrite. Pure functions, so that every
// rounding step can be checked on its own.
#pragma once

#include <cstdint>

#include "effect_host.h"
#include "rastermill.h"

namespace crop {

struct CropPercentages {
  Fixed left;
  Fixed top;
  Fixed right;
  Fixed bottom;
};

struct CropFractions {
  float left;
  float top;
  float right;
  float bottom;
};

// Positions in input-buffer pixels; the kept region is left <= x < right, top <= y < bottom.
// Vertical positions count rows of the whole frame, also in field rendering.
struct CropEdges {
  float left;
  float top;
  float right;
  float bottom;
};

struct RenderGeometry {
  CropFractions fractions;
  float scaleX;
  float scaleY;  // includes the factor 2 of field rendering
  float aspect;
  int32_t scaledWidth;
  int32_t scaledHeight;
  int32_t originX;
  int32_t originY;
  CropEdges edges;
};

struct FeatherWidths {
  float x;
  float y;
};

// The three pairs RM_Motion takes: destination corner, source corner, source-to-destination scale.
struct ZoomPlacement {
  RM_FloatPair dstOrigin;
  RM_FloatPair srcOrigin;
  RM_FloatPair scale;
};

// A buffer as the kernel and the library address it: pixel (x, y) at data + y * rowBytes + 4 * x.
struct FrameView {
  uint8_t* data;
  int32_t rowBytes;
  int32_t width;
  int32_t height;
};

// Fixed percentage to a fraction of 1: value * 2^-16 / 100 in double, then rounded to float.
float fixedPercentToFraction(Fixed value);

float ratioToFloat(Ratio ratio);

// size * scale, rounded half up; saturates where the product leaves the int32 range.
int32_t scaledSize(int32_t size, float scale);

// inputWidth and inputHeight are those of the input buffer as the host handed it over.
RenderGeometry computeRenderGeometry(const HostInput& in, const CropPercentages& crop,
                                     int32_t inputWidth, int32_t inputHeight);

// Left + Right or Top + Bottom reach the whole layer (sums in single precision).
bool isEmptyCrop(const CropFractions& fractions);

FeatherWidths computeFeather(int32_t edgeFeather, const RenderGeometry& geometry);

// Heights in rows of the whole frame.
ZoomPlacement computeZoomPlacement(const CropEdges& edges, int32_t sourceWidth,
                                   int32_t sourceHeight, int32_t destinationWidth,
                                   int32_t destinationHeight);

// 0 for whole frames, 1 for the even field, 2 for the odd one.
int32_t fieldModeFor(int32_t field);

// Rewrites one field's buffer as the interleaved frame it belongs to: half the row bytes (toward
// zero), twice the height, and for the odd field the data moved back to the frame row above.
FrameView toFrameGeometry(const FrameView& fieldView, int32_t field);

// Address of the last row; the offset in pointer width so that large frames cannot overflow.
uint8_t* lastRowAddress(const FrameView& view);

}  // namespace crop
