// The file system of POSIX systems: plain descriptors, no stdio buffering,
// since the copy does its own blocking.
//
// The write file is replaced whole: the data goes into a temporary file in
// the write file's folder, which is renamed over it once it is complete.
// On Linux the temporary file is made with O_TMPFILE and has no name while
// it is written, so even a killed run leaves nothing behind; it gets one
// (linkat) just before the rename. Elsewhere, and where the file system
// lacks O_TMPFILE, it is named ".dorvaxel-XXXXXXXXXXXXXXXX.tmp" from the
// start. A named temporary file is removed again on SIGINT, SIGTERM and
// SIGHUP by a handler that only unlinks a name prepared beforehand.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "platform/file_system.h"

namespace dorvaxel {
namespace {

IoStatus lastError() { return IoStatus{errno != 0 ? errno : EIO}; }

// open(), tried again when a signal interrupted it; -1 with errno set on
// failure.
int openRetrying(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// The name under which /proc shows the open file `fd`, through which an
// anonymous temporary file is reached and later given a name.
struct DescriptorPath {
  char text[64];  // room for any descriptor number
};
DescriptorPath descriptorPath(int fd) {
  DescriptorPath path;
  (void)std::snprintf(path.text, sizeof path.text, "/proc/self/fd/%d", fd);
  return path;
}

FileIdentity identityOf(const struct stat& info) {
  return FileIdentity{static_cast<std::uint64_t>(info.st_dev),
                      static_cast<std::uint64_t>(info.st_ino)};
}

// Room for any path the system itself accepts.
constexpr std::size_t kPathCapacity = PATH_MAX;

// Symbolic links followed from the write name before giving up, as the
// kernel does.
constexpr int kMaxLinkHops = 40;

// Names tried before giving up when another program took each one first.
constexpr int kMaxNameAttempts = 100;

// The one temporary file of a run. `name` and `named` are read by the
// signal handler: the name is complete before `named` is set, and both
// change only while the handled signals are blocked.
struct Temporary {
  int fd = -1;
  bool anonymous = false;  // O_TMPFILE, no name yet
  char target[kPathCapacity] = {};  // the file it replaces, links followed
  char folder[kPathCapacity] = {};
};
Temporary temporary;
char temporaryName[kPathCapacity];
volatile sig_atomic_t temporaryNamed = 0;

constexpr int kHandledSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Only async-signal-safe calls: unlink the prepared name, then let the
// signal do what it would have done without this handler (the handler was
// installed with SA_RESETHAND; the raised signal arrives once this returns
// and the signal is unblocked again).
extern "C" void removeTemporaryOnSignal(int signal) {
  if (temporaryNamed != 0) {
    ::unlink(temporaryName);
    temporaryNamed = 0;
  }
  (void)::raise(signal);  // nothing is left to do if even this fails
}

void installSignalHandlers() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  for (const int signal : kHandledSignals) {
    struct sigaction previous {};
    if (::sigaction(signal, nullptr, &previous) != 0) continue;
    // A signal the caller ignores (nohup) stays ignored.
    if (previous.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = removeTemporaryOnSignal;
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
  }
}

// Blocks the handled signals while the name of the temporary file and the
// file itself come and go together.
class SignalBlock {
 public:
  SignalBlock() {
    sigset_t set;
    sigemptyset(&set);
    for (const int signal : kHandledSignals) sigaddset(&set, signal);
    ::sigprocmask(SIG_BLOCK, &set, &saved_);
  }
  ~SignalBlock() { ::sigprocmask(SIG_SETMASK, &saved_, nullptr); }
  SignalBlock(const SignalBlock&) = delete;
  SignalBlock& operator=(const SignalBlock&) = delete;

 private:
  sigset_t saved_{};
};

bool copyText(char* target, std::size_t capacity, const char* text) {
  const std::size_t length = std::strlen(text);
  if (length >= capacity) return false;
  std::memcpy(target, text, length + 1);
  return true;
}

// Follows the symbolic links of `path` as the system would to reach the
// file, so that a link keeps pointing at the result: `target` gets the
// name of the file itself, which need not exist yet.
IoStatus followLinks(const char* path, char* target) {
  if (!copyText(target, kPathCapacity, path)) return IoStatus{ENAMETOOLONG};
  for (int hop = 0; hop < kMaxLinkHops; ++hop) {
    // /dev/stdout and /dev/fd/N lead to a descriptor of this process
    // through /proc; what stands behind one is written where it is.
    if (std::strncmp(target, "/proc/", 6) == 0) {
      return IoStatus{kErrorNotReplaceable};
    }
    struct stat info;
    if (::lstat(target, &info) != 0) {
      return errno == ENOENT ? IoStatus{} : lastError();
    }
    if (!S_ISLNK(info.st_mode)) return IoStatus{};
    char link[kPathCapacity];
    const ssize_t length = ::readlink(target, link, sizeof link - 1);
    if (length < 0) return lastError();
    link[length] = '\0';
    if (link[0] == '/') {
      std::memcpy(target, link, static_cast<std::size_t>(length) + 1);
      continue;
    }
    // A relative link counts from the folder that holds it.
    const char* slash = std::strrchr(target, '/');
    const std::size_t keep =
        slash == nullptr ? 0 : static_cast<std::size_t>(slash - target) + 1;
    if (keep + static_cast<std::size_t>(length) >= kPathCapacity) {
      return IoStatus{ENAMETOOLONG};
    }
    std::memcpy(target + keep, link, static_cast<std::size_t>(length) + 1);
  }
  return IoStatus{ELOOP};
}

// The folder part of `path`, "." when it has none.
void folderOf(const char* path, char* folder) {
  const char* slash = std::strrchr(path, '/');
  if (slash == nullptr) {
    std::memcpy(folder, ".", 2);
    return;
  }
  const std::size_t length =
      slash == path ? 1 : static_cast<std::size_t>(slash - path);
  std::memcpy(folder, path, length);
  folder[length] = '\0';
}

IoStatus randomBytes(unsigned char* bytes, std::size_t size) {
  if (::getentropy(bytes, size) == 0) return IoStatus{};
  const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return lastError();
  const ssize_t got = ::read(fd, bytes, size);
  ::close(fd);
  return got == static_cast<ssize_t>(size) ? IoStatus{} : IoStatus{EIO};
}

// "<folder>/.dorvaxel-XXXXXXXXXXXXXXXX.tmp" with 80 random bits.
IoStatus makeTemporaryName(const char* folder) {
  constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz234567";
  constexpr std::size_t kRandomLetters = 16;
  unsigned char bytes[kRandomLetters];
  const IoStatus status = randomBytes(bytes, sizeof bytes);
  if (!status.ok()) return status;
  char letters[kRandomLetters + 1];
  for (std::size_t i = 0; i < kRandomLetters; ++i) {
    letters[i] = kLetters[bytes[i] % 32];
  }
  letters[kRandomLetters] = '\0';
  const int length = std::snprintf(temporaryName, sizeof temporaryName,
                                   "%s/.dorvaxel-%s.tmp", folder, letters);
  if (length < 0 || static_cast<std::size_t>(length) >= sizeof temporaryName) {
    return IoStatus{ENAMETOOLONG};
  }
  return IoStatus{};
}

// Opens a new named temporary file in `folder`.
IoStatus createNamed(const char* folder, mode_t mode, int* fd) {
  const SignalBlock block;
  for (int attempt = 0; attempt < kMaxNameAttempts; ++attempt) {
    const IoStatus named = makeTemporaryName(folder);
    if (!named.ok()) return named;
    *fd = openRetrying(temporaryName,
                       O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (*fd >= 0) {
      temporaryNamed = 1;
      return IoStatus{};
    }
    if (errno != EEXIST) return lastError();
  }
  return IoStatus{EEXIST};
}

// Opens a temporary file with no name in `folder`, where the system can
// make one and later give it a name (through /proc). Fails otherwise.
IoStatus createAnonymous(const char* folder, mode_t mode, int* fd) {
#if defined(O_TMPFILE) && !defined(DORVAXEL_NAMED_TEMPORARIES)
  *fd = openRetrying(folder, O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
  if (*fd < 0) return lastError();
  if (::access(descriptorPath(*fd).text, F_OK) != 0) {
    const IoStatus status = lastError();
    ::close(*fd);
    *fd = -1;
    return status;
  }
  return IoStatus{};
#else
  (void)folder;
  (void)mode;
  *fd = -1;
  return IoStatus{EOPNOTSUPP};
#endif
}

// Gives the anonymous temporary file an unpredictable name of its own;
// linkat cannot take the place of an existing file, the rename does.
IoStatus nameAnonymous() {
  const DescriptorPath self = descriptorPath(temporary.fd);
  const SignalBlock block;
  for (int attempt = 0; attempt < kMaxNameAttempts; ++attempt) {
    const IoStatus named = makeTemporaryName(temporary.folder);
    if (!named.ok()) return named;
    if (::linkat(AT_FDCWD, self.text, AT_FDCWD, temporaryName,
                 AT_SYMLINK_FOLLOW) == 0) {
      temporaryNamed = 1;
      temporary.anonymous = false;
      return IoStatus{};
    }
    if (errno != EEXIST) return lastError();
  }
  return IoStatus{EEXIST};
}

// Removes the named temporary file, if it has a name.
IoStatus unlinkTemporary() {
  const SignalBlock block;
  if (temporaryNamed == 0) return IoStatus{};
  temporaryNamed = 0;
  if (::unlink(temporaryName) != 0) return lastError();
  return IoStatus{};
}

// Gives the new file the permission bits of the one it replaces, and its
// owner and group where this run may (root may; others may pick a group
// of their own). A new file keeps the mode open() gave it, as any file
// this tool created always had.
IoStatus takeOverOwnership(int fd, const struct stat& existing) {
  struct stat created;
  if (::fstat(fd, &created) != 0) return lastError();
  if (created.st_uid != existing.st_uid || created.st_gid != existing.st_gid) {
    if (::fchown(fd, existing.st_uid, existing.st_gid) != 0) {
      (void)::fchown(fd, static_cast<uid_t>(-1), existing.st_gid);
    }
  }
  // After fchown, which clears the set-user-ID and set-group-ID bits.
  if (::fchmod(fd, existing.st_mode & 07777) != 0) return lastError();
  return IoStatus{};
}

// Whether this run may take the name of `existing` away in `folder`: a
// folder with the sticky bit (such as /tmp) lets only the owners of the
// file and of the folder do that.
bool mayRemoveFrom(const char* folder, const struct stat& existing) {
  struct stat info;
  if (::stat(folder, &info) != 0) return false;
  if ((info.st_mode & S_ISVTX) == 0) return true;
  const uid_t self = ::geteuid();
  return self == 0 || self == existing.st_uid || self == info.st_uid;
}

// What a failure to make the temporary file means for an existing write
// file: a folder that refuses this user a new entry, or a name that leads
// through /proc, leaves writing in place; anything else ends the run.
IoStatus temporaryRefusal(IoStatus status, FileHandle existing) {
  if (status.ok() || existing == kNoFile) return status;
  switch (status.error) {
    case EACCES:
    case EPERM:
    case EROFS:
    case kErrorNotReplaceable:
      return IoStatus{kErrorWriteInPlace};
    default:
      return status;
  }
}

class PosixFileSystem final : public FileSystem {
 public:
  IoStatus openForReading(const char* path, FileHandle* file) override {
    const int fd = openRetrying(path, O_RDONLY | O_CLOEXEC);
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
    const int fd = openRetrying(path, O_WRONLY | O_CLOEXEC);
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
    return IoStatus{};
  }

  IoStatus createTemporary(const char* path, FileHandle existing,
                           FileHandle* file) override {
    return temporaryRefusal(createTemporaryIn(path, existing, file), existing);
  }

  IoStatus createTemporaryIn(const char* path, FileHandle existing,
                             FileHandle* file) {
    if (temporary.fd >= 0) return IoStatus{EBUSY};  // one at a time
    IoStatus status = followLinks(path, temporary.target);
    if (!status.ok()) return status;
    folderOf(temporary.target, temporary.folder);
    struct stat old {};
    mode_t mode = 0666;  // less the umask, as for any new file
    if (existing != kNoFile) {
      // The name must still lead to the file that was opened and checked.
      struct stat atTarget;
      if (::fstat(static_cast<int>(existing), &old) != 0) return lastError();
      if (::stat(temporary.target, &atTarget) != 0) return lastError();
      if (!isSameIdentity(identityOf(atTarget), identityOf(old))) {
        return IoStatus{kErrorNotReplaceable};
      }
      if (!mayRemoveFrom(temporary.folder, old)) return IoStatus{EPERM};
      mode = old.st_mode & 0777;
    }
    installSignalHandlers();
    int fd = -1;
    temporary.anonymous = createAnonymous(temporary.folder, mode, &fd).ok();
    if (!temporary.anonymous) {
      status = createNamed(temporary.folder, mode, &fd);
      if (!status.ok()) return status;
    }
    temporary.fd = fd;
    if (existing != kNoFile) {
      status = takeOverOwnership(fd, old);
      if (!status.ok()) {
        (void)discardTemporary(fd);
        return status;
      }
    }
    *file = fd;
    return IoStatus{};
  }

  IoStatus replaceWithTemporary(FileHandle file) override {
    if (file != temporary.fd || temporary.fd < 0) return IoStatus{EBADF};
    IoStatus status = temporary.anonymous ? nameAnonymous() : IoStatus{};
    const IoStatus closed = close(file);
    temporary.fd = -1;
    if (status.ok()) status = closed;
    if (!status.ok()) {
      (void)unlinkTemporary();
      return status;
    }
    const SignalBlock block;
    if (::rename(temporaryName, temporary.target) != 0) {
      status = lastError();
      ::unlink(temporaryName);
    }
    temporaryNamed = 0;
    return status;
  }

  IoStatus discardTemporary(FileHandle file) override {
    if (file != temporary.fd || temporary.fd < 0) return IoStatus{EBADF};
    const IoStatus closed = close(file);
    temporary.fd = -1;
    const IoStatus removed = unlinkTemporary();
    return closed.ok() ? removed : closed;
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
