// librastermill.so itself: it exports the three RM_API functions and nothing else, and they
// work when called through it.
#include <elf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "rastermill.h"

namespace {

// Defined global and weak symbols of the dynamic symbol table of a 64-bit ELF file.
std::set<std::string> exportedSymbols(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<char> file((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
  std::set<std::string> names;
  // A file that cannot be opened reads as empty and ends here with no names, which makes the
  // comparison in the test fail.
  if (file.size() < sizeof(Elf64_Ehdr)) return names;
  Elf64_Ehdr header;
  // Headers and symbols are copied out because their offsets in a byte buffer need not be aligned
  // for the structs.
  std::memcpy(&header, file.data(), sizeof header);
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64) {
    return names;
  }
  std::vector<Elf64_Shdr> sections(header.e_shnum);
  for (size_t i = 0; i < sections.size(); ++i) {
    std::memcpy(&sections[i], file.data() + header.e_shoff + i * sizeof(Elf64_Shdr),
                sizeof(Elf64_Shdr));
  }
  for (const Elf64_Shdr& section : sections) {
    if (section.sh_type != SHT_DYNSYM) continue;
    // For a dynamic symbol table, sh_link is the index of the section that holds its names.
    const Elf64_Shdr& strings = sections[section.sh_link];
    for (size_t off = 0; off + sizeof(Elf64_Sym) <= section.sh_size; off += sizeof(Elf64_Sym)) {
      Elf64_Sym symbol;
      std::memcpy(&symbol, file.data() + section.sh_offset + off, sizeof symbol);
      const int binding = ELF64_ST_BIND(symbol.st_info);
      // Undefined symbols are imports from other libraries, and local ones cannot be linked
      // against, so neither counts as an export.
      if (symbol.st_shndx == SHN_UNDEF || (binding != STB_GLOBAL && binding != STB_WEAK)) {
        continue;
      }
      // st_name is an offset into the string section, where each name ends with a zero byte.
      names.insert(file.data() + strings.sh_offset + symbol.st_name);
    }
  }
  return names;
}

TEST(SharedLibrary, ExportsOnlyTheApi) {
  const std::set<std::string> names = exportedSymbols(RASTERMILL_LIBRARY_FILE);
  const std::set<std::string> expected = {"RM_CopyMemory", "RM_FillWithTransparentBlack",
                                          "RM_Motion"};
  EXPECT_EQ(names, expected);
}

TEST(SharedLibrary, CallsWorkThroughIt) {
  std::vector<uint8_t> picture(4 * 4 * 4, 0x33);
  EXPECT_EQ(RM_FillWithTransparentBlack(picture.data(), 16, 4, 4, RM_FORMAT_VUYA), RM_OK);
  // Byte 2 of a VUYA pixel is Y, and 16 is video black.
  EXPECT_EQ(picture[2], 16);
  std::vector<uint8_t> copy(picture.size());
  EXPECT_EQ(RM_CopyMemory(copy.data(), picture.data(), static_cast<int64_t>(picture.size())),
            RM_OK);
  EXPECT_EQ(copy, picture);
  std::vector<uint8_t> src(2 * 2 * 4, 0xC8);
  std::vector<uint8_t> dst(3 * 3 * 4, 0);
  // Both pictures are passed bottom row first: source row 1 starts at byte 8 and destination row 2
  // at byte 24, with negative row bytes leading back to row 0.
  EXPECT_EQ(
      RM_Motion(src.data() + 8, -8, 2, 2, RM_FORMAT_BGRA, 0, nullptr, dst.data() + 24, -12, 3, 3,
                RM_FORMAT_BGRA, 0, 1, 1, RM_FloatPair{0.0f, 1.0f}, RM_FloatPair{0.0f, 1.0f},
                RM_FloatPair{1.5f, 1.5f}, 0, 1.0f, false, 0, false, 0, 4, true),
      RM_OK);
  // The source is one flat value, so the scaled picture must hold that value in all 36 bytes.
  EXPECT_TRUE(std::all_of(dst.begin(), dst.end(), [](uint8_t b) { return b == 0xC8; }));
}

}  // namespace
