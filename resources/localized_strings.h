// The effect's table of localizable texts, handed to the host by address at global setup.
#pragma once

#include <cstdint>

#include "effect_host.h"

namespace crop {

// Indices that getString takes.
enum class TextIndex : int32_t {
  About = 0,
  Left = 1,
  Top = 2,
  Right = 3,
  Bottom = 4,
  Zoom = 5,
  Space = 6,
  Feather = 7,
};

// The descriptor and its entries are constant: the host only reads them.
const StringTableDescriptor* stringTableDescriptor();

// The default text of an entry, the part after "=": what the user sees without a translation.
const char* defaultText(TextIndex index);

}  // namespace crop
