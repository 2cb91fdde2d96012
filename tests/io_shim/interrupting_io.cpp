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
//   DORVAXEL_SHIM_TRACE=PATH    every counted call, one line each: its
//                               number, its name and its path or
//                               descriptor, so a test can pick a call
//   DORVAXEL_SHIM_FAIL_AT=N     counted call N fails with DORVAXEL_SHIM_ERRNO
//                               (a number, EIO by default) without being
//                               made
//   DORVAXEL_SHIM_FAIL_CALL=NAME,...  every call of these names fails so;
//                               NAME:WHAT only the calls on that path or
//                               (for the attribute calls) attribute; an
//                               item ending in =E fails with errno E
//                               instead (copy_file_range=18,pread=5)
//   DORVAXEL_SHIM_LIE_AT=N      counted call N is made, then reported as
//                               failed with DORVAXEL_SHIM_ERRNO
//   DORVAXEL_SHIM_RUN_AT=N      before counted call N, the shell command of
//                               DORVAXEL_SHIM_RUN runs to its end: another
//                               program acting in the gap before that call
//   DORVAXEL_SHIM_SIGNAL_AT=N:S before counted call N the process sends
//                               itself signal S
//   DORVAXEL_SHIM_SIGNAL_AFTER=N:S  the same, as soon as counted call N
//                               returns: a signal that lands between a
//                               call and the tool's next step
//   DORVAXEL_SHIM_FAIL_STREAM_FSTAT=1  fstat() of a standard stream fails
//                               with EIO (not counted)
// The counted calls are the file calls the tool makes (opens, stats,
// links, renames, removals, owners, modes, attributes, reads, writes,
// locks, reservations, copies between files, closes, random bytes),
// counted from 1 in the order made.
// Only descriptors above 2 are touched: standard streams stay as they are.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <csignal>

#include <algorithm>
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

namespace {

long numberOf(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::strtol(value, nullptr, 10) : 0;
}

// Whether the call `name` on `what` is one of the comma-separated items
// of `list`: an item is a call's name alone, or "NAME:WHAT", and may end
// in "=E". The item's errno E, -1 for an item without one, 0 for none.
long listedError(const char* list, const char* name, const char* what) {
  if (list == nullptr) return 0;
  std::string item;
  const std::string whole =
      std::string(name) + ":" + (what != nullptr ? what : "");
  for (const char* at = list;; ++at) {
    if (*at == ',' || *at == '\0') {
      const std::size_t equals = item.find('=');
      const long error =
          equals == std::string::npos
              ? -1
              : std::strtol(item.c_str() + equals + 1, nullptr, 10);
      item.resize(std::min(equals, item.size()));
      if (item == name || item == whole) return error;
      item.clear();
      if (*at == '\0') return 0;
    } else {
      item += *at;
    }
  }
}

// Sends the process signal S when `setting` ("N:S") names counted call
// `call`.
void signalAt(const char* setting, unsigned long call) {
  if (setting == nullptr) return;
  char* colon = nullptr;
  if (std::strtoul(setting, &colon, 10) == call && *colon == ':') {
    (void)raise(static_cast<int>(std::strtol(colon + 1, nullptr, 10)));
  }
}

// What the tool's counted call `name` meets before it is made: true when
// it is to fail (errno is set then). `what` is its path, or null for a
// descriptor `fd`.
unsigned long lastCall = 0;

bool failBefore(const char* name, const char* what, long fd) {
  const unsigned long call = ++lastCall;
  if (const char* trace = std::getenv("DORVAXEL_SHIM_TRACE")) {
    char line[4200];
    const int length =
        what != nullptr
            ? std::snprintf(line, sizeof line, "%lu %s %s\n", call, name, what)
            : std::snprintf(line, sizeof line, "%lu %s %ld\n", call, name, fd);
    using OpenAtFunction = int (*)(int, const char*, int, ...);
    static auto* realOpen =
        reinterpret_cast<OpenAtFunction>(dlsym(RTLD_NEXT, "openat"));
    const int out = realOpen(AT_FDCWD, trace,
                             O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (out >= 0) {
      if (length > 0) (void)realWrite()(out, line, static_cast<size_t>(length));
      (void)syscall(SYS_close, out);
    }
  }
  if (numberOf("DORVAXEL_SHIM_RUN_AT") == static_cast<long>(call)) {
    if (const char* command = std::getenv("DORVAXEL_SHIM_RUN")) {
      const int saved = errno;
      // The command runs without the shim: its own programs' calls would
      // count from 1 again and run it once more, without end.
      const char* preload = std::getenv("LD_PRELOAD");
      const std::string kept = preload != nullptr ? preload : "";
      (void)unsetenv("LD_PRELOAD");
      (void)std::system(command);
      if (preload != nullptr) (void)setenv("LD_PRELOAD", kept.c_str(), 1);
      errno = saved;
    }
  }
  signalAt(std::getenv("DORVAXEL_SHIM_SIGNAL_AT"), call);
  const long listed =
      listedError(std::getenv("DORVAXEL_SHIM_FAIL_CALL"), name, what);
  if (numberOf("DORVAXEL_SHIM_FAIL_AT") == static_cast<long>(call) ||
      listed != 0) {
    const long error = listed > 0 ? listed : numberOf("DORVAXEL_SHIM_ERRNO");
    errno = error != 0 ? static_cast<int>(error) : EIO;
    return true;
  }
  return false;
}

// The result of the call just made, or a failure where it is to lie.
template <typename Result>
Result reportAfter(Result result) {
  // The handler may make calls of its own before raise() returns.
  const unsigned long call = lastCall;
  const int saved = errno;
  signalAt(std::getenv("DORVAXEL_SHIM_SIGNAL_AFTER"), call);
  errno = saved;
  if (numberOf("DORVAXEL_SHIM_LIE_AT") == static_cast<long>(call)) {
    const long error = numberOf("DORVAXEL_SHIM_ERRNO");
    errno = error != 0 ? static_cast<int>(error) : EIO;
    return static_cast<Result>(-1);
  }
  return result;
}

template <typename Function>
Function real(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

}  // namespace

// Calls on a descriptor of the tool's own (above 2) and calls by name are
// counted; standard streams are left alone. (`params` and `args` are
// parenthesized lists already, which a further pair would break.)
// NOLINTBEGIN(bugprone-macro-parentheses)
#define DORVAXEL_SHIM_FD_CALL(type, name, params, args, fd) \
  extern "C" type name params {                             \
    using Function = type(*) params;                        \
    static Function next = real<Function>(#name);           \
    if ((fd) > 2 && failBefore(#name, nullptr, (fd))) {     \
      return static_cast<type>(-1);                         \
    }                                                       \
    return (fd) > 2 ? reportAfter(next args) : next args;   \
  }
// Attribute calls on a descriptor of the tool's own, with the attribute's
// name as what they are on.
#define DORVAXEL_SHIM_ATTRIBUTE_CALL(type, name, params, args, fd, what) \
  extern "C" type name params {                                          \
    using Function = type(*) params;                                     \
    static Function next = real<Function>(#name);                        \
    if ((fd) > 2 && failBefore(#name, (what), (fd))) {                   \
      return static_cast<type>(-1);                                      \
    }                                                                    \
    return (fd) > 2 ? reportAfter(next args) : next args;                \
  }
#define DORVAXEL_SHIM_PATH_CALL(type, name, params, args, path)      \
  extern "C" type name params {                                      \
    using Function = type(*) params;                                 \
    static Function next = real<Function>(#name);                    \
    if (failBefore(#name, (path), -1)) return static_cast<type>(-1); \
    return reportAfter(next args);                                   \
  }

// fstat of a standard stream fails where the setting asks.
#define DORVAXEL_SHIM_STAT_CALL(type, name, params, args, fd)    \
  extern "C" type name params {                                  \
    using Function = type(*) params;                             \
    static Function next = real<Function>(#name);                \
    if ((fd) <= 2 && (fd) >= 0 &&                                \
        settingOf("DORVAXEL_SHIM_FAIL_STREAM_FSTAT") != 0) {     \
      errno = EIO;                                               \
      return -1;                                                 \
    }                                                            \
    if ((fd) > 2 && failBefore(#name, nullptr, (fd))) return -1; \
    return (fd) > 2 ? reportAfter(next args) : next args;        \
  }
// NOLINTEND(bugprone-macro-parentheses)
DORVAXEL_SHIM_STAT_CALL(int, fstat, (int fd, struct stat* info), (fd, info), fd)
DORVAXEL_SHIM_STAT_CALL(int, fstat64, (int fd, struct stat64* info), (fd, info),
                        fd)
DORVAXEL_SHIM_PATH_CALL(int, fstatat,
                        (int folder, const char* name, struct stat* info,
                         int flags),
                        (folder, name, info, flags), name)
DORVAXEL_SHIM_PATH_CALL(int, fstatat64,
                        (int folder, const char* name, struct stat64* info,
                         int flags),
                        (folder, name, info, flags), name)
DORVAXEL_SHIM_FD_CALL(int, fstatfs, (int fd, struct statfs* info), (fd, info),
                      fd)
DORVAXEL_SHIM_FD_CALL(int, fstatfs64, (int fd, struct statfs64* info),
                      (fd, info), fd)
DORVAXEL_SHIM_PATH_CALL(int, linkat,
                        (int from, const char* old, int to, const char* name,
                         int flags),
                        (from, old, to, name, flags), name)
DORVAXEL_SHIM_PATH_CALL(int, renameat,
                        (int from, const char* old, int to, const char* name),
                        (from, old, to, name), name)
DORVAXEL_SHIM_PATH_CALL(int, unlinkat,
                        (int folder, const char* name, int flags),
                        (folder, name, flags), name)
DORVAXEL_SHIM_PATH_CALL(ssize_t, readlink,
                        (const char* name, char* text, size_t size),
                        (name, text, size), name)
DORVAXEL_SHIM_PATH_CALL(int, access, (const char* name, int mode), (name, mode),
                        name)
DORVAXEL_SHIM_FD_CALL(int, fchown, (int fd, uid_t owner, gid_t group),
                      (fd, owner, group), fd)
DORVAXEL_SHIM_FD_CALL(int, fchmod, (int fd, mode_t mode), (fd, mode), fd)
DORVAXEL_SHIM_ATTRIBUTE_CALL(ssize_t, fgetxattr,
                             (int fd, const char* name, void* value,
                              size_t size),
                             (fd, name, value, size), fd, name)
DORVAXEL_SHIM_ATTRIBUTE_CALL(int, fsetxattr,
                             (int fd, const char* name, const void* value,
                              size_t size, int flags),
                             (fd, name, value, size, flags), fd, name)
DORVAXEL_SHIM_FD_CALL(ssize_t, flistxattr, (int fd, char* names, size_t size),
                      (fd, names, size), fd)
DORVAXEL_SHIM_ATTRIBUTE_CALL(int, fremovexattr, (int fd, const char* name),
                             (fd, name), fd, name)
DORVAXEL_SHIM_FD_CALL(ssize_t, writev,
                      (int fd, const struct iovec* pieces, int count),
                      (fd, pieces, count), fd)
DORVAXEL_SHIM_FD_CALL(ssize_t, pread,
                      (int fd, void* buffer, size_t size, off_t at),
                      (fd, buffer, size, at), fd)
DORVAXEL_SHIM_FD_CALL(ssize_t, pread64,
                      (int fd, void* buffer, size_t size, off64_t at),
                      (fd, buffer, size, at), fd)
DORVAXEL_SHIM_FD_CALL(ssize_t, pwrite,
                      (int fd, const void* data, size_t size, off_t at),
                      (fd, data, size, at), fd)
DORVAXEL_SHIM_FD_CALL(ssize_t, pwrite64,
                      (int fd, const void* data, size_t size, off64_t at),
                      (fd, data, size, at), fd)
DORVAXEL_SHIM_FD_CALL(ssize_t, copy_file_range,
                      (int from, off64_t* fromAt, int fd, off64_t* at,
                       size_t size, unsigned flags),
                      (from, fromAt, fd, at, size, flags), fd)
DORVAXEL_SHIM_FD_CALL(int, fallocate, (int fd, int mode, off_t at, off_t size),
                      (fd, mode, at, size), fd)
DORVAXEL_SHIM_FD_CALL(int, fallocate64,
                      (int fd, int mode, off64_t at, off64_t size),
                      (fd, mode, at, size), fd)
DORVAXEL_SHIM_FD_CALL(int, ftruncate, (int fd, off_t size), (fd, size), fd)
DORVAXEL_SHIM_FD_CALL(int, ftruncate64, (int fd, off64_t size), (fd, size), fd)
DORVAXEL_SHIM_FD_CALL(int, close, (int fd), (fd), fd)

extern "C" int fcntl(int fd, int command, ...) {
  va_list more;
  va_start(more, command);
  void* argument = va_arg(more, void*);
  va_end(more);
  using Function = int (*)(int, int, ...);
  static auto next = real<Function>("fcntl");
  if (fd > 2 && failBefore("fcntl", nullptr, fd)) return -1;
  const int result = next(fd, command, argument);
  return fd > 2 ? reportAfter(result) : result;
}

extern "C" int ioctl(int fd, unsigned long request, ...) {
  va_list more;
  va_start(more, request);
  void* argument = va_arg(more, void*);
  va_end(more);
  using Function = int (*)(int, unsigned long, ...);
  static auto next = real<Function>("ioctl");
  if (fd > 2 && failBefore("ioctl", nullptr, fd)) return -1;
  return fd > 2 ? reportAfter(next(fd, request, argument))
                : next(fd, request, argument);
}

extern "C" ssize_t read(int fd, void* buffer, size_t size) {
  if (fd > 2 && failBefore("read", nullptr, fd)) return -1;
  if (fd > 2 && interruptNow(counts.reads++)) {
    ++counts.interruptedReads;
    errno = EINTR;
    return -1;
  }
  return fd > 2 ? reportAfter(realRead()(fd, buffer, size))
                : realRead()(fd, buffer, size);
}

extern "C" ssize_t write(int fd, const void* data, size_t size) {
  if (fd > 2 && failBefore("write", nullptr, fd)) return -1;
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
  return fd > 2 ? reportAfter(realWrite()(fd, data, size))
                : realWrite()(fd, data, size);
}

extern "C" int getentropy(void* buffer, size_t size) {
  if (failBefore("getentropy", nullptr, -1)) return -1;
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
  if (failBefore("openat", path, -1)) return -1;
  const int result = reportAfter(real(folder, path, flags, mode));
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
