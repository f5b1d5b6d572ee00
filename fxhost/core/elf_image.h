// Read-only view of an ELF64 little-endian file in memory. The file comes from outside, so every
// offset and size in it is checked against the bytes at hand before use.
#pragma once

#include <elf.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace fxhost {

struct ElfSymbol {
  std::string name;
  unsigned char binding = 0;  // STB_...
  unsigned char type = 0;     // STT_...
  bool defined = false;       // false for references to other objects
};

class ElfImage {
 public:
  // Checks the file header and the section header table; throws HostError when they are not
  // those of an ELF64 little-endian file or lie outside the bytes. The bytes must outlive this.
  explicit ElfImage(std::span<const uint8_t> bytes);

  // The bytes of the first section with this name; nullopt when there is none. Throws HostError
  // when the section claims bytes outside the file.
  std::optional<std::span<const uint8_t>> section(std::string_view name) const;

  // Every entry of the dynamic symbol table (empty when the file has none), the null entry left
  // out.
  std::vector<ElfSymbol> dynamicSymbols() const;

 private:
  std::span<const uint8_t> sectionBytes(const Elf64_Shdr& header) const;
  std::string_view stringAt(std::span<const uint8_t> table, uint64_t offset) const;

  std::span<const uint8_t> bytes_;
  std::vector<Elf64_Shdr> sections_;
  std::span<const uint8_t> sectionNames_;
};

// The whole file; throws HostError naming the file and the system's reason.
std::vector<uint8_t> readFileBytes(const std::filesystem::path& path);

}  // namespace fxhost
