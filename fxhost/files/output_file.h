// Writing a file as ordinary tools do. A regular file, or a name that does not exist yet, is
// written to a temporary file in the same folder and renamed into place, keeping the existing
// file's mode; a file with other hard links gets the finished bytes copied into it, so that every
// name sees them. A device, a FIFO or standard output ("-") is written through in place. A symlink
// is followed and its target written the same way. Temporary files are removed on every error
// path and on SIGINT and SIGTERM (the signal then ends the program as it would have).
#pragma once

#include <string>

#include "host_error.h"

namespace fxhost {

class OutputError : public HostError {
 public:
  using HostError::HostError;
};

// A temporary file's name, removed when the program is stopped by SIGINT or SIGTERM. Installs the
// handlers on first use.
class TemporaryFileGuard {
 public:
  explicit TemporaryFileGuard(const std::string& path);
  ~TemporaryFileGuard();  // forgets the name (does not remove the file)
  TemporaryFileGuard(const TemporaryFileGuard&) = delete;
  TemporaryFileGuard& operator=(const TemporaryFileGuard&) = delete;

 private:
  int slot_ = -1;
};

class OutputFile {
 public:
  // Decides how `path` is written and, for a temporary file, creates it. Throws OutputError
  // ("cannot write 'PATH': why") for a folder, a missing folder, a folder that refuses new files.
  explicit OutputFile(std::string path);
  ~OutputFile();  // removes the temporary file unless committed
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  const std::string& path() const { return path_; }  // as the user gave it
  // True when the bytes go straight to a device, FIFO or standard output: the writer must then
  // produce them in one stream (writeThrough), not by name.
  bool writesThrough() const { return descriptor_ >= 0; }
  // The file to write by name (the temporary file) when !writesThrough().
  const std::string& temporaryPath() const { return temporary_; }
  // Appends bytes to the through-written output.
  void writeThrough(const void* data, size_t size);
  // Puts the finished file into place; after this the destructor removes nothing.
  void commit();

 private:
  std::string path_;
  std::string target_;  // the symlink's final target, or path_
  std::string temporary_;
  int descriptor_ = -1;
  bool closeDescriptor_ = false;
  bool hardLinked_ = false;
  bool committed_ = false;
  TemporaryFileGuard* guard_ = nullptr;
};

}  // namespace fxhost
