#include "platform/system_calls_posix.h"

#include <sys/ioctl.h>

#include <cstdio>  // renameat
#if defined(__linux__)
#include <dirent.h>
#include <sys/xattr.h>
#endif

namespace dorvaxel {
namespace {

// Each entry is a function of its own, so that every entry has the fixed
// signature of the table whatever the system's header declares (variadic,
// noexcept, or its resource type).
constexpr PosixCalls kSystemCalls {
  .openat = [](int folder, const char* name, int flags,
               mode_t mode) { return ::openat(folder, name, flags, mode); },
  .close = [](int fd) { return ::close(fd); },
  .read = [](int fd, void* buffer,
             std::size_t size) { return ::read(fd, buffer, size); },
  .write = [](int fd, const void* data,
              std::size_t size) { return ::write(fd, data, size); },
  .writev = [](int fd, const iovec* pieces,
               int count) { return ::writev(fd, pieces, count); },
  .pread = [](int fd, void* buffer, std::size_t size,
              off_t at) { return ::pread(fd, buffer, size, at); },
  .pwrite = [](int fd, const void* data, std::size_t size,
               off_t at) { return ::pwrite(fd, data, size, at); },
  .lseek = [](int fd, off_t offset,
              int whence) { return ::lseek(fd, offset, whence); },
  .ftruncate = [](int fd, off_t size) { return ::ftruncate(fd, size); },
  .fcntl = [](int fd, int command,
              int argument) { return ::fcntl(fd, command, argument); },
  .fcntlLock = [](int fd, int command,
                  struct flock* lock) { return ::fcntl(fd, command, lock); },
  .ioctl = [](int fd, unsigned long request,
              void* argument) { return ::ioctl(fd, request, argument); },
  .isatty = [](int fd) { return ::isatty(fd); },
  .fstat = [](int fd, struct stat* info) { return ::fstat(fd, info); },
  .fstatat = [](int folder, const char* name, struct stat* info,
                int flags) { return ::fstatat(folder, name, info, flags); },
  .fstatvfs = [](int fd, struct statvfs* info) { return ::fstatvfs(fd, info); },
  .readlink = [](const char* name, char* buffer,
                 std::size_t size) { return ::readlink(name, buffer, size); },
  .access = [](const char* name, int mode) { return ::access(name, mode); },
  .linkat =
      [](int fromFolder, const char* from, int toFolder, const char* to,
         int flags) { return ::linkat(fromFolder, from, toFolder, to, flags); },
  .renameat =
      [](int fromFolder, const char* from, int toFolder, const char* to) {
        return ::renameat(fromFolder, from, toFolder, to);
      },
  .unlinkat = [](int folder, const char* name,
                 int flags) { return ::unlinkat(folder, name, flags); },
  .fchmod = [](int fd, mode_t mode) { return ::fchmod(fd, mode); },
  .fchown = [](int fd, uid_t owner,
               gid_t group) { return ::fchown(fd, owner, group); },
  .geteuid = [] { return ::geteuid(); },
  .poll = [](pollfd* probes, nfds_t count,
             int milliseconds) { return ::poll(probes, count, milliseconds); },
  .getrlimit = [](int resource,
                  rlimit* limit) { return ::getrlimit(resource, limit); },
  .nanosleep = [](const timespec* pause,
                  timespec* left) { return ::nanosleep(pause, left); },
  .getentropy = [](void* bytes,
                   std::size_t size) { return ::getentropy(bytes, size); },
  .sigaction =
      [](int signal, const struct sigaction* action,
         struct sigaction* previous) {
        return ::sigaction(signal, action, previous);
      },
  .sigprocmask =
      [](int how, const sigset_t* set, sigset_t* previous) {
        return ::sigprocmask(how, set, previous);
      },
#if defined(__linux__)
  .fstatfs = [](int fd, struct statfs* info) { return ::fstatfs(fd, info); },
  .getdents64 =
      [](int fd, void* entries, std::size_t size) {
        return ::getdents64(fd, entries, size);
      },
  .fallocate = [](int fd, int mode, off_t at,
                  off_t size) { return ::fallocate(fd, mode, at, size); },
  .copyFileRange =
      [](int from, off_t* fromAt, int to, off_t* toAt, std::size_t size,
         unsigned flags) {
        return ::copy_file_range(from, fromAt, to, toAt, size, flags);
      },
  .fgetxattr =
      [](int fd, const char* name, void* value, std::size_t size) {
        return ::fgetxattr(fd, name, value, size);
      },
  .fsetxattr =
      [](int fd, const char* name, const void* value, std::size_t size,
         int flags) { return ::fsetxattr(fd, name, value, size, flags); },
  .flistxattr = [](int fd, char* names,
                   std::size_t size) { return ::flistxattr(fd, names, size); },
  .fremovexattr = [](int fd, const char* name) {
    return ::fremovexattr(fd, name);
  },
#endif
};

// The one mutable table of the layer: what tests swap. constinit, so it
// holds the system's calls before any constructor of the process runs.
// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables)
constinit PosixCalls calls = kSystemCalls;

}  // namespace

PosixCalls& posixCalls() { return calls; }

const PosixCalls& systemPosixCalls() { return kSystemCalls; }

}  // namespace dorvaxel
