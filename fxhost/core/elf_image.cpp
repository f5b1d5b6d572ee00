/*
 * Finds sections by name and lists dynamic symbols in an ELF64 image held in memory, and loads a
 * whole file into a buffer. The constructor checks the header and copies the section table;
 * lookups then go through sectionBytes and stringAt, which check offsets from the file and throw
 * HostError on a bad one. Section contents and names are views into the caller's bytes, while
 * dynamicSymbols copies its names.
 */
#include "elf_image.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host_error.h"

namespace fxhost {

namespace {

// Generous for a module; keeps a hostile size from exhausting memory.
constexpr uint64_t kMaxFileSize = uint64_t{1} << 30;

// Written without offset + size, which could wrap around for values taken from the file. With
// total 100 and offset 90, size 10 passes and 11 fails; the first test keeps total - offset from
// going below zero.
bool fits(uint64_t offset, uint64_t size, uint64_t total) {
  return offset <= total && size <= total - offset;
}

// Copies instead of casting the pointer, because an offset from the file need not be aligned for
// T. It checks no bounds: the caller must have shown that sizeof(T) bytes lie at offset.
template <typename T>
T readAt(std::span<const uint8_t> bytes, uint64_t offset) {
  T value;
  std::memcpy(&value, bytes.data() + offset, sizeof(T));
  return value;
}

}  // namespace

ElfImage::ElfImage(std::span<const uint8_t> bytes) : bytes_(bytes) {
  if (bytes.size() < EI_NIDENT || std::memcmp(bytes.data(), ELFMAG, SELFMAG) != 0) {
    throw HostError("not an ELF file");
  }
  // Must come before the reads of EI_CLASS, EI_DATA and the header, which rely on this size.
  if (bytes.size() < sizeof(Elf64_Ehdr)) throw HostError("ELF header is truncated");
  if (bytes[EI_CLASS] != ELFCLASS64) throw HostError("not a 64-bit ELF file");
  if (bytes[EI_DATA] != ELFDATA2LSB) throw HostError("not a little-endian ELF file");
  const auto header = readAt<Elf64_Ehdr>(bytes, 0);
  if (header.e_shoff == 0) return;  // no section table: nothing to find
  if (header.e_shentsize != sizeof(Elf64_Shdr)) {
    throw HostError("ELF section headers have size " + std::to_string(header.e_shentsize) +
                    ", expected " + std::to_string(sizeof(Elf64_Shdr)));
  }
  // Room for one header is proved first, since section 0 has to be read before the count is known.
  if (!fits(header.e_shoff, sizeof(Elf64_Shdr), bytes.size())) {
    throw HostError("ELF section table lies outside the file");
  }
  // With many sections the real count and name-table index live in section 0.
  const auto first = readAt<Elf64_Shdr>(bytes, header.e_shoff);
  const uint64_t count = header.e_shnum != 0 ? header.e_shnum : first.sh_size;
  const uint64_t namesIndex = header.e_shstrndx != SHN_XINDEX ? header.e_shstrndx : first.sh_link;
  // Dividing avoids the overflow that count * sizeof could have, as sh_size is a 64-bit value from
  // the file. With 640 bytes after e_shoff and 64-byte headers, 10 sections pass and 11 throw.
  // This also bounds the reserve below.
  if (count > (bytes.size() - header.e_shoff) / sizeof(Elf64_Shdr)) {
    throw HostError("ELF section table lies outside the file");
  }
  sections_.reserve(count);
  for (uint64_t i = 0; i < count; ++i) {
    sections_.push_back(readAt<Elf64_Shdr>(bytes, header.e_shoff + i * sizeof(Elf64_Shdr)));
  }
  // sectionNames_ stays empty, so section() finds nothing, while dynamicSymbols() still works
  // because it goes by type and sh_link.
  if (namesIndex == SHN_UNDEF) return;  // sections without names
  if (namesIndex >= count) throw HostError("ELF section name table index is out of range");
  sectionNames_ = sectionBytes(sections_[namesIndex]);
}

std::span<const uint8_t> ElfImage::sectionBytes(const Elf64_Shdr& header) const {
  // Such a section takes no space in the file, so its offset and size are not checked against it.
  if (header.sh_type == SHT_NOBITS) return {};
  if (!fits(header.sh_offset, header.sh_size, bytes_.size())) {
    throw HostError("ELF section lies outside the file");
  }
  return bytes_.subspan(header.sh_offset, header.sh_size);
}

// The search for the terminator stops at the table's end. In a 7-byte table holding a zero,
// ".text" and a zero, offset 1 gives ".text", offset 2 gives "text" and offset 7 throws.
std::string_view ElfImage::stringAt(std::span<const uint8_t> table, uint64_t offset) const {
  if (offset >= table.size()) throw HostError("ELF name lies outside its string table");
  const auto* start = reinterpret_cast<const char*>(table.data() + offset);
  const void* end = std::memchr(start, 0, table.size() - offset);
  if (end == nullptr) throw HostError("ELF name is not terminated");
  return {start, static_cast<size_t>(static_cast<const char*>(end) - start)};
}

std::optional<std::span<const uint8_t>> ElfImage::section(std::string_view name) const {
  if (sectionNames_.empty()) return std::nullopt;
  for (const auto& header : sections_) {
    // The other fields of a null header have no meaning, so its name offset must not be looked up.
    if (header.sh_type == SHT_NULL) continue;
    if (stringAt(sectionNames_, header.sh_name) != name) continue;
    // Throws instead of returning an empty span, which a caller would take for a section that is
    // present but empty.
    if (header.sh_type == SHT_NOBITS) {
      throw HostError("ELF section " + std::string(name) + " has no bytes in the file");
    }
    return sectionBytes(header);
  }
  return std::nullopt;
}

std::vector<ElfSymbol> ElfImage::dynamicSymbols() const {
  std::vector<ElfSymbol> symbols;
  for (const auto& header : sections_) {
    if (header.sh_type != SHT_DYNSYM) continue;
    // The loop below steps by sizeof(Elf64_Sym), so a table with another entry size would be
    // misread.
    if (header.sh_entsize != sizeof(Elf64_Sym)) {
      throw HostError("ELF dynamic symbols have an unexpected size");
    }
    if (header.sh_link >= sections_.size()) {
      throw HostError("ELF dynamic symbol names lie in a missing section");
    }
    const auto table = sectionBytes(header);
    const auto names = sectionBytes(sections_[header.sh_link]);
    // Starts at the second entry to pass over the null one. With 24-byte entries, a table of 80
    // bytes yields those at 24 and 48; the 8 bytes left over are ignored.
    for (uint64_t offset = sizeof(Elf64_Sym); offset + sizeof(Elf64_Sym) <= table.size();
         offset += sizeof(Elf64_Sym)) {
      const auto symbol = readAt<Elf64_Sym>(table, offset);
      symbols.push_back({std::string(stringAt(names, symbol.st_name)),
                         static_cast<unsigned char>(ELF64_ST_BIND(symbol.st_info)),
                         static_cast<unsigned char>(ELF64_ST_TYPE(symbol.st_info)),
                         symbol.st_shndx != SHN_UNDEF});
    }
  }
  return symbols;
}

std::vector<uint8_t> readFileBytes(const std::filesystem::path& path) {
  const auto fail = [&](const std::string& reason) -> HostError {
    return HostError("cannot read '" + path.string() + "': " + reason);
  };
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw fail(std::strerror(errno));
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    // Saved first, because close() may overwrite errno.
    const int error = errno;
    ::close(fd);
    throw fail(std::strerror(error));
  }
  if (!S_ISREG(info.st_mode)) {
    ::close(fd);
    throw fail("not a regular file");
  }
  if (static_cast<uint64_t>(info.st_size) > kMaxFileSize) {
    ::close(fd);
    throw fail("file is too large");
  }
  // The size is fixed here: bytes appended to the file later are not read, and an empty file gives
  // an empty vector.
  std::vector<uint8_t> bytes(static_cast<size_t>(info.st_size));
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t got = ::read(fd, bytes.data() + done, bytes.size() - done);
    if (got < 0 && errno == EINTR) continue;
    // Zero means the end came before the size fstat reported; errno says nothing then, so the
    // message is a fixed text.
    if (got <= 0) {
      const int error = got < 0 ? errno : EIO;
      ::close(fd);
      throw fail(got < 0 ? std::strerror(error) : "file shrank while being read");
    }
    done += static_cast<size_t>(got);
  }
  ::close(fd);
  return bytes;
}

}  // namespace fxhost
