#ifndef DORVAXEL_PLATFORM_COPY_IN_POSIX_H_
#define DORVAXEL_PLATFORM_COPY_IN_POSIX_H_

// The whole result copied into the write file in place, for where a rename
// cannot give it (a file with several names, a standard stream, a folder
// that refuses the rename, an owner or ACL this run may not give a new
// file). The copy runs under a lock on all of the write file, so that two
// runs never mix their bytes.

#include "platform/file_system.h"

namespace dorvaxel {

// Takes the lock on all of the write file `target` (an open-file-
// description lock, else the process's own), waiting for another holder;
// a signal ends the wait as it ends the run.
IoStatus lockWholeWriteFile(int target);

// Copies all of `temporary`, from its start, into `target` and cuts
// `target` to that length. `*touched` tells whether `target` was changed.
IoStatus copyIntoWriteFile(int temporary, int target, bool* touched);

}  // namespace dorvaxel

#endif  // DORVAXEL_PLATFORM_COPY_IN_POSIX_H_
