// The registration record, laid out at compile time into its own section of the module file so
// that a host can read it before loading the module. Layout: interface/registration.h.
#include <array>
#include <cstddef>
#include <cstdint>

#include "registration.h"

namespace crop {
namespace {

enum class ValueForm { FourCc, Int32, Int16, Text };

// The forms FourCc, Int32 and Int16 take their value from number, and Text takes it from text; the
// other field is not read when the record is built.
struct Property {
  uint32_t key;
  ValueForm form;
  uint32_t number;
  const char* text;
};

// The values here must agree with what global setup declares (effect version, out flags).
constexpr Property kProperties[] = {
    {PROPERTY_KIND, ValueForm::FourCc, PROPERTY_KIND_EFFECT, nullptr},
    {PROPERTY_NAME, ValueForm::Text, 0, "$$$/Lumenfold/QVFilters/QVCrop/Name=Crop"},
    {PROPERTY_CATEGORY, ValueForm::Text, 0,
     "$$$/Lumenfold/FiltersAndEffects/Category/Transform=Transform"},
    {PROPERTY_ENTRY_POINT_X64, ValueForm::Text, 0, "EffectMain"},
    {PROPERTY_LIST_VERSION, ValueForm::Int32, PROPERTY_LIST_FORMAT_VERSION, nullptr},
    {PROPERTY_INTERFACE_VERSION, ValueForm::Int32, EFFECT_INTERFACE_VERSION, nullptr},
    {PROPERTY_EFFECT_VERSION, ValueForm::Int32, 0x80000, nullptr},
    {PROPERTY_INFO_FLAGS, ValueForm::Int16, 0, nullptr},
    {PROPERTY_OUT_FLAGS, ValueForm::Int32, 0x8040, nullptr},
    {PROPERTY_OUT_FLAGS_2, ValueForm::Int32, 0x20, nullptr},
    {PROPERTY_MATCH_NAME, ValueForm::Text, 0, "ORVN QVCrop"},
    {PROPERTY_RESERVED_INFO, ValueForm::Int32, 8, nullptr},
};

// Counts the terminating zero, which is stored too: "EffectMain" has 10 characters and takes 11
// bytes.
constexpr size_t textBytes(const char* text) {
  size_t n = 0;
  while (text[n] != '\0') ++n;
  return n + 1;
}

// Size before padding, as stored in front of each value. FourCc and Int32 share the default; a new
// form of another size needs a case both here and in buildRecord.
constexpr size_t valueBytes(const Property& p) {
  switch (p.form) {
    case ValueForm::Int16:
      return 2;
    case ValueForm::Text:
      return textBytes(p.text);
    default:
      return 4;
  }
}

constexpr size_t padTo4(size_t n) { return (n + 3) & ~size_t{3}; }

// Four bytes hold the property count; each property then takes four for its key, four for its
// size, and its padded value. For "EffectMain" that is 8 + padTo4(11) = 20 bytes. The sum must
// match what buildRecord writes, since it fixes the length of the array.
constexpr size_t propertyListBytes() {
  size_t n = 4;
  for (const Property& p : kProperties) n += 8 + padTo4(valueBytes(p));
  return n;
}

constexpr size_t kDirectoryBytes = sizeof(ResourceDirectoryHeader) + sizeof(ResourceDirectoryEntry);
constexpr size_t kRecordBytes = kDirectoryBytes + propertyListBytes();

struct ByteWriter {
  std::array<uint8_t, kRecordBytes> bytes{};
  size_t at = 0;

  constexpr void u8(uint32_t v) { bytes[at++] = static_cast<uint8_t>(v & 0xFF); }
  constexpr void u16(uint32_t v) {
    u8(v);
    u8(v >> 8);
  }
  // Low half first, so the bytes come out little-endian whatever the machine: 0x8040 becomes 40 80
  // 00 00.
  constexpr void u32(uint32_t v) {
    u16(v & 0xFFFF);
    u16(v >> 16);
  }
  // Aligns relative to the start of the record, which agrees with padTo4 as long as each property
  // begins at a multiple of four.
  constexpr void pad() {
    while (at % 4 != 0) u8(0);
  }
};

constexpr std::array<uint8_t, kRecordBytes> buildRecord() {
  ByteWriter w;
  w.u32(RESOURCE_DIRECTORY_MAGIC);
  w.u32(RESOURCE_DIRECTORY_VERSION);
  w.u32(1);
  w.u32(RESOURCE_TYPE_PROPERTY_LIST);
  w.u32(REGISTRATION_RESOURCE_ID);
  w.u32(RESOURCE_LANGUAGE_NEUTRAL);
  // Offset of the list from the start of the record: it holds only if the eight words written here
  // fill kDirectoryBytes exactly.
  w.u32(static_cast<uint32_t>(kDirectoryBytes));
  w.u32(static_cast<uint32_t>(propertyListBytes()));

  w.u32(static_cast<uint32_t>(std::size(kProperties)));
  for (const Property& p : kProperties) {
    w.u32(p.key);
    w.u32(static_cast<uint32_t>(valueBytes(p)));
    switch (p.form) {
      case ValueForm::Int16:
        w.u16(p.number);
        break;
      case ValueForm::Text:
        for (size_t i = 0; i < textBytes(p.text); ++i) w.u8(static_cast<uint8_t>(p.text[i]));
        break;
      default:
        w.u32(p.number);
        break;
    }
    w.pad();
  }
  return w.bytes;
}

// Kept in the file although nothing refers to it: only the host reads it.
[[gnu::used, gnu::section(REGISTRATION_SECTION_NAME)]] alignas(
    4) const std::array<uint8_t, kRecordBytes> kRegistrationRecord = buildRecord();

}  // namespace
}  // namespace crop
