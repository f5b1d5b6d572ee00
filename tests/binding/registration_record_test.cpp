// The registration record as a host reads it from the built module file, before loading it.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "elf_image.h"
#include "registration.h"
#include "registration_reader.h"

namespace {

using fxhost::PropertyForm;

TEST(RegistrationRecord, HoldsTheTwelvePropertiesInOrder) {
  const auto registration = fxhost::readRegistration(CROP_MODULE_PATH);
  // A property carries either a number or a text. The side it does not use is expected as 0 or "",
  // so stray content there fails too.
  struct Expected {
    uint32_t key;
    PropertyForm form;
    uint32_t number;
    const char* text;
  };
  const Expected expected[] = {
      {PROPERTY_KIND, PropertyForm::kFourChar, PROPERTY_KIND_EFFECT, ""},
      {PROPERTY_NAME, PropertyForm::kText, 0, "$$$/Lumenfold/QVFilters/QVCrop/Name=Crop"},
      {PROPERTY_CATEGORY, PropertyForm::kText, 0,
       "$$$/Lumenfold/FiltersAndEffects/Category/Transform=Transform"},
      {PROPERTY_ENTRY_POINT_X64, PropertyForm::kText, 0, "EffectMain"},
      {PROPERTY_LIST_VERSION, PropertyForm::kInt32, 2, ""},
      {PROPERTY_INTERFACE_VERSION, PropertyForm::kInt32, 13, ""},
      {PROPERTY_EFFECT_VERSION, PropertyForm::kInt32, 0x80000, ""},
      {PROPERTY_INFO_FLAGS, PropertyForm::kInt16, 0, ""},
      {PROPERTY_OUT_FLAGS, PropertyForm::kInt32, 0x8040, ""},
      {PROPERTY_OUT_FLAGS_2, PropertyForm::kInt32, 0x20, ""},
      {PROPERTY_MATCH_NAME, PropertyForm::kText, 0, "ORVN QVCrop"},
      {PROPERTY_RESERVED_INFO, PropertyForm::kInt32, 8, ""},
  };
  // The loop indexes both lists by the same i, so unequal lengths must stop the test first.
  ASSERT_EQ(registration.properties.size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    const auto& property = registration.properties[i];
    SCOPED_TRACE(property.label);
    EXPECT_EQ(property.key, expected[i].key);
    EXPECT_EQ(property.form, expected[i].form);
    EXPECT_EQ(property.number, expected[i].number);
    EXPECT_EQ(property.text, expected[i].text);
  }
  // 4 letters, a space and 6 letters make 11, so neither a terminator nor padding has slipped into
  // the text.
  EXPECT_EQ(registration.find(PROPERTY_MATCH_NAME)->text.size(), 11u);
  EXPECT_NO_THROW(fxhost::checkEffectRegistration(registration));
}

// Symbols every shared object defines for the C runtime and the linker; none of them is ours.
const std::set<std::string> kRuntimeSymbols = {"_init", "_fini", "_edata", "_end", "__bss_start"};

TEST(RegistrationRecord, ModuleExportsOnlyTheEntryPointItNames) {
  const auto bytes = fxhost::readFileBytes(CROP_MODULE_PATH);
  const fxhost::ElfImage image(bytes);
  std::vector<std::string> exported;
  for (const auto& symbol : image.dynamicSymbols()) {
    // Undefined symbols are imports from other libraries, and local ones cannot be linked against,
    // so neither counts as an export.
    if (!symbol.defined || symbol.binding == STB_LOCAL) continue;
    if (kRuntimeSymbols.count(symbol.name) != 0) continue;
    exported.push_back(symbol.name);
    if (symbol.name == "EffectMain") {
      // The name alone is not enough: a data object called EffectMain would pass the list
      // comparison below.
      EXPECT_EQ(symbol.type, STT_FUNC);
    }
  }
  // Comparing the whole list catches a missing entry point as well as any additional export.
  EXPECT_EQ(exported, std::vector<std::string>{"EffectMain"});
}

}  // namespace
