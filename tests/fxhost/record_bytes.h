// Hand-made module files for the reader's tests: a property list, the resource directory around
// it, and a minimal ELF64 file that carries it in a named section. Every offset a test may want to
// break is kept, so a case says what it corrupts instead of counting bytes.
#pragma once

#include <elf.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "registration.h"

namespace fxhost::testing {

// Integers go in as the bytes they have in memory, so on x86-64 they come out little-endian, as
// makeElf's header claims. The appending methods return the offset at which the new bytes begin,
// which is how the builders below learn where each field sits.
class Bytes {
 public:
  std::vector<uint8_t> data;

  size_t u32(uint32_t value) { return append(&value, 4); }
  size_t u16(uint16_t value) { return append(&value, 2); }
  // `bytes` must not point into `data`, since the insert may move the buffer.
  size_t append(const void* bytes, size_t count) {
    const size_t at = data.size();
    const auto* p = static_cast<const uint8_t*>(bytes);
    data.insert(data.end(), p, p + count);
    return at;
  }
  void padTo4() {
    while (data.size() % 4 != 0) data.push_back(0);
  }
  // Overwrites four bytes already there; `at + 4` must not exceed the size, as nothing is checked
  // or grown.
  void put32(size_t at, uint32_t value) { std::memcpy(data.data() + at, &value, 4); }
};

// Collects properties as key, length, value and zero padding to a multiple of four. The stored
// length leaves the padding out: the text "ab" is stored with length 3, counting its terminator,
// and one pad byte, so it takes 12 bytes in all.
class PropertyList {
 public:
  PropertyList& fourChar(uint32_t key, uint32_t value) { return raw(key, &value, 4); }
  PropertyList& int32(uint32_t key, uint32_t value) { return raw(key, &value, 4); }
  PropertyList& int16(uint32_t key, uint16_t value) { return raw(key, &value, 2); }
  PropertyList& text(uint32_t key, const std::string& value) {
    return raw(key, value.c_str(), value.size() + 1);
  }
  // Key and length are not checked against each other, so a test can build a list the reader must
  // refuse.
  PropertyList& raw(uint32_t key, const void* value, size_t length) {
    ++count_;
    body_.u32(key);
    body_.u32(static_cast<uint32_t>(length));
    body_.append(value, length);
    body_.padTo4();
    return *this;
  }
  // The count comes first in the list but is known only at the end, so it is put before the
  // finished body here. Its four bytes keep the body's alignment.
  std::vector<uint8_t> bytes() const {
    Bytes list;
    list.u32(count_);
    list.append(body_.data.data(), body_.data.size());
    return list.data;
  }

 private:
  uint32_t count_ = 0;
  Bytes body_;
};

// The record the Crop module declares.
inline PropertyList cropProperties() {
  PropertyList list;
  list.fourChar(PROPERTY_KIND, PROPERTY_KIND_EFFECT)
      .text(PROPERTY_NAME, "$$$/Lumenfold/QVFilters/QVCrop/Name=Crop")
      .text(PROPERTY_CATEGORY, "$$$/Lumenfold/FiltersAndEffects/Category/Transform=Transform")
      .text(PROPERTY_ENTRY_POINT_X64, "EffectMain")
      .int32(PROPERTY_LIST_VERSION, 2)
      .int32(PROPERTY_INTERFACE_VERSION, 13)
      .int32(PROPERTY_EFFECT_VERSION, 0x80000)
      .int16(PROPERTY_INFO_FLAGS, 0)
      .int32(PROPERTY_OUT_FLAGS, 0x8040)
      .int32(PROPERTY_OUT_FLAGS_2, 0x20)
      .text(PROPERTY_MATCH_NAME, "ORVN QVCrop")
      .int32(PROPERTY_RESERVED_INFO, 8);
  return list;
}

// The defaults describe the resource the reader looks for, so a case names only the field it
// changes. Designated initializers rely on the order of these fields.
struct ResourceSpec {
  uint32_t type = RESOURCE_TYPE_PROPERTY_LIST;
  uint32_t id = REGISTRATION_RESOURCE_ID;
  uint32_t language = RESOURCE_LANGUAGE_NEUTRAL;
  std::vector<uint8_t> bytes;
};

// A resource directory: where each field sits, and the whole section.
struct Directory {
  Bytes section;
  size_t magic = 0, version = 0, entryCount = 0;
  std::vector<size_t> entryOffsetField;  // per entry: where its `offset` word sits
  std::vector<size_t> entrySizeField;
  std::vector<size_t> resourceStart;
};

// Writes the entries with offset 0 first, then appends the resources and fills in each offset once
// it is known. The header takes 12 bytes and an entry 20, so a single resource starts at 32 and
// the first of two at 52.
inline Directory makeDirectory(const std::vector<ResourceSpec>& resources) {
  Directory d;
  d.magic = d.section.u32(RESOURCE_DIRECTORY_MAGIC);
  d.version = d.section.u32(RESOURCE_DIRECTORY_VERSION);
  d.entryCount = d.section.u32(static_cast<uint32_t>(resources.size()));
  for (const auto& resource : resources) {
    d.section.u32(resource.type);
    d.section.u32(resource.id);
    d.section.u32(resource.language);
    d.entryOffsetField.push_back(d.section.u32(0));
    d.entrySizeField.push_back(d.section.u32(static_cast<uint32_t>(resource.bytes.size())));
  }
  for (size_t i = 0; i < resources.size(); ++i) {
    d.resourceStart.push_back(
        d.section.append(resources[i].bytes.data(), resources[i].bytes.size()));
    d.section.put32(d.entryOffsetField[i], static_cast<uint32_t>(d.resourceStart[i]));
  }
  return d;
}

inline Directory cropDirectory() { return makeDirectory({{.bytes = cropProperties().bytes()}}); }

// A minimal ELF64 file: header, the named section, the section name table, then the section
// header table (null, the section, the names).
struct ElfFile {
  std::vector<uint8_t> bytes;
  size_t sectionStart = 0;  // where the carried section's bytes begin in the file
  size_t sectionHeaders = 0;

  Elf64_Ehdr header() const {
    Elf64_Ehdr h;
    std::memcpy(&h, bytes.data(), sizeof h);
    return h;
  }
  void setHeader(const Elf64_Ehdr& h) { std::memcpy(bytes.data(), &h, sizeof h); }
  Elf64_Shdr sectionHeader(size_t index) const {
    Elf64_Shdr h;
    std::memcpy(&h, bytes.data() + sectionHeaders + index * sizeof h, sizeof h);
    return h;
  }
  void setSectionHeader(size_t index, const Elf64_Shdr& h) {
    std::memcpy(bytes.data() + sectionHeaders + index * sizeof h, &h, sizeof h);
  }
  // Section 1 carries the record.
  void patchSection32(size_t offsetInSection, uint32_t value) {
    std::memcpy(bytes.data() + sectionStart + offsetInSection, &value, 4);
  }
};

// Sets no program headers, so the file can be read by its sections but gives a loader no segments
// to map. The section data starts at 64, right after the header.
inline ElfFile makeElf(const std::vector<uint8_t>& section,
                       const std::string& name = REGISTRATION_SECTION_NAME,
                       uint16_t type = ET_DYN) {
  ElfFile file;
  Bytes out;
  Elf64_Ehdr header{};
  std::memcpy(header.e_ident, ELFMAG, SELFMAG);
  header.e_ident[EI_CLASS] = ELFCLASS64;
  header.e_ident[EI_DATA] = ELFDATA2LSB;
  header.e_ident[EI_VERSION] = EV_CURRENT;
  header.e_type = type;
  header.e_machine = EM_X86_64;
  header.e_version = EV_CURRENT;
  header.e_ehsize = sizeof(Elf64_Ehdr);
  header.e_shentsize = sizeof(Elf64_Shdr);
  // Must match the three headers appended below and the place of the name table among them.
  header.e_shnum = 3;
  header.e_shstrndx = 2;
  out.append(&header, sizeof header);

  file.sectionStart = out.append(section.data(), section.size());
  out.padTo4();
  // Explicit lengths keep the zero bytes, at which a plain C string would end. For ".text" the
  // name sits at 1 and ".shstrtab" at 1 + 5 + 1 = 7.
  const std::string names = std::string("\0", 1) + name + std::string("\0.shstrtab\0", 11);
  const size_t namesStart = out.append(names.data(), names.size());
  while (out.data.size() % 8 != 0) out.data.push_back(0);

  file.sectionHeaders = out.data.size();
  Elf64_Shdr null{};
  Elf64_Shdr carried{};
  carried.sh_name = 1;
  carried.sh_type = SHT_PROGBITS;
  carried.sh_flags = SHF_ALLOC;
  carried.sh_offset = file.sectionStart;
  carried.sh_size = section.size();
  carried.sh_addralign = 4;
  Elf64_Shdr nameTable{};
  nameTable.sh_name = static_cast<uint32_t>(1 + name.size() + 1);
  nameTable.sh_type = SHT_STRTAB;
  nameTable.sh_offset = namesStart;
  nameTable.sh_size = names.size();
  nameTable.sh_addralign = 1;
  out.append(&null, sizeof null);
  out.append(&carried, sizeof carried);
  out.append(&nameTable, sizeof nameTable);
  file.bytes = out.data;

  // The table's place is known only after the sections are laid out, so the header written first
  // is replaced here.
  header.e_shoff = file.sectionHeaders;
  file.setHeader(header);
  return file;
}

inline ElfFile cropElf() { return makeElf(cropDirectory().section.data); }

}  // namespace fxhost::testing
