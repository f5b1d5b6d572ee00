/*
 * Feeds the registration reader module files built in memory and checks what it returns or how it
 * refuses. Inputs are built from a property list by way of makeDirectory and makeElf, and the edit
 * helpers then change one place in the good Crop file. parseRegistration takes the bytes,
 * readRegistration a path, and checkEffectRegistration judges a record that has already been
 * parsed. Tables of named cases drive the refusals, expecting a HostError with a given piece of
 * text; two loops then try truncations and single-byte changes over the whole good file.
 */
#include "registration_reader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "host_error.h"
#include "record_bytes.h"
#include "registration.h"
#include "temp_file.h"

namespace fxhost {
namespace {

using testing::cropElf;
using testing::ElfFile;
using testing::makeDirectory;
using testing::makeElf;
using testing::PropertyList;
using testing::ResourceSpec;

// The list is wrapped as the one resource with default type, id and language, so the reader finds
// it and a refusal comes from the list or its values.
std::vector<uint8_t> elfWithList(const PropertyList& list) {
  return makeElf(makeDirectory({{.bytes = list.bytes()}}).section.data).bytes;
}

std::vector<uint8_t> elfWithResources(const std::vector<ResourceSpec>& resources) {
  return makeElf(makeDirectory(resources).section.data).bytes;
}

std::vector<uint8_t> editedCropElf(const std::function<void(ElfFile&)>& edit) {
  ElfFile file = cropElf();
  edit(file);
  return file.bytes;
}

std::vector<uint8_t> editedHeader(const std::function<void(Elf64_Ehdr&)>& edit) {
  return editedCropElf([&](ElfFile& file) {
    auto header = file.header();
    edit(header);
    file.setHeader(header);
  });
}

// Index 1 is the section that carries the record; 0 is the null section and 2 the name table.
std::vector<uint8_t> editedRecordSection(const std::function<void(Elf64_Shdr&)>& edit) {
  return editedCropElf([&](ElfFile& file) {
    auto header = file.sectionHeader(1);
    edit(header);
    file.setSectionHeader(1, header);
  });
}

// The offset counts from the start of the directory, not of the file; patchSection32 adds the
// section's place.
std::vector<uint8_t> patchedDirectory(size_t offset, uint32_t value) {
  return editedCropElf([&](ElfFile& file) { file.patchSection32(offset, value); });
}

// Directory layout: magic 0, version 4, entry count 8, first entry 12 (type, id, language,
// offset 24, size 28), the property list from 32.
constexpr size_t kEntryCountAt = 8;
// Fits the first entry of a directory; a further entry's fields lie 20 bytes on for each step.
constexpr size_t kEntryOffsetAt = 24;
// Writing 0xFFFFFFFF here makes offset plus size wrap in 32 bits: 32 + 4294967295 gives 31, which
// would look in range.
constexpr size_t kEntrySizeAt = 28;

std::vector<uint8_t> listBytes(std::vector<uint32_t> words) {
  testing::Bytes bytes;
  for (uint32_t word : words) bytes.u32(word);
  return bytes.data;
}

TEST(RegistrationReader, ReadsEveryPropertyInRecordOrder) {
  const auto registration = parseRegistration(cropElf().bytes);
  struct Expected {
    const char* label;
    PropertyForm form;
    std::string value;
  };
  const Expected expected[] = {
      {"kind", PropertyForm::kFourChar, "effect"},
      {"name", PropertyForm::kText, "$$$/Lumenfold/QVFilters/QVCrop/Name=Crop"},
      {"category", PropertyForm::kText,
       "$$$/Lumenfold/FiltersAndEffects/Category/Transform=Transform"},
      {"entry point (x86-64)", PropertyForm::kText, "EffectMain"},
      {"property list version", PropertyForm::kInt32, "2"},
      {"interface version", PropertyForm::kInt32, "13"},
      {"effect version", PropertyForm::kInt32, "0x80000"},
      {"info flags", PropertyForm::kInt16, "0x0"},
      {"out flags", PropertyForm::kInt32, "0x8040"},
      {"out flags 2", PropertyForm::kInt32, "0x20"},
      {"match name", PropertyForm::kText, "ORVN QVCrop"},
      {"reserved info", PropertyForm::kInt32, "8"},
  };
  ASSERT_EQ(registration.properties.size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(expected[i].label);
    EXPECT_EQ(registration.properties[i].label, expected[i].label);
    EXPECT_EQ(registration.properties[i].form, expected[i].form);
    // List and interface version are shown in decimal, the effect version and flags in
    // hexadecimal, so the text depends on the property and not on its form alone.
    EXPECT_EQ(registration.properties[i].valueText(), expected[i].value);
  }
  EXPECT_EQ(registration.find(PROPERTY_EFFECT_VERSION)->number, 0x80000u);
  EXPECT_EQ(registration.find(PROPERTY_MATCH_NAME)->text.size(), 11u);
  EXPECT_EQ(registration.find(REGISTRATION_FOURCC('n', 'o', 'n', 'e')), nullptr);
}

TEST(RegistrationReader, PicksTheRegistrationAmongOtherResources) {
  PropertyList decoy;
  decoy.fourChar(PROPERTY_KIND, REGISTRATION_FOURCC('d', 'e', 'c', 'y'));
  // Three decoys precede the good record, and each misses it in one field only: id, language or
  // type. A reader that skipped one of these comparisons could return a record with kind 'decy'.
  const auto bytes = elfWithResources({
      {.id = 1, .bytes = decoy.bytes()},
      {.language = 9, .bytes = decoy.bytes()},
      {.type = REGISTRATION_FOURCC('Z', 'R', 'X', 'X'), .bytes = decoy.bytes()},
      {.bytes = testing::cropProperties().bytes()},
  });
  const auto registration = parseRegistration(bytes);
  EXPECT_EQ(registration.find(PROPERTY_KIND)->number, PROPERTY_KIND_EFFECT);
  EXPECT_EQ(registration.properties.size(), 12u);
}

TEST(RegistrationReader, KeepsUnknownPropertiesAsBytes) {
  // Three bytes leave one pad byte in the list; the expected "deadbe" shows that the padding stays
  // out of the value.
  const uint8_t value[] = {0xde, 0xad, 0xbe};
  PropertyList list;
  list.fourChar(PROPERTY_KIND, PROPERTY_KIND_EFFECT)
      .raw(REGISTRATION_FOURCC('x', 't', 'r', 'a'), value, sizeof value);
  const auto registration = parseRegistration(elfWithList(list));
  ASSERT_EQ(registration.properties.size(), 2u);
  EXPECT_EQ(registration.properties[1].label, "xtra");
  EXPECT_EQ(registration.properties[1].form, PropertyForm::kBytes);
  EXPECT_EQ(registration.properties[1].valueText(), "deadbe");
}

struct BrokenFile {
  const char* name;
  // Called inside the test, so the file is built when its case runs and not while the table is
  // initialized.
  std::function<std::vector<uint8_t>()> bytes;
  const char* error;  // part of the message
};

void PrintTo(const BrokenFile& c, std::ostream* os) { *os << c.name; }

class RegistrationReaderRefuses : public ::testing::TestWithParam<BrokenFile> {};

TEST_P(RegistrationReaderRefuses, WithAClearError) {
  // Built outside the try, so an error thrown while making the input is not taken for a refusal.
  const auto bytes = GetParam().bytes();
  try {
    parseRegistration(bytes);
    FAIL() << "parsed a broken file";
  } catch (const HostError& error) {
    EXPECT_NE(std::string(error.what()).find(GetParam().error), std::string::npos)
        << "message: " << error.what();
  }
}

// Runs from the outside in: ELF identification and header, section table and names, resource
// directory, property list, then single values. "ZeroInsideText" passes the 6 bytes C, r, 0, o, p,
// 0, so the closing zero is present and only the inner one is wrong.
const BrokenFile kBrokenFiles[] = {
    {"Empty", [] { return std::vector<uint8_t>{}; }, "not an ELF file"},
    {"Text",
     [] {
       const std::string text = "this is not a module, only a line of text\n";
       return std::vector<uint8_t>(text.begin(), text.end());
     },
     "not an ELF file"},
    {"IdentOnly",
     [] {
       // The first 16 bytes still carry the magic and class, so the file passes as ELF and fails
       // where the rest of the header is needed.
       auto bytes = cropElf().bytes;
       bytes.resize(EI_NIDENT);
       return bytes;
     },
     "truncated"},
    {"ThirtyTwoBit", [] { return editedHeader([](auto& h) { h.e_ident[EI_CLASS] = ELFCLASS32; }); },
     "64-bit"},
    {"BigEndian", [] { return editedHeader([](auto& h) { h.e_ident[EI_DATA] = ELFDATA2MSB; }); },
     "little-endian"},
    {"SectionTablePastEnd", [] { return editedHeader([](auto& h) { h.e_shoff = 1u << 20; }); },
     "section table lies outside"},
    {"SectionTableOffsetOverflow",
     [] { return editedHeader([](auto& h) { h.e_shoff = std::numeric_limits<uint64_t>::max(); }); },
     "section table lies outside"},
    {"TooManySections", [] { return editedHeader([](auto& h) { h.e_shnum = 60000; }); },
     "section table lies outside"},
    {"SectionHeaderSize", [] { return editedHeader([](auto& h) { h.e_shentsize = 40; }); },
     "section headers have size 40"},
    {"NameTableIndex", [] { return editedHeader([](auto& h) { h.e_shstrndx = 7; }); },
     "out of range"},
    {"SectionPastEnd", [] { return editedRecordSection([](auto& s) { s.sh_offset = 1u << 20; }); },
     "section lies outside"},
    {"SectionSizeOverflow",
     [] {
       // The section starts at 64, and 64 plus the largest 64-bit value wraps to 63, so a range
       // check that adds the two would accept it.
       return editedRecordSection(
           [](auto& s) { s.sh_size = std::numeric_limits<uint64_t>::max(); });
     },
     "section lies outside"},
    {"SectionNameOutsideTable",
     [] { return editedRecordSection([](auto& s) { s.sh_name = 10000; }); },
     "outside its string table"},
    {"NoRegistrationSection",
     [] { return makeElf(testing::cropDirectory().section.data, ".data").bytes; },
     "no registration record"},
    {"RegistrationSectionWithoutBytes",
     [] { return editedRecordSection([](auto& s) { s.sh_type = SHT_NOBITS; }); }, "no bytes"},
    {"EmptySection", [] { return makeElf({}).bytes; }, "truncated"},
    {"DirectoryMagic", [] { return patchedDirectory(0, REGISTRATION_FOURCC('X', 'X', 'X', 'X')); },
     "resource directory"},
    {"DirectoryVersion", [] { return patchedDirectory(4, 2); }, "version 2"},
    {"EntryCountPastSection", [] { return patchedDirectory(kEntryCountAt, 1000000); }, "truncated"},
    {"ResourcePastSection", [] { return patchedDirectory(kEntryOffsetAt, 10000); },
     "outside its section"},
    {"ResourceSizePastSection", [] { return patchedDirectory(kEntrySizeAt, 0xFFFFFFFFu); },
     "outside its section"},
    {"OtherResourceId",
     [] { return elfWithResources({{.id = 16001, .bytes = testing::cropProperties().bytes()}}); },
     "no registration property list"},
    {"OtherLanguage",
     [] { return elfWithResources({{.language = 1, .bytes = testing::cropProperties().bytes()}}); },
     "no registration property list"},
    {"NoResources", [] { return elfWithResources({}); }, "no registration property list"},
    {"PropertyCountPastList",
     [] {
       // A count of 1000 with a single complete property after it: 4 value bytes, as its length
       // says.
       return elfWithResources({{.bytes = listBytes({1000, PROPERTY_KIND, 4, 0})}});
     },
     "truncated"},
    {"ValuePastList",
     [] {
       return elfWithResources({{.bytes = listBytes({1, PROPERTY_KIND, 1000, 0})}});
     },
     "truncated"},
    {"EmptyList", [] { return elfWithResources({{.bytes = {}}}); }, "truncated"},
    {"PaddingMissingAtEnd",
     [] {
       // The list is 16 bytes: count, key and length take 12, "ab" with its zero 3, padding 1.
       // Dropping the last byte leaves the value whole and only its padding missing.
       auto list = PropertyList().text(PROPERTY_NAME, "ab").bytes();
       list.pop_back();
       return elfWithResources({{.bytes = list}});
     },
     "truncated"},
    {"NonZeroPadding",
     [] {
       // The last byte is the pad byte, so the text itself stays good.
       auto list = PropertyList().text(PROPERTY_NAME, "ab").bytes();
       list.back() = 'x';
       return elfWithResources({{.bytes = list}});
     },
     "padding"},
    {"TextWithoutZero",
     [] { return elfWithList(PropertyList().raw(PROPERTY_MATCH_NAME, "ORVN", 4)); },
     "zero-terminated"},
    {"EmptyText", [] { return elfWithList(PropertyList().raw(PROPERTY_NAME, "", 0)); },
     "zero-terminated"},
    {"ZeroInsideText", [] { return elfWithList(PropertyList().raw(PROPERTY_NAME, "Cr\0op", 6)); },
     "zero inside"},
    {"ShortFourChar", [] { return elfWithList(PropertyList().raw(PROPERTY_KIND, "ef", 2)); },
     "has 2 bytes; expected 4"},
    {"WideInfoFlags", [] { return elfWithList(PropertyList().int32(PROPERTY_INFO_FLAGS, 0)); },
     "has 4 bytes; expected 2"},
    {"PropertyTwice",
     [] { return elfWithList(PropertyList().text(PROPERTY_NAME, "a").text(PROPERTY_NAME, "b")); },
     "appears twice"},
};

// The row's name becomes part of the test name, so it must be unique and use only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(BrokenFiles, RegistrationReaderRefuses, ::testing::ValuesIn(kBrokenFiles),
                         [](const auto& p) { return std::string(p.param.name); });

// The file comes from outside: no cut of it may be read past its end.
TEST(RegistrationReader, RefusesEveryTruncationOfAGoodFile) {
  const auto whole = cropElf().bytes;
  // Stops short of the full length, which parses. The section header table ends the file, so even
  // a cut of one byte leaves it incomplete.
  for (size_t length = 0; length < whole.size(); ++length) {
    const std::vector<uint8_t> cut(whole.begin(), whole.begin() + static_cast<long>(length));
    EXPECT_THROW(parseRegistration(cut), HostError) << "length " << length;
  }
}

// Any single corrupted byte either still parses or is refused; it never reads astray.
TEST(RegistrationReader, SurvivesEverySingleByteCorruption) {
  const auto whole = cropElf().bytes;
  for (size_t at = 0; at < whole.size(); ++at) {
    // Flips all bits, the top bit or the lowest: 0x08 becomes 0xF7, 0x88 or 0x09. Large and small
    // changes to lengths and offsets are both tried this way.
    for (uint8_t flip : {uint8_t{0xFF}, uint8_t{0x80}, uint8_t{0x01}}) {
      auto bytes = whole;
      bytes[at] ^= flip;
      try {
        // Nothing is asserted about the result, as a changed letter in a text can still parse;
        // another exception type or a crash fails the test.
        parseRegistration(bytes);
      } catch (const HostError&) {
      }
    }
  }
}

TEST(RegistrationReader, FileErrorsNameTheFile) {
  const std::string missing = "/nonexistent/fxhost/Missing.so";
  try {
    readRegistration(missing);
    FAIL();
  } catch (const HostError& error) {
    EXPECT_NE(std::string(error.what()).find(missing), std::string::npos) << error.what();
    EXPECT_NE(std::string(error.what()).find("No such file"), std::string::npos) << error.what();
  }
  try {
    readRegistration(std::filesystem::temp_directory_path());
    FAIL();
  } catch (const HostError& error) {
    EXPECT_NE(std::string(error.what()).find("not a regular file"), std::string::npos);
  }
  // Two bytes are too few for the ELF magic; the parser's reason must come out together with the
  // file name.
  const testing::TempFile text(std::vector<uint8_t>{'h', 'i'});
  try {
    readRegistration(text.path());
    FAIL();
  } catch (const HostError& error) {
    EXPECT_NE(std::string(error.what()).find(text.path().string()), std::string::npos);
    EXPECT_NE(std::string(error.what()).find("not an ELF file"), std::string::npos);
  }
}

struct RecordCheck {
  const char* name;
  std::function<PropertyList()> list;
  const char* error;  // null: accepted
};

void PrintTo(const RecordCheck& c, std::ostream* os) { *os << c.name; }

PropertyList effectList(uint32_t kind, uint32_t listVersion, uint32_t interfaceVersion,
                        const char* entryPoint) {
  PropertyList list;
  list.fourChar(PROPERTY_KIND, kind);
  // Null leaves the property out altogether, which differs from an empty text.
  if (entryPoint != nullptr) list.text(PROPERTY_ENTRY_POINT_X64, entryPoint);
  list.int32(PROPERTY_LIST_VERSION, listVersion)
      .int32(PROPERTY_INTERFACE_VERSION, interfaceVersion);
  return list;
}

class EffectRegistrationCheck : public ::testing::TestWithParam<RecordCheck> {};

TEST_P(EffectRegistrationCheck, AcceptsOnlyEffectsThisHostSpeaks) {
  // Parsed outside the try: these lists are well formed, and a parse error must not count as a
  // refusal by the check.
  const auto registration = parseRegistration(elfWithList(GetParam().list()));
  if (GetParam().error == nullptr) {
    EXPECT_NO_THROW(checkEffectRegistration(registration));
    return;
  }
  try {
    checkEffectRegistration(registration);
    FAIL() << "accepted";
  } catch (const HostError& error) {
    EXPECT_NE(std::string(error.what()).find(GetParam().error), std::string::npos)
        << "message: " << error.what();
  }
}

// Interface version 13 and the older 12 pass while 14 is refused; list version 2 passes and 1 is
// refused. The remaining refusals come from a wrong or absent kind or entry point.
const RecordCheck kRecordChecks[] = {
    {"Crop", [] { return testing::cropProperties(); }, nullptr},
    {"OlderInterface", [] { return effectList(PROPERTY_KIND_EFFECT, 2, 12, "EffectMain"); },
     nullptr},
    {"NotAnEffect",
     [] { return effectList(REGISTRATION_FOURCC('f', 'l', 't', 'r'), 2, 13, "EffectMain"); },
     "'fltr', not an effect"},
    {"NoKind", [] { return PropertyList().text(PROPERTY_ENTRY_POINT_X64, "EffectMain"); },
     "no 'kind' property"},
    {"ListVersion", [] { return effectList(PROPERTY_KIND_EFFECT, 1, 13, "EffectMain"); },
     "property list version 1"},
    {"NewerInterface", [] { return effectList(PROPERTY_KIND_EFFECT, 2, 14, "EffectMain"); },
     "interface version 14"},
    {"OtherEntryPoint", [] { return effectList(PROPERTY_KIND_EFFECT, 2, 13, "PluginMain"); },
     "entry point 'PluginMain'"},
    {"NoEntryPoint", [] { return effectList(PROPERTY_KIND_EFFECT, 2, 13, nullptr); },
     "no 'entry point (x86-64)' property"},
};

INSTANTIATE_TEST_SUITE_P(Records, EffectRegistrationCheck, ::testing::ValuesIn(kRecordChecks),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace fxhost
