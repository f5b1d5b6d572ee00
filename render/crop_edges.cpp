/*
 * Turns host values and crop percentages into the numbers that drawing needs.
 * computeRenderGeometry comes first; its edges and scales feed computeZoomPlacement and
 * computeFeather. Vertical values count whole-frame rows even when a single field is rendered, so
 * a field's buffer has to go through toFrameGeometry before they are applied to it.
 */
#include "crop_edges.h"

#include <cstddef>

#include "saturating.h"

namespace crop {

float fixedPercentToFraction(Fixed value) {
  // A stored 1638400 is 25 percent and gives 0.25.
  return static_cast<float>(static_cast<double>(value) * (1.0 / 65536.0) / 100.0);
}

float ratioToFloat(Ratio ratio) {
  return static_cast<float>(ratio.num) / static_cast<float>(ratio.den);
}

int32_t scaledSize(int32_t size, float scale) {
  // The product is rounded to float before the half is added in double: 1921 * 0.5 = 960.5 becomes
  // 961.
  const float product = static_cast<float>(size) * scale;
  return truncateToInt32(static_cast<double>(product) + 0.5);
}

RenderGeometry computeRenderGeometry(const HostInput& in, const CropPercentages& crop,
                                     int32_t inputWidth, int32_t inputHeight) {
  RenderGeometry g{};
  g.fractions = {fixedPercentToFraction(crop.left), fixedPercentToFraction(crop.top),
                 fixedPercentToFraction(crop.right), fixedPercentToFraction(crop.bottom)};
  g.scaleX = ratioToFloat(in.downsampleX);
  g.scaleY = ratioToFloat(in.downsampleY);
  // A field holds every other frame row; count in rows of the whole frame.
  if (in.field != 0) g.scaleY = g.scaleY * 2.0f;
  g.aspect = ratioToFloat(in.pixelAspect);
  g.scaledWidth = scaledSize(in.width, g.scaleX);
  g.scaledHeight = scaledSize(in.height, g.scaleY);

  const int64_t frameHeight =
      in.field != 0 ? 2 * static_cast<int64_t>(inputHeight) : static_cast<int64_t>(inputHeight);
  // The source origin counts only on an axis where the scaled layer is smaller than the buffer;
  // otherwise the edges are measured from 0.
  g.originX = g.scaledWidth < inputWidth ? in.sourceOriginX : 0;
  g.originY = g.scaledHeight < frameHeight ? in.sourceOriginY : 0;

  const float width = static_cast<float>(g.scaledWidth);
  const float height = static_cast<float>(g.scaledHeight);
  g.edges.left = width * g.fractions.left + static_cast<float>(g.originX);
  g.edges.top = height * g.fractions.top + static_cast<float>(g.originY);
  // Right and bottom are computed in double and rounded to float once, unlike left and top. With
  // scaledWidth 1920, origin 0 and 25 percent off both sides, left is 480 and right is 1440.
  g.edges.right = static_cast<float>((1.0 - static_cast<double>(g.fractions.right)) *
                                         static_cast<double>(g.scaledWidth) +
                                     static_cast<double>(g.originX));
  g.edges.bottom = static_cast<float>((1.0 - static_cast<double>(g.fractions.bottom)) *
                                          static_cast<double>(g.scaledHeight) +
                                      static_cast<double>(g.originY));
  return g;
}

bool isEmptyCrop(const CropFractions& fractions) {
  return fractions.left + fractions.right >= 1.0f || fractions.top + fractions.bottom >= 1.0f;
}

FeatherWidths computeFeather(int32_t edgeFeather, const RenderGeometry& geometry) {
  const float feather = static_cast<float>(edgeFeather);
  // Only x is divided by the pixel aspect: a feather of 10 at scale 1 and aspect 2 spans 5
  // columns. scaleY already includes the field doubling.
  return {feather * geometry.scaleX / geometry.aspect, feather * geometry.scaleY};
}

ZoomPlacement computeZoomPlacement(const CropEdges& edges, int32_t sourceWidth,
                                   int32_t sourceHeight, int32_t destinationWidth,
                                   int32_t destinationHeight) {
  ZoomPlacement p{};
  // This is the top left corner, as y is measured from the bottom.
  p.dstOrigin = {0.0f, 1.0f};
  // The library counts rows from the bottom.
  p.srcOrigin = {edges.left / static_cast<float>(sourceWidth),
                 1.0f - edges.top / static_cast<float>(sourceHeight)};
  // Keeping columns 480 to 1440 for a 1920 wide destination gives a scale of 2. Edges that
  // coincide would give a non-finite scale, which RM_Motion rejects.
  p.scale = {static_cast<float>(destinationWidth) / (edges.right - edges.left),
             static_cast<float>(destinationHeight) / (edges.bottom - edges.top)};
  return p;
}

int32_t fieldModeFor(int32_t field) {
  if (field == 0) return RM_FIELD_NONE;
  // Any non-zero value other than 1 counts as the odd field.
  return field == 1 ? RM_FIELD_EVEN : RM_FIELD_ODD;
}

FrameView toFrameGeometry(const FrameView& fieldView, int32_t field) {
  if (field == 0) return fieldView;
  FrameView frame = fieldView;
  // Field row bytes of 15360 become 7680, so field row k is frame row 2k, or 2k + 1 for the odd
  // field once data has moved back.
  frame.rowBytes = fieldView.rowBytes / 2;
  frame.height = saturateToInt32(2 * static_cast<int64_t>(fieldView.height));
  // Frame row 0 of the odd field lies one frame row above the field's first row; it is never
  // touched, as only rows of the field are visited.
  if (field != 1) frame.data = fieldView.data - frame.rowBytes;
  return frame;
}

uint8_t* lastRowAddress(const FrameView& view) {
  // With negated row bytes, this address gives the bottom-first form that RM_Motion takes. A
  // height of 1 yields data itself.
  return view.data + (static_cast<ptrdiff_t>(view.height) - 1) * view.rowBytes;
}

}  // namespace crop
