// The file system of POSIX systems: plain descriptors, no stdio buffering,
// since the copy does its own blocking.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/file_identity.h"
#include "platform/file_system.h"

namespace dorvaxel {
namespace {

IoStatus lastError() { return IoStatus{errno != 0 ? errno : EIO}; }

FileIdentity identityOf(const struct stat& info) {
  return FileIdentity{static_cast<std::uint64_t>(info.st_dev),
                      static_cast<std::uint64_t>(info.st_ino)};
}

class PosixFileSystem final : public FileSystem {
 public:
  IoStatus openForReading(const char* path, FileHandle* file) override {
    int fd;
    do {
      fd = ::open(path, O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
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

  IoStatus openForWriting(const char* path, FileHandle* file) override {
    int fd;
    do {
      fd = ::open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return lastError();
    *file = fd;
    return IoStatus{};
  }

  IoStatus isSameFile(FileHandle a, FileHandle b, bool* same) override {
    struct stat first;
    struct stat second;
    if (::fstat(static_cast<int>(a), &first) != 0 ||
        ::fstat(static_cast<int>(b), &second) != 0) {
      return lastError();
    }
    *same = isSameIdentity(identityOf(first), identityOf(second));
    return IoStatus{};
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

  IoStatus close(FileHandle file) override {
    // After an interrupted close() the descriptor is gone on Linux; retrying
    // could close a descriptor that another thread just got, so EINTR is
    // not retried and not taken as a failure.
    if (::close(static_cast<int>(file)) != 0 && errno != EINTR) {
      return lastError();
    }
    return IoStatus{};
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
