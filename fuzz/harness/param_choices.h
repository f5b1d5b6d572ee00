// Parameter values as a stored project can hold them: mostly inside the controls' ranges, and now
// and then any 32-bit word at all.
#pragma once

#include <cstdint>

#include "fuzz_bytes.h"

namespace crop::fuzz {

// A crop percentage (Fixed).
inline int32_t choosePercent(FuzzBytes& bytes) {
  switch (bytes.pick(8)) {
    case 2:
    case 3:
    case 4:
      return static_cast<int32_t>(bytes.u32() % (100u * 65536u + 1u));
    case 5:
      return bytes.small(0, 100) * 65536;
    case 6:
      return bytes.i32();
    case 7:
      return bytes.i32() % (400 * 65536);
    default:
      return 0;
  }
}

// Edge Feather in whole pixels.
inline int32_t chooseFeather(FuzzBytes& bytes) {
  switch (bytes.pick(4)) {
    case 1:
      return bytes.small(-40, 40);
    case 2:
      return bytes.i32() % 30001;
    case 3:
      return bytes.i32();
    default:
      return 0;
  }
}

// The Zoom checkbox: off, on, or any word (on when not 0).
inline int32_t chooseZoom(FuzzBytes& bytes) {
  switch (bytes.pick(4)) {
    case 2:
      return 1;
    case 3:
      return bytes.i32();
    default:
      return 0;
  }
}

}  // namespace crop::fuzz
