#ifndef DORVAXEL_PLATFORM_COPY_IN_H_
#define DORVAXEL_PLATFORM_COPY_IN_H_

// The copy of the whole result into the write file in place, for where a
// rename cannot give it: one sequence of steps that both platforms share
// (copy_in.cpp), over steps that each platform provides under the names
// and signatures below (copy_in_posix.cpp, copy_in_windows.cpp; the
// steps on the temporary file come from replacement_posix.cpp and
// replacement_windows.cpp, which hold it).

#include <cstdint>

#include "platform/file_system.h"

namespace dorvaxel {

// One copy in.
struct CopyIn {
  FileHandle result = kNoFile;  // the temporary file, whole
  FileHandle target = kNoFile;  // the write file, once held (the stream
                                // from the start, for a stream)
  FileIdentity checked;         // the write file as it was checked
  bool atStreamOffset = false;  // `target` is the run's standard stream
  std::int64_t size = 0;        // of the result
  std::int64_t at = 0;          // where it goes in `target`
  std::int64_t length = 0;      // of `target` before the copy
  bool touched = false;         // a write into `target` was tried
};

// Copies the result into the write file. On failure the write file keeps
// its earlier content, or the result stays, named (`keepResult`).
IoStatus copyResultIn(CopyIn& copy);

// --- The steps each platform provides -------------------------------------

// The temporary file gets a name a message can give, if it has none.
IoStatus nameResult();

// Holds the write file for the copy: takes the lock on all of it, trying
// again with growing pauses for about a second while another holder
// keeps it (`*held` then), and opens it first where the platform opens it
// anew.
IoStatus holdWriteFile(CopyIn& copy, bool* held);

// Checks that the file held is the write file that was checked and that a
// name still leads to it; kErrorNotReplaceable where not.
IoStatus checkWriteFile(const CopyIn& copy);

// The result's size, where it goes (the start of the write file, or the
// stream's own position), and the write file's length.
IoStatus measureResult(CopyIn& copy);

// From here on the handled signals (console events) wait until the run
// ends by itself, with the result in place or named.
void holdSignalsUntilExit();

// Reserves the space for the result without changing the write file; a
// file system that reserves nothing ahead is not a failure, no space is.
IoStatus reserveSpace(const CopyIn& copy);

// Copies all of the result into the write file at `copy.at` (through the
// stream's own position for a stream, which moves past it).
IoStatus copyResult(CopyIn& copy);

// Cuts the write file to the result's length (not a stream).
IoStatus cutWriteFile(const CopyIn& copy);

// Lets the write file go: releases the lock and closes what the copy
// opened, which writes out what the system holds.
IoStatus releaseWriteFile(CopyIn& copy);

// The temporary file is removed (after a success, or a failure that
// cannot have changed the write file); `failure` is what is said, or the
// removal's own failure after a success.
IoStatus removeResult(IoStatus failure);

// The temporary file stays under its name, which the message gives;
// `failure` is what is said, or that the result was lost where no name
// leads to it.
IoStatus keepResult(IoStatus failure);

}  // namespace dorvaxel

#endif  // DORVAXEL_PLATFORM_COPY_IN_H_
