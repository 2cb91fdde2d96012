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
//
// Where a rename cannot give the result (a file with several names, a
// standard stream, a folder that refuses the rename, an owner or ACL this
// run may not give a new file), the temporary file is private, in the
// write file's folder or else in the system's temporary folder, and once
// it holds the whole result it is copied into the write file under an
// open-file-description lock on all of it. A copy that breaks off keeps
// the temporary file under a name and says where it is.
#include "platform/replacement_posix.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <linux/fs.h>  // FS_IOC_GETFLAGS
#include <sys/xattr.h>
#endif

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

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

// The mode of a temporary file while it is written, whatever the write
// file's: its content may be secret.
constexpr mode_t kPrivateMode = 0600;

// Names tried before giving up when another program took each one first.
constexpr int kMaxNameAttempts = 100;

// ".dorvaxel-" + 16 letters + ".tmp": 80 random bits, and short, so that
// any write name the system accepts leaves room for it.
constexpr std::size_t kRandomLetters = 16;
constexpr std::size_t kTemporaryNameCapacity = 10 + kRandomLetters + 4 + 1;

// The one replacement of a run.
struct Replacement {
  int folder = -1;     // the checked folder of the write file
  int home = -1;       // the folder the temporary file is in: `folder`, or
                       // the system's temporary folder
  int fd = -1;         // the temporary file, open for reading and writing
  int target = -1;     // the write file, when the result is copied into it
  bool anonymous = false;  // O_TMPFILE, no name yet
  bool existing = false;   // there is a write file to take over from
  struct stat old {};      // that file, as it was opened
  char name[NAME_MAX + 1] = {};  // the write file's entry in `folder`
  // `home` as the user would type it, for the line that names a kept file.
  char homePath[PATH_MAX] = {};
  char kept[PATH_MAX + NAME_MAX + 2] = {};  // the kept file, else empty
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
  ~SignalBlock() {
    if (!kept_) ::sigprocmask(SIG_SETMASK, &saved_, nullptr);
  }
  SignalBlock(const SignalBlock&) = delete;
  SignalBlock& operator=(const SignalBlock&) = delete;

  // Once the write file holds the result, a signal must not end the run
  // with a status that says it failed: the signals stay blocked until the
  // process exits, and the run ends with 0.
  void keepUntilExit() { kept_ = true; }

 private:
  sigset_t saved_{};
  bool kept_ = false;
};

IoStatus randomBytes(unsigned char* bytes, std::size_t size) {
  if (::getentropy(bytes, size) == 0) return IoStatus{};
  const int fd = openAtRetrying(AT_FDCWD, "/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return lastError();
  const ssize_t got =
      retryingInterrupted([&] { return ::read(fd, bytes, size); });
  (void)closeDescriptor(fd);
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
// component. "." is the folder of a name without one; `shown` gets the
// folder as typed, empty for ".".
IoStatus openFolderOf(const char* path, int* folder, char* name,
                      char* shown) {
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
    shown[0] = '\0';
  } else {
    const std::size_t keep =
        slash == path ? 1 : static_cast<std::size_t>(slash - path);
    std::memcpy(folderPath, path, keep);
    folderPath[keep] = '\0';
    std::memcpy(shown, folderPath, keep + 1);
  }
  *folder = openAtRetrying(AT_FDCWD, folderPath, kFolderFlags, 0);
  return *folder >= 0 ? IoStatus{} : lastError();
}

// Whether the entry `name` of `folder` is the file `file`, not a link to
// it nor another file put there since it was opened.
bool holds(int folder, const char* name, const struct stat& file) {
  struct stat entry;
  if (::fstatat(folder, name, &entry, AT_SYMLINK_NOFOLLOW) != 0) return false;
  return identityOf(entry) == identityOf(file);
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
  const IoStatus status =
      openFolderOf(path, folder, name, replacement.homePath);
  if (!status.ok()) {
    // Out of descriptors or memory is said as such; any other failure
    // means the name no longer leads to the folder.
    const bool exhausted = status.error == EMFILE ||
                           status.error == ENFILE || status.error == ENOMEM;
    return exhausted ? status : IoStatus{kErrorNotReplaceable};
  }
  if (!holds(*folder, name, file)) {
    (void)closeDescriptor(*folder);
    *folder = -1;
    return IoStatus{kErrorNotReplaceable};
  }
  return IoStatus{};
}

// Opens and checks the folder in which the write file `path` is replaced
// (or created, when `existing` is -1) into `replacement`.
IoStatus openCheckedFolder(const char* path, int existing) {
  int folder = -1;
  IoStatus status =
      openFolderOf(path, &folder, replacement.name, replacement.homePath);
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
  } else if (identityOf(entry) == identityOf(replacement.old)) {
    // The name leads straight to the opened file.
  } else if (S_ISLNK(entry.st_mode)) {
    (void)closeDescriptor(folder);
    folder = -1;
    status = openFolderOfOpenFile(existing, replacement.old, &folder,
                                  replacement.name);
  } else {
    status = IoStatus{kErrorNotReplaceable};
  }
  if (!status.ok()) {
    if (folder >= 0) (void)closeDescriptor(folder);
    return status;
  }
  replacement.folder = folder;
  return IoStatus{};
}

// Whether a new file in `folder` could be renamed over the write file and
// removed again: an append-only or immutable folder lets no one do that.
// (A sticky folder, such as /tmp, lets only the owners of the file and of
// the folder, and root, rename over a file; a user who owns neither could
// not give a new file the write file's owner either, so the carry-over of
// the permissions already sends that file to the copy.)
bool mayRenameIn(int folder) {
#if defined(__linux__) && defined(FS_IOC_GETFLAGS)
  // The flags are read through a descriptor that may read the folder;
  // where this user may not, the rename will tell.
  const int readable =
      openAtRetrying(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (readable < 0) return true;
  int flags = 0;
  const bool got = ::ioctl(readable, FS_IOC_GETFLAGS, &flags) == 0;
  (void)closeDescriptor(readable);
  return !got || (flags & (FS_APPEND_FL | FS_IMMUTABLE_FL)) == 0;
#else
  (void)folder;
  return true;
#endif
}

// A file of another user in a folder that anyone may write but only owners
// rename in may have been put there for this run to write into; the kernel
// refuses to create through such a name (fs.protected_regular), and so
// does this run, root too.
bool isSharedStickyTrap(const struct stat& info, const struct stat& file) {
  return (info.st_mode & S_ISVTX) != 0 && (info.st_mode & S_IWOTH) != 0 &&
         file.st_uid != info.st_uid && file.st_uid != ::geteuid();
}

// Opens a temporary file with no name in `home`, where the system can
// make one and later give it a name (through /proc). Fails otherwise.
bool createAnonymous(int home, mode_t mode, int* fd) {
#if defined(O_TMPFILE) && !defined(DORVAXEL_NAMED_TEMPORARIES)
  *fd = openAtRetrying(home, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
  if (*fd < 0) return false;
  if (::access(descriptorPath(*fd).text, F_OK) != 0) {
    (void)closeDescriptor(*fd);
    *fd = -1;
    return false;
  }
  return true;
#else
  (void)home;
  (void)mode;
  *fd = -1;
  return false;
#endif
}

// Opens a new temporary file under a new name in `home`: exclusively, so
// a name someone else took, even by a link, is passed over (with O_EXCL
// the system follows no link at the name).
IoStatus createNamed(int home, mode_t mode, int* fd) {
  const SignalBlock block;
  for (int attempt = 0; attempt < kMaxNameAttempts; ++attempt) {
    const IoStatus named = makeTemporaryName();
    if (!named.ok()) return named;
    *fd = openAtRetrying(home, temporaryName,
                         O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC,
                         mode);
    if (*fd >= 0) {
      signalFolder = home;
      temporaryNamed = 1;
      return IoStatus{};
    }
    if (errno != EEXIST) return lastError();
  }
  return IoStatus{EEXIST};
}

// The temporary file in `home`: anonymous where it can be, else named.
IoStatus createIn(int home, mode_t mode) {
  int fd = -1;
  replacement.anonymous = createAnonymous(home, mode, &fd);
  if (!replacement.anonymous) {
    const IoStatus status = createNamed(home, mode, &fd);
    if (!status.ok()) return status;
  }
  replacement.home = home;
  replacement.fd = fd;
  return IoStatus{};
}

// Gives the anonymous temporary file a name of its own; linkat cannot
// take the place of an existing file, the rename does.
IoStatus nameAnonymous() {
  const DescriptorPath self = descriptorPath(replacement.fd);
  const SignalBlock block;
  for (int attempt = 0; attempt < kMaxNameAttempts; ++attempt) {
    const IoStatus named = makeTemporaryName();
    if (!named.ok()) return named;
    if (::linkat(AT_FDCWD, self.text, replacement.home, temporaryName,
                 AT_SYMLINK_FOLLOW) == 0) {
      signalFolder = replacement.home;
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
  if (::unlinkat(replacement.home, temporaryName, 0) != 0) {
    const IoStatus status = lastError();
    temporaryNamed = 1;  // still there: the handler may still try
    return status;
  }
  return IoStatus{};
}

// The temporary file holds the only whole copy of the result and stays:
// under a name (one is given to an anonymous file) that `kept` shows.
void keepTemporary() {
  if (replacement.anonymous && !nameAnonymous().ok()) return;
  {
    // Not removed by a signal from here on: it is the result.
    const SignalBlock block;
    temporaryNamed = 0;
  }
  const char* folder = replacement.homePath;
  (void)std::snprintf(replacement.kept, sizeof replacement.kept, "%s%s%s",
                      folder,
                      folder[0] == '\0' || folder[std::strlen(folder) - 1] ==
                                               '/'
                          ? ""
                          : "/",
                      temporaryName);
}

// Ends the replacement: the folders and the write file's second descriptor
// are closed and nothing is pending.
void forget() {
  if (replacement.home >= 0 && replacement.home != replacement.folder) {
    (void)closeDescriptor(replacement.home);
  }
  if (replacement.folder >= 0) (void)closeDescriptor(replacement.folder);
  if (replacement.target >= 0) (void)closeDescriptor(replacement.target);
  replacement.home = -1;
  replacement.folder = -1;
  replacement.target = -1;
  replacement.fd = -1;
  replacement.anonymous = false;
  replacement.existing = false;
}

// Closes and removes the temporary file; the first failure is returned.
IoStatus removeTemporary() {
  const IoStatus closed = closeDescriptor(replacement.fd);
  replacement.fd = -1;
  const IoStatus removed = unlinkTemporary();
  return closed.ok() ? removed : closed;
}

bool isUnsupported(int error) {
#if EOPNOTSUPP != ENOTSUP
  if (error == EOPNOTSUPP) return true;
#endif
  return error == ENOTSUP;
}

// The system's refusal to let this run give a file an owner, group, ACL or
// attribute, or to read one it should carry over: the new file could not
// be what the write file is, so the result is copied into the write file.
bool mayNotCarry(int error) {
  return error == EPERM || error == EACCES || error == EINVAL ||
         isUnsupported(error);
}

// What a carry-over found: done, or refused (the write file keeps its own
// by being written in place), or a failure that ends the run.
struct Carried {
  IoStatus status;
  bool refused = false;
};

Carried carriedFrom(int error) {
  Carried carried;
  if (mayNotCarry(error)) {
    carried.refused = true;
  } else {
    carried.status = IoStatus{error != 0 ? error : EIO};
  }
  return carried;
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
Carried takeOverAcl(int from, int to) {
  const ssize_t size =
      ::fgetxattr(from, kAccessAcl, attributeValue, sizeof attributeValue);
  if (size >= 0) {
    if (::fsetxattr(to, kAccessAcl, attributeValue,
                    static_cast<std::size_t>(size), 0) != 0) {
      return carriedFrom(errno);
    }
    return Carried{};
  }
  if (!noAttribute(errno)) return carriedFrom(errno);
  if (::fremovexattr(to, kAccessAcl) != 0 && !noAttribute(errno)) {
    return carriedFrom(errno);
  }
  return Carried{};
}

// The write file's extended attributes of the `user.` namespace.
Carried takeOverUserAttributes(int from, int to) {
  const ssize_t listed =
      ::flistxattr(from, attributeNames, sizeof attributeNames);
  if (listed < 0) return noAttribute(errno) ? Carried{} : carriedFrom(errno);
  for (ssize_t at = 0; at < listed;) {
    const char* name = attributeNames + at;
    at += static_cast<ssize_t>(std::strlen(name)) + 1;
    if (std::strncmp(name, kUserPrefix, sizeof kUserPrefix - 1) != 0) {
      continue;
    }
    const ssize_t size =
        ::fgetxattr(from, name, attributeValue, sizeof attributeValue);
    if (size < 0) {
      if (errno == ENODATA) continue;  // gone since it was listed
      return carriedFrom(errno);
    }
    if (::fsetxattr(to, name, attributeValue, static_cast<std::size_t>(size),
                    0) != 0) {
      return carriedFrom(errno);
    }
  }
  return Carried{};
}
#else
// Extended attributes and ACLs are read with other calls elsewhere; such
// systems keep the mode, owner and group only.
Carried takeOverAcl(int, int) { return Carried{}; }
Carried takeOverUserAttributes(int, int) { return Carried{}; }
#endif

// Gives the new file what decides who may read and write it, as the write
// file had it: owner and group, the access ACL or none, and the `user.`
// attributes. Where the system refuses any of them, the new file cannot
// take the write file's place without handing the file to someone else:
// `refused` says so. The mode stays private (an ACL brought its own bits
// along, which a private mode masks) until the whole result is in; the
// rename sets the write file's.
Carried takeOverPermissions(int from, int to, const struct stat& old) {
  struct stat created;
  if (::fstat(to, &created) != 0) return Carried{lastError()};
  if (created.st_uid != old.st_uid || created.st_gid != old.st_gid) {
    // The owner only where it differs: a user may give a file of its own
    // a group it belongs to, but not pass the file on.
    const uid_t owner = created.st_uid != old.st_uid
                            ? old.st_uid
                            : static_cast<uid_t>(-1);
    if (::fchown(to, owner, old.st_gid) != 0) return carriedFrom(errno);
  }
  Carried carried = takeOverAcl(from, to);
  if (carried.status.ok() && !carried.refused) {
    carried = takeOverUserAttributes(from, to);
  }
  if (!carried.status.ok() || carried.refused) return carried;
  if (::fchmod(to, kPrivateMode) != 0) return Carried{lastError()};
  return Carried{};
}

// A refusal of a folder to take a new entry from this user.
bool folderRefuses(int error) {
  return error == EACCES || error == EPERM || error == EROFS;
}

// The system's folder for temporary files, for a result that is to be
// copied into the write file when the write file's own folder takes none.
IoStatus openSystemTemporaryFolder(int* folder) {
#if defined(__GLIBC__)
  const char* path = ::secure_getenv("TMPDIR");
#else
  const char* path = std::getenv("TMPDIR");
#endif
  if (path == nullptr || path[0] == '\0') path = "/tmp";
  if (std::strlen(path) >= sizeof replacement.homePath) {
    return IoStatus{ENAMETOOLONG};
  }
  *folder = openAtRetrying(AT_FDCWD, path, kFolderFlags);
  if (*folder < 0) return lastError();
  std::memcpy(replacement.homePath, path, std::strlen(path) + 1);
  return IoStatus{};
}

// Prepares the copy of the result into the existing write file: a second
// descriptor of it, and a private temporary file in its folder where the
// folder takes one that can be removed again, else in the system's
// temporary folder.
IoStatus prepareCopyInto(int existing, bool inFolder) {
  replacement.target = ::fcntl(existing, F_DUPFD_CLOEXEC, 3);
  if (replacement.target < 0) return lastError();
  IoStatus status{EACCES};
  if (inFolder) {
    status = createIn(replacement.folder, kPrivateMode);
    if (status.ok() || !folderRefuses(status.error)) return status;
  }
  int folder = -1;
  status = openSystemTemporaryFolder(&folder);
  if (!status.ok()) return status;
  status = createIn(folder, kPrivateMode);
  if (!status.ok()) (void)closeDescriptor(folder);
  return status;
}

// Prepares the rename of a new file over the write file: in its folder,
// with its permissions. `*copy` is set where the folder takes no new
// entry from this user (and `*inFolder` cleared) or the permissions cannot
// be carried, and nothing is left behind then.
IoStatus prepareRename(int existing, bool* copy, bool* inFolder) {
  // A file that takes over from another is private until it has that
  // file's permissions; a new one gets what any new file gets.
  IoStatus status = createIn(replacement.folder,
                             replacement.existing ? kPrivateMode : 0666);
  if (!status.ok()) {
    *copy = replacement.existing && folderRefuses(status.error);
    *inFolder = !*copy;
    return *copy ? IoStatus{} : status;
  }
  if (!replacement.existing) return IoStatus{};
  const Carried carried =
      takeOverPermissions(existing, replacement.fd, replacement.old);
  if (carried.status.ok() && !carried.refused) return IoStatus{};
  // The file may now be someone else's or readable by others: it goes,
  // and a new private one holds the result.
  const IoStatus removed = removeTemporary();
  if (!carried.status.ok()) return carried.status;
  *copy = true;
  return removed;
}

// Copies the whole temporary file into the write file from its start and
// cuts the write file to that length. `*touched` tells whether the write
// file was changed.
IoStatus copyInto(bool* touched) {
  static char buffer[std::size_t{1} << 16];
  off_t at = 0;
  for (;;) {
    const ssize_t got = retryingInterrupted(
        [&] { return ::pread(replacement.fd, buffer, sizeof buffer, at); });
    if (got < 0) return lastError();
    if (got == 0) break;
    for (ssize_t done = 0; done < got;) {
      const ssize_t put = retryingInterrupted([&] {
        return ::pwrite(replacement.target, buffer + done,
                        static_cast<std::size_t>(got - done), at + done);
      });
      if (put < 0) return lastError();
      if (put == 0) return IoStatus{kErrorNoProgress};
      *touched = true;
      done += put;
    }
    at += got;
  }
  if (retryingInterrupted(
          [&] { return ::ftruncate(replacement.target, at); }) != 0) {
    return lastError();
  }
  *touched = true;
  return IoStatus{};
}

// Holds the whole write file for this run while the result is copied in,
// so that two runs never mix their bytes. Waits for another holder; a
// signal ends the wait as it ends the run.
IoStatus lockWholeTarget() {
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;  // from the start, to the end and past it
#if defined(F_OFD_SETLKW)
  if (::fcntl(replacement.target, F_OFD_SETLKW, &whole) == 0) {
    return IoStatus{};
  }
  if (errno != EINVAL) return lastError();
#endif
  // Without locks of the open file (or on a file system that has none),
  // the process's own lock, which this run holds alone.
  if (::fcntl(replacement.target, F_SETLKW, &whole) == 0) return IoStatus{};
  return errno == ENOLCK || errno == EINVAL ? IoStatus{} : lastError();
}

// The copy of the finished result into the write file.
IoStatus finishByCopy() {
  IoStatus status = lockWholeTarget();
  if (!status.ok()) {
    (void)removeTemporary();
    return status;
  }
  bool touched = false;
  {
    // A signal now would leave half a copy: it waits for the copy to end,
    // and once the copy is whole it waits for the process to end.
    SignalBlock block;
    status = copyInto(&touched);
    if (status.ok()) {
      // The close writes out what the system holds; it releases the lock.
      status = closeDescriptor(replacement.target);
      replacement.target = -1;
    }
    if (status.ok()) block.keepUntilExit();
  }
  if (!status.ok() && !touched) {
    (void)removeTemporary();
    return status;
  }
  if (status.ok()) {
    // Everything it held was read back: its close cannot change what the
    // write file holds. A name that cannot be removed is said.
    (void)closeDescriptor(replacement.fd);
    replacement.fd = -1;
    const IoStatus removed = unlinkTemporary();
    if (!removed.ok()) keepTemporary();
    return removed;
  }
  keepTemporary();
  (void)closeDescriptor(replacement.fd);
  replacement.fd = -1;
  return status;
}

// Whether the write name now leads to the temporary file: a rename that
// reported a failure may have happened all the same (NFS retransmits).
bool renameHappened() {
  struct stat temporary;
  return ::fstat(replacement.fd, &temporary) == 0 &&
         holds(replacement.folder, replacement.name, temporary);
}

// Has the system write out what it holds of the temporary file and report
// any failure, as a close does (NFS reports write errors only then),
// while the descriptor stays open.
IoStatus flushTemporary() {
  const int copy = ::fcntl(replacement.fd, F_DUPFD_CLOEXEC, 3);
  if (copy < 0) return lastError();
  return closeDescriptor(copy);
}

// The rename of the finished result over the write file.
IoStatus finishByRename() {
  IoStatus status = flushTemporary();
  // The write file's mode only now that the result is whole: until then
  // no one else could read it. Set after the writes, which would clear the
  // set-user-ID and set-group-ID bits for all but root.
  if (status.ok() && replacement.existing &&
      ::fchmod(replacement.fd, replacement.old.st_mode & 07777) != 0) {
    status = lastError();
  }
  if (status.ok() && replacement.anonymous) status = nameAnonymous();
  if (status.ok()) {
    SignalBlock block;
    if (::renameat(replacement.home, temporaryName, replacement.folder,
                   replacement.name) == 0 ||
        renameHappened()) {
      temporaryNamed = 0;
      block.keepUntilExit();
    } else {
      status = lastError();
    }
  }
  if (!status.ok()) {
    if (removeTemporary().ok() || temporaryNamed == 0) return status;
    keepTemporary();
    return status;
  }
  // Closed only now, so that only the step from the name to the rename can
  // leave a name behind a run that is killed. What it held was written out
  // before the rename; its close can no longer change what the write file
  // holds, so the status stays the rename's.
  (void)closeDescriptor(replacement.fd);
  replacement.fd = -1;
  return status;
}

}  // namespace

IoStatus createReplacement(const char* path, int existing, bool keepIdentity,
                           int* temporary) {
  if (replacement.fd >= 0) return IoStatus{EBUSY};  // one at a time
  replacement.kept[0] = '\0';
  replacement.existing = existing >= 0;
  if (replacement.existing && ::fstat(existing, &replacement.old) != 0) {
    return lastError();
  }
  IoStatus status = openCheckedFolder(path, existing);
  if (!status.ok()) return status;
  bool copy = keepIdentity;
  bool inFolder = true;
  if (replacement.existing) {
    struct stat folder;
    if (::fstat(replacement.folder, &folder) != 0) {
      status = lastError();
    } else if (isSharedStickyTrap(folder, replacement.old)) {
      status = IoStatus{kErrorSharedStickyFolder};
    } else if (!mayRenameIn(replacement.folder)) {
      // A name made there could not be removed again, or not renamed.
      copy = true;
      inFolder = false;
    }
    if (!status.ok()) {
      forget();
      return status;
    }
  }
  installSignalHandlers();
  if (!copy) status = prepareRename(existing, &copy, &inFolder);
  if (status.ok() && copy) status = prepareCopyInto(existing, inFolder);
  if (!status.ok()) {
    if (replacement.fd >= 0) (void)removeTemporary();
    forget();
    return status;
  }
  *temporary = replacement.fd;
  return IoStatus{};
}

IoStatus putReplacementInPlace(int temporary) {
  if (temporary != replacement.fd || replacement.fd < 0) {
    return IoStatus{EBADF};
  }
  const IoStatus status =
      replacement.target >= 0 ? finishByCopy() : finishByRename();
  if (replacement.fd >= 0) (void)closeDescriptor(replacement.fd);
  forget();
  return status;
}

IoStatus discardReplacement(int temporary) {
  if (temporary != replacement.fd || replacement.fd < 0) {
    return IoStatus{EBADF};
  }
  const IoStatus status = removeTemporary();
  forget();
  return status;
}

const char* keptReplacement() { return replacement.kept; }

}  // namespace dorvaxel
