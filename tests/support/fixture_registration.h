// The smallest registration record a host accepts, for stand-in modules in tests: kind effect,
// entry point "EffectMain", and the list and interface versions. Each module places it in its own
// section: `extern "C" [[gnu::section(REGISTRATION_SECTION_NAME), gnu::used]] const
// crop::test::FixtureRegistration kFixtureRecord = crop::test::minimalFixtureRegistration();`
#pragma once

#include <cstddef>
#include <cstdint>

#include "registration.h"

namespace crop::test {

struct FixtureRegistration {
  ResourceDirectoryHeader header;
  ResourceDirectoryEntry entry;
  uint32_t propertyCount;
  uint32_t kindKey, kindLength, kind;
  uint32_t entryKey, entryLength;
  char entryPoint[12];
  uint32_t listKey, listLength, listVersion;
  uint32_t interfaceKey, interfaceLength, interfaceVersion;
};

constexpr FixtureRegistration minimalFixtureRegistration() {
  constexpr uint32_t listOffset = offsetof(FixtureRegistration, propertyCount);
  return FixtureRegistration{
      {RESOURCE_DIRECTORY_MAGIC, RESOURCE_DIRECTORY_VERSION, 1},
      {RESOURCE_TYPE_PROPERTY_LIST, REGISTRATION_RESOURCE_ID, RESOURCE_LANGUAGE_NEUTRAL, listOffset,
       static_cast<uint32_t>(sizeof(FixtureRegistration) - listOffset)},
      4,
      PROPERTY_KIND,
      4,
      PROPERTY_KIND_EFFECT,
      PROPERTY_ENTRY_POINT_X64,
      11,
      "EffectMain",
      PROPERTY_LIST_VERSION,
      4,
      PROPERTY_LIST_FORMAT_VERSION,
      PROPERTY_INTERFACE_VERSION,
      4,
      EFFECT_INTERFACE_VERSION,
  };
}

}  // namespace crop::test
