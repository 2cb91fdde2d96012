#include "platform/checked_folder_posix.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>
#if defined(__linux__)
#include <linux/fs.h>  // FS_IOC_GETFLAGS
#endif

#include <cerrno>
#include <cstring>

#include "platform/descriptors_posix.h"
#include "platform/replacement_engine.h"

namespace dorvaxel {
namespace {

// Splits `path` into its folder (opened, by the kernel) and its last
// component. "." is the folder of a name without one.
IoStatus openFolderOf(const char* path, CheckedFolder* folder) {
  const std::size_t length = std::strlen(path);
  if (length >= PATH_MAX) return IoStatus{ENAMETOOLONG};
  const char* slash = std::strrchr(path, '/');
  const char* last = slash == nullptr ? path : slash + 1;
  // "sub/" names a folder: nothing a file could replace.
  if (*last == '\0') return IoStatus{kErrorIsDirectory};
  if (std::strlen(last) > NAME_MAX) return IoStatus{ENAMETOOLONG};
  std::memcpy(folder->leaf, last, std::strlen(last) + 1);
  char folderPath[PATH_MAX];
  if (slash == nullptr) {
    std::memcpy(folderPath, ".", 2);
    folder->shown[0] = '\0';
  } else {
    const std::size_t keep =
        slash == path ? 1 : static_cast<std::size_t>(slash - path);
    std::memcpy(folderPath, path, keep);
    folderPath[keep] = '\0';
    std::memcpy(folder->shown, folderPath, keep + 1);
  }
  folder->fd = openAtRetrying(AT_FDCWD, folderPath, kFolderFlags, 0);
  return folder->fd >= 0 ? IoStatus{} : lastError();
}

// The folder of the write file `existing`, reached by the name the kernel
// has for the file it opened (the write name was a symbolic link, which
// is to keep pointing at the result). Without /proc no such name is
// known, and the file is not replaced.
IoStatus openFolderOfOpenFile(int existing, const struct stat& file,
                              CheckedFolder* folder) {
  char path[PATH_MAX];
  const ssize_t length =
      posixCalls().readlink(descriptorPath(existing).text, path, sizeof path);
  if (length <= 0 || length >= static_cast<ssize_t>(sizeof path) ||
      path[0] != '/') {
    return IoStatus{kErrorNotReplaceable};
  }
  path[length] = '\0';
  const IoStatus status = openFolderOf(path, folder);
  if (!status.ok()) {
    // Out of descriptors or memory is said as such; any other failure
    // means the name no longer leads to the folder.
    const bool exhausted = status.error == EMFILE || status.error == ENFILE ||
                           status.error == ENOMEM;
    return exhausted ? status : IoStatus{kErrorNotReplaceable};
  }
  if (!folderHolds(folder->fd, folder->leaf, file)) {
    (void)closeDescriptor(folder->fd);
    folder->fd = -1;
    return IoStatus{kErrorNotReplaceable};
  }
  return IoStatus{};
}

// Fails with kErrorSharedStickyFolder when `link`, a symbolic link in
// `folder`, is one that another user may have put there for this run:
// whoever may write a shared sticky folder may leave a link there to any
// file, and the kernel declines to follow such a link only where
// fs.protected_symlinks says so, and only in a folder that anyone may
// write.
IoStatus checkLinkOfFolder(int folder, const struct stat& link) {
  struct stat info;
  if (posixCalls().fstat(folder, &info) != 0) return lastError();
  return isSharedStickyTrap(info, link) ? IoStatus{kErrorSharedStickyFolder}
                                        : IoStatus{};
}

// Why a new write file is not made through `leaf`, a symbolic link in
// `folder` that the kernel's open of the name found no file behind.
IoStatus refuseNewThroughLink(int folder, const char* leaf,
                              const struct stat& link) {
  const IoStatus status = checkLinkOfFolder(folder, link);
  if (!status.ok()) return status;
  // The kernel resolves it: where it leads to a file now, it came (or its
  // file did) after the open.
  struct stat target;
  return posixCalls().fstatat(folder, leaf, &target, 0) == 0
             ? IoStatus{kErrorBecameLink}
             : IoStatus{kErrorDanglingLink};
}

}  // namespace

bool folderHolds(int folder, const char* leaf, const struct stat& file) {
  struct stat entry;
  if (posixCalls().fstatat(folder, leaf, &entry, AT_SYMLINK_NOFOLLOW) != 0)
    return false;
  return identityOf(entry) == identityOf(file);
}

IoStatus openCheckedFolder(const char* path, int existing,
                           const struct stat& old, CheckedFolder* folder) {
  IoStatus status = openFolderOf(path, folder);
  if (!status.ok()) return status;
  struct stat entry;
  const bool found = posixCalls().fstatat(folder->fd, folder->leaf, &entry,
                                          AT_SYMLINK_NOFOLLOW) == 0;
  if (!found && (errno != ENOENT || existing >= 0)) {
    status = errno == ENOENT ? IoStatus{kErrorNotReplaceable} : lastError();
  } else if (existing < 0) {
    // The kernel found no file under the name. Creating through a link
    // there would put the result where the link's owner chose. Anything
    // else came since, and is not ours to replace.
    if (found) {
      status = S_ISLNK(entry.st_mode)
                   ? refuseNewThroughLink(folder->fd, folder->leaf, entry)
                   : IoStatus{kErrorNotReplaceable};
    }
  } else if (identityOf(entry) == identityOf(old)) {
    // The name leads straight to the opened file.
  } else if (S_ISLNK(entry.st_mode)) {
    status = checkLinkOfFolder(folder->fd, entry);
    if (status.ok()) {
      (void)closeDescriptor(folder->fd);
      folder->fd = -1;
      status = openFolderOfOpenFile(existing, old, folder);
    }
  } else {
    status = IoStatus{kErrorNotReplaceable};
  }
  if (!status.ok() && folder->fd >= 0) {
    (void)closeDescriptor(folder->fd);
    folder->fd = -1;
  }
  return status;
}

bool mayRenameIn(int folder) {
#if defined(__linux__) && defined(FS_IOC_GETFLAGS)
  // The flags are read through a descriptor that may read the folder;
  // where this user may not, the rename will tell.
  const int readable =
      openAtRetrying(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (readable < 0) return true;
  int flags = 0;
  const bool got = posixCalls().ioctl(readable, FS_IOC_GETFLAGS, &flags) == 0;
  (void)closeDescriptor(readable);
  return !got || (flags & (FS_APPEND_FL | FS_IMMUTABLE_FL)) == 0;
#else
  (void)folder;
  return true;
#endif
}

bool isSharedStickyTrap(const struct stat& info, const struct stat& file) {
  return (info.st_mode & S_ISVTX) != 0 &&
         (info.st_mode & (S_IWOTH | S_IWGRP)) != 0 &&
         file.st_uid != info.st_uid && file.st_uid != posixCalls().geteuid();
}

IoStatus checkNotSharedStickyTrap(const char* path, int fd,
                                  const struct stat& file) {
  CheckedFolder folder;
  IoStatus status = openCheckedFolder(path, fd, file, &folder);
  if (!status.ok()) {
    // A file that no folder holds (a pipe, a socket) has a name of the
    // kernel's that is no path, such as "pipe:[...]": no one could have
    // put it anywhere.
    char name[PATH_MAX];
    const ssize_t length =
        posixCalls().readlink(descriptorPath(fd).text, name, sizeof name);
    return length > 0 && name[0] != '/' ? IoStatus{} : status;
  }
  struct stat info;
  if (posixCalls().fstat(folder.fd, &info) != 0) {
    status = lastError();
  } else if (isSharedStickyTrap(info, file)) {
    status = IoStatus{kErrorSharedStickyFolder};
  }
  (void)closeDescriptor(folder.fd);
  return status;
}

IoStatus reasonOfRefusedOpen(const char* path, IoStatus refusal) {
  CheckedFolder folder;
  if (!openFolderOf(path, &folder).ok()) return refusal;
  struct stat entry;
  if (posixCalls().fstatat(folder.fd, folder.leaf, &entry,
                           AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISLNK(entry.st_mode) &&
      checkLinkOfFolder(folder.fd, entry).error == kErrorSharedStickyFolder) {
    refusal = IoStatus{kErrorSharedStickyFolder};
  }
  (void)closeDescriptor(folder.fd);
  return refusal;
}

bool isFolderRefusal(int error) {
  return classOf(Asked::kMake, error) == ErrorClass::kRefusal;
}

}  // namespace dorvaxel
