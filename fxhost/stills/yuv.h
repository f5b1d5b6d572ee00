// RGBA to and from the bytes of the host's pixel formats.
//
// "vuya" is BT.601 in video range: Y 16..235, U (Cb) and V (Cr) 16..240 centred on 128, from
// and back to full-range 8-bit R'G'B' (gamma-encoded values, no linearisation), rounded to
// nearest and clamped. A round trip moves a colour by at most a couple of levels.
#pragma once

#include <cstddef>
#include <cstdint>

#include "effect_host.h"

namespace fxhost {

struct Vuya {
  uint8_t v, u, y, a;
};

struct Rgba {
  uint8_t r, g, b, a;
};

Vuya rgbaToVuya(Rgba rgba);
Rgba vuyaToRgba(Vuya vuya);

// `count` pixels from RGBA bytes into the format's byte order, and back. Alpha passes unchanged.
// The format is PIXEL_FORMAT_BGRA or PIXEL_FORMAT_VUYA; any other is treated as "bgra".
void rgbaToFormat(const uint8_t* rgba, uint8_t* pixels, size_t count, PixelFormat format);
void formatToRgba(const uint8_t* pixels, uint8_t* rgba, size_t count, PixelFormat format);

}  // namespace fxhost
