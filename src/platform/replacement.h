#ifndef DORVAXEL_PLATFORM_REPLACEMENT_H_
#define DORVAXEL_PLATFORM_REPLACEMENT_H_

// How the finished temporary file gives the write file its content, or is
// discarded: one sequence of steps that both platforms share
// (replacement.cpp), over steps that each platform provides under the
// names and signatures below (replacement_posix.cpp,
// replacement_windows.cpp, which also make the temporary file: their
// createReplacement).

#include "platform/file_system.h"

namespace dorvaxel {

// Gives the write file the finished result, by a rename or a copy into it.
// On a failure that left the write file without the result and the result
// in a temporary file that stays, `keptResultName` names that file; any
// other failure removes it, and the write file stays as it was.
IoStatus finishReplacement(FileHandle temporary);

// Closes and removes the temporary file; the write file stays as it was.
// One that cannot be removed is named by `leftTemporaryName`.
IoStatus discardReplacement(FileHandle temporary);

// --- The steps each platform provides -------------------------------------

// Whether `temporary` is the temporary file of the replacement under way;
// the failure to return where it is not.
bool isTemporary(FileHandle temporary);
IoStatus notTemporary();

// From here on a console event no longer ends the process (Windows); the
// handled signals stay as they are (POSIX). Windows' is the one of
// console_events_windows.h, declared there too.
void beginFinishing();  // NOLINT(readability-redundant-declaration)

// The temporary file stays when the process ends from here on, so that a
// result that is not put in place can be named (Windows: the mark for
// deletion comes off; POSIX: a name is removed by the signal handler until
// it is kept, and an anonymous file is named only when it is kept).
IoStatus unmarkTemporary();

// Whether the result is to be copied into the write file rather than
// renamed over it.
bool copiesIn();

// The rename of the finished result over the write file, and the copy of
// it into the write file (copy_in.h).
IoStatus finishByRename();
IoStatus finishByCopy();

// Closes and removes the temporary file.
IoStatus removeTemporary();

// After a failed removal: notes the temporary file for
// `leftTemporaryName` where a name still leads to it.
void noteLeftTemporary();

// Ends the replacement: what it holds open is closed, nothing is pending.
void endReplacement();

}  // namespace dorvaxel

#endif  // DORVAXEL_PLATFORM_REPLACEMENT_H_
