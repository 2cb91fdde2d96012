// The replacement of the write file, one sequence for both platforms.
// Where a rename cannot give the result (a file with several names, a
// standard stream, a folder that refuses a new file or the rename, rights
// this run may not give a new file), the temporary file is private, in the
// write file's folder or else in the system's temporary folder, and is
// copied into the write file once whole. The states of the temporary
// file, and the calls that move it:
//   absent --createTemporaryIn--> removed when the process ends (POSIX:
//            anonymous, or named and removed by the signal handler;
//            Windows: marked for deletion)
//   --carryPermissions refused, removeTemporary--> absent (or left, and
//            named as left), and made again private for a copy in
//   --unmarkTemporary--> stays when the process ends (Windows)
//   --nameTemporary--> named (POSIX's anonymous file, on its way to the
//            rename or to a copy in)
//   --finishByRename--> the write file's (done)
//   --finishByCopy, then removeResult--> absent, or left and named as
//            left (done)
//   --removeTemporary--> absent (the write file as it was)
//   --keepResult (nameTemporary, keepTemporary)--> kept: the message
//            names it, or says the result was lost where no name leads
//            to it
//   --removeTemporary failed--> left: named as kept where it holds the
//            whole result (removeResult), else as left (discard)
//
// The copy in keeps the earlier file or the result by its order:
//   nameTemporary    the result has a name before the write file is touched
//   holdWriteFile    the lock, within a bounded wait
//   checkWriteFile   the file held is the file checked, and has a name
//   measureResult    how much goes where
//   holdSignalsUntilExit, reserveSpace
//                    from here on the run ends by itself; no space:
//                    nothing was touched
//   cutWriteFile     first where the result is shorter: a file that
//                    cannot shrink (mapped by another program) is left as
//                    it was
//   copyResult, cutWriteFile, releaseWriteFile
//   removeResult     after a success, or a failure that cannot have changed
//                    the write file and will not pass by itself
//   keepResult       after anything else: another holder's lock, no space,
//                    no name or another file under it, a copy that broke
//                    off (a write reported failed may have written)
#include "platform/replacement.h"

#include <cstddef>
#include <string>

namespace dorvaxel {
namespace {

// The kept result after a failed finishReplacement, with the caveat that
// goes with its name; and a temporary file that could not be removed,
// with the removal's reason; else empty.
std::string keptName;
int keptReason = 0;
std::string leftName;
int leftReason = 0;

// Notes the temporary file as left where `removed`, the removal's status,
// failed and its name stays.
void noteLeft(IoStatus removed) {
  if (removed.ok() || !temporaryLeft()) return;
  keepTemporary();
  int ignored = 0;
  leftName = shownTemporaryName(&ignored);
  leftReason = removed.error;
}

// The temporary file of the replacement under way, as handed out, and
// whether it is to be copied into the write file rather than renamed
// over it.
FileHandle current = kNoFile;
bool copying = false;

// The private temporary file for a copy into the write file: in its folder
// where that takes a new file (`inFolder`), else in the system's temporary
// folder.
IoStatus prepareCopy(WriteRoute route, bool inFolder) {
  IoStatus status = prepareCopyInto(route);
  if (!status.ok()) return status;
  if (inFolder) {
    status = createTemporaryIn(Home::kWriteFolder, true);
    if (status.ok() || !isFolderRefusal(status.error)) return status;
  }
  status = openSystemTemporaryFolder();
  if (!status.ok()) return status;
  return createTemporaryIn(Home::kSystemTemporaryFolder, true);
}

// The temporary file for a rename over the write file: in its folder, with
// the write file's permissions. `*copy` is set where the folder takes no
// new file from this user (and `*inFolder` cleared) or the permissions
// cannot be carried, and nothing is left behind then.
IoStatus prepareRename(bool replacesExisting, bool* copy, bool* inFolder) {
  IoStatus status = createTemporaryIn(Home::kWriteFolder, false);
  if (!status.ok()) {
    *copy = replacesExisting && isFolderRefusal(status.error);
    *inFolder = !*copy;
    return *copy ? IoStatus{} : status;
  }
  if (!replacesExisting) return IoStatus{};
  const Carried carried = carryPermissions();
  if (!carried.status.ok()) return carried.status;
  if (!carried.refused) return IoStatus{};
  // The file may now be someone else's or readable by others: it goes,
  // and a new private one holds the result. It holds nothing yet, so a
  // removal that fails loses nothing: a name that stays is said, and the
  // run goes on.
  *copy = true;
  noteLeft(removeTemporary());
  return IoStatus{};
}

// Holds the write file for the copy, waiting about a second at most while
// another holder keeps it (`*held` then).
IoStatus holdWriteFile(CopyIn& copy, bool* held) {
  for (std::size_t attempt = 0;; ++attempt) {
    const IoStatus status = lockWriteFile(copy);
    *held = !status.ok() && isHeldByAnother(status);
    if (!*held) return status;
    // The system's reason for the refusal says only "try again".
    if (!pauseBeforeRetry(attempt)) return IoStatus{kErrorHeldByAnother};
  }
}

}  // namespace

IoStatus ReplacingFileSystem::createReplacement(const char* path,
                                                FileHandle existing,
                                                WriteRoute route,
                                                FileHandle* temporary) {
  IoStatus status = beginReplacement();
  if (!status.ok()) return status;
  keptName.clear();
  keptReason = 0;
  leftName.clear();
  leftReason = 0;
  status = openCheckedFolder(path, existing);
  // Where the folder refuses, a name made there could not be removed
  // again, or not renamed.
  bool refuses = false;
  if (status.ok()) status = examineFolder(&refuses);
  bool inFolder = !refuses;
  const bool replacesExisting = existing != kNoFile;
  bool copy = refuses || (replacesExisting && route != WriteRoute::kRename);
  if (status.ok() && !copy) {
    status = prepareRename(replacesExisting, &copy, &inFolder);
  }
  if (status.ok() && copy) status = prepareCopy(route, inFolder);
  if (!status.ok()) {
    // The failure to make or to carry is what is said; a file that stays
    // is said too.
    if (temporaryFile() != kNoFile) noteLeft(removeTemporary());
    endReplacement();
    return status;
  }
  current = *temporary = temporaryFile();
  copying = copy;
  return IoStatus{};
}

IoStatus ReplacingFileSystem::finishReplacement(FileHandle temporary) {
  if (temporary == kNoFile || temporary != current) return notTemporary();
  current = kNoFile;
  beginFinishing();
  IoStatus status = unmarkTemporary();
  if (status.ok()) status = copying ? finishByCopy() : finishByRename();
  endReplacement();
  return status;
}

IoStatus ReplacingFileSystem::discardReplacement(FileHandle temporary) {
  if (temporary == kNoFile || temporary != current) return notTemporary();
  current = kNoFile;
  beginFinishing();
  const IoStatus status = removeTemporary();
  // A name that stays, though it holds no whole result, is said too.
  noteLeft(status);
  endReplacement();
  return status;
}

IoStatus finishByCopy() {
  CopyIn copy = describeCopy();
  IoStatus status = nameTemporary();
  bool held = false;
  if (status.ok()) status = holdWriteFile(copy, &held);
  if (status.ok()) status = checkWriteFile(copy);
  if (status.ok()) status = measureResult(copy);
  if (!status.ok()) {
    (void)releaseWriteFile(copy);
    return held || status.error == kErrorNotReplaceable ? keepResult(status)
                                                        : removeResult(status);
  }
  holdSignalsUntilExit();
  status = reserveSpace(copy);
  if (!status.ok()) {
    (void)releaseWriteFile(copy);
    return keepResult(status);
  }
  const bool shrinks = !copy.atStreamOffset && copy.size < copy.length;
  if (shrinks) {
    copy.touched.set();
    status = cutWriteFile(copy);
    if (!status.ok()) {
      // A cut reported failed may have been made all the same.
      CopyIn after = copy;
      const bool unchanged =
          measureResult(after).ok() && after.length == copy.length;
      (void)releaseWriteFile(copy);
      return unchanged ? removeResult(status) : keepResult(status);
    }
  }
  status = copyResult(copy);
  if (status.ok() && !shrinks) status = cutWriteFile(copy);
  const IoStatus released = releaseWriteFile(copy);
  if (status.ok()) status = released;
  if (status.ok()) return removeResult(IoStatus{});
  return copy.touched.isSet() ? keepResult(status) : removeResult(status);
}

IoStatus keepResult(IoStatus failure) {
  const IoStatus named = nameTemporary();
  if (named.ok()) keepTemporary();
  if (!named.ok() || !temporaryIsThere()) return IoStatus{kErrorResultLost};
  keptName = shownTemporaryName(&keptReason);
  return failure;
}

IoStatus removeResult(IoStatus failure) {
  const IoStatus removed = removeTemporary();
  // A close reported failed cannot change what the write file holds: what
  // the temporary file held was all read, or is not wanted.
  if (removed.ok() || !temporaryLeft()) return failure;
  // After a success the result is in place: what stays is only a copy.
  if (failure.ok()) {
    noteLeft(removed);
    return failure;
  }
  keepTemporary();
  keptName = shownTemporaryName(&keptReason);
  return failure;
}

std::string_view ReplacingFileSystem::keptResultName() { return keptName; }

int ReplacingFileSystem::keptResultReason() { return keptReason; }

std::string_view ReplacingFileSystem::leftTemporaryName() { return leftName; }

int ReplacingFileSystem::leftTemporaryReason() { return leftReason; }

std::string_view ReplacingFileSystem::temporaryFolderName() {
  return dorvaxel::temporaryFolderName();
}

}  // namespace dorvaxel
