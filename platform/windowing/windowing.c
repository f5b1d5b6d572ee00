/*
 * Tests a point against half-open bounds, so side-by-side rectangles never both claim it.
 */
#include "windowing.h"

int PtInRect(const WindowRect* rect, WindowPoint point) {
  return point.x >= rect->left && point.x < rect->right && point.y >= rect->top &&
         point.y < rect->bottom;
}
