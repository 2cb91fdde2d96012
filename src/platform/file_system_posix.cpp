// The file system of POSIX systems: plain descriptors, no stdio buffering,
// since the copy does its own blocking.
//
// The write file is replaced whole by replacement_posix.cpp.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <climits>  // IOV_MAX
#include <cstdio>
#include <cstring>

#include "platform/descriptors_posix.h"
#include "platform/file_system.h"
#include "platform/replacement_posix.h"

namespace dorvaxel {
namespace {

// Whether `info` is the file on one of this process's standard streams.
bool isStandardStream(const struct stat& info) {
  for (int stream = 0; stream <= 2; ++stream) {
    struct stat open;
    if (::fstat(stream, &open) == 0 &&
        isSameIdentity(identityOf(open), identityOf(info))) {
      return true;
    }
  }
  return false;
}

class PosixFileSystem final : public FileSystem {
 public:
  IoStatus openForReading(const char* path, FileHandle* file) override {
    const int fd = openAtRetrying(AT_FDCWD, path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return lastError();
    // open() accepts a folder for reading; its read() would fail only later,
    // after the write file had been created.
    struct stat info;
    if (::fstat(fd, &info) != 0) {
      const IoStatus status = lastError();
      ::close(fd);
      return status;
    }
    if (S_ISDIR(info.st_mode)) {
      ::close(fd);
      return IoStatus{kErrorIsDirectory};
    }
    *file = fd;
    return IoStatus{};
  }

  IoStatus openForWriting(const char* path, FileHandle* file,
                          bool* found) override {
    const int fd = openAtRetrying(AT_FDCWD, path, O_WRONLY | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
      // A missing folder is said when the file is to be created in it.
      *found = false;
      return IoStatus{};
    }
    if (fd < 0) return lastError();
    *found = true;
    *file = fd;
    return IoStatus{};
  }

  IoStatus describe(FileHandle file, FileFacts* facts) override {
    struct stat info;
    if (::fstat(static_cast<int>(file), &info) != 0) return lastError();
    facts->identified = true;
    facts->identity = identityOf(info);
    facts->regular = S_ISREG(info.st_mode);
    facts->links = static_cast<std::uint64_t>(info.st_nlink);
    facts->standardStream = isStandardStream(info);
    return IoStatus{};
  }

  IoStatus createTemporary(const char* path, FileHandle existing,
                           FileHandle* file) override {
    int fd = -1;
    const IoStatus status = createReplacement(
        path, existing == kNoFile ? -1 : static_cast<int>(existing), &fd);
    if (status.ok()) *file = fd;
    return status;
  }

  IoStatus replaceWithTemporary(FileHandle file) override {
    return putReplacementInPlace(static_cast<int>(file));
  }

  IoStatus discardTemporary(FileHandle file) override {
    return discardReplacement(static_cast<int>(file));
  }

  IoStatus truncate(FileHandle file) override {
    struct stat info;
    if (::fstat(static_cast<int>(file), &info) != 0) return lastError();
    // An empty file is left alone too: on ext4 a truncation, even of an
    // empty file, makes the close start writing the whole new content to
    // disk and wait for its blocks to be allocated, which costs a large
    // copy much of its time.
    if (!S_ISREG(info.st_mode) || info.st_size == 0) return IoStatus{};
    if (::ftruncate(static_cast<int>(file), 0) != 0) return lastError();
    return IoStatus{};
  }

  IoStatus read(FileHandle file, void* buffer, std::size_t capacity,
                std::size_t* got) override {
    ssize_t n;
    do {
      n = ::read(static_cast<int>(file), buffer, capacity);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return lastError();
    *got = static_cast<std::size_t>(n);
    return IoStatus{};
  }

  static constexpr std::size_t kMaxPieces = IOV_MAX;

  IoStatus write(FileHandle file, const void* data, std::size_t size,
                 std::size_t* written) override {
    ssize_t n;
    do {
      n = ::write(static_cast<int>(file), data, size);
    } while (n < 0 && errno == EINTR);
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
    ssize_t n;
    do {
      n = ::writev(static_cast<int>(file), vectors,
                   static_cast<int>(pieces.size()));
    } while (n < 0 && errno == EINTR);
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

void describeSystemError(int error, char* text, std::size_t capacity) {
  // Cut to fit by design; how much did not fit is of no use here.
  (void)std::snprintf(text, capacity, "%s", std::strerror(error));
}

}  // namespace dorvaxel
