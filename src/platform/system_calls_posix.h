#ifndef DORVAXEL_PLATFORM_SYSTEM_CALLS_POSIX_H_
#define DORVAXEL_PLATFORM_SYSTEM_CALLS_POSIX_H_

// The system calls of the POSIX file layer, one table that every file of
// it calls through: the plain file operations, the checked folders, the
// carrying of the owner, mode and attributes, the replacement of the
// write file, the console's look at its streams and the signal masks.
// A test swaps an entry to fail a call, to make it and then report a
// failure, to cut it short or to give another answer than the kernel
// would, all in its own process. The signal handler's own calls are made
// directly: a handler must not read a table that a test may be changing.
//
// Each entry has the fixed signature of the call it stands for (the
// variadic ones take the one argument this layer gives them) and fails
// like it: -1 with the reason in errno.
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/vfs.h>
#endif
#include <csignal>
#include <cstddef>
#include <ctime>

namespace dorvaxel {

struct PosixCalls {
  // Descriptors and their data.
  int (*openat)(int folder, const char* name, int flags, mode_t mode);
  int (*close)(int fd);
  ssize_t (*read)(int fd, void* buffer, std::size_t size);
  ssize_t (*write)(int fd, const void* data, std::size_t size);
  ssize_t (*writev)(int fd, const iovec* pieces, int count);
  ssize_t (*pread)(int fd, void* buffer, std::size_t size, off_t at);
  ssize_t (*pwrite)(int fd, const void* data, std::size_t size, off_t at);
  off_t (*lseek)(int fd, off_t offset, int whence);
  int (*ftruncate)(int fd, off_t size);
  // fcntl() with an int argument (F_GETFL, F_SETFL, F_GETFD,
  // F_DUPFD_CLOEXEC) and with a lock (F_SETLK, F_OFD_SETLK).
  int (*fcntl)(int fd, int command, int argument);
  int (*fcntlLock)(int fd, int command, struct flock* lock);
  int (*ioctl)(int fd, unsigned long request, void* argument);
  int (*isatty)(int fd);
  // What a file and its file system are.
  int (*fstat)(int fd, struct stat* info);
  int (*fstatat)(int folder, const char* name, struct stat* info, int flags);
  int (*fstatvfs)(int fd, struct statvfs* info);
  // Names.
  ssize_t (*readlink)(const char* name, char* buffer, std::size_t size);
  int (*access)(const char* name, int mode);
  int (*linkat)(int fromFolder, const char* from, int toFolder, const char* to,
                int flags);
  int (*renameat)(int fromFolder, const char* from, int toFolder,
                  const char* to);
  int (*unlinkat)(int folder, const char* name, int flags);
  // Owner, mode and extended attributes.
  int (*fchmod)(int fd, mode_t mode);
  int (*fchown)(int fd, uid_t owner, gid_t group);
  uid_t (*geteuid)();
  // The process: its descriptors, pauses, chance and signals.
  int (*poll)(pollfd* probes, nfds_t count, int milliseconds);
  int (*getrlimit)(int resource, rlimit* limit);
  int (*nanosleep)(const timespec* pause, timespec* left);
  int (*getentropy)(void* bytes, std::size_t size);
  int (*sigaction)(int signal, const struct sigaction* action,
                   struct sigaction* previous);
  int (*sigprocmask)(int how, const sigset_t* set, sigset_t* previous);
#if defined(__linux__)
  int (*fstatfs)(int fd, struct statfs* info);
  ssize_t (*getdents64)(int fd, void* entries, std::size_t size);
  int (*fallocate)(int fd, int mode, off_t at, off_t size);
  ssize_t (*copyFileRange)(int from, off_t* fromAt, int to, off_t* toAt,
                           std::size_t size, unsigned flags);
  ssize_t (*fgetxattr)(int fd, const char* name, void* value, std::size_t size);
  int (*fsetxattr)(int fd, const char* name, const void* value,
                   std::size_t size, int flags);
  ssize_t (*flistxattr)(int fd, char* names, std::size_t size);
  int (*fremovexattr)(int fd, const char* name);
#endif
};

// The table the file layer calls through: the system's own calls unless
// a test changed entries. Constant-initialised, so that it holds them
// before any code of the process runs.
PosixCalls& posixCalls();

// The system's own calls, as the table holds them at start: what a test
// that swaps an entry calls on to, and puts back.
const PosixCalls& systemPosixCalls();

}  // namespace dorvaxel

#endif  // DORVAXEL_PLATFORM_SYSTEM_CALLS_POSIX_H_
