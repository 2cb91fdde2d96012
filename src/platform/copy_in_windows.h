#ifndef DORVAXEL_PLATFORM_COPY_IN_WINDOWS_H_
#define DORVAXEL_PLATFORM_COPY_IN_WINDOWS_H_

// The whole result copied into the write file in place, for where a rename
// cannot give it (a write file with several names, one of the run's own
// standard streams, a folder that refuses this user a new file, another
// program holding the write file for good). The copy runs under an
// exclusive lock on all of the write file: a second such copy (another
// run's) cannot mix its bytes in, and a run that reads the file (holding
// its shared lock) never reads half of it.

#include "platform/windows_api.h"

#include "platform/file_system.h"

namespace dorvaxel {

// How far a copy into the write file came.
struct CopyOutcome {
  IoStatus status;
  // The whole result is to stay, named: the write file may have been
  // changed, or the copy could not begin for a reason that passes (another
  // program held the file all the while, no space for the copy, the name
  // led to another file).
  bool keepResult = false;
};

// Opens the write file `leaf` in the open folder `folder` (or takes the
// run's standard stream `stream` that is that file, when it is not
// INVALID_HANDLE_VALUE), takes the lock (waiting, within the run's bounded
// waits, while another program or run holds the file or a lock on any of
// it), checks that it is the file `checked` and no other, reserves the
// space for the result, and copies all of the finished `temporary` into
// it: from its start, then cut to the result's length, or, for a stream,
// at the stream's own position, which moves past it.
CopyOutcome copyIntoWriteFile(HANDLE temporary, HANDLE folder,
                              const wchar_t* leaf,
                              const FileIdentity& checked, HANDLE stream);

}  // namespace dorvaxel

#endif  // DORVAXEL_PLATFORM_COPY_IN_WINDOWS_H_
