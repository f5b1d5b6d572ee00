#include "output_file.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

namespace fxhost {

namespace {

// Few temporary files exist at once: the output and a copy of standard input.
constexpr int kGuardSlots = 4;
constexpr int kMaxSymlinks = 40;

struct GuardSlot {
  std::atomic<bool> used{false};
  char path[PATH_MAX + 1] = {};
};
// Reached from the signal handler, so it cannot live in an object.
GuardSlot guardSlots[kGuardSlots];
std::atomic<bool> handlersInstalled{false};

extern "C" void removeTemporariesAndStop(int signal) {
  for (GuardSlot& slot : guardSlots) {
    if (slot.used.load()) ::unlink(slot.path);
  }
  // End as the signal would have, so that the caller sees which one it was.
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

void installHandlers() {
  if (handlersInstalled.exchange(true)) return;
  struct sigaction action {};
  action.sa_handler = removeTemporariesAndStop;
  sigemptyset(&action.sa_mask);
  sigaddset(&action.sa_mask, SIGINT);
  sigaddset(&action.sa_mask, SIGTERM);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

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

// 0, or the errno of the write that failed.
int writeAll(int descriptor, const void* data, size_t size) {
  const auto* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t written = ::write(descriptor, bytes, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes += written;
    size -= static_cast<size_t>(written);
  }
  return 0;
}

// A file with other names keeps its inode: the finished bytes are copied into it.
void copyInto(const std::string& from, const std::string& to, const std::string& shown) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) throw OutputError(cannotWrite(shown, std::strerror(errno)));
  const int out = ::open(to.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (out < 0) {
    const int error = errno;
    ::close(in);
    throw OutputError(cannotWrite(shown, std::strerror(error)));
  }
  std::vector<char> buffer(1 << 16);
  std::string failure;
  for (;;) {
    const ssize_t got = ::read(in, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      failure = std::strerror(errno);
      break;
    }
    if (got == 0) break;
    if (const int error = writeAll(out, buffer.data(), static_cast<size_t>(got)); error != 0) {
      failure = std::strerror(error);
      break;
    }
  }
  if (failure.empty() && ::fsync(out) != 0 && errno != EINVAL) failure = std::strerror(errno);
  if (::close(out) != 0 && failure.empty()) failure = std::strerror(errno);
  ::close(in);
  if (!failure.empty()) throw OutputError(cannotWrite(shown, failure));
}

}  // namespace

TemporaryFileGuard::TemporaryFileGuard(const std::string& path) {
  installHandlers();
  if (path.size() > PATH_MAX) return;
  for (int i = 0; i < kGuardSlots; ++i) {
    bool expected = false;
    if (guardSlots[i].used.load() || !guardSlots[i].used.compare_exchange_strong(expected, true))
      continue;
    // The flag is up before the name is complete; an unlink of a half-written name only fails.
    std::memcpy(guardSlots[i].path, path.c_str(), path.size() + 1);
    slot_ = i;
    return;
  }
}

TemporaryFileGuard::~TemporaryFileGuard() {
  if (slot_ >= 0) guardSlots[slot_].used.store(false);
}

OutputFile::OutputFile(std::string path) : path_(std::move(path)) {
  if (path_.empty()) throw OutputError("the output file name is empty");
  if (path_ == "-") {
    descriptor_ = STDOUT_FILENO;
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
  int descriptor = -1;
  for (int attempt = 0; attempt < 100 && descriptor < 0; ++attempt) {
    temporary_ = folder + "/.fxhost-" + std::to_string(::getpid()) + "-" +
                 std::to_string(counter++) + ".tmp";
    guard_ = new TemporaryFileGuard(temporary_);
    // 0666 and the umask, as for any new file the user creates.
    descriptor = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (descriptor < 0) {
      delete guard_;
      guard_ = nullptr;
      if (errno != EEXIST) break;
    }
  }
  if (descriptor < 0) {
    const int error = errno;
    temporary_.clear();
    if (error == ENOENT || error == ENOTDIR) {
      throw OutputError(cannotWrite(path_, "the folder '" + folder + "' does not exist"));
    }
    throw OutputError(cannotWrite(path_, std::strerror(error) +
                                             std::string(" (the new file is made in '") + folder +
                                             "' and then renamed)"));
  }
  if (exists) {
    // The replacement keeps what the user set on the file it replaces.
    (void)::fchmod(descriptor, info.st_mode & 07777);
    if (::geteuid() == 0) (void)::fchown(descriptor, info.st_uid, info.st_gid);
  }
  ::close(descriptor);
}

OutputFile::~OutputFile() {
  if (!temporary_.empty() && !committed_) ::unlink(temporary_.c_str());
  delete guard_;
  if (closeDescriptor_) ::close(descriptor_);
}

void OutputFile::writeThrough(const void* data, size_t size) {
  if (const int error = writeAll(descriptor_, data, size); error != 0) {
    throw OutputError(cannotWrite(path_, std::strerror(error)));
  }
}

void OutputFile::commit() {
  if (committed_) return;
  if (writesThrough()) {
    committed_ = true;
    if (closeDescriptor_) {
      closeDescriptor_ = false;
      if (::close(descriptor_) != 0) throw OutputError(cannotWrite(path_, std::strerror(errno)));
    }
    return;
  }
  const int descriptor = ::open(temporary_.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) throw OutputError(cannotWrite(path_, std::strerror(errno)));
  const bool synced = ::fsync(descriptor) == 0 || errno == EINVAL;
  const int syncError = errno;
  ::close(descriptor);
  if (!synced) throw OutputError(cannotWrite(path_, std::strerror(syncError)));
  if (hardLinked_) {
    copyInto(temporary_, target_, path_);
    ::unlink(temporary_.c_str());
  } else if (std::rename(temporary_.c_str(), target_.c_str()) != 0) {
    throw OutputError(cannotWrite(path_, std::strerror(errno)));
  }
  committed_ = true;
}

}  // namespace fxhost
