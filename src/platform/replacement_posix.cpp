// The replacement of the write file on POSIX systems.
//
// No name is resolved twice by path: the write name is opened once by the
// kernel (with all its protections, such as fs.protected_symlinks), then
// the folder that holds the write file is opened once and checked to hold
// the very file that was opened under the name used; the temporary file is
// made, named, renamed and removed relative to that folder's descriptor.
// Someone who renames or swaps folders during a run can at worst move the
// result within the folder that was checked.
//
// On Linux the temporary file is made with O_TMPFILE and has no name while
// it is written, so even a killed run leaves nothing behind; it gets one
// (linkat through /proc) just before the rename. Elsewhere, where the file
// system lacks O_TMPFILE, and where /proc is not mounted, it is named
// ".dorvaxel-XXXXXXXXXXXXXXXX.tmp" from the start, and removed again on
// every signal whose default action ends the process.
#include "platform/replacement_posix.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/xattr.h>
#endif

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "platform/descriptors_posix.h"

namespace dorvaxel {
namespace {

// A folder opened only to act in it: no right to read it is needed.
#if defined(O_PATH)
constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#elif defined(O_SEARCH)
constexpr int kFolderFlags = O_SEARCH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

// The name under which /proc shows the open file `fd`: how the kernel
// names the file it opened, and how an anonymous temporary file is reached
// to give it a name.
struct DescriptorPath {
  char text[64];  // room for any descriptor number
};
DescriptorPath descriptorPath(int fd) {
  DescriptorPath path;
  (void)std::snprintf(path.text, sizeof path.text, "/proc/self/fd/%d", fd);
  return path;
}

// Names tried before giving up when another program took each one first.
constexpr int kMaxNameAttempts = 100;

// ".dorvaxel-" + 16 letters + ".tmp": 80 random bits, and short, so that
// any write name the system accepts leaves room for it.
constexpr std::size_t kRandomLetters = 16;
constexpr std::size_t kTemporaryNameCapacity = 10 + kRandomLetters + 4 + 1;

// The one replacement of a run.
struct Replacement {
  int folder = -1;     // the checked folder of the write file
  int fd = -1;         // the temporary file
  bool anonymous = false;  // O_TMPFILE, no name yet
  bool existing = false;   // there is a write file to take over from
  struct stat old {};      // that file, as it was opened
  char name[NAME_MAX + 1] = {};  // the write file's entry in `folder`
};
Replacement replacement;

// Read by the signal handler: the folder and the name are complete before
// `temporaryNamed` is set, and all three change only while the handled
// signals are blocked.
int signalFolder = -1;
char temporaryName[kTemporaryNameCapacity];
volatile sig_atomic_t temporaryNamed = 0;

// The signals whose default action ends the process, but SIGKILL, which
// no handler can see. SIGSTOP and its kin only pause it; SIGCHLD, SIGURG
// and SIGWINCH are ignored by default.
constexpr int kTerminatingSignals[] = {
    SIGHUP,  SIGINT,    SIGQUIT, SIGILL,  SIGTRAP, SIGABRT, SIGBUS,
    SIGFPE,  SIGUSR1,   SIGSEGV, SIGUSR2, SIGPIPE, SIGALRM, SIGTERM,
    SIGXCPU, SIGXFSZ,   SIGVTALRM, SIGPROF, SIGSYS,
#if defined(SIGPOLL)
    SIGPOLL,
#endif
#if defined(SIGSTKFLT)
    SIGSTKFLT,
#endif
#if defined(SIGPWR)
    SIGPWR,
#endif
#if defined(SIGEMT)
    SIGEMT,
#endif
};

// The signals given the handler; blocked together.
sigset_t handledSignals;

// Only async-signal-safe calls: unlink the prepared name relative to the
// prepared folder, then let the signal do what it would have done without
// this handler (installed with SA_RESETHAND; the raised signal arrives
// once this returns and the signal is unblocked again).
extern "C" void removeTemporaryOnSignal(int signal) {
  if (temporaryNamed != 0) {
    (void)::unlinkat(signalFolder, temporaryName, 0);
    temporaryNamed = 0;
  }
  (void)::raise(signal);  // nothing is left to do if even this fails
}

void handle(int signal) {
  struct sigaction previous {};
  if (::sigaction(signal, nullptr, &previous) != 0) return;
  // A signal the caller ignores (nohup) stays ignored, and one that has a
  // handler already (a sanitizer's) keeps it.
  if ((previous.sa_flags & SA_SIGINFO) != 0 ||
      previous.sa_handler != SIG_DFL) {
    return;
  }
  struct sigaction action {};
  action.sa_handler = removeTemporaryOnSignal;
  action.sa_flags = SA_RESETHAND;
  action.sa_mask = handledSignals;
  if (::sigaction(signal, &action, nullptr) != 0) {
    (void)sigdelset(&handledSignals, signal);
  }
}

void installSignalHandlers() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  sigemptyset(&handledSignals);
  for (const int signal : kTerminatingSignals) {
    sigaddset(&handledSignals, signal);
  }
#if defined(SIGRTMIN) && defined(SIGRTMAX)
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) {
    sigaddset(&handledSignals, signal);
  }
#endif
  // The whole set goes into each handler's mask before any is installed,
  // so that no handler interrupts another.
  for (const int signal : kTerminatingSignals) handle(signal);
#if defined(SIGRTMIN) && defined(SIGRTMAX)
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) handle(signal);
#endif
}

// Blocks the handled signals while the name of the temporary file and the
// file itself come and go together.
class SignalBlock {
 public:
  SignalBlock() { ::sigprocmask(SIG_BLOCK, &handledSignals, &saved_); }
  ~SignalBlock() { ::sigprocmask(SIG_SETMASK, &saved_, nullptr); }
  SignalBlock(const SignalBlock&) = delete;
  SignalBlock& operator=(const SignalBlock&) = delete;

 private:
  sigset_t saved_{};
};

IoStatus randomBytes(unsigned char* bytes, std::size_t size) {
  if (::getentropy(bytes, size) == 0) return IoStatus{};
  const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return lastError();
  const ssize_t got = ::read(fd, bytes, size);
  ::close(fd);
  return got == static_cast<ssize_t>(size) ? IoStatus{} : IoStatus{EIO};
}

// A new unpredictable name into `temporaryName`; called with the handled
// signals blocked and `temporaryNamed` clear.
IoStatus makeTemporaryName() {
  constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz234567";
  unsigned char bytes[kRandomLetters];
  const IoStatus status = randomBytes(bytes, sizeof bytes);
  if (!status.ok()) return status;
  char letters[kRandomLetters + 1];
  for (std::size_t i = 0; i < kRandomLetters; ++i) {
    letters[i] = kLetters[bytes[i] % 32];
  }
  letters[kRandomLetters] = '\0';
  (void)std::snprintf(temporaryName, sizeof temporaryName, ".dorvaxel-%s.tmp",
                      letters);  // fits: the capacity counts every byte
  return IoStatus{};
}

// Splits `path` into its folder (opened, by the kernel) and its last
// component. "." is the folder of a name without one.
IoStatus openFolderOf(const char* path, int* folder, char* name) {
  const std::size_t length = std::strlen(path);
  if (length >= PATH_MAX) return IoStatus{ENAMETOOLONG};
  const char* slash = std::strrchr(path, '/');
  const char* last = slash == nullptr ? path : slash + 1;
  // "sub/" names a folder: nothing a file could replace.
  if (*last == '\0') return IoStatus{kErrorIsDirectory};
  if (std::strlen(last) > NAME_MAX) return IoStatus{ENAMETOOLONG};
  std::memcpy(name, last, std::strlen(last) + 1);
  char folderPath[PATH_MAX];
  if (slash == nullptr) {
    std::memcpy(folderPath, ".", 2);
  } else {
    const std::size_t keep =
        slash == path ? 1 : static_cast<std::size_t>(slash - path);
    std::memcpy(folderPath, path, keep);
    folderPath[keep] = '\0';
  }
  *folder = openAtRetrying(AT_FDCWD, folderPath, kFolderFlags, 0);
  return *folder >= 0 ? IoStatus{} : lastError();
}

// Whether the entry `name` of `folder` is the file `file`, not a link to
// it nor another file put there since it was opened.
bool holds(int folder, const char* name, const struct stat& file) {
  struct stat entry;
  if (::fstatat(folder, name, &entry, AT_SYMLINK_NOFOLLOW) != 0) return false;
  return isSameIdentity(identityOf(entry), identityOf(file));
}

// The folder of the write file `existing`, reached by the name the kernel
// has for the file it opened (the write name was a symbolic link, which
// is to keep pointing at the result). Without /proc no such name is
// known, and the file is not replaced.
IoStatus openFolderOfOpenFile(int existing, const struct stat& file,
                              int* folder, char* name) {
  char path[PATH_MAX];
  const ssize_t length =
      ::readlink(descriptorPath(existing).text, path, sizeof path);
  if (length <= 0 || length >= static_cast<ssize_t>(sizeof path) ||
      path[0] != '/') {
    return IoStatus{kErrorNotReplaceable};
  }
  path[length] = '\0';
  const IoStatus status = openFolderOf(path, folder, name);
  if (!status.ok()) {
    // Out of descriptors or memory is said as such; any other failure
    // means the name no longer leads to the folder.
    const bool exhausted = status.error == EMFILE ||
                           status.error == ENFILE || status.error == ENOMEM;
    return exhausted ? status : IoStatus{kErrorNotReplaceable};
  }
  if (!holds(*folder, name, file)) {
    ::close(*folder);
    *folder = -1;
    return IoStatus{kErrorNotReplaceable};
  }
  return IoStatus{};
}

// Opens and checks the folder in which the write file `path` is replaced
// (or created, when `existing` is -1) into `replacement`.
IoStatus openCheckedFolder(const char* path, int existing) {
  int folder = -1;
  IoStatus status = openFolderOf(path, &folder, replacement.name);
  if (!status.ok()) return status;
  struct stat entry;
  const bool found = ::fstatat(folder, replacement.name, &entry,
                               AT_SYMLINK_NOFOLLOW) == 0;
  if (!found && (errno != ENOENT || existing >= 0)) {
    status = errno == ENOENT ? IoStatus{kErrorNotReplaceable} : lastError();
  } else if (existing < 0) {
    // The kernel found no file under the name. A link there leads to
    // none: creating through it would put the result where the link's
    // owner chose. Anything else came since, and is not ours to replace.
    if (found) {
      status = IoStatus{S_ISLNK(entry.st_mode) ? kErrorDanglingLink
                                                : kErrorNotReplaceable};
    }
  } else if (isSameIdentity(identityOf(entry), identityOf(replacement.old))) {
    // The name leads straight to the opened file.
  } else if (S_ISLNK(entry.st_mode)) {
    ::close(folder);
    folder = -1;
    status = openFolderOfOpenFile(existing, replacement.old, &folder,
                                  replacement.name);
  } else {
    status = IoStatus{kErrorNotReplaceable};
  }
  if (!status.ok()) {
    if (folder >= 0) ::close(folder);
    return status;
  }
  replacement.folder = folder;
  return IoStatus{};
}

// Whether this user may put a new file in the place of the write file: a
// folder with the sticky bit (such as /tmp) lets only the owners of the
// file and of the folder, and root, do that.
IoStatus mayReplaceIn(int folder, const struct stat& file) {
  struct stat info;
  if (::fstat(folder, &info) != 0) return lastError();
  if ((info.st_mode & S_ISVTX) == 0) return IoStatus{};
  const uid_t self = ::geteuid();
  if (self == 0 || self == file.st_uid || self == info.st_uid) {
    return IoStatus{};
  }
  return IoStatus{kErrorWriteInPlace};
}

// Opens a temporary file with no name in the folder, where the system can
// make one and later give it a name (through /proc). Fails otherwise.
bool createAnonymous(mode_t mode, int* fd) {
#if defined(O_TMPFILE) && !defined(DORVAXEL_NAMED_TEMPORARIES)
  *fd = openAtRetrying(replacement.folder, ".",
                       O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
  if (*fd < 0) return false;
  if (::access(descriptorPath(*fd).text, F_OK) != 0) {
    ::close(*fd);
    *fd = -1;
    return false;
  }
  return true;
#else
  (void)mode;
  *fd = -1;
  return false;
#endif
}

// Opens a new temporary file under a new name in the folder: exclusively,
// so a name someone else took, even by a link, is passed over.
IoStatus createNamed(mode_t mode, int* fd) {
  const SignalBlock block;
  for (int attempt = 0; attempt < kMaxNameAttempts; ++attempt) {
    const IoStatus named = makeTemporaryName();
    if (!named.ok()) return named;
    *fd = openAtRetrying(replacement.folder, temporaryName,
                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                         mode);
    if (*fd >= 0) {
      signalFolder = replacement.folder;
      temporaryNamed = 1;
      return IoStatus{};
    }
    if (errno != EEXIST) return lastError();
  }
  return IoStatus{EEXIST};
}

// Gives the anonymous temporary file a name of its own; linkat cannot
// take the place of an existing file, the rename does.
IoStatus nameAnonymous() {
  const DescriptorPath self = descriptorPath(replacement.fd);
  const SignalBlock block;
  for (int attempt = 0; attempt < kMaxNameAttempts; ++attempt) {
    const IoStatus named = makeTemporaryName();
    if (!named.ok()) return named;
    if (::linkat(AT_FDCWD, self.text, replacement.folder, temporaryName,
                 AT_SYMLINK_FOLLOW) == 0) {
      signalFolder = replacement.folder;
      temporaryNamed = 1;
      replacement.anonymous = false;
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
  if (::unlinkat(replacement.folder, temporaryName, 0) != 0) {
    return lastError();
  }
  return IoStatus{};
}

// Ends the replacement: the folder is closed and nothing is pending.
void forget() {
  if (replacement.folder >= 0) ::close(replacement.folder);
  replacement.folder = -1;
  replacement.fd = -1;
  replacement.anonymous = false;
  replacement.existing = false;
}

// What the system refuses this run to set (not the owner, a namespace it
// may not write, a file system without extended attributes) is left as
// the system made it; any other failure ends the replacement.
bool isUnsupported(int error) {
#if EOPNOTSUPP != ENOTSUP
  if (error == EOPNOTSUPP) return true;
#endif
  return error == ENOTSUP;
}

bool mayNotSet(int error) {
  return error == EPERM || error == EACCES || error == EINVAL ||
         isUnsupported(error);
}

#if defined(__linux__)
bool noAttribute(int error) {
  return error == ENODATA || isUnsupported(error);
}

constexpr char kAccessAcl[] = "system.posix_acl_access";
constexpr char kUserPrefix[] = "user.";

// The largest list of names and the largest value Linux hands out.
constexpr std::size_t kAttributeCapacity = 65536;
char attributeNames[kAttributeCapacity];
char attributeValue[kAttributeCapacity];

// The access ACL of the write file on the new file, and none when it had
// none (a default ACL of the folder gives a new file one).
IoStatus takeOverAcl(int from, int to) {
  const ssize_t size =
      ::fgetxattr(from, kAccessAcl, attributeValue, sizeof attributeValue);
  if (size >= 0) {
    if (::fsetxattr(to, kAccessAcl, attributeValue,
                    static_cast<std::size_t>(size), 0) != 0 &&
        !mayNotSet(errno)) {
      return lastError();
    }
    return IoStatus{};
  }
  if (!noAttribute(errno)) return lastError();
  if (::fremovexattr(to, kAccessAcl) != 0 && !noAttribute(errno) &&
      !mayNotSet(errno)) {
    return lastError();
  }
  return IoStatus{};
}

// The write file's extended attributes of the `user.` namespace.
IoStatus takeOverUserAttributes(int from, int to) {
  const ssize_t listed =
      ::flistxattr(from, attributeNames, sizeof attributeNames);
  if (listed < 0) return noAttribute(errno) ? IoStatus{} : lastError();
  for (ssize_t at = 0; at < listed;) {
    const char* name = attributeNames + at;
    at += static_cast<ssize_t>(std::strlen(name)) + 1;
    if (std::strncmp(name, kUserPrefix, sizeof kUserPrefix - 1) != 0) {
      continue;
    }
    const ssize_t size =
        ::fgetxattr(from, name, attributeValue, sizeof attributeValue);
    if (size < 0) {
      // Gone since it was listed, or not readable for this user.
      if (errno == ENODATA || mayNotSet(errno)) continue;
      return lastError();
    }
    if (::fsetxattr(to, name, attributeValue, static_cast<std::size_t>(size),
                    0) != 0 &&
        !mayNotSet(errno)) {
      return lastError();
    }
  }
  return IoStatus{};
}
#else
// Extended attributes and ACLs are read with other calls elsewhere; such
// systems keep the mode, owner and group only.
IoStatus takeOverAcl(int, int) { return IoStatus{}; }
IoStatus takeOverUserAttributes(int, int) { return IoStatus{}; }
#endif

// Gives the new file what decides who may read and write it, as the write
// file had it: owner and group where this run may set them (root may; a
// user may pick a group of their own), the access ACL or none, the `user.`
// attributes, and last the mode, since fchown clears the set-user-ID and
// set-group-ID bits.
IoStatus takeOverPermissions(int from, int to, const struct stat& old) {
  struct stat created;
  if (::fstat(to, &created) != 0) return lastError();
  if (created.st_uid != old.st_uid || created.st_gid != old.st_gid) {
    if (::fchown(to, old.st_uid, old.st_gid) != 0) {
      if (!mayNotSet(errno)) return lastError();
      if (created.st_gid != old.st_gid &&
          ::fchown(to, static_cast<uid_t>(-1), old.st_gid) != 0 &&
          !mayNotSet(errno)) {
        return lastError();
      }
    }
  }
  IoStatus status = takeOverAcl(from, to);
  if (status.ok()) status = takeOverUserAttributes(from, to);
  if (!status.ok()) return status;
  if (::fchmod(to, old.st_mode & 07777) != 0) return lastError();
  return IoStatus{};
}

// A refusal of the folder to take a new entry from this user.
bool folderRefuses(int error) {
  return error == EACCES || error == EPERM || error == EROFS;
}

}  // namespace

IoStatus createReplacement(const char* path, int existing, int* temporary) {
  if (replacement.fd >= 0) return IoStatus{EBUSY};  // one at a time
  replacement.existing = existing >= 0;
  if (replacement.existing && ::fstat(existing, &replacement.old) != 0) {
    return lastError();
  }
  IoStatus status = openCheckedFolder(path, existing);
  if (!status.ok()) return status;
  if (replacement.existing) {
    status = mayReplaceIn(replacement.folder, replacement.old);
    if (!status.ok()) {
      forget();
      return status;
    }
  }
  installSignalHandlers();
  // A file that takes over from another is private until it has that
  // file's permissions; a new one gets what any new file gets.
  const mode_t mode = replacement.existing ? 0600 : 0666;
  int fd = -1;
  replacement.anonymous = createAnonymous(mode, &fd);
  if (!replacement.anonymous) {
    status = createNamed(mode, &fd);
    if (!status.ok()) {
      const bool inPlace =
          replacement.existing && folderRefuses(status.error);
      forget();
      return inPlace ? IoStatus{kErrorWriteInPlace} : status;
    }
  }
  replacement.fd = fd;
  if (replacement.existing) {
    status = takeOverPermissions(existing, fd, replacement.old);
    if (!status.ok()) {
      (void)discardReplacement(fd);
      return status;
    }
  }
  *temporary = fd;
  return IoStatus{};
}

IoStatus putReplacementInPlace(int temporary) {
  if (temporary != replacement.fd || replacement.fd < 0) {
    return IoStatus{EBADF};
  }
  IoStatus status;
  // Writing clears the set-user-ID and set-group-ID bits for all but root.
  if (replacement.existing && (replacement.old.st_mode & 06000) != 0 &&
      ::fchmod(temporary, replacement.old.st_mode & 07777) != 0) {
    status = lastError();
  }
  if (status.ok() && replacement.anonymous) status = nameAnonymous();
  const IoStatus closed = closeDescriptor(temporary);
  replacement.fd = -1;
  if (status.ok()) status = closed;
  if (status.ok()) {
    const SignalBlock block;
    if (::renameat(replacement.folder, temporaryName, replacement.folder,
                   replacement.name) == 0) {
      temporaryNamed = 0;
    } else {
      status = lastError();
    }
  }
  if (!status.ok()) (void)unlinkTemporary();
  forget();
  return status;
}

IoStatus discardReplacement(int temporary) {
  if (temporary != replacement.fd || replacement.fd < 0) {
    return IoStatus{EBADF};
  }
  const IoStatus closed = closeDescriptor(temporary);
  replacement.fd = -1;
  const IoStatus removed = unlinkTemporary();
  forget();
  return closed.ok() ? removed : closed;
}

}  // namespace dorvaxel
