#ifndef DORVAXEL_PLATFORM_COPY_IN_POSIX_H_
#define DORVAXEL_PLATFORM_COPY_IN_POSIX_H_

// The system operations of the copy of the whole result into the write
// file in place, for where a rename cannot give it (a file with several
// names, a standard stream, a folder that refuses the rename, an owner or
// ACL this run may not give a new file). replacement_posix.cpp puts them
// in order; each fails with the system's reason and changes nothing that
// its name does not say.

#include <sys/types.h>

#include "platform/file_system.h"

namespace dorvaxel {

// Takes the lock on all of the write file `target` (an open-file-
// description lock, else the process's own), trying again with growing
// pauses for about a second while another holder keeps it (interrupted
// calls and pauses are resumed). `*held` tells that the tries ran out.
// A file system that has no locks is written without.
IoStatus lockWholeWriteFile(int target, bool* held);

// Releases that lock, for a `target` that stays open.
void unlockWholeWriteFile(int target);

// Asks the system for the space of `size` bytes from `at` in `target`
// without changing its length or content, so that the copy does not run
// out of space halfway. A file system that cannot reserve ahead is not a
// failure; a lack of space is (ENOSPC, EDQUOT, EFBIG).
IoStatus reserveSpace(int target, off_t at, off_t size);

// Copies all of `temporary` (`size` bytes, from its start) into `target`:
// from `at` on by the file offsets given (the system's own copy where it
// has one), or, when `at` is negative, through `target`'s own offset,
// which moves past it (a stream that appends gets the result at its end).
// `*touched` tells whether a write into `target` was tried.
IoStatus copyIntoWriteFile(int temporary, off_t size, int target, off_t at,
                           bool* touched);

// Where a stream `target` writes next: its end when it appends, else its
// offset.
IoStatus streamOffset(int target, off_t* at);

}  // namespace dorvaxel

#endif  // DORVAXEL_PLATFORM_COPY_IN_POSIX_H_
