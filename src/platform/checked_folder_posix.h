#ifndef DORVAXEL_PLATFORM_CHECKED_FOLDER_POSIX_H_
#define DORVAXEL_PLATFORM_CHECKED_FOLDER_POSIX_H_

// The folder in which the write file is replaced, opened once by the
// kernel and checked to hold the very file that was opened under the
// write name, so that every later step can act relative to it: someone who
// renames or swaps folders during a run can at worst move the result
// within the folder that was checked. No link is followed by hand.

#include <climits>
#include <sys/stat.h>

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
// that file, and with kErrorDanglingLink for a new one whose name is a
// symbolic link.
IoStatus openCheckedFolder(const char* path, int existing,
                           const struct stat& old, CheckedFolder* folder);

// Whether the entry `leaf` of `folder` is the file `file`, not a link to
// it nor another file put there since it was opened.
bool folderHolds(int folder, const char* leaf, const struct stat& file);

}  // namespace dorvaxel

#endif  // DORVAXEL_PLATFORM_CHECKED_FOLDER_POSIX_H_
