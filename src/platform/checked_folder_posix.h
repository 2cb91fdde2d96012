#ifndef DORVAXEL_PLATFORM_CHECKED_FOLDER_POSIX_H_
#define DORVAXEL_PLATFORM_CHECKED_FOLDER_POSIX_H_

// The folder in which the write file is replaced, opened once by the
// kernel and checked to hold the very file that was opened under the
// write name, so that every later step can act relative to it: someone who
// renames or swaps folders during a run can at worst move the result
// within the folder that was checked. No link is followed by hand.

#include <sys/stat.h>
#include <climits>

#include "platform/file_system.h"

namespace dorvaxel {

struct CheckedFolder {
  int fd = -1;                   // the folder, opened to act in it
  char leaf[NAME_MAX + 1] = {};  // the write file's entry in it
  char shown[PATH_MAX] = {};     // the folder as the user would type it,
                                 // empty for the current folder
};

// Opens and checks the folder of the write name `path`. `existing` is the
// write file as opened by its name (`old` its status), or -1 for a new
// one. Fails with kErrorNotReplaceable when the name no longer leads to
// that file; for a new one whose name is a symbolic link, with
// kErrorDanglingLink, or kErrorBecameLink where it leads to a file now;
// and with kErrorSharedStickyFolder where the name is a symbolic link
// that is a trap in its folder (see isSharedStickyTrap).
IoStatus openCheckedFolder(const char* path, int existing,
                           const struct stat& old, CheckedFolder* folder);

// Whether the entry `leaf` of `folder` is the file `file`, not a link to
// it nor another file put there since it was opened.
bool folderHolds(int folder, const char* leaf, const struct stat& file);

// Whether a new file in `folder` could be renamed over the write file and
// removed again: an append-only or immutable folder lets no one do that.
// (A sticky folder, such as /tmp, lets only the owners of the file and of
// the folder, and root, rename over a file; a user who owns neither could
// not give a new file the write file's owner either, or, given only the
// right to change owners, not then set its mode, so the carry-over of the
// permissions already sends that file to the copy.)
bool mayRenameIn(int folder);

// A file (`file`) in a folder (`info`) that others may write (anyone, or
// its group) but only owners rename in, whose owner is neither this run's
// user nor the folder's, may have been put there for this run to write
// into, or to read what it writes; the kernel refuses to create through
// such a name (fs.protected_regular, protected_fifos), and this run
// refuses to write it, root too. So it refuses to write through a symbolic
// link (`file` the link's own status) of such an owner there, wherever
// the link leads.
bool isSharedStickyTrap(const struct stat& info, const struct stat& file);

// Fails with kErrorSharedStickyFolder when the file open on `fd` (its
// status `file`), which the write name `path` leads to, is such a trap in
// the folder that holds it, and with kErrorNotReplaceable when that folder
// cannot be known (see openCheckedFolder). A pipe or socket that no
// folder holds (/dev/stdout into a pipe) passes.
IoStatus checkNotSharedStickyTrap(const char* path, int fd,
                                  const struct stat& file);

// The reason to give for `refusal`, the kernel's refusal to open the write
// name `path`: kErrorSharedStickyFolder where the name is such a trap's
// symbolic link (see checkNotSharedStickyTrap), which the kernel declines
// to follow where fs.protected_symlinks is set, so that the run says the
// same of it whatever the setting; else `refusal`.
IoStatus reasonOfRefusedOpen(const char* path, IoStatus refusal);

// A refusal of a folder to take a new entry from this user.
bool isFolderRefusal(int error);

}  // namespace dorvaxel

#endif  // DORVAXEL_PLATFORM_CHECKED_FOLDER_POSIX_H_
