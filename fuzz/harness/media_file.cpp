/*
 * Keeps one path per file extension for the life of the process and overwrites that file's
 * contents on each call.
 */
#include "media_file.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>

namespace crop::fuzz {

namespace {

// The scratch files of this process, one per extension, removed when it exits.
class ScratchFiles {
 public:
  // Runs when the function's static object is destroyed at a normal exit; a process ended by abort
  // or a signal leaves its files behind.
  ~ScratchFiles() {
    for (const auto& [extension, path] : paths_) std::remove(path.c_str());
  }

  const std::string& pathFor(const std::string& extension) {
    auto found = paths_.find(extension);
    if (found != paths_.end()) return found->second;
    const char* folder = std::getenv("TMPDIR");
    std::string path = std::string(folder != nullptr && *folder != '\0' ? folder : "/tmp") +
                       "/crop-fuzz-" + std::to_string(::getpid()) + "-input" + extension;
    return paths_.emplace(extension, std::move(path)).first->second;
  }

 private:
  std::map<std::string, std::string> paths_;
};

}  // namespace

std::string writeScratchFile(const uint8_t* data, size_t size, const std::string& extension) {
  static ScratchFiles files;
  const std::string& path = files.pathFor(extension);
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return {};
  const bool written = std::fwrite(data, 1, size, file) == size;
  // Closing comes first so that the file is closed even after a short write, and its result counts
  // because buffered bytes may fail only then.
  if (std::fclose(file) != 0 || !written) return {};
  return path;
}

}  // namespace crop::fuzz
