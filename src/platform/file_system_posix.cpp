// The file system of POSIX systems: plain descriptors, no stdio buffering,
// since the copy does its own blocking.
//
// The write file is replaced whole by replacement_posix.cpp.
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/uio.h>
#if defined(__linux__)
#include <dirent.h>
#include <sys/vfs.h>
#endif
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>  // IOV_MAX
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>

#include "platform/checked_folder_posix.h"
#include "platform/descriptors_posix.h"
#include "platform/file_system.h"
#include "platform/replacement.h"

namespace dorvaxel {
namespace {

// The descriptors of noteStartingDescriptors: 1, 2, others, 0. The usual
// few fit here; more get one array of their own at start.
constexpr std::size_t kUsualStartingDescriptors = 64;
int usualStarting[kUsualStartingDescriptors] = {1, 2, 0};
std::unique_ptr<int[]> manyStarting;
int* starting = usualStarting;
std::size_t startingCount = 3;

#if defined(__linux__)
// Calls `each` with every descriptor the process has open, as /proc lists
// them, but `list` (the listing's own); false, maybe after some calls,
// where /proc cannot list them (not mounted, or not the kernel's).
template <typename Each>
bool listOpenDescriptors(Each each) {
  constexpr long kProcMagic = 0x9fa0;  // the f_type of /proc
  const int list = openAtRetrying(AT_FDCWD, "/proc/self/fd",
                                  O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (list < 0) return false;
  struct statfs kind;
  bool listed = posixCalls().fstatfs(list, &kind) == 0 &&
                static_cast<long>(kind.f_type) == kProcMagic;
  alignas(struct dirent64) char entries[4096];
  for (ssize_t got = 0; listed;) {
    got = retryingInterrupted(
        [&] { return posixCalls().getdents64(list, entries, sizeof entries); });
    if (got <= 0) {
      listed = got == 0;
      break;
    }
    for (ssize_t at = 0; at < got;) {
      unsigned short length = 0;
      std::memcpy(&length, entries + at + offsetof(struct dirent64, d_reclen),
                  sizeof length);
      const char* name = entries + at + offsetof(struct dirent64, d_name);
      int fd = 0;
      const auto [end, error] =
          std::from_chars(name, name + std::strlen(name), fd);
      if (error == std::errc{} && *end == '\0' && fd != list) each(fd);
      at += length;
    }
  }
  (void)closeDescriptor(list);
  return listed;
}
#else
template <typename Each>
bool listOpenDescriptors(Each /*each*/) {
  return false;
}
#endif

// Where no list of the open descriptors can be had: poll() tells of a
// whole batch of numbers at once which are open. The numbers up to the
// descriptor limit are looked at, and at least the first 65536, since the
// caller may have lowered the limit below descriptors it had open.
template <typename Each>
void probeOpenDescriptors(Each each) {
  constexpr rlim_t kAtLeast = rlim_t{1} << 16;
  constexpr rlim_t kAtMost = rlim_t{1} << 20;
  constexpr std::size_t kBatch = 1024;
  rlim_t highest = kAtLeast;
  rlim_t batch = kBatch;
  struct rlimit limit;
  if (posixCalls().getrlimit(RLIMIT_NOFILE, &limit) == 0) {
    for (const rlim_t bound : {limit.rlim_cur, limit.rlim_max}) {
      if (bound == RLIM_INFINITY || bound > kAtMost) {
        highest = kAtMost;
      } else if (bound > highest) {
        highest = bound;
      }
    }
    // poll() takes no more numbers at once than the limit.
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < batch) {
      batch = limit.rlim_cur > 0 ? limit.rlim_cur : 1;
    }
  }
  pollfd probes[kBatch];
  for (rlim_t first = 0; first < highest; first += batch) {
    const auto count = static_cast<nfds_t>(std::min(batch, highest - first));
    for (nfds_t k = 0; k < count; ++k) {
      probes[k] = pollfd{static_cast<int>(first + k), 0, 0};
    }
    // A refused poll() tells nothing: each number is then looked at.
    const bool polled = retryingInterrupted([&] {
                          return posixCalls().poll(probes, count, 0);
                        }) >= 0;
    for (nfds_t k = 0; k < count; ++k) {
      if (!polled || (probes[k].revents & POLLNVAL) == 0) each(probes[k].fd);
    }
  }
}

// Calls `each` with every descriptor the process has open (`restart`
// first where a list broke off and the probe starts over).
template <typename Each, typename Restart>
void forEachOpenDescriptor(Each each, Restart restart) {
  if (listOpenDescriptors(each)) return;
  restart();
  probeOpenDescriptors(each);
}

// Whether the run's caller may write through, or keep reading, the file on
// descriptor `fd` (above the standard streams): a regular file.
bool isStartingFile(int fd) {
  struct stat info;
  return fd > 2 && posixCalls().fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
}

// Notes the descriptors the run was started with, first thing: all those
// on regular files, whatever their number. One array is made where the
// usual room does not hold them.
void noteStartingDescriptors() {
  std::size_t found = 0;
  const auto count = [&](int fd) {
    if (!isStartingFile(fd)) return;
    if (found + 3 <= kUsualStartingDescriptors) usualStarting[2 + found] = fd;
    ++found;
  };
  forEachOpenDescriptor(count, [&] { found = 0; });
  if (found + 3 > kUsualStartingDescriptors) {
    // As any allocation of the run, one that fails ends it, here before
    // it touched anything.
    manyStarting = std::make_unique<int[]>(found + 3);
    starting = manyStarting.get();
    starting[0] = 1;
    starting[1] = 2;
    std::size_t filled = 0;
    const auto fill = [&](int fd) {
      if (filled < found && isStartingFile(fd)) starting[2 + filled++] = fd;
    };
    forEachOpenDescriptor(fill, [&] { filled = 0; });
    found = filled;
  }
  starting[2 + found] = 0;
  startingCount = 3 + found;
}

// Whether `info` is the file on one of this process's standard streams
// (or other descriptors it was started with), or may be: a stream that is
// open but cannot be looked at is taken for it, so that the file is not
// parted from the stream by a rename.
bool isStandardStream(const struct stat& info) {
  for (const int stream : startingDescriptors()) {
    struct stat open;
    if (posixCalls().fstat(stream, &open) == 0
            ? identityOf(open) == identityOf(info)
            : errno != EBADF) {
      return true;
    }
  }
  return false;
}

// Whether the open file `fd` is shown through an overlay mount.
bool isOverlaid(int fd) {
#if defined(__linux__)
  constexpr long kOverlayMagic = 0x794c7630;  // the overlay's f_type
  struct statfs info;
  return posixCalls().fstatfs(fd, &info) == 0 &&
         static_cast<long>(info.f_type) == kOverlayMagic;
#else
  (void)fd;
  return false;
#endif
}

// The write file is opened so that an open that would wait is seen: a
// FIFO that no program reads, or a device that waits for a line, would
// hold the run there for ever. Its writes wait as usual.
constexpr int kWriteFlags = O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// What the write name leads to is looked at before it is opened for
// writing, since opening a FIFO or a device is itself seen at its other
// end. Without O_PATH only the open itself can look.
#if defined(O_PATH)
constexpr int kLookFlags = O_PATH | O_CLOEXEC;

// A FIFO whose reader is still starting (`mkfifo p; cat p & dorvaxel
// -w=p`) is waited for, about a second in all; one that no program reads
// by then is refused.
constexpr int kReaderWaits = 100;
constexpr long kReaderWaitNanoseconds = 10'000'000;

// Opens for writing, by its name `path`, the file that was looked at
// (`looked`); kErrorNotReplaceable when the name led to another file, or
// to none, since the look.
IoStatus openLookedAt(const char* path, int /*look*/, const struct stat& looked,
                      int* fd) {
  *fd = openAtRetrying(AT_FDCWD, path, kWriteFlags);
  for (int wait = 0; *fd < 0 && errno == ENXIO && S_ISFIFO(looked.st_mode) &&
                     wait < kReaderWaits;
       ++wait) {
    const timespec pause{0, kReaderWaitNanoseconds};
    (void)posixCalls().nanosleep(&pause, nullptr);
    *fd = openAtRetrying(AT_FDCWD, path, kWriteFlags);
  }
  if (*fd < 0) {
    if (errno == ENXIO && S_ISFIFO(looked.st_mode)) {
      return IoStatus{kErrorNoReader};
    }
    return errno == ENOENT ? IoStatus{kErrorNotReplaceable} : lastError();
  }
  struct stat opened;
  if (posixCalls().fstat(*fd, &opened) != 0) return lastError();
  return identityOf(opened) == identityOf(looked)
             ? IoStatus{}
             : IoStatus{kErrorNotReplaceable};
}
#else
constexpr int kLookFlags = kWriteFlags;

IoStatus openLookedAt(const char* /*path*/, int look,
                      const struct stat& /*looked*/, int* fd) {
  *fd = look;
  return IoStatus{};
}
#endif

// Opening the write name again after it came to lead to another file
// between the look and the open.
constexpr int kOpenAttempts = 8;

// One try of FileSystem::openForWriting; kErrorNotReplaceable when the
// name led to another file between the look and the open.
IoStatus openExistingForWriting(const char* path, FileHandle* file,
                                bool* found) {
  const int look = openAtRetrying(AT_FDCWD, path, kLookFlags);
  if (look < 0 && errno == ENOENT) {
    // A missing folder is said when the file is to be created in it.
    *found = false;
    return IoStatus{};
  }
  if (look < 0) {
    const IoStatus refusal = lastError();
    return refusal.error == EACCES ? reasonOfRefusedOpen(path, refusal)
                                   : refusal;
  }
  struct stat looked;
  IoStatus status =
      posixCalls().fstat(look, &looked) == 0 ? IoStatus{} : lastError();
  // Said as for the read file, however the name is spelt.
  if (status.ok() && S_ISDIR(looked.st_mode)) {
    status = IoStatus{kErrorIsDirectory};
  }
  // A regular file is checked where its replacement is prepared, in the
  // folder that was checked to hold it; any other is written as the data
  // comes, and so is checked here.
  if (status.ok() && !S_ISREG(looked.st_mode)) {
    status = checkNotSharedStickyTrap(path, look, looked);
  }
  int fd = -1;
  if (status.ok()) status = openLookedAt(path, look, looked, &fd);
  if (fd != look) (void)closeDescriptor(look);
  if (status.ok()) {
    const int flags = posixCalls().fcntl(fd, F_GETFL, 0);
    if (flags < 0 ||
        posixCalls().fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
      status = lastError();
    }
  }
  if (!status.ok()) {
    if (fd >= 0) (void)closeDescriptor(fd);
    return status;
  }
  *found = true;
  *file = fd;
  return IoStatus{};
}

class PosixFileSystem final : public ReplacingFileSystem {
 public:
  IoStatus openForReading(const char* path, FileHandle* file) override {
    const int fd = openAtRetrying(AT_FDCWD, path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return lastError();
    // open() accepts a folder for reading; its read() would fail only later,
    // after the write file had been created.
    struct stat info;
    if (posixCalls().fstat(fd, &info) != 0) {
      const IoStatus status = lastError();
      (void)closeDescriptor(fd);
      return status;
    }
    if (S_ISDIR(info.st_mode)) {
      (void)closeDescriptor(fd);
      return IoStatus{kErrorIsDirectory};
    }
    *file = fd;
    return IoStatus{};
  }

  IoStatus openForWriting(const char* path, FileHandle* file,
                          bool* found) override {
    IoStatus status{kErrorNotReplaceable};
    for (int attempt = 0;
         attempt < kOpenAttempts && status.error == kErrorNotReplaceable;
         ++attempt) {
      status = openExistingForWriting(path, file, found);
    }
    return status;
  }

  IoStatus describe(FileHandle file, FileFacts* facts) override {
    struct stat info;
    if (posixCalls().fstat(static_cast<int>(file), &info) != 0)
      return lastError();
    facts->identified = true;
    facts->identity = identityOf(info);
    facts->regular = S_ISREG(info.st_mode);
    facts->links = static_cast<std::uint64_t>(info.st_nlink);
    facts->standardStream = isStandardStream(info);
    facts->overlaid = isOverlaid(static_cast<int>(file));
    return IoStatus{};
  }

  IoStatus read(FileHandle file, void* buffer, std::size_t capacity,
                std::size_t* got) override {
    const ssize_t n = retryingInterrupted([&] {
      return posixCalls().read(static_cast<int>(file), buffer, capacity);
    });
    if (n < 0) return lastError();
    *got = static_cast<std::size_t>(n);
    return IoStatus{};
  }

  static constexpr std::size_t kMaxPieces = IOV_MAX;

  IoStatus write(FileHandle file, const void* data, std::size_t size,
                 std::size_t* written) override {
    const ssize_t n = retryingInterrupted(
        [&] { return posixCalls().write(static_cast<int>(file), data, size); });
    if (n < 0) return lastError();
    *written = static_cast<std::size_t>(n);
    return IoStatus{};
  }

  // The system's own limit on the pieces of one writev().
  [[nodiscard]] std::size_t maxWritePieces() const override {
    return kMaxPieces;
  }

  IoStatus writePieces(FileHandle file, std::span<const WritePiece> pieces,
                       std::size_t* written) override {
    if (pieces.size() > kMaxPieces) pieces = pieces.first(kMaxPieces);
    iovec vectors[kMaxPieces];
    for (std::size_t k = 0; k < pieces.size(); ++k) {
      vectors[k].iov_base = const_cast<void*>(pieces[k].data);
      vectors[k].iov_len = pieces[k].size;
    }
    const ssize_t n = retryingInterrupted([&] {
      return posixCalls().writev(static_cast<int>(file), vectors,
                                 static_cast<int>(pieces.size()));
    });
    if (n < 0) return lastError();
    *written = static_cast<std::size_t>(n);
    return IoStatus{};
  }

  IoStatus close(FileHandle file) override {
    return closeDescriptor(static_cast<int>(file));
  }
};

}  // namespace

FileSystem& systemFileSystem() {
  static PosixFileSystem fileSystem;
  return fileSystem;
}

void openMissingStandardStreams() {
  for (int stream = 0; stream <= 2; ++stream) {
    if (posixCalls().fcntl(stream, F_GETFD, 0) >= 0 || errno != EBADF) continue;
    // open() takes the lowest free number: this very one. Where even the
    // null device cannot be opened, a later file may take the number; the
    // run then treats it as a standard stream and copies into it, which
    // keeps it whole all the same.
    const int fd = openAtRetrying(AT_FDCWD, "/dev/null",
                                  stream == 0 ? O_RDONLY : O_WRONLY);
    if (fd >= 0 && fd != stream) (void)closeDescriptor(fd);
  }
  noteStartingDescriptors();
}

std::span<const int> startingDescriptors() { return {starting, startingCount}; }

void describeSystemError(int error, char* text, std::size_t capacity) {
  // Cut to fit by design; how much did not fit is of no use here.
  (void)std::snprintf(text, capacity, "%s", std::strerror(error));
}

}  // namespace dorvaxel
