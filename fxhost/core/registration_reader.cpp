/*
 * Extracts a module's registration record from the bytes of its ELF file, without loading the
 * module. The path runs from the ELF section through a resource directory to the property list,
 * whose entries are decoded one after another by a bounds-checked Reader. The table of known
 * properties decides how a value is decoded and later shown. Whether the record describes a usable
 * effect is a separate step, checkEffectRegistration, which expects an already parsed
 * Registration.
 */
#include "registration_reader.h"

#include <cstring>
#include <string_view>
#include <utility>

#include "effect_host.h"
#include "elf_image.h"
#include "host_error.h"
#include "registration.h"
#include "text_format.h"

namespace fxhost {

namespace {

// Affects only how valueText prints a number; decoding depends on PropertyForm.
enum class Display { kDecimal, kHex, kText };

struct KnownProperty {
  uint32_t key;
  const char* label;
  PropertyForm form;
  Display display;
};

// A key that is not listed here is still accepted, as raw bytes labelled with its four-character
// text. Keys passed to required() must stay listed, and their form decides whether number or text
// gets filled.
constexpr KnownProperty kKnownProperties[] = {
    {PROPERTY_KIND, "kind", PropertyForm::kFourChar, Display::kText},
    {PROPERTY_NAME, "name", PropertyForm::kText, Display::kText},
    {PROPERTY_CATEGORY, "category", PropertyForm::kText, Display::kText},
    {PROPERTY_ENTRY_POINT_X64, "entry point (x86-64)", PropertyForm::kText, Display::kText},
    {PROPERTY_LIST_VERSION, "property list version", PropertyForm::kInt32, Display::kDecimal},
    {PROPERTY_INTERFACE_VERSION, "interface version", PropertyForm::kInt32, Display::kDecimal},
    {PROPERTY_EFFECT_VERSION, "effect version", PropertyForm::kInt32, Display::kHex},
    {PROPERTY_INFO_FLAGS, "info flags", PropertyForm::kInt16, Display::kHex},
    {PROPERTY_OUT_FLAGS, "out flags", PropertyForm::kInt32, Display::kHex},
    {PROPERTY_OUT_FLAGS_2, "out flags 2", PropertyForm::kInt32, Display::kHex},
    {PROPERTY_MATCH_NAME, "match name", PropertyForm::kText, Display::kText},
    {PROPERTY_RESERVED_INFO, "reserved info", PropertyForm::kInt32, Display::kDecimal},
};

const KnownProperty* knownProperty(uint32_t key) {
  for (const auto& known : kKnownProperties) {
    if (known.key == key) return &known;
  }
  return nullptr;
}

// Walks little-endian fields of one region, refusing to step outside it.
class Reader {
 public:
  // Keeps a view, not a copy, so the bytes must outlive the reader and the spans it returns.
  Reader(std::span<const uint8_t> bytes, std::string what)
      : bytes_(bytes), what_(std::move(what)) {}

  uint32_t u32() {
    uint32_t value;
    // Copied with memcpy because a field may lie at an unaligned address. The bytes are taken in
    // the machine's own order, so this relies on a little-endian host.
    std::memcpy(&value, bytes(4).data(), 4);
    return value;
  }

  std::span<const uint8_t> bytes(uint64_t count) {
    // The check comes before the position moves, so position_ never passes the end and remaining()
    // cannot wrap.
    need(count);
    const auto result = bytes_.subspan(position_, count);
    position_ += count;
    return result;
  }

  uint64_t remaining() const { return bytes_.size() - position_; }

 private:
  void need(uint64_t count) const {
    if (count > remaining()) throw HostError(what_ + " is truncated");
  }

  std::span<const uint8_t> bytes_;
  std::string what_;
  uint64_t position_ = 0;
};

std::span<const uint8_t> findPropertyList(std::span<const uint8_t> section) {
  Reader reader(section, "registration resource directory");
  const uint32_t magic = reader.u32();
  if (magic != RESOURCE_DIRECTORY_MAGIC) {
    throw HostError("registration section does not start with a resource directory");
  }
  const uint32_t version = reader.u32();
  if (version != RESOURCE_DIRECTORY_VERSION) {
    throw HostError("resource directory version " + std::to_string(version) +
                    " is not supported (expected " + std::to_string(RESOURCE_DIRECTORY_VERSION) +
                    ")");
  }
  const uint32_t entryCount = reader.u32();
  // Refuses an impossible count before the walk starts; the division keeps the comparison free of
  // a product.
  if (entryCount > reader.remaining() / sizeof(ResourceDirectoryEntry)) {
    throw HostError("registration resource directory is truncated");
  }
  for (uint32_t i = 0; i < entryCount; ++i) {
    ResourceDirectoryEntry entry{};
    // The reads follow the order of the fields in the file. All five are needed even for an entry
    // that is skipped, because they move the reader to the next one.
    entry.type = reader.u32();
    entry.id = reader.u32();
    entry.language = reader.u32();
    entry.offset = reader.u32();
    entry.size = reader.u32();
    if (entry.type != RESOURCE_TYPE_PROPERTY_LIST || entry.id != REGISTRATION_RESOURCE_ID ||
        entry.language != RESOURCE_LANGUAGE_NEUTRAL) {
      continue;
    }
    // Testing the offset first keeps the subtraction from wrapping. In a section of 100 bytes,
    // offset 90 with size 20 is refused, since only 10 bytes remain.
    if (entry.offset > section.size() || entry.size > section.size() - entry.offset) {
      throw HostError("registration property list lies outside its section");
    }
    // Offsets count from the start of the section, not from the end of the directory. The first
    // matching entry wins, and later ones are not looked at.
    return section.subspan(entry.offset, entry.size);
  }
  throw HostError("no registration property list (resource " +
                  std::to_string(REGISTRATION_RESOURCE_ID) + ") in the resource directory");
}

RegistrationProperty readProperty(Reader& reader) {
  RegistrationProperty property;
  property.key = reader.u32();
  const uint32_t length = reader.u32();
  const auto value = reader.bytes(length);
  // Values are filled up to a multiple of four: length 5 has 3 padding bytes, length 8 has none.
  // The outer remainder turns 4 into 0. The last property needs its padding too.
  const auto padding = reader.bytes((4 - length % 4) % 4);
  // Looked up after the reads, so a truncated property is reported under the list's name, not its
  // own.
  const KnownProperty* known = knownProperty(property.key);
  property.label = known != nullptr ? known->label : fourCharText(property.key);
  for (uint8_t byte : padding) {
    if (byte != 0) throw HostError("property '" + property.label + "' has non-zero padding");
  }
  property.form = known != nullptr ? known->form : PropertyForm::kBytes;
  const auto wrongLength = [&](const char* expected) {
    return HostError("property '" + property.label + "' has " + std::to_string(length) +
                     " bytes; expected " + expected);
  };
  switch (property.form) {
    case PropertyForm::kFourChar:
    case PropertyForm::kInt32:
      // The exact length is required before the copy, which would otherwise read past a shorter
      // value.
      if (length != 4) throw wrongLength("4");
      std::memcpy(&property.number, value.data(), 4);
      break;
    case PropertyForm::kInt16: {
      if (length != 2) throw wrongLength("2");
      uint16_t number16;
      std::memcpy(&number16, value.data(), 2);
      // Widened without a sign: bytes FF FF become 65535.
      property.number = number16;
      break;
    }
    case PropertyForm::kText: {
      // The length test must come first, because back() on an empty span is undefined.
      if (length == 0 || value.back() != 0) {
        throw HostError("property '" + property.label + "' is not a zero-terminated text");
      }
      property.text.assign(reinterpret_cast<const char*>(value.data()), length - 1);
      // With an inner zero, code that takes the text as a C string, such as the dlsym lookup of
      // the entry point, would see a shorter name than the one checked here.
      if (property.text.find('\0') != std::string::npos) {
        throw HostError("property '" + property.label + "' holds a zero inside its text");
      }
      break;
    }
    case PropertyForm::kBytes:
      // Copied, like the texts, so the Registration stays valid after the file's bytes are gone.
      property.bytes.assign(value.begin(), value.end());
      break;
  }
  return property;
}

Registration parsePropertyList(std::span<const uint8_t> list) {
  Reader reader(list, "registration property list");
  const uint32_t count = reader.u32();
  // Each property takes at least its key and length.
  if (count > reader.remaining() / 8) throw HostError("registration property list is truncated");
  Registration registration;
  for (uint32_t i = 0; i < count; ++i) {
    auto property = readProperty(reader);
    // Refusing duplicates means find() has only one possible answer for a key.
    if (registration.find(property.key) != nullptr) {
      throw HostError("property '" + property.label + "' appears twice");
    }
    registration.properties.push_back(std::move(property));
  }
  return registration;
}

// The key must be in kKnownProperties, since the message uses its label without a null check. The
// reference points into the registration and lives no longer than it.
const RegistrationProperty& required(const Registration& registration, uint32_t key) {
  const auto* property = registration.find(key);
  if (property == nullptr) {
    throw HostError("registration has no '" + std::string(knownProperty(key)->label) +
                    "' property");
  }
  return *property;
}

}  // namespace

std::string RegistrationProperty::valueText() const {
  const KnownProperty* known = knownProperty(key);
  switch (form) {
    case PropertyForm::kFourChar:
      if (key == PROPERTY_KIND && number == PROPERTY_KIND_EFFECT) return "effect";
      return fourCharText(number);
    case PropertyForm::kInt32:
    case PropertyForm::kInt16:
      // The hex choice comes from the table, so a number under an unlisted key prints in decimal.
      if (known != nullptr && known->display == Display::kHex) return hexText(number);
      return std::to_string(number);
    case PropertyForm::kText:
      return text;
    case PropertyForm::kBytes: {
      std::string hex;
      for (uint8_t byte : bytes) {
        static constexpr char kDigits[] = "0123456789abcdef";
        // High half first: byte 10 prints as "0a".
        hex.push_back(kDigits[byte >> 4]);
        hex.push_back(kDigits[byte & 0xF]);
      }
      return hex;
    }
  }
  return {};
}

// The pointer refers to an element of `properties`, so adding to the vector may invalidate it.
const RegistrationProperty* Registration::find(uint32_t key) const {
  for (const auto& property : properties) {
    if (property.key == key) return &property;
  }
  return nullptr;
}

Registration parseRegistration(std::span<const uint8_t> fileBytes) {
  const ElfImage image(fileBytes);
  const auto section = image.section(REGISTRATION_SECTION_NAME);
  if (!section) {
    throw HostError("no registration record (no section " REGISTRATION_SECTION_NAME ")");
  }
  return parsePropertyList(findPropertyList(*section));
}

Registration readRegistration(const std::filesystem::path& path) {
  // Stands outside the try block: only parsing errors get the module prefix here, while a reading
  // error passes on as thrown.
  const auto bytes = readFileBytes(path);
  try {
    return parseRegistration(bytes);
  } catch (const HostError& error) {
    throw HostError("module '" + path.string() + "': " + error.what());
  }
}

// Stops at the first failed check. The messages carry no path, so a caller that knows the file
// adds it, as LoadedModule::load does.
void checkEffectRegistration(const Registration& registration) {
  const auto& kind = required(registration, PROPERTY_KIND);
  if (kind.number != PROPERTY_KIND_EFFECT) {
    throw HostError("registration kind is '" + fourCharText(kind.number) + "', not an effect ('" +
                    fourCharText(PROPERTY_KIND_EFFECT) + "')");
  }
  const auto& listVersion = required(registration, PROPERTY_LIST_VERSION);
  // The list format must match exactly, whereas the interface version below may also be older than
  // the host's.
  if (listVersion.number != PROPERTY_LIST_FORMAT_VERSION) {
    throw HostError("property list version " + std::to_string(listVersion.number) +
                    " is not supported (expected " + std::to_string(PROPERTY_LIST_FORMAT_VERSION) +
                    ")");
  }
  const auto& interfaceVersion = required(registration, PROPERTY_INTERFACE_VERSION);
  if (interfaceVersion.number > EFFECT_INTERFACE_VERSION) {
    throw HostError("effect is written against interface version " +
                    std::to_string(interfaceVersion.number) + "; this host speaks up to " +
                    std::to_string(EFFECT_INTERFACE_VERSION));
  }
  const auto& entryPoint = required(registration, PROPERTY_ENTRY_POINT_X64);
  // Only one name is accepted, so the symbol that load() looks up afterwards is this fixed one.
  if (entryPoint.text != EFFECT_ENTRY_POINT_NAME) {
    throw HostError("registration names entry point '" + entryPoint.text + "', expected '" +
                    EFFECT_ENTRY_POINT_NAME + "'");
  }
}

}  // namespace fxhost
