#ifndef DORVAXEL_PLATFORM_REPLACEMENT_H_
#define DORVAXEL_PLATFORM_REPLACEMENT_H_

// How the write file is replaced: the temporary file is made, and once it
// holds the result, gives the write file its content or is discarded. One
// sequence of steps that both platforms share (replacement.cpp), over
// steps that each platform provides under the names and signatures below
// (replacement_posix.cpp, replacement_windows.cpp).

#include <string_view>

#include "platform/file_system.h"

namespace dorvaxel {

// Makes the temporary file for the write name `path` (`existing`: the
// write file as opened by it, or kNoFile), one at a time. Every later step
// acts relative to the folder that holds the write file, checked to hold
// the very file that was opened, so that folders renamed or swapped during
// the run cannot lead the result anywhere else.
IoStatus createReplacement(const char* path, FileHandle existing,
                           WriteRoute route, FileHandle* temporary);

// Gives the write file the finished result, by a rename or a copy into it.
// On a failure that left the write file without the result and the result
// in a temporary file that stays, `keptResultName` names that file; any
// other failure removes it, and the write file stays as it was.
IoStatus finishReplacement(FileHandle temporary);

// Closes and removes the temporary file; the write file stays as it was.
// One that cannot be removed is named by `leftTemporaryName`.
IoStatus discardReplacement(FileHandle temporary);

// The file that holds the whole result after a failed finishReplacement
// (as the user would type it: WTF-8 on Windows), else empty.
std::string_view keptResultName();

// The temporary file that a failed discardReplacement left, else empty.
std::string_view leftTemporaryName();

// The system's temporary folder as given, while the temporary file is (or
// was to be) made there; else empty.
std::string_view temporaryFolderName();

// The part of each system's file layer that replaces the write file: the
// functions above.
class ReplacingFileSystem : public FileSystem {
 public:
  IoStatus createReplacement(const char* path, FileHandle existing,
                             WriteRoute route, FileHandle* temporary) override;
  IoStatus finishReplacement(FileHandle temporary) override;
  IoStatus discardReplacement(FileHandle temporary) override;
  std::string_view keptResultName() override;
  std::string_view leftTemporaryName() override;
  std::string_view temporaryFolderName() override;
};

// --- The steps each platform provides -------------------------------------

// Fails while a replacement is under way; forgets what a former one noted.
IoStatus beginReplacement();

// Opens the folder of the write name `path` and checks that it holds the
// write file `existing` (kNoFile for a new one), whose identity is noted.
IoStatus openCheckedFolder(const char* path, FileHandle existing);

// What the checked folder means for the run: a failure where the write
// file must not be written there at all (a trap in a shared sticky folder,
// POSIX; a new file that the folder refuses, Windows), and
// `*refusesNewFile` where a new file could not be made there, or not
// renamed over the write file and removed again.
IoStatus examineFolder(bool* refusesNewFile);

// A refusal of a folder to take a new entry from this user.
bool isFolderRefusal(int error);  // NOLINT(readability-redundant-declaration)

// Makes the temporary file in `home`, exclusively, under a new name no one
// can predict, removed however the process ends until unmarkTemporary;
// `forCopy`: private from the start, to be copied in.
enum class Home { kWriteFolder, kSystemTemporaryFolder };
IoStatus createTemporaryIn(Home home, bool forCopy);

// What a carry-over found: done, or refused (the write file keeps its own
// by being written in place), or a failure that ends the run.
struct Carried {
  IoStatus status;
  bool refused = false;
};

// Gives the temporary file what decides who may read and write the
// existing write file (permissions_posix.h, permissions_windows.h).
Carried carryPermissions();

// Notes where the result is to be copied: into the file that was checked,
// or for `route` kStreamOffset into the standard stream that it is.
IoStatus prepareCopyInto(WriteRoute route);

// Opens the system's folder for temporary files, and notes it for the
// messages about it (temporaryFolderName).
IoStatus openSystemTemporaryFolder();

// The temporary file under way, or kNoFile.
FileHandle temporaryFile();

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
