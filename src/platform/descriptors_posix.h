#ifndef DORVAXEL_PLATFORM_DESCRIPTORS_POSIX_H_
#define DORVAXEL_PLATFORM_DESCRIPTORS_POSIX_H_

// The few ways of the POSIX file layer with descriptors that both the
// plain file operations and the replacement of the write file need, so
// that both retry, close and report alike.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <span>

#include "platform/file_system.h"
#include "platform/system_calls_posix.h"

namespace dorvaxel {

// The status of the system call that just failed; never 0, so a failure
// is never taken for success even if errno was left unset.
inline IoStatus lastError() { return IoStatus{errno != 0 ? errno : EIO}; }

// Makes the system call `call` until a signal no longer interrupts it
// before it did anything; its result, negative with errno set on failure.
template <typename Call>
auto retryingInterrupted(Call call) {
  auto result = call();
  while (result < 0 && errno == EINTR) result = call();
  return result;
}

// openat(), tried again when a signal interrupted it; -1 with errno set on
// failure. `folder` may be AT_FDCWD.
inline int openAtRetrying(int folder, const char* name, int flags,
                          mode_t mode = 0) {
  return retryingInterrupted(
      [&] { return posixCalls().openat(folder, name, flags, mode); });
}

// After an interrupted close() the descriptor is gone on Linux; retrying
// could close a descriptor that another thread just got, so EINTR is not
// retried and not taken as a failure.
inline IoStatus closeDescriptor(int fd) {
  if (posixCalls().close(fd) != 0 && errno != EINTR) return lastError();
  return IoStatus{};
}

// A folder opened only to act in it: no right to read it is needed.
#if defined(O_PATH)
inline constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#elif defined(O_SEARCH)
inline constexpr int kFolderFlags = O_SEARCH | O_DIRECTORY | O_CLOEXEC;
#else
inline constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

// The name under which /proc shows the open file `fd`: how the kernel
// names the file it opened, and how an anonymous file is reached to give
// it a name.
struct DescriptorPath {
  char text[64];  // room for any descriptor number
};
inline DescriptorPath descriptorPath(int fd) {
  DescriptorPath path;
  (void)std::snprintf(path.text, sizeof path.text, "/proc/self/fd/%d", fd);
  return path;
}

// The descriptors the run was started with that may be its write file,
// noted by openMissingStandardStreams: standard output and error, every
// other descriptor on a regular file, whatever its number (a write name
// such as /dev/fd/5 leads to one), then standard input. Replacing such a
// file would part it from the descriptor that the run's caller keeps
// writing through.
std::span<const int> startingDescriptors();

inline FileIdentity identityOf(const struct stat& info) {
  return FileIdentity{static_cast<std::uint64_t>(info.st_dev),
                      static_cast<std::uint64_t>(info.st_ino)};
}

}  // namespace dorvaxel

#endif  // DORVAXEL_PLATFORM_DESCRIPTORS_POSIX_H_
