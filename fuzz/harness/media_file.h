// The fuzzer's bytes as a file on disk, for readers that take a path as the program does: one
// scratch file per process (in TMPDIR), rewritten for every input and removed at exit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace crop::fuzz {

// Writes `size` bytes to this process's scratch file ending in `extension` (".gif", or "") and
// returns its path; "" when the file cannot be written.
std::string writeScratchFile(const uint8_t* data, size_t size, const std::string& extension);

}  // namespace crop::fuzz
