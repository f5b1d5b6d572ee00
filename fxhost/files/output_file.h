// The one way fxhost writes a file: stills, clips and every frame of a sequence.
//
// A regular file, or a name that does not exist yet, is written to a temporary file in the same
// folder; every write and the close are checked, the data is flushed to the disk, and only then
// is it renamed into place, so that a full disk, an error or a signal leaves the old file byte for
// byte as it was. The replacement keeps the old file's owner and mode, set in that order so that
// the set-user-ID and set-group-ID bits survive. A symlink is followed: its target is replaced and
// the link stays a link. A file with other hard links keeps its inode: the finished bytes are
// copied into it only after the space for them has been reserved and a copy of its old bytes made
// beside it, which an error in the middle of the copy puts back (or, where that fails too, leaves
// for the user, named in the error). A device, a FIFO or standard output ("-") is written through
// where it is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host_error.h"
#include "interruption.h"

namespace fxhost {

class OutputError : public HostError {
 public:
  using HostError::HostError;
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
  // True when the bytes go straight to a device, FIFO or standard output: they must come in one
  // stream, with no seeking back.
  bool writesThrough() const { return through_; }

  // Appends bytes. Throws OutputError naming the path and the system's reason.
  void write(const void* data, size_t size);
  // Writes at an offset of the temporary file (not for writesThrough()).
  void writeAt(const void* data, size_t size, int64_t offset);
  // Reads back from the temporary file, for writers that look at what they wrote; the count read.
  size_t readAt(void* data, size_t size, int64_t offset);
  // Moves the position of the next write() (not for writesThrough()); false when it cannot.
  bool seek(int64_t offset);
  int64_t position() const { return position_; }
  int64_t size() const;

  // The data flushed to the disk and the file closed, each step checked: the bytes are complete.
  // Throws OutputError.
  void finish();
  // finish(), then the file put into place; after this the destructor removes nothing.
  void commit();

 private:
  friend class OutputFileSet;
  void putInPlace();
  void fail(int error) const;
  void commitInPlace();

  std::string path_;
  std::string target_;  // the symlink's final target, or path_
  std::string temporary_;
  int descriptor_ = -1;
  bool through_ = false;
  bool closeDescriptor_ = false;
  bool hardLinked_ = false;
  bool finished_ = false;
  bool committed_ = false;
  int64_t position_ = 0;
  std::unique_ptr<TemporaryFileGuard> guard_;
};

// Whether OutputFile would write `path` through (standard output, a device, a FIFO, or a link to
// one) rather than by a temporary file; decided without opening anything.
bool writesThrough(const std::string& path);

// Files that all go into place together, or none: the frames of a sequence. Thread-safe.
class OutputFileSet {
 public:
  OutputFileSet() = default;
  OutputFileSet(const OutputFileSet&) = delete;
  OutputFileSet& operator=(const OutputFileSet&) = delete;

  OutputFile& add(const std::string& path);
  // Every file committed, in the order added.
  void commit();

 private:
  std::mutex mutex_;
  std::vector<std::unique_ptr<OutputFile>> files_;
};

// The input among `inputs` that is the same file as `output` (the same device and inode, however
// they are named), or an empty string. Names that do not exist, and "-", match nothing.
std::string sameFileAs(const std::string& output, const std::vector<std::string>& inputs);

}  // namespace fxhost
