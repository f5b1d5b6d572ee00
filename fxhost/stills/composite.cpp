/*
 * Turns colour options into bytes and prepares RGBA pictures for output without alpha. Flattening
 * rewrites pixels in place, whereas cropping copies a rectangle, such as the one found by the
 * alpha bounds scan, into a new image. All the pixel loops rely on four bytes a pixel with alpha
 * last.
 */
#include "composite.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string>

namespace fxhost {

namespace {

// The whole text must parse, so "1g" fails. The cast loses nothing because callers pass two
// digits, at most 0xff.
bool hexByte(std::string_view text, uint8_t& value) {
  unsigned parsed = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed, 16);
  if (error != std::errc() || end != text.data() + text.size()) return false;
  value = static_cast<uint8_t>(parsed);
  return true;
}

// from_chars accepts no plus sign, so one is removed first. Spaces, a lone "+" and values such as
// 256 are refused.
bool decimalByte(std::string_view text, uint8_t& value) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  unsigned parsed = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || parsed > 255) {
    return false;
  }
  value = static_cast<uint8_t>(parsed);
  return true;
}

}  // namespace

FlatColor parseFlatColor(std::string_view option, std::string_view text) {
  if (text == "black") return {0, 0, 0};
  if (text == "white") return {255, 255, 255};
  if (text == "grey" || text == "gray") return {128, 128, 128};
  FlatColor color{};
  std::string_view hex = text;
  if (!hex.empty() && hex.front() == '#') hex.remove_prefix(1);
  // Six characters need not be hex: "1,2,30" fails at "1," and goes on to the decimal form, which
  // sets all three channels again before returning.
  if (hex.size() == 6 && hexByte(hex.substr(0, 2), color[0]) &&
      hexByte(hex.substr(2, 2), color[1]) && hexByte(hex.substr(4, 2), color[2])) {
    return color;
  }
  const size_t first = text.find(',');
  // Without a first comma, npos is passed along, since npos + 1 would wrap to 0 and restart the
  // search. A third comma stays in the last piece and makes it fail.
  const size_t second = first == std::string_view::npos ? first : text.find(',', first + 1);
  if (second != std::string_view::npos && decimalByte(text.substr(0, first), color[0]) &&
      decimalByte(text.substr(first + 1, second - first - 1), color[1]) &&
      decimalByte(text.substr(second + 1), color[2])) {
    return color;
  }
  std::string message(option);
  message.append(" '").append(text).append(
      "': expected a colour: black, white, grey, #rrggbb or R,G,B (0 to 255 each)");
  throw HostError(message);
}

void flattenOver(RgbaImage& image, FlatColor color) {
  uint8_t* p = image.pixels.data();
  for (size_t i = 0, n = image.pixels.size() / 4; i < n; ++i, p += 4) {
    const unsigned a = p[3];
    for (int c = 0; c < 3; ++c) {
      // Adding 127 rounds the division to nearest: 200 at alpha 128 over 255 is (25600 + 32385 +
      // 127) / 255 = 227.
      p[c] =
          static_cast<uint8_t>((p[c] * a + color[static_cast<size_t>(c)] * (255 - a) + 127) / 255);
    }
    p[3] = 255;
  }
}

bool hasTransparency(const RgbaImage& image) {
  for (size_t i = 3; i < image.pixels.size(); i += 4) {
    if (image.pixels[i] != 255) return true;
  }
  return false;
}

PixelBox opaqueBounds(const RgbaImage& image) {
  // Starting values lie outside the picture, so the first visible pixel replaces them, and right
  // stays -1 if there is none. Both edges are inclusive: columns 2 to 5 give a width of 4.
  int32_t left = image.width, right = -1, top = image.height, bottom = -1;
  for (int32_t y = 0; y < image.height; ++y) {
    const uint8_t* row = image.pixel(0, y);
    for (int32_t x = 0; x < image.width; ++x) {
      if (row[static_cast<size_t>(x) * 4 + 3] == 0) continue;
      left = std::min(left, x);
      right = std::max(right, x);
      top = std::min(top, y);
      bottom = y;
    }
  }
  if (right < 0) return {};
  return {left, top, right - left + 1, bottom - top + 1};
}

RgbaImage cropped(const RgbaImage& image, PixelBox box) {
  RgbaImage result = RgbaImage::blank(box.width, box.height);
  const size_t rowBytes = static_cast<size_t>(box.width) * 4;
  // Copied by rows because the source's rows are as long as the full image, not the box. Nothing
  // is clipped here.
  for (int32_t y = 0; y < box.height; ++y) {
    std::memcpy(result.pixel(0, y), image.pixel(box.x, box.y + y), rowBytes);
  }
  return result;
}

}  // namespace fxhost
