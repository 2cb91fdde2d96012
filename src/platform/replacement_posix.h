#ifndef DORVAXEL_PLATFORM_REPLACEMENT_POSIX_H_
#define DORVAXEL_PLATFORM_REPLACEMENT_POSIX_H_

// How the POSIX file system replaces the write file whole: the result goes
// into a temporary file made in the folder that holds the write file, and
// takes the write file's place in one rename once it is complete. Internal
// to the POSIX file system, whose createReplacement, finishReplacement and
// discardReplacement hand over to the sequence both platforms share
// (replacement.h).

#include <span>

#include "platform/file_system.h"

namespace dorvaxel {

// Notes the descriptors the run was started with that may be its write
// file, first thing: standard output and error, any other descriptor on a
// regular file (a write name such as /dev/fd/5 leads to one), then
// standard input. Replacing such a file would part it from the descriptor
// that the run's caller keeps writing through.
void noteStartingDescriptors();
std::span<const int> startingDescriptors();

}  // namespace dorvaxel

#endif  // DORVAXEL_PLATFORM_REPLACEMENT_POSIX_H_
