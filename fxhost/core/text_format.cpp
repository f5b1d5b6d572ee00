/*
 * Turns codes and parameter types into short texts and reads four-character texts back, so that a
 * printable code survives the trip through fourCharText and parseFourChar.
 */
#include "text_format.h"

#include <cstdio>

#include "effect_host.h"

namespace fxhost {

std::string fourCharText(uint32_t code) {
  std::string text;
  for (int shift = 0; shift < 32; shift += 8) {
    const auto c = static_cast<unsigned char>((code >> shift) & 0xFFu);
    // One unprintable byte turns the whole code into hex: 0x41424344 gives "DCBA", while 13 gives
    // "0xd", without padding.
    if (c < 0x20 || c > 0x7E) return hexText(code);
    text.push_back(static_cast<char>(c));
  }
  return text;
}

// Leaves the caller's code untouched when it answers false. Any four bytes are accepted, printable
// or not.
bool parseFourChar(const std::string& text, uint32_t* code) {
  if (text.size() != 4) return false;
  uint32_t value = 0;
  for (int i = 0; i < 4; ++i) {
    value |= static_cast<uint32_t>(static_cast<unsigned char>(text[i])) << (8 * i);
  }
  *code = value;
  return true;
}

std::string hexText(uint32_t value) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "0x%x", static_cast<unsigned>(value));
  return buffer;
}

std::string paramTypeName(int32_t paramType) {
  switch (paramType) {
    case kParamTypeLayer:
      return "layer";
    case kParamTypeIntSlider:
      return "integer slider";
    case kParamTypeFixedSlider:
      return "fixed slider";
    case kParamTypeCheckbox:
      return "checkbox";
    default:
      return "type " + std::to_string(paramType);
  }
}

}  // namespace fxhost
