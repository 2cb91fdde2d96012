#include "platform/copy_in_posix.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/descriptors_posix.h"

namespace dorvaxel {

IoStatus lockWholeWriteFile(int target) {
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;  // from the start, to the end and past it
#if defined(F_OFD_SETLKW)
  if (::fcntl(target, F_OFD_SETLKW, &whole) == 0) return IoStatus{};
  if (errno != EINVAL) return lastError();
#endif
  // Without locks of the open file (or on a file system that has none),
  // the process's own lock, which this run holds alone.
  if (::fcntl(target, F_SETLKW, &whole) == 0) return IoStatus{};
  return errno == ENOLCK || errno == EINVAL ? IoStatus{} : lastError();
}

IoStatus copyIntoWriteFile(int temporary, int target, bool* touched) {
  static char buffer[std::size_t{1} << 16];
  off_t at = 0;
  for (;;) {
    const ssize_t got = retryingInterrupted(
        [&] { return ::pread(temporary, buffer, sizeof buffer, at); });
    if (got < 0) return lastError();
    if (got == 0) break;
    const IoStatus status = writeWhole(
        static_cast<std::size_t>(got),
        [&](std::size_t done, std::size_t left, std::size_t* written) {
          const ssize_t put = retryingInterrupted([&] {
            return ::pwrite(target, buffer + done, left,
                            at + static_cast<off_t>(done));
          });
          if (put < 0) return lastError();
          if (put > 0) *touched = true;
          *written = static_cast<std::size_t>(put);
          return IoStatus{};
        });
    if (!status.ok()) return status;
    at += got;
  }
  if (retryingInterrupted([&] { return ::ftruncate(target, at); }) != 0) {
    return lastError();
  }
  *touched = true;
  return IoStatus{};
}

}  // namespace dorvaxel
