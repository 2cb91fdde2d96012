#ifndef DORVAXEL_PLATFORM_REPLACEMENT_H_
#define DORVAXEL_PLATFORM_REPLACEMENT_H_

// How the write file is replaced: the temporary file is made, and once it
// holds the result, gives the write file its content (by a rename, or by
// a copy into it) or is discarded. One sequence of steps that both
// platforms share (replacement.cpp), over steps that each platform
// provides under the names and signatures below, in the same order
// (replacement_posix.cpp, replacement_windows.cpp). Every step takes the
// one record of the replacement (replacement_posix.h,
// replacement_windows.h); what the sequence decides is data
// (replacement_engine.h).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/file_system.h"
#include "platform/replacement_engine.h"
#if defined(_WIN32)
#include "platform/replacement_windows.h"
#else
#include "platform/replacement_posix.h"
#endif

namespace dorvaxel {

// The part of each system's file layer that replaces the write file
// (file_system.h says what each call does), written once. Every step acts
// relative to the folder that holds the write file, checked to hold the
// very file that was opened, so that folders renamed or swapped during the
// run cannot lead the result anywhere else. One replacement at a time,
// in the record the object owns.
class ReplacingFileSystem : public FileSystem {
 public:
  ReplacementOutcome createReplacement(const char* path, FileHandle existing,
                                       const FileFacts& write,
                                       FileHandle* temporary) override;
  ReplacementOutcome finishReplacement(FileHandle temporary) override;
  ReplacementOutcome discardReplacement(FileHandle temporary) override;

  // The states the latest replacement went through, for the tests.
  [[nodiscard]] const StateTrace& replacementTrace() const {
    return replacement_.progress.trace;
  }

 private:
  Replacement replacement_;
};

// --- The steps each platform provides -------------------------------------

// Fails while a replacement is under way; forgets what a former one noted.
IoStatus beginReplacement(Replacement& replacement);

// Opens the folder of the write name `path` and checks that it holds the
// write file `existing` (kNoFile for a new one), whose identity is noted.
IoStatus openCheckedFolder(Replacement& replacement, const char* path,
                           FileHandle existing);

// What the checked folder means for the run: a failure where the write
// file must not be written there at all (a trap in a shared sticky folder,
// POSIX; a new file that the folder refuses, Windows), and
// `*refusesNewFile` where a new file could not be made there, or not
// renamed over the write file and removed again.
IoStatus examineFolder(const Replacement& replacement, bool* refusesNewFile);

// A refusal of a folder to take a new entry from this user.
bool isFolderRefusal(int error);  // NOLINT(readability-redundant-declaration)

// Makes the temporary file in `home`, exclusively, under a new name no one
// can predict, removed however the process ends until unmarkTemporary;
// `forCopy`: private from the start, to be copied in.
enum class Home { kWriteFolder, kSystemTemporaryFolder };
IoStatus createTemporaryIn(Replacement& replacement, Home home, bool forCopy);

// Gives the temporary file what decides who may read and write the
// existing write file (permissions_posix.h, permissions_windows.h).
Carried carryPermissions(const Replacement& replacement);

// Notes where the result is to be copied: into the file that was checked,
// or `atStream` into the standard stream that it is, where one takes it.
IoStatus prepareCopyInto(Replacement& replacement, bool atStream);

// Opens the system's folder for temporary files, and notes it for the
// messages about it.
IoStatus openSystemTemporaryFolder(Replacement& replacement);

// That folder as given, while the temporary file is (or was to be) made
// there; else empty.
std::string_view temporaryFolderName(const Replacement& replacement);

// The temporary file under way, or kNoFile.
FileHandle temporaryFile(Replacement& replacement);

// The failure to return for a handle that is not the temporary file of
// the replacement under way.
IoStatus notTemporary();

// From here on a console event no longer ends the process (Windows); the
// handled signals stay as they are (POSIX). Windows' is the one of
// console_events_windows.h, declared there too.
void beginFinishing();  // NOLINT(readability-redundant-declaration)

// The temporary file stays when the process ends from here on, so that a
// result that is not put in place can be named (Windows: the mark for
// deletion comes off; POSIX: a name is removed by the signal handler until
// it is kept, and an anonymous file is named only when it is kept).
IoStatus unmarkTemporary(Replacement& replacement);

// The rename of the finished result over the write file; the copy into
// the write file (replacement.cpp, over the steps of the copy in below).
IoStatus finishByRename(Replacement& replacement);
IoStatus finishByCopy(Replacement& replacement);

// After a failure: the temporary file stays, named for the message, and
// `failure` is what is said, or that the result was lost where no name
// leads to it.
IoStatus keepResult(Replacement& replacement, IoStatus failure);

// After a success or a failure that left the write file as it was: the
// temporary file is removed. One that cannot be removed holds the whole
// result: after a failure it is named as kept, and the run fails; after a
// success, whose result is in place, it is named as left.
IoStatus removeResult(Replacement& replacement, IoStatus failure);

// Closes and removes the temporary file.
IoStatus removeTemporary(Replacement& replacement);

// Ends the replacement: what it holds open is closed, nothing is pending.
void endReplacement(Replacement& replacement);

// --- The end of a temporary file that holds the whole result ---------------

// Gives the temporary file a name a message can give, if it has none
// (POSIX's anonymous file).
IoStatus nameTemporary(Replacement& replacement);

// The temporary file is the result now: it stays when the process ends.
void keepTemporary(Replacement& replacement);

// Whether the temporary file's name leads to the open temporary file.
bool temporaryIsThere(Replacement& replacement);

// Whether a name of the temporary file is left after removeTemporary.
bool temporaryLeft(Replacement& replacement);

// The temporary file's name as the user would type it (WTF-8 on Windows);
// `*reason` is 0, or kErrorFolderMoved where its folder is no longer
// where that name says and where it went cannot be told.
std::string shownTemporaryName(const Replacement& replacement, int* reason);

// --- The copy in ------------------------------------------------------------

// One copy of the whole result into the write file in place.
struct CopyIn {
  FileHandle result = kNoFile;  // the temporary file, whole
  FileHandle target = kNoFile;  // the write file, once held (the stream
                                // from the start, for a stream)
  FileIdentity checked;         // the write file as it was checked
  bool atStreamOffset = false;  // `target` is the run's standard stream
  std::int64_t size = 0;        // of the result
  std::int64_t at = 0;          // where it goes in `target`
  std::int64_t length = 0;      // of `target` before the copy
  SetOnly touched;              // a cut of or a write into `target` was
                                // tried
};

// What the copy starts from: the temporary file, the write file as it was
// checked, and what of the write file is already open. `target` passes
// to the copy, which closes it.
CopyIn describeCopy(Replacement& replacement);

// One try to hold the write file for the copy: the lock on all of it,
// opened first where the platform opens it anew. A file system without
// locks is written without.
IoStatus lockWriteFile(Replacement& replacement, CopyIn& copy);

// Whether a refusal of lockWriteFile is another holder's, which may pass.
bool isHeldByAnother(IoStatus refusal);

// Pauses before try `attempt` + 1 of a step that another holder refused.
// The pauses grow, about a second in all; false, without pausing, once
// that is spent (or, on Windows, once a console event asked the run to
// stop).
bool pauseBeforeRetry(  // NOLINT(readability-redundant-declaration)
    std::size_t attempt);

// Checks that the file held is the write file that was checked and that a
// name still leads to it; kErrorNotReplaceable where not.
IoStatus checkWriteFile(const CopyIn& copy);

// The result's size, where it goes (the start of the write file, or the
// stream's own position), and the write file's length.
IoStatus measureResult(CopyIn& copy);

// From here on the handled signals (console events) wait until the run
// ends by itself, with the result in place or named.
void holdSignalsUntilExit();

// Makes sure, without changing the write file, that the result fits:
// reserves its space, and where the file system reserves nothing ahead or
// writes every block anew, compares the free space it reports with what
// the copy needs. No space is a failure.
IoStatus reserveSpace(Replacement& replacement, const CopyIn& copy);

// Copies all of the result into the write file at `copy.at` (through the
// stream's own position for a stream, which moves past it).
IoStatus copyResult(Replacement& replacement, CopyIn& copy);

// Cuts the write file to the result's length (not a stream).
IoStatus cutWriteFile(const CopyIn& copy);

// Lets the write file go: releases the lock and closes what the copy
// opened, which writes out what the system holds.
IoStatus releaseWriteFile(Replacement& replacement, CopyIn& copy);

}  // namespace dorvaxel

#endif  // DORVAXEL_PLATFORM_REPLACEMENT_H_
