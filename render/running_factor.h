// The running factors of the feather bands: raised toward 1 and lowered toward 0 by a fixed step
// in single precision, one step per column or row.
#pragma once

#include <cstdint>

namespace crop {

inline float raise(float run, float step) {
  const float next = run + step;
  return next < 1.0f ? next : 1.0f;
}

inline float lower(float run, float step) {
  const float next = run - step;
  return next > 0.0f ? next : 0.0f;
}

// count steps at once, with exactly the value of count single steps. Used for band columns that
// lie outside the area, whose stretch can be billions of columns long.
float raiseRepeatedly(float run, float step, int64_t count);
float lowerRepeatedly(float run, float step, int64_t count);

}  // namespace crop
