#ifndef DORVAXEL_PLATFORM_REPLACEMENT_POSIX_H_
#define DORVAXEL_PLATFORM_REPLACEMENT_POSIX_H_

// The record of one replacement on POSIX systems: what the steps of
// replacement_posix.cpp hold open and know, with the shared sequence's
// own part (replacement_engine.h). Its file system object owns it.

#include <sys/stat.h>

#include <climits>
#include <cstddef>

#include "platform/checked_folder_posix.h"
#include "platform/replacement_engine.h"
#include "text/temporary_name.h"

namespace dorvaxel {

struct Replacement {
  Progress progress;     // the states, the route and what the end said
  CheckedFolder folder;  // of the write file
  int home = -1;         // the folder the temporary file is in: `folder`, or
                         // `system`
  int system = -1;       // the system's temporary folder, once opened
  int existing = -1;     // the write file as opened, while the replacement
                         // is made
  int temporary = -1;    // the temporary file, open for reading and writing
  int target = -1;       // the write file, when the result is copied into it
  int lockHolder = -1;   // for a stream: the write file as the run opened
                         // it, which holds the run's lock
  bool atStreamOffset = false;    // `target` is a standard stream, written
                                  // at its own offset
  bool anonymous = false;         // O_TMPFILE, no name yet
  bool replacesExisting = false;  // there is a write file to take over from
  struct stat old {};             // that file, as it was opened
  // The temporary file's name in `home`, once it has one.
  char temporaryLeaf[kTemporaryNameLength + 1] = {};
  // `home` as the user would type it, for the line that names a kept file.
  char homeShown[PATH_MAX] = {};
  // `home` is (or was to be) the system's temporary folder: failures of
  // the temporary file are said of it.
  bool elsewhere = false;
  // What the plain copy in reads the result into.
  char buffer[std::size_t{1} << 16] = {};
};

}  // namespace dorvaxel

#endif  // DORVAXEL_PLATFORM_REPLACEMENT_POSIX_H_
