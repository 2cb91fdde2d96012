// The replacement of the write file on POSIX systems: the steps of
// replacement.h, in its order, as replacement_windows.cpp has them.
//
// No name is resolved twice by path: the write name is opened once by the
// kernel (with all its protections, such as fs.protected_symlinks), then
// the folder that holds the write file is opened once and checked to hold
// the very file that was opened under the name used
// (checked_folder_posix.h); the temporary file is made, named, renamed and
// removed relative to that folder's descriptor.
//
// On Linux the temporary file is made with O_TMPFILE and has no name while
// it is written, so even a killed run leaves nothing behind; it gets one
// (linkat through /proc) just before the rename, or before a copy in
// touches the write file. Elsewhere, where the file system lacks
// O_TMPFILE, and where /proc is not mounted, it is named from the start
// (text/temporary_name.h), and removed again on every signal whose default
// action ends the process, until it is kept (signals_posix.h).
//
// The copy in writes through the descriptor of the write file that was
// checked (or through the caller's stream, at its offset), under an
// open-file-description lock on all of it that the run's own open file of
// the write file holds.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/vfs.h>
#endif

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>
#include <string>

#include "platform/checked_folder_posix.h"
#include "platform/descriptors_posix.h"
#include "platform/permissions_posix.h"
#include "platform/replacement.h"
#include "platform/replacement_posix.h"
#include "platform/signals_posix.h"
#include "text/temporary_name.h"

namespace dorvaxel {
namespace {

IoStatus randomBytes(unsigned char* bytes, std::size_t size) {
  if (posixCalls().getentropy(bytes, size) == 0) return IoStatus{};
  const int fd = openAtRetrying(AT_FDCWD, "/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return lastError();
  const ssize_t got =
      retryingInterrupted([&] { return posixCalls().read(fd, bytes, size); });
  (void)closeDescriptor(fd);
  return got == static_cast<ssize_t>(size) ? IoStatus{} : IoStatus{EIO};
}

// A new unpredictable name into `temporaryLeaf`; called with the handled
// signals blocked and no name pending removal.
IoStatus makeTemporaryLeaf(Replacement& replacement) {
  unsigned char bytes[kTemporaryRandomBytes];
  const IoStatus status = randomBytes(bytes, sizeof bytes);
  if (status.ok()) spellTemporaryName(bytes, replacement.temporaryLeaf);
  return status;
}

// Opens a temporary file with no name in `home`, where the system can
// make one and later give it a name (through /proc). Fails otherwise.
bool createAnonymous(int home, mode_t mode, int* fd) {
#if defined(O_TMPFILE) && !defined(DORVAXEL_NAMED_TEMPORARIES)
  *fd = openAtRetrying(home, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
  if (*fd < 0) return false;
  if (posixCalls().access(descriptorPath(*fd).text, F_OK) != 0) {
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
IoStatus createNamed(Replacement& replacement, int home, mode_t mode, int* fd) {
  const SignalBlock block;
  for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
    const IoStatus named = makeTemporaryLeaf(replacement);
    if (!named.ok()) return named;
    *fd = openAtRetrying(home, replacement.temporaryLeaf,
                         O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (*fd >= 0) {
      removeOnSignal(home, replacement.temporaryLeaf);
      return IoStatus{};
    }
    const IoStatus failed = lastError();
    if (classOf(Asked::kMake, failed.error) == ErrorClass::kTaken) continue;
    // A create reported as failed may have been made all the same: an
    // empty file of this user's under the new name is that one.
    struct stat left;
    if (posixCalls().fstatat(home, replacement.temporaryLeaf, &left,
                             AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(left.st_mode) && left.st_uid == posixCalls().geteuid() &&
        left.st_size == 0 && left.st_nlink == 1) {
      (void)posixCalls().unlinkat(home, replacement.temporaryLeaf, 0);
    }
    return failed;
  }
  return IoStatus{EEXIST};
}

// The temporary file in `home`: anonymous where it can be, else named.
IoStatus createTemporaryInFolder(Replacement& replacement, int home,
                                 mode_t mode) {
  int fd = -1;
  replacement.anonymous = createAnonymous(home, mode, &fd);
  if (!replacement.anonymous) {
    const IoStatus status = createNamed(replacement, home, mode, &fd);
    if (!status.ok()) return status;
  }
  replacement.home = home;
  replacement.temporary = fd;
  if (home == replacement.folder.fd) {
    std::memcpy(replacement.homeShown, replacement.folder.shown,
                sizeof replacement.homeShown);
  }
  return IoStatus{};
}

// Whether the folder the temporary file is in was removed since it was
// opened: no name can be made there any more.
bool homeRemoved(Replacement& replacement) {
  struct stat home;
  return posixCalls().fstat(replacement.home, &home) == 0 && home.st_nlink == 0;
}

// Gives the anonymous temporary file a name of its own; linkat cannot
// take the place of an existing file, the rename does. Where the system's
// temporary folder was removed, the result, which has no other name, is
// lost with it.
IoStatus nameAnonymous(Replacement& replacement) {
  const DescriptorPath self = descriptorPath(replacement.temporary);
  const SignalBlock block;
  for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
    const IoStatus named = makeTemporaryLeaf(replacement);
    if (!named.ok()) return named;
    const IoStatus linked =
        posixCalls().linkat(AT_FDCWD, self.text, replacement.home,
                            replacement.temporaryLeaf, AT_SYMLINK_FOLLOW) == 0
            ? IoStatus{}
            : lastError();
    // A link reported as failed may have been made all the same.
    if (linked.ok() || temporaryIsThere(replacement)) {
      removeOnSignal(replacement.home, replacement.temporaryLeaf);
      replacement.anonymous = false;
      return IoStatus{};
    }
    if (classOf(Asked::kMake, linked.error) == ErrorClass::kTaken) continue;
    return replacement.elsewhere && homeRemoved(replacement)
               ? IoStatus{kErrorTemporaryFolderGone}
               : linked;
  }
  return IoStatus{EEXIST};
}

// Puts the path the kernel has now for the open folder `fd` into `path`
// (of PATH_MAX bytes); false where it has none to give.
bool currentPathOf(int fd, char* path) {
#if defined(F_GETPATH)
  return ::fcntl(fd, F_GETPATH, path) == 0;
#else
  const ssize_t length =
      posixCalls().readlink(descriptorPath(fd).text, path, PATH_MAX);
  if (length <= 0 || length >= PATH_MAX) return false;
  path[length] = '\0';
  return true;
#endif
}

// Whether the folder `name` (the current folder for "") is the open
// folder `home`.
bool leadsTo(const char* name, const struct stat& home) {
  struct stat there;
  return posixCalls().fstatat(AT_FDCWD, name[0] != '\0' ? name : ".", &there,
                              0) == 0 &&
         identityOf(there) == identityOf(home);
}

// Removes the named temporary file, if it has a name.
IoStatus removeTemporaryName(Replacement& replacement) {
  const SignalBlock block;
  if (!isRemovedOnSignal()) return IoStatus{};
  if (posixCalls().unlinkat(replacement.home, replacement.temporaryLeaf, 0) !=
      0) {
    // A removal reported as failed may have been made all the same; one
    // still there may be tried again by the handler.
    const IoStatus failed = lastError();
    struct stat left;
    if (posixCalls().fstatat(replacement.home, replacement.temporaryLeaf, &left,
                             AT_SYMLINK_NOFOLLOW) == 0 ||
        classOf(Asked::kLook, errno) != ErrorClass::kGone) {
      return failed;
    }
  }
  keepOnSignal();
  return IoStatus{};
}

// The descriptor the run was started with, open for writing, that is the
// write file (opened as `old`), or -1. Standard input is never written
// through: the caller reads from it, at an offset of its own.
int writingStreamOf(const struct stat& old) {
  for (const int stream : startingDescriptors()) {
    if (stream == STDIN_FILENO) continue;
    struct stat info;
    const int flags = posixCalls().fcntl(stream, F_GETFL, 0);
    if (flags >= 0 && (flags & O_ACCMODE) != O_RDONLY &&
        posixCalls().fstat(stream, &info) == 0 &&
        identityOf(info) == identityOf(old)) {
      return stream;
    }
  }
  return -1;
}

// Whether the write name now leads to the temporary file: a rename that
// reported a failure may have happened all the same (NFS retransmits).
bool renameHappened(Replacement& replacement) {
  struct stat temporary;
  return posixCalls().fstat(replacement.temporary, &temporary) == 0 &&
         folderHolds(replacement.folder.fd, replacement.folder.leaf, temporary);
}

// Has the system write out what it holds of the temporary file and report
// any failure, as a close does (NFS reports write errors only then),
// while the descriptor stays open.
IoStatus flushTemporary(Replacement& replacement) {
  const int copy =
      posixCalls().fcntl(replacement.temporary, F_DUPFD_CLOEXEC, 3);
  if (copy < 0) return lastError();
  return closeDescriptor(copy);
}

}  // namespace

// --- The classes of errors (replacement_engine.h) --------------------------

// What this system's errors mean to the replacement, the one place they
// are told apart. The first row for an error and the call asked wins: a
// lock refused with EACCES is another holder's, a name refused with it
// the folder's refusal.
// clang-format off
// (a table reads better aligned by hand)
constexpr ErrorRow kErrorClasses[] = {
    {EEXIST,                    Asked::kAny,  ErrorClass::kTaken},
    {EACCES,                    Asked::kLock, ErrorClass::kHeldByAnother},
    {EAGAIN,                    Asked::kLock, ErrorClass::kHeldByAnother},
    {ENOLCK,                    Asked::kLock, ErrorClass::kNotSupported},
    {EINVAL,                    Asked::kLock, ErrorClass::kNotSupported},
    {EXDEV,                     Asked::kCopy, ErrorClass::kNotSupported},
    {ENOSYS,                    Asked::kCopy, ErrorClass::kNotSupported},
    {EOPNOTSUPP,                Asked::kCopy, ErrorClass::kNotSupported},
    {EINVAL,                    Asked::kCopy, ErrorClass::kNotSupported},
    {EACCES,                    Asked::kAny,  ErrorClass::kRefusal},
    {EPERM,                     Asked::kAny,  ErrorClass::kRefusal},
    {EROFS,                     Asked::kAny,  ErrorClass::kRefusal},
    {ENOSPC,                    Asked::kAny,  ErrorClass::kNoSpace},
    {EDQUOT,                    Asked::kAny,  ErrorClass::kNoSpace},
    {EFBIG,                     Asked::kAny,  ErrorClass::kNoSpace},
    {ENOENT,                    Asked::kAny,  ErrorClass::kGone},
    {kErrorResultLost,          Asked::kAny,  ErrorClass::kLost},
    {kErrorTemporaryFolderGone, Asked::kAny,  ErrorClass::kLost},
};
// clang-format on

ErrorClass classOf(Asked asked, int error) {
  return lookUpError(kErrorClasses, asked, error);
}

// --- The steps of the shared sequence (replacement.h) ----------------------

IoStatus beginReplacement(Replacement& replacement) {
  if (replacement.temporary >= 0) return IoStatus{EBUSY};  // one at a time
  removeOnTerminatingSignals();
  replacement.elsewhere = false;
  return IoStatus{};
}

IoStatus openCheckedFolder(Replacement& replacement, const char* path,
                           FileHandle existing) {
  replacement.existing = static_cast<int>(existing);
  replacement.replacesExisting = existing != kNoFile;
  if (replacement.replacesExisting &&
      posixCalls().fstat(replacement.existing, &replacement.old) != 0) {
    return lastError();
  }
  return openCheckedFolder(path, replacement.existing, replacement.old,
                           &replacement.folder);
}

IoStatus examineFolder(const Replacement& replacement, bool* refusesNewFile) {
  if (!replacement.replacesExisting) return IoStatus{};
  struct stat folder;
  if (posixCalls().fstat(replacement.folder.fd, &folder) != 0)
    return lastError();
  if (isSharedStickyTrap(folder, replacement.old)) {
    return IoStatus{kErrorSharedStickyFolder};
  }
  *refusesNewFile = !mayRenameIn(replacement.folder.fd);
  return IoStatus{};
}

// A file that takes over from another is private until it has that file's
// permissions; a new one gets what any new file gets.
IoStatus createTemporaryIn(Replacement& replacement, Home home, bool forCopy) {
  return createTemporaryInFolder(
      replacement,
      home == Home::kWriteFolder ? replacement.folder.fd : replacement.system,
      forCopy || replacement.replacesExisting ? kPrivateMode : 0666);
}

Carried carryPermissions(const Replacement& replacement) {
  return carryPermissions(replacement.existing, replacement.temporary,
                          replacement.old);
}

// A second descriptor of the file that was checked, or of the standard
// stream that it is, where one writes it. A stream is the caller's open
// file, shared with the caller and with any other run it started: the
// lock is taken through the run's own open file of it, the one checked,
// so that it holds off those others too and never takes or lets go of a
// lock the caller holds.
IoStatus prepareCopyInto(Replacement& replacement, bool atStream) {
  const int stream = atStream ? writingStreamOf(replacement.old) : -1;
  replacement.atStreamOffset = stream >= 0;
  if (stream >= 0) {
    replacement.lockHolder =
        posixCalls().fcntl(replacement.existing, F_DUPFD_CLOEXEC, 3);
    if (replacement.lockHolder < 0) return lastError();
  }
  replacement.target = posixCalls().fcntl(
      stream >= 0 ? stream : replacement.existing, F_DUPFD_CLOEXEC, 3);
  return replacement.target < 0 ? lastError() : IoStatus{};
}

IoStatus openSystemTemporaryFolder(Replacement& replacement) {
#if defined(__GLIBC__)
  const char* path = ::secure_getenv("TMPDIR");
#else
  const char* path = std::getenv("TMPDIR");
#endif
  if (path == nullptr || path[0] == '\0') path = "/tmp";
  const std::size_t length = std::strlen(path);
  if (length >= sizeof replacement.homeShown) return IoStatus{ENAMETOOLONG};
  std::memcpy(replacement.homeShown, path, length + 1);
  replacement.elsewhere = true;
  replacement.system = openAtRetrying(AT_FDCWD, path, kFolderFlags);
  return replacement.system < 0 ? lastError() : IoStatus{};
}

std::string_view temporaryFolderName(const Replacement& replacement) {
  return replacement.elsewhere ? replacement.homeShown : "";
}

FileHandle temporaryFile(Replacement& replacement) {
  return replacement.temporary >= 0 ? FileHandle{replacement.temporary}
                                    : kNoFile;
}

IoStatus notTemporary() { return IoStatus{EBADF}; }

// The handled signals are blocked step by step where they must wait.
void beginFinishing() {}

// A named temporary file is removed by the signal handler until it is
// kept (keepTemporary); an anonymous one goes with the process until it
// gets a name.
IoStatus unmarkTemporary(Replacement& /*replacement*/) { return IoStatus{}; }

// The rename of the finished result over the write file.
IoStatus finishByRename(Replacement& replacement) {
  IoStatus status = flushTemporary(replacement);
  // The write file's mode only now that the result is whole: until then
  // no one else could read it. Set after the writes, which would clear the
  // set-user-ID and set-group-ID bits for all but root.
  if (status.ok() && replacement.replacesExisting &&
      posixCalls().fchmod(replacement.temporary,
                          replacement.old.st_mode & 07777) != 0) {
    status = lastError();
  }
  if (status.ok()) status = nameTemporary(replacement);
  if (status.ok()) {
    SignalBlock block;
    status = posixCalls().renameat(replacement.home, replacement.temporaryLeaf,
                                   replacement.folder.fd,
                                   replacement.folder.leaf) == 0
                 ? IoStatus{}
                 : lastError();  // taken before the check can change errno
    if (status.ok() || renameHappened(replacement)) {
      status = IoStatus{};
      keepOnSignal();  // the name is the write file's now
      block.keepUntilExit();
    }
  }
  if (!status.ok()) return removeResult(replacement, status);
  // Closed only now, so that only the step from the name to the rename can
  // leave a name behind a run that is killed. What it held was written out
  // before the rename; its close can no longer change what the write file
  // holds, so the status stays the rename's.
  (void)closeDescriptor(replacement.temporary);
  replacement.temporary = -1;
  moveTo(replacement.progress, TemporaryState::kReplaced);
  return status;
}

// Closes and removes the temporary file; the first failure is returned.
IoStatus removeTemporary(Replacement& replacement) {
  const IoStatus closed = closeDescriptor(replacement.temporary);
  replacement.temporary = -1;
  const IoStatus removed = removeTemporaryName(replacement);
  return closed.ok() ? removed : closed;
}

// Ends the replacement: the temporary file, the folders and the write
// file's second descriptor are closed and nothing is pending.
void endReplacement(Replacement& replacement) {
  if (replacement.system >= 0) (void)closeDescriptor(replacement.system);
  if (replacement.folder.fd >= 0) {
    (void)closeDescriptor(replacement.folder.fd);
  }
  if (replacement.target >= 0) (void)closeDescriptor(replacement.target);
  if (replacement.lockHolder >= 0) {
    (void)closeDescriptor(replacement.lockHolder);
  }
  if (replacement.temporary >= 0) (void)closeDescriptor(replacement.temporary);
  replacement.home = -1;
  replacement.system = -1;
  replacement.existing = -1;
  replacement.folder.fd = -1;
  replacement.target = -1;
  replacement.lockHolder = -1;
  replacement.atStreamOffset = false;
  replacement.temporary = -1;
  replacement.anonymous = false;
  replacement.replacesExisting = false;
}

IoStatus nameTemporary(Replacement& replacement) {
  return replacement.anonymous ? nameAnonymous(replacement) : IoStatus{};
}

void keepTemporary(Replacement& /*replacement*/) {
  const SignalBlock block;
  keepOnSignal();
}

bool temporaryIsThere(Replacement& replacement) {
  struct stat result;
  return posixCalls().fstat(replacement.temporary, &result) == 0 &&
         folderHolds(replacement.home, replacement.temporaryLeaf, result);
}

bool temporaryLeft(Replacement& /*replacement*/) { return isRemovedOnSignal(); }

// The folder by the name it was given where that still leads to it; else
// (it was moved during the run) by the name the kernel has for it now, or,
// where it has none, by the former name with the caveat.
std::string shownTemporaryName(const Replacement& replacement, int* reason) {
  *reason = 0;
  std::string shown = replacement.homeShown;
  struct stat home;
  char now[PATH_MAX];
  if (posixCalls().fstat(replacement.home, &home) == 0 &&
      !leadsTo(replacement.homeShown, home)) {
    if (currentPathOf(replacement.home, now)) {
      shown = now;
    } else {
      *reason = kErrorFolderMoved;
    }
  }
  if (!shown.empty() && shown.back() != '/') shown += '/';
  return shown + replacement.temporaryLeaf;
}

// --- What the copy in needs of the system ----------------------------------
namespace {

// Sets a lock of `type` (F_WRLCK, F_UNLCK) on all of `target`, from the
// start to the end and past it: an open-file-description lock, else,
// without those, the process's own. 0, or the errno of the refusal.
int setWholeLock(int target, short type) {
  struct flock whole {};
  whole.l_type = type;
  whole.l_whence = SEEK_SET;
#if defined(F_OFD_SETLK)
  if (retryingInterrupted([&] {
        return posixCalls().fcntlLock(target, F_OFD_SETLK, &whole);
      }) == 0) {
    return 0;
  }
  if (errno != EINVAL) return errno;
#endif
  if (retryingInterrupted([&] {
        return posixCalls().fcntlLock(target, F_SETLK, &whole);
      }) == 0) {
    return 0;
  }
  return errno;
}

// A copy of `size` bytes from `temporary` into `target` from `at`, by the
// system's own copy: false when the system has none for these files, and
// nothing was copied then. A call that was not declined may have written.
#if defined(__linux__)
bool systemCopy(int temporary, off_t size, int target, off_t at,
                IoStatus* status, SetOnly* touched) {
  off64_t from = 0;
  off64_t to = at;
  while (from < size) {
    const ssize_t copied = retryingInterrupted([&] {
      return posixCalls().copyFileRange(temporary, &from, target, &to,
                                        static_cast<std::size_t>(size - from),
                                        0);
    });
    if (copied < 0) {
      const int error = errno;
      if (from == 0 &&
          classOf(Asked::kCopy, error) == ErrorClass::kNotSupported) {
        return false;
      }
      touched->set();
      *status = IoStatus{error != 0 ? error : EIO};
      return true;
    }
    touched->set();
    if (copied == 0) {
      *status = IoStatus{kErrorNoProgress};
      return true;
    }
  }
  *status = IoStatus{};
  return true;
}
#else
bool systemCopy(int, off_t, int, off_t, IoStatus*, SetOnly*) { return false; }
#endif

// Where a stream writes next: its end when it appends, else its offset.
IoStatus streamOffset(int target, off_t* at) {
  const int flags = posixCalls().fcntl(target, F_GETFL, 0);
  if (flags < 0) return lastError();
  *at = (flags & O_APPEND) != 0 ? posixCalls().lseek(target, 0, SEEK_END)
                                : posixCalls().lseek(target, 0, SEEK_CUR);
  return *at < 0 ? lastError() : IoStatus{};
}

// Whether the file system of `fd` writes every block anew rather than in
// place (copy on write, or a log), so that overwriting what a file holds
// needs free space too: btrfs, bcachefs, ZFS, NILFS. Where the type cannot
// be told, it may.
bool writesAnew(int fd) {
#if defined(__linux__)
  struct statfs info;
  if (posixCalls().fstatfs(fd, &info) != 0) return true;
  constexpr std::uint32_t kCopyOnWrite[] = {
      0x9123683E,  // btrfs
      0xCA451A4E,  // bcachefs
      0x2FC12FC1,  // ZFS
      0x3434,      // NILFS
  };
  const auto type = static_cast<std::uint32_t>(info.f_type);
  return std::find(std::begin(kCopyOnWrite), std::end(kCopyOnWrite), type) !=
         std::end(kCopyOnWrite);
#else
  (void)fd;
  return true;
#endif
}

// Whether `needed` bytes fit in what the file system of `fd` reports free
// to this user (ENOSPC where not). A file system that reports no size
// gives nothing to compare.
IoStatus fitsInFreeSpace(int fd, std::int64_t needed) {
  struct statvfs space;
  if (posixCalls().fstatvfs(fd, &space) != 0) return lastError();
  if (space.f_blocks == 0 || space.f_frsize == 0) return IoStatus{};
  const auto blocks =
      (static_cast<std::uint64_t>(needed) + space.f_frsize - 1) /
      space.f_frsize;
  return space.f_bavail >= blocks ? IoStatus{} : IoStatus{ENOSPC};
}

// Reserves the space of `copy` in the write file `target` without changing
// its length: false where the file system reserves nothing ahead, else
// true with `*status` the reservation's end (no space is a failure).
bool reserveAhead(int target, const CopyIn& copy, IoStatus* status) {
#if defined(__linux__)
  if (retryingInterrupted([&] {
        return posixCalls().fallocate(target, FALLOC_FL_KEEP_SIZE, copy.at,
                                      copy.size);
      }) == 0) {
    *status = IoStatus{};
    return true;
  }
  const int error = errno;
  if (classOf(Asked::kReserve, error) == ErrorClass::kNoSpace) {
    *status = IoStatus{error};
    return true;
  }
#else
  (void)target;
  (void)copy;
  (void)status;
#endif
  return false;
}

}  // namespace

// --- The steps of the copy in (replacement.h) -------------------------------

// The write file's second descriptor goes to the copy.
CopyIn describeCopy(Replacement& replacement) {
  CopyIn copy;
  copy.result = replacement.temporary;
  copy.target = replacement.target;
  copy.checked = identityOf(replacement.old);
  copy.atStreamOffset = replacement.atStreamOffset;
  replacement.target = -1;
  return copy;
}

IoStatus lockWriteFile(Replacement& replacement, CopyIn& copy) {
  const int error =
      setWholeLock(copy.atStreamOffset ? replacement.lockHolder
                                       : static_cast<int>(copy.target),
                   F_WRLCK);
  // A file system without locks (or without room for one more).
  return error == 0 || classOf(Asked::kLock, error) == ErrorClass::kNotSupported
             ? IoStatus{}
             : IoStatus{error};
}

bool isHeldByAnother(IoStatus refusal) {
  return classOf(Asked::kLock, refusal.error) == ErrorClass::kHeldByAnother;
}

// A signal that cuts the pause short does not shorten it.
bool pauseBeforeRetry(std::size_t attempt) {
  if (attempt >= std::size(kRetryPauseMilliseconds)) return false;
  const unsigned milliseconds = kRetryPauseMilliseconds[attempt];
  timespec left{static_cast<time_t>(milliseconds / 1000),
                static_cast<long>(milliseconds % 1000) * 1000000L};
  while (posixCalls().nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
  return true;
}

IoStatus checkWriteFile(const CopyIn& copy) {
  struct stat target;
  if (posixCalls().fstat(static_cast<int>(copy.target), &target) != 0) {
    return lastError();
  }
  // Every name of the write file went away: what it got would be lost.
  return identityOf(target) == copy.checked && target.st_nlink > 0
             ? IoStatus{}
             : IoStatus{kErrorNotReplaceable};
}

IoStatus measureResult(CopyIn& copy) {
  struct stat result;
  if (posixCalls().fstat(static_cast<int>(copy.result), &result) != 0) {
    return lastError();
  }
  struct stat target;
  if (posixCalls().fstat(static_cast<int>(copy.target), &target) != 0) {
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

// Known before the write file changes: the reservation takes what lies
// past the blocks the write file holds, but promises nothing for
// overwriting them on a file system that writes every block anew; there
// all of the result must fit in the free space the system reports,
// measured before the reservation takes any of it. Where no reservation
// can be had, what lies past those blocks must fit. Another program may
// still take what was free meanwhile.
IoStatus reserveSpace(Replacement& /*replacement*/, const CopyIn& copy) {
  if (copy.size == 0) return IoStatus{};
  const int target = static_cast<int>(copy.target);
  IoStatus status;
  if (writesAnew(target)) {
    status = fitsInFreeSpace(target, copy.size);
    if (status.ok()) (void)reserveAhead(target, copy, &status);
    return status;
  }
  if (reserveAhead(target, copy, &status)) return status;
  struct stat held;
  if (posixCalls().fstat(target, &held) != 0) return lastError();
  // A hole holds no block: writing into it takes one.
  const std::int64_t kept =
      std::min<std::int64_t>(copy.length, std::int64_t{held.st_blocks} * 512);
  const std::int64_t end = copy.at + copy.size;
  return end > kept ? fitsInFreeSpace(target, end - kept) : IoStatus{};
}

// From `copy.at` on, the system's own copy where it has one; for a stream,
// through the stream's own offset, which moves past it.
IoStatus copyResult(Replacement& replacement, CopyIn& copy) {
  const int temporary = static_cast<int>(copy.result);
  const int target = static_cast<int>(copy.target);
  IoStatus status;
  if (!copy.atStreamOffset && systemCopy(temporary, copy.size, target, copy.at,
                                         &status, &copy.touched)) {
    return status;
  }
  char(&buffer)[sizeof replacement.buffer] = replacement.buffer;
  off_t from = 0;
  while (from < copy.size) {
    const ssize_t got = retryingInterrupted([&] {
      return posixCalls().pread(temporary, buffer, sizeof buffer, from);
    });
    if (got < 0) return lastError();
    if (got == 0) return IoStatus{kErrorNoProgress};
    status = writeWhole(
        static_cast<std::size_t>(got),
        [&](std::size_t done, std::size_t left, std::size_t* written) {
          copy.touched.set();
          const ssize_t put = retryingInterrupted([&] {
            return copy.atStreamOffset
                       ? posixCalls().write(target, buffer + done, left)
                       : posixCalls().pwrite(
                             target, buffer + done, left,
                             copy.at + from + static_cast<off_t>(done));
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

IoStatus cutWriteFile(const CopyIn& copy) {
  if (copy.atStreamOffset) return IoStatus{};
  return retryingInterrupted([&] {
           return posixCalls().ftruncate(static_cast<int>(copy.target),
                                         copy.size);
         }) == 0
             ? IoStatus{}
             : lastError();
}

IoStatus releaseWriteFile(Replacement& replacement, CopyIn& copy) {
  if (copy.target == kNoFile) return IoStatus{};
  const int target = static_cast<int>(copy.target);
  copy.target = kNoFile;
  // The close writes out what the system holds; the lock goes with the
  // last descriptor of the run's own open file (with the first descriptor
  // of the file that the process closes, for the process's own lock).
  const IoStatus closed = closeDescriptor(target);
  if (replacement.lockHolder >= 0) {
    (void)closeDescriptor(replacement.lockHolder);
    replacement.lockHolder = -1;
  }
  return closed;
}

}  // namespace dorvaxel
