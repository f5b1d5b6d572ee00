/* The window system's rectangle services that the overlay relies on.
 *
 * Plain C. Rectangles are half-open: a point is inside when left <= x < right and
 * top <= y < bottom, so the left and top edges belong to the rectangle and the right and bottom
 * edges do not. Nothing is normalised: a rectangle with left >= right or top >= bottom contains
 * no point.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct WindowRect {
  int32_t left;
  int32_t top;
  int32_t right;
  int32_t bottom;
} WindowRect;

typedef struct WindowPoint {
  int32_t x;
  int32_t y;
} WindowPoint;

/* 1 when the point lies inside the rectangle, else 0. */
int PtInRect(const WindowRect* rect, WindowPoint point);

#ifdef __cplusplus
}
#endif
