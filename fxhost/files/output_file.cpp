#include "output_file.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>

namespace fxhost {

namespace {

constexpr int kMaxSymlinks = 40;

std::string cannotWrite(const std::string& path, const std::string& why) {
  return "cannot write '" + path + "': " + why;
}

std::string folderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// The file a chain of symlinks ends at; that file may not exist (a dangling link).
std::string followLinks(const std::string& path, const std::string& shown) {
  std::string current = path;
  for (int depth = 0; depth < kMaxSymlinks; ++depth) {
    struct stat info {};
    if (::lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return current;
    std::vector<char> target(static_cast<size_t>(info.st_size > 0 ? info.st_size : PATH_MAX) + 1);
    const ssize_t length = ::readlink(current.c_str(), target.data(), target.size());
    if (length < 0) throw OutputError(cannotWrite(shown, std::strerror(errno)));
    const std::string next(target.data(), static_cast<size_t>(length));
    current = next.front() == '/' ? next : folderOf(current) + "/" + next;
  }
  throw OutputError(cannotWrite(shown, std::strerror(ELOOP)));
}

// 0, or the errno of the write that failed. A write that takes nothing is a full disk.
int writeAll(int descriptor, const void* data, size_t size, off_t* offset) {
  const auto* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t written = offset != nullptr ? ::pwrite(descriptor, bytes, size, *offset)
                                              : ::write(descriptor, bytes, size);
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return errno;
    if (written == 0) return ENOSPC;
    bytes += written;
    size -= static_cast<size_t>(written);
    if (offset != nullptr) *offset += written;
  }
  return 0;
}

// 0, or why the data could not be made durable. Pipes and some devices have nothing to flush.
int syncData(int descriptor) {
  if (::fsync(descriptor) == 0 || errno == EINVAL || errno == EROFS) return 0;
  return errno;
}

void syncFolder(const std::string& folder) {
  const int descriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (descriptor < 0) return;
  (void)::fsync(descriptor);  // the rename is done; a folder that cannot sync loses nothing more
  ::close(descriptor);
}

}  // namespace

OutputFile::OutputFile(std::string path) : path_(std::move(path)) {
  installInterruptHandlers();
  if (path_.empty()) throw OutputError("the output file name is empty");
  if (path_ == "-") {
    descriptor_ = STDOUT_FILENO;
    through_ = true;
    return;
  }
  if (path_.back() == '/') {
    throw OutputError(cannotWrite(path_, "a folder, not a file name"));
  }
  target_ = followLinks(path_, path_);
  struct stat info {};
  const bool exists = ::stat(target_.c_str(), &info) == 0;
  if (!exists && errno != ENOENT) throw OutputError(cannotWrite(path_, std::strerror(errno)));
  if (exists && S_ISDIR(info.st_mode)) {
    throw OutputError(cannotWrite(path_, "a folder, not a file"));
  }
  if (exists && !S_ISREG(info.st_mode)) {
    // A device, FIFO or socket is written where it is; renaming over it would replace it.
    descriptor_ = ::open(target_.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (descriptor_ < 0) throw OutputError(cannotWrite(path_, std::strerror(errno)));
    through_ = true;
    closeDescriptor_ = true;
    return;
  }
  if (exists && ::access(target_.c_str(), W_OK) != 0) {
    throw OutputError(cannotWrite(path_, std::strerror(errno)));
  }
  hardLinked_ = exists && info.st_nlink > 1;

  // A short name of its own: the target's name may already be as long as the system allows.
  static std::atomic<unsigned> counter{0};
  const std::string folder = folderOf(target_);
  for (int attempt = 0; attempt < 100 && descriptor_ < 0; ++attempt) {
    temporary_ = folder + "/.fxhost-" + std::to_string(::getpid()) + "-" +
                 std::to_string(counter++) + ".tmp";
    guard_ = std::make_unique<TemporaryFileGuard>(temporary_);
    // 0666 and the umask, as for any new file the user creates.
    descriptor_ = ::open(temporary_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (descriptor_ < 0) {
      guard_.reset();
      if (errno != EEXIST) break;
    }
  }
  if (descriptor_ < 0) {
    const int error = errno;
    temporary_.clear();
    if (error == ENOENT || error == ENOTDIR) {
      throw OutputError(cannotWrite(path_, "the folder '" + folder + "' does not exist"));
    }
    throw OutputError(cannotWrite(path_, std::strerror(error) +
                                             std::string(" (the new file is made in '") + folder +
                                             "' and then renamed)"));
  }
  closeDescriptor_ = true;
  if (exists && !hardLinked_) {
    // The owner first: a change of owner clears the set-user-ID and set-group-ID bits, which the
    // mode then puts back. Either may be refused to a user who could not set them anyway.
    (void)::fchown(descriptor_, info.st_uid, info.st_gid);
    (void)::fchmod(descriptor_, info.st_mode & 07777);
  }
}

OutputFile::~OutputFile() {
  if (closeDescriptor_) ::close(descriptor_);
  if (!temporary_.empty() && !committed_) ::unlink(temporary_.c_str());
}

void OutputFile::fail(int error) const {
  throw OutputError(cannotWrite(path_, std::strerror(error)));
}

void OutputFile::write(const void* data, size_t size) {
  if (finished_) fail(EBADF);
  off_t at = static_cast<off_t>(position_);
  const int error = writeAll(descriptor_, data, size, through_ ? nullptr : &at);
  position_ = at;
  if (error != 0) fail(error);
}

void OutputFile::writeAt(const void* data, size_t size, int64_t offset) {
  if (finished_ || through_) fail(ESPIPE);
  off_t at = static_cast<off_t>(offset);
  if (const int error = writeAll(descriptor_, data, size, &at); error != 0) fail(error);
}

size_t OutputFile::readAt(void* data, size_t size, int64_t offset) {
  if (finished_ || through_) return 0;
  size_t done = 0;
  while (done < size) {
    const ssize_t got = ::pread(descriptor_, static_cast<char*>(data) + done, size - done,
                                static_cast<off_t>(offset) + static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<size_t>(got);
  }
  return done;
}

bool OutputFile::seek(int64_t offset) {
  if (through_ || offset < 0) return false;
  position_ = offset;
  return true;
}

int64_t OutputFile::size() const {
  struct stat info {};
  if (through_ || ::fstat(descriptor_, &info) != 0) return position_;
  return info.st_size;
}

void OutputFile::finish() {
  if (finished_) return;
  finished_ = true;
  int error = syncData(descriptor_);
  if (closeDescriptor_) {
    closeDescriptor_ = false;
    if (::close(descriptor_) != 0 && error == 0) error = errno;
  }
  if (error != 0) fail(error);
}

void OutputFile::commit() {
  if (committed_) return;
  finish();
  if (through_) {
    committed_ = true;
    return;
  }
  // The last moment to stop: nothing has been touched yet.
  checkInterrupted();
  putInPlace();
}

void OutputFile::putInPlace() {
  finish();
  if (through_ || committed_) {
    committed_ = true;
    return;
  }
  if (hardLinked_) {
    commitInPlace();
    ::unlink(temporary_.c_str());
  } else {
    if (std::rename(temporary_.c_str(), target_.c_str()) != 0) fail(errno);
    syncFolder(folderOf(target_));
  }
  committed_ = true;
}

namespace {

// Copies `from` from its start to its end, or its first `limit` bytes, into `to` at offset 0; 0,
// or the errno that stopped it.
int copyAll(int from, int to, off_t limit = std::numeric_limits<off_t>::max()) {
  std::vector<char> buffer(1 << 16);
  off_t in = 0;
  off_t out = 0;
  for (;;) {
    const size_t wanted = static_cast<size_t>(std::min<off_t>(limit - in, buffer.size()));
    if (wanted == 0) return 0;
    const ssize_t got = ::pread(from, buffer.data(), wanted, in);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return errno;
    if (got == 0) return 0;
    in += got;
    if (const int error = writeAll(to, buffer.data(), static_cast<size_t>(got), &out); error != 0) {
      return error;
    }
  }
}

// A new file of the folder's, not there before: its descriptor (read and write) and its name, or
// -1 and errno.
int createBeside(const std::string& folder, const char* suffix, std::string& name) {
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    name = folder + "/.fxhost-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) +
           suffix;
    const int descriptor = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (descriptor >= 0 || errno != EEXIST) return descriptor;
  }
  return -1;
}

}  // namespace

// A file with other names keeps its inode. Its old bytes are touched only once the space for
// the new ones is reserved, so that a full disk leaves them as they were, and once a copy of them
// is kept beside it, so that an error in the middle of the rewrite puts them back.
void OutputFile::commitInPlace() {
  const int in = ::open(temporary_.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) fail(errno);
  struct stat finished {};
  if (::fstat(in, &finished) != 0) {
    const int error = errno;
    ::close(in);
    fail(error);
  }
  // Read and write, to keep its old bytes; a file the user may only write is rewritten without.
  int out = ::open(target_.c_str(), O_RDWR | O_CLOEXEC);
  const bool readable = out >= 0;
  if (!readable && errno == EACCES) out = ::open(target_.c_str(), O_WRONLY | O_CLOEXEC);
  if (out < 0) {
    const int error = errno;
    ::close(in);
    fail(error);
  }
  std::string backupName;
  int backup = -1;
  const auto closeAll = [&] {
    ::close(in);
    ::close(out);
    if (backup >= 0) ::close(backup);
  };
  struct stat old {};
  (void)::fstat(out, &old);
  // Whatever was reserved beyond the old end goes again, and the copy of the old bytes with it.
  const auto giveUp = [&](const std::string& why) {
    [[maybe_unused]] const int ignored = ::ftruncate(out, old.st_size);
    closeAll();
    if (!backupName.empty()) ::unlink(backupName.c_str());
    throw OutputError(cannotWrite(path_, why));
  };
  if (finished.st_size > 0) {
    // Linux's own call: the library's stand-in for filesystems without it would write blocks.
    const int reserved = ::fallocate(out, 0, 0, finished.st_size) == 0 ? 0 : errno;
    if (reserved == EOPNOTSUPP || reserved == EINVAL) {
      giveUp(
          "it has other hard links, and this filesystem cannot reserve the space to rewrite it "
          "in place");
    }
    if (reserved != 0) giveUp(std::strerror(reserved));
  }
  if (readable && old.st_size > 0) {
    backup = createBeside(folderOf(target_), ".old", backupName);
    int error = backup < 0 ? errno : 0;
    if (error == 0 && ::fallocate(backup, 0, 0, old.st_size) != 0 && errno != EOPNOTSUPP) {
      error = errno;
    }
    // Its old end: the reservation may have made it longer.
    if (error == 0) error = copyAll(out, backup, old.st_size);
    if (error == 0) error = syncData(backup);
    if (error != 0) {
      giveUp(std::string("it has other hard links, and a copy of its old bytes cannot be kept "
                         "while it is rewritten in place: ") +
             std::strerror(error));
    }
  }
  int error = copyAll(in, out);
  if (error == 0 && ::ftruncate(out, finished.st_size) != 0) error = errno;
  if (error == 0) error = syncData(out);
  if (error == 0) {
    ::close(in);
    if (backup >= 0) ::close(backup);
    if (::close(out) != 0) error = errno;
    if (!backupName.empty()) ::unlink(backupName.c_str());
    if (error != 0) fail(error);
    return;
  }
  // The old bytes back, as they were.
  if (backup >= 0) {
    int restored = copyAll(backup, out);
    if (restored == 0 && ::ftruncate(out, old.st_size) != 0) restored = errno;
    if (restored == 0) restored = syncData(out);
    closeAll();
    if (restored == 0) {
      ::unlink(backupName.c_str());
      fail(error);
    }
    throw OutputError(cannotWrite(
        path_, std::string(std::strerror(error)) + "; its old bytes could not be put back (" +
                   std::strerror(restored) + ") and are kept in '" + backupName + "'"));
  }
  closeAll();
  fail(error);
}

OutputFile& OutputFileSet::add(const std::string& path) {
  auto file = std::make_unique<OutputFile>(path);
  std::lock_guard lock(mutex_);
  files_.push_back(std::move(file));
  return *files_.back();
}

void OutputFileSet::commit() {
  std::lock_guard lock(mutex_);
  checkInterrupted();
  for (const auto& file : files_) file->finish();
  // Once the first is in place the rest follow, signal or not.
  for (const auto& file : files_) file->putInPlace();
}

bool writesThrough(const std::string& path) {
  if (path == "-") return true;
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode);
}

std::string sameFileAs(const std::string& output, const std::vector<std::string>& inputs) {
  struct stat out {};
  if (output.empty() || output == "-" || ::stat(output.c_str(), &out) != 0) return {};
  for (const std::string& input : inputs) {
    struct stat in {};
    if (input.empty() || input == "-" || ::stat(input.c_str(), &in) != 0) continue;
    if (in.st_dev == out.st_dev && in.st_ino == out.st_ino) return input;
  }
  return {};
}

}  // namespace fxhost
