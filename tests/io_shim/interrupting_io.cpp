// Preloaded into the executable by the system I/O tests. It makes the real
// read() and write() of the C library behave as a busy system may: writes
// that take fewer bytes than asked, and calls interrupted by a signal
// before they did anything. The in-memory file system of the unit tests
// cannot show how the real POSIX layer copes with these.
//
// Settings, from the environment:
//   DORVAXEL_SHIM_WRITE_CAP=N   each write() takes at most N bytes
//   DORVAXEL_SHIM_INTERRUPT=1   every other read() and write() fails with
//                               EINTR first
//   DORVAXEL_SHIM_REPORT=PATH   at exit, how often each happened, so a test
//                               can tell that the shim was really loaded
//   DORVAXEL_SHIM_FIXED_RANDOM=1  getentropy() hands out bytes all 0 at the
//                               first call, all 1 at the second, and so on,
//                               so a test knows the names of temporary
//                               files before the tool picks them
//   DORVAXEL_SHIM_LINK_AFTER_MISS=NAME:TARGET
//                               the first open() of NAME (or openat() from
//                               the current folder) that finds no file
//                               is followed at once by a symbolic link NAME
//                               -> TARGET owned by the user 65534: another
//                               user winning the race between the tool's
//                               open and its next step, every time
// Only descriptors above 2 are touched: standard streams stay as they are.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <string>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using ReadFunction = ssize_t (*)(int, void*, size_t);
using WriteFunction = ssize_t (*)(int, const void*, size_t);

ReadFunction realRead() {
  static auto* real = reinterpret_cast<ReadFunction>(dlsym(RTLD_NEXT, "read"));
  return real;
}

WriteFunction realWrite() {
  static auto* real =
      reinterpret_cast<WriteFunction>(dlsym(RTLD_NEXT, "write"));
  return real;
}

std::size_t settingOf(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::strtoul(value, nullptr, 10) : 0;
}

struct Counts {
  unsigned long cappedWrites = 0;
  unsigned long interruptedReads = 0;
  unsigned long interruptedWrites = 0;
  unsigned long reads = 0;
  unsigned long writes = 0;
  unsigned long randoms = 0;
};
Counts counts;

// Fails every other call with EINTR, the first one included.
bool interruptNow(unsigned long call) {
  return settingOf("DORVAXEL_SHIM_INTERRUPT") != 0 && call % 2 == 0;
}

__attribute__((destructor)) void report() {
  const char* path = std::getenv("DORVAXEL_SHIM_REPORT");
  if (path == nullptr) return;
  const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return;
  char text[128];
  const int length = std::snprintf(
      text, sizeof text,
      "capped %lu interrupted-reads %lu interrupted-writes %lu random %lu\n",
      counts.cappedWrites, counts.interruptedReads, counts.interruptedWrites,
      counts.randoms);
  if (length > 0) (void)realWrite()(fd, text, static_cast<size_t>(length));
  close(fd);
}

}  // namespace

extern "C" ssize_t read(int fd, void* buffer, size_t size) {
  if (fd > 2 && interruptNow(counts.reads++)) {
    ++counts.interruptedReads;
    errno = EINTR;
    return -1;
  }
  return realRead()(fd, buffer, size);
}

extern "C" ssize_t write(int fd, const void* data, size_t size) {
  if (fd > 2) {
    if (interruptNow(counts.writes++)) {
      ++counts.interruptedWrites;
      errno = EINTR;
      return -1;
    }
    const std::size_t cap = settingOf("DORVAXEL_SHIM_WRITE_CAP");
    if (cap != 0 && size > cap) {
      ++counts.cappedWrites;
      size = cap;
    }
  }
  return realWrite()(fd, data, size);
}

extern "C" int getentropy(void* buffer, size_t size) {
  if (settingOf("DORVAXEL_SHIM_FIXED_RANDOM") == 0) {
    using EntropyFunction = int (*)(void*, size_t);
    static auto* real =
        reinterpret_cast<EntropyFunction>(dlsym(RTLD_NEXT, "getentropy"));
    return real(buffer, size);
  }
  std::memset(buffer, static_cast<int>(counts.randoms++ & 0xFF), size);
  return 0;
}

namespace {

using OpenAtFunction = int (*)(int, const char*, int, ...);

// Puts the link of DORVAXEL_SHIM_LINK_AFTER_MISS in place once, when
// `path` is its name and the open found no file.
void linkAfterMiss(const char* path, int result) {
  static bool done = false;
  const char* setting = std::getenv("DORVAXEL_SHIM_LINK_AFTER_MISS");
  if (done || setting == nullptr || result >= 0 || errno != ENOENT) return;
  const std::string text = setting;
  const std::size_t colon = text.find(':');
  if (colon == std::string::npos || text.substr(0, colon) != path) return;
  done = true;
  const int saved = errno;
  const std::string name = text.substr(0, colon);
  if (symlink(text.substr(colon + 1).c_str(), name.c_str()) == 0) {
    (void)lchown(name.c_str(), 65534, 65534);
  }
  errno = saved;
}

// Every open goes through the system's openat, whichever of open, open64,
// openat and openat64 the tool called; a name is taken as the setting's
// only when it counts from the current folder.
int shimOpen(int folder, const char* path, int flags, va_list more) {
  static OpenAtFunction real = nullptr;
  if (real == nullptr) {
    real = reinterpret_cast<OpenAtFunction>(dlsym(RTLD_NEXT, "openat"));
  }
  mode_t mode = 0;
  if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
    mode = static_cast<mode_t>(va_arg(more, int));
  }
  const int result = real(folder, path, flags, mode);
  if (folder == AT_FDCWD) linkAfterMiss(path, result);
  return result;
}

}  // namespace

extern "C" int open(const char* path, int flags, ...) {
  va_list more;
  va_start(more, flags);
  const int result = shimOpen(AT_FDCWD, path, flags, more);
  va_end(more);
  return result;
}

extern "C" int open64(const char* path, int flags, ...) {
  va_list more;
  va_start(more, flags);
  const int result = shimOpen(AT_FDCWD, path, flags, more);
  va_end(more);
  return result;
}

extern "C" int openat(int folder, const char* path, int flags, ...) {
  va_list more;
  va_start(more, flags);
  const int result = shimOpen(folder, path, flags, more);
  va_end(more);
  return result;
}

extern "C" int openat64(int folder, const char* path, int flags, ...) {
  va_list more;
  va_start(more, flags);
  const int result = shimOpen(folder, path, flags, more);
  va_end(more);
  return result;
}
