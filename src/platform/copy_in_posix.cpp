// The steps of the copy in (copy_in.h) on the write file, on POSIX.
#include "platform/copy_in.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <iterator>

#include "platform/descriptors_posix.h"
#include "platform/signals_posix.h"

namespace dorvaxel {
namespace {

// Pauses `milliseconds`, resuming a pause that a signal cut short.
void pause(unsigned milliseconds) {
  timespec left{static_cast<time_t>(milliseconds / 1000),
                static_cast<long>(milliseconds % 1000) * 1000000L};
  while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

// One try of the lock: 0, or the errno of the refusal.
int tryLock(int target) {
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;  // from the start, to the end and past it
#if defined(F_OFD_SETLK)
  if (retryingInterrupted(
          [&] { return ::fcntl(target, F_OFD_SETLK, &whole); }) == 0) {
    return 0;
  }
  if (errno != EINVAL) return errno;
#endif
  // Without locks of the open file, the process's own, held alone.
  if (retryingInterrupted([&] { return ::fcntl(target, F_SETLK, &whole); }) ==
      0) {
    return 0;
  }
  return errno;
}

// A copy of `size` bytes from `temporary` into `target` from `at`, by the
// system's own copy: false when the system has none for these files, and
// nothing was copied then.
#if defined(__linux__)
bool systemCopy(int temporary, off_t size, int target, off_t at,
                IoStatus* status, bool* touched) {
  off64_t from = 0;
  off64_t to = at;
  while (from < size) {
    *touched = true;
    const ssize_t copied = retryingInterrupted([&] {
      return ::copy_file_range(temporary, &from, target, &to,
                               static_cast<std::size_t>(size - from), 0);
    });
    if (copied < 0) {
      const int error = errno;
      if (from == 0 && (error == EXDEV || error == ENOSYS ||
                        error == EOPNOTSUPP || error == EINVAL)) {
        *touched = false;
        return false;
      }
      *status = IoStatus{error != 0 ? error : EIO};
      return true;
    }
    if (copied == 0) {
      *status = IoStatus{kErrorNoProgress};
      return true;
    }
  }
  *status = IoStatus{};
  return true;
}
#else
bool systemCopy(int, off_t, int, off_t, IoStatus*, bool*) { return false; }
#endif

// Takes the lock on all of `target` (an open-file-description lock, else
// the process's own), trying again with growing pauses for about a second
// while another holder keeps it. A file system without locks is written
// without.
IoStatus lockWholeWriteFile(int target, bool* held) {
  *held = false;
  for (std::size_t attempt = 0;; ++attempt) {
    const int error = tryLock(target);
    if (error == 0) return IoStatus{};
    // A file system without locks (or without room for one more).
    if (error == ENOLCK || error == EINVAL) return IoStatus{};
    if (error != EAGAIN && error != EACCES) return IoStatus{error};
    if (attempt >= std::size(kRetryPauseMilliseconds)) {
      *held = true;
      return IoStatus{error};
    }
    pause(kRetryPauseMilliseconds[attempt]);
  }
}

void unlockWholeWriteFile(int target) {
  struct flock whole {};
  whole.l_type = F_UNLCK;
  whole.l_whence = SEEK_SET;
#if defined(F_OFD_SETLK)
  if (::fcntl(target, F_OFD_SETLK, &whole) == 0) return;
#endif
  (void)::fcntl(target, F_SETLK, &whole);
}

IoStatus reserveSpaceIn(int target, off_t at, off_t size) {
#if defined(__linux__)
  if (size == 0) return IoStatus{};
  if (retryingInterrupted([&] {
        return ::fallocate(target, FALLOC_FL_KEEP_SIZE, at, size);
      }) == 0) {
    return IoStatus{};
  }
  const int error = errno;
  if (error == ENOSPC || error == EDQUOT || error == EFBIG) {
    return IoStatus{error};
  }
  // Any other refusal: the file system reserves nothing ahead.
  return IoStatus{};
#else
  (void)target;
  (void)at;
  (void)size;
  return IoStatus{};
#endif
}

// Where a stream writes next: its end when it appends, else its offset.
IoStatus streamOffset(int target, off_t* at) {
  const int flags = ::fcntl(target, F_GETFL);
  if (flags < 0) return lastError();
  *at = (flags & O_APPEND) != 0 ? ::lseek(target, 0, SEEK_END)
                                : ::lseek(target, 0, SEEK_CUR);
  return *at < 0 ? lastError() : IoStatus{};
}

// Copies all of `temporary` (`size` bytes, from its start) into `target`:
// from `at` on, the system's own copy where it has one, or, when `at` is
// negative, through `target`'s own offset, which moves past it.
IoStatus copyIntoWriteFile(int temporary, off_t size, int target, off_t at,
                           bool* touched) {
  IoStatus status;
  if (at >= 0 && systemCopy(temporary, size, target, at, &status, touched)) {
    return status;
  }
  static char buffer[std::size_t{1} << 16];
  off_t from = 0;
  while (from < size) {
    const ssize_t got = retryingInterrupted(
        [&] { return ::pread(temporary, buffer, sizeof buffer, from); });
    if (got < 0) return lastError();
    if (got == 0) return IoStatus{kErrorNoProgress};
    status = writeWhole(
        static_cast<std::size_t>(got),
        [&](std::size_t done, std::size_t left, std::size_t* written) {
          *touched = true;
          const ssize_t put = retryingInterrupted([&] {
            return at >= 0 ? ::pwrite(target, buffer + done, left,
                                      at + from + static_cast<off_t>(done))
                           : ::write(target, buffer + done, left);
          });
          if (put < 0) return lastError();
          *written = static_cast<std::size_t>(put);
          return IoStatus{};
        });
    if (!status.ok()) return status;
    from += got;
  }
  return IoStatus{};
}

}  // namespace

IoStatus holdWriteFile(CopyIn& copy, bool* held) {
  return lockWholeWriteFile(static_cast<int>(copy.target), held);
}

IoStatus checkWriteFile(const CopyIn& copy) {
  struct stat target;
  if (::fstat(static_cast<int>(copy.target), &target) != 0) {
    return lastError();
  }
  // Every name of the write file went away: what it got would be lost.
  return identityOf(target) == copy.checked && target.st_nlink > 0
             ? IoStatus{}
             : IoStatus{kErrorNotReplaceable};
}

IoStatus measureResult(CopyIn& copy) {
  struct stat result;
  if (::fstat(static_cast<int>(copy.result), &result) != 0) {
    return lastError();
  }
  struct stat target;
  if (::fstat(static_cast<int>(copy.target), &target) != 0) {
    return lastError();
  }
  copy.size = result.st_size;
  copy.length = target.st_size;
  off_t at = 0;
  if (copy.atStreamOffset) {
    const IoStatus status = streamOffset(static_cast<int>(copy.target), &at);
    if (!status.ok()) return status;
  }
  copy.at = at;
  return IoStatus{};
}

void holdSignalsUntilExit() {
  SignalBlock block;
  block.keepUntilExit();
}

IoStatus reserveSpace(const CopyIn& copy) {
  return reserveSpaceIn(static_cast<int>(copy.target), copy.at, copy.size);
}

IoStatus copyResult(CopyIn& copy) {
  return copyIntoWriteFile(static_cast<int>(copy.result), copy.size,
                           static_cast<int>(copy.target),
                           copy.atStreamOffset ? -1 : copy.at, &copy.touched);
}

IoStatus cutWriteFile(const CopyIn& copy) {
  if (copy.atStreamOffset) return IoStatus{};
  return retryingInterrupted([&] {
           return ::ftruncate(static_cast<int>(copy.target), copy.size);
         }) == 0
             ? IoStatus{}
             : lastError();
}

IoStatus releaseWriteFile(CopyIn& copy) {
  if (copy.target == kNoFile) return IoStatus{};
  const int target = static_cast<int>(copy.target);
  copy.target = kNoFile;
  // A stream stays open: its lock goes now, not with it. The close writes
  // out what the system holds, and releases the lock.
  if (copy.atStreamOffset) unlockWholeWriteFile(target);
  return closeDescriptor(target);
}

}  // namespace dorvaxel
