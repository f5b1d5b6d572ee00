// Reads a module's registration record out of its file, without loading the module.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace fxhost {

// How a property's value bytes are read.
enum class PropertyForm {
  kFourChar,  // four-character code, 4 bytes
  kInt32,     // 4 bytes
  kInt16,     // 2 bytes
  kText,      // bytes and a terminating zero
  kBytes,     // a key this host does not know: kept as it is
};

struct RegistrationProperty {
  uint32_t key = 0;
  std::string label;  // "kind", "entry point (x86-64)", ...; the key's four characters if unknown
  PropertyForm form = PropertyForm::kBytes;
  uint32_t number = 0;         // kFourChar, kInt32, kInt16 (zero-extended)
  std::string text;            // kText, without the terminating zero
  std::vector<uint8_t> bytes;  // kBytes

  // For people: "effect", "0x8040", "13", the text itself, or the bytes in hex.
  std::string valueText() const;
};

struct Registration {
  std::vector<RegistrationProperty> properties;  // in record order

  // The property with this key, or null.
  const RegistrationProperty* find(uint32_t key) const;
};

// Parses the record from the bytes of a module file. Throws HostError saying what is wrong.
Registration parseRegistration(std::span<const uint8_t> fileBytes);

// parseRegistration on the file's bytes; errors name the file.
Registration readRegistration(const std::filesystem::path& path);

// Throws HostError unless the record is that of an effect this host can drive: kind effect,
// property list version 2, an interface version it speaks and the entry point "EffectMain".
void checkEffectRegistration(const Registration& registration);

}  // namespace fxhost
