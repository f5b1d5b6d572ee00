// The least a host can be for a render: the two suites the render asks for, answering bgra and no
// background frame. What the benchmarks drive the effect with when the host is not what they time.
#pragma once

#include <cstring>

#include "effect_host.h"

namespace crop::bench {

inline int32_t bareGetPixelFormat(const PixelBuffer*, PixelFormat* format) {
  *format = PIXEL_FORMAT_BGRA;
  return 0;
}

inline int32_t bareGetBackgroundFrame(EffectRef, PixelBuffer** frame, uint32_t* mode) {
  *frame = nullptr;
  *mode = 0;
  return 0;
}

inline constexpr PixelFormatSuite1 kBarePixelFormatSuite = {nullptr, nullptr, nullptr, nullptr,
                                                            &bareGetPixelFormat};
inline constexpr BackgroundFrameSuite1 kBareBackgroundSuite = {nullptr, &bareGetBackgroundFrame};

inline int32_t bareAcquireSuite(const char* name, int32_t, const void** suite) {
  if (std::strcmp(name, PIXEL_FORMAT_SUITE_NAME) == 0) {
    *suite = &kBarePixelFormatSuite;
  } else if (std::strcmp(name, BACKGROUND_FRAME_SUITE_NAME) == 0) {
    *suite = &kBareBackgroundSuite;
  } else {
    *suite = nullptr;
  }
  return 0;
}

inline int32_t bareReleaseSuite(const char*, int32_t) { return 0; }

inline constexpr BasicSuite kBareBasicSuite = {&bareAcquireSuite, &bareReleaseSuite};

}  // namespace crop::bench
