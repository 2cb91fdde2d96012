#ifndef DORVAXEL_PLATFORM_COPY_IN_WINDOWS_H_
#define DORVAXEL_PLATFORM_COPY_IN_WINDOWS_H_

// The whole result copied into the write file in place, for where a rename
// cannot give it (a write file with several names, a folder that refuses
// this user a new file, another program holding the write file for good).
// The copy runs under an exclusive lock on all of the write file: a second
// such copy (another run's) cannot mix its bytes in, and a run that reads
// the file (holding its shared lock) never reads half of it.

#include "platform/windows_api.h"

#include "platform/file_system.h"

namespace dorvaxel {

// How far a copy into the write file came.
struct CopyOutcome {
  IoStatus status;
  bool touched = false;       // the write file was changed
  bool waitedInVain = false;  // another program held it all the while
};

// Opens the write file `leaf` in the open folder `folder`, takes the lock
// (waiting, within the run's bounded waits, while another program or run
// holds the file or a lock on any of it), and copies all of the finished
// `temporary` into it. The write file first gets the result's length, so
// that a write file that cannot take it (a full disk, a mapped file that
// cannot shrink) is left as it was.
CopyOutcome copyIntoWriteFile(HANDLE temporary, HANDLE folder,
                              const wchar_t* leaf);

}  // namespace dorvaxel

#endif  // DORVAXEL_PLATFORM_COPY_IN_WINDOWS_H_
