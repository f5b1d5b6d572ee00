// Preloaded into fxhost by the output tests: makes the writes into one file fail with EIO once
// more than a number of bytes has gone into it, as a failing disk does.
//   FXHOST_FAULT_PATH   the file, by its full path
//   FXHOST_FAULT_AFTER  the bytes that go in before the first failure
//   FXHOST_FAULT_MODE   "once": only that write fails; "always": every later one too
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

typedef ssize_t (*pwrite_fn)(int, const void*, size_t, off_t);

static long long written_so_far;
static int failed;

static int is_fault_file(int descriptor) {
  const char* path = getenv("FXHOST_FAULT_PATH");
  if (path == NULL) return 0;
  char link[64];
  char target[PATH_MAX];
  snprintf(link, sizeof link, "/proc/self/fd/%d", descriptor);
  const ssize_t length = readlink(link, target, sizeof target - 1);
  if (length < 0) return 0;
  target[length] = '\0';
  return strcmp(target, path) == 0;
}

static ssize_t faulty(pwrite_fn real, int descriptor, const void* data, size_t size, off_t offset) {
  if (is_fault_file(descriptor)) {
    const char* after = getenv("FXHOST_FAULT_AFTER");
    const char* mode = getenv("FXHOST_FAULT_MODE");
    const int always = mode != NULL && strcmp(mode, "always") == 0;
    const long long limit = after != NULL ? atoll(after) : LLONG_MAX;
    if ((failed && always) || (!failed && written_so_far >= limit)) {
      failed = 1;
      errno = EIO;
      return -1;
    }
    // Up to the limit the bytes go in: the write that crosses it is a short one.
    if (!failed && written_so_far + (long long)size > limit)
      size = (size_t)(limit - written_so_far);
    const ssize_t done = real(descriptor, data, size, offset);
    if (done > 0) written_so_far += done;
    return done;
  }
  return real(descriptor, data, size, offset);
}

ssize_t pwrite(int descriptor, const void* data, size_t size, off_t offset) {
  static pwrite_fn real;
  if (real == NULL) real = (pwrite_fn)dlsym(RTLD_NEXT, "pwrite");
  return faulty(real, descriptor, data, size, offset);
}

ssize_t pwrite64(int descriptor, const void* data, size_t size, off_t offset) {
  static pwrite_fn real;
  if (real == NULL) real = (pwrite_fn)dlsym(RTLD_NEXT, "pwrite64");
  return faulty(real, descriptor, data, size, offset);
}
