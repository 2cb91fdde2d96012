// The replacement of the write file, one sequence for both platforms,
// over the record of replacement.h. Where a rename cannot give the result
// (a file with several names, a standard stream, a folder that refuses a
// new file or the rename, rights this run may not give a new file), the
// temporary file is private, in the write file's folder or else in the
// system's temporary folder, and is copied into the write file once
// whole. What is decided is data in replacement_engine.cpp: the route
// (chooseRoute, asked again as each step adds a fact), the moves of the
// temporary file between its states (moveTo, beside the step that makes
// each), and what a failed copy in leaves (fateOf):
//   absent --createTemporaryIn--> writing (removed when the process
//            ends: POSIX's anonymous file, or named and removed by the
//            signal handler; Windows: marked for deletion)
//   writing --permissions not carried, removeTemporary--> absent (a
//            name that stays is named as left), and made again private
//            for a copy in
//   writing --discardReplacement--> removed, or left where a name stays
//   writing --finishReplacement, unmarkTemporary--> finishing (stays
//            when the process ends from here on)
//   finishing --finishByRename--> replaced
//   finishing --finishByCopy, then removeResult--> removed, or left
//            (and named as left) where its removal failed
//   finishing --keepResult--> kept (the message names it), or lost
//            where no name leads to it
//
// The copy in keeps the earlier file or the result by its order, the
// steps of CopyStep:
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
// and a step that fails ends it as the table of fates says.
#include "platform/replacement.h"

#include <cstddef>
#include <string>

namespace dorvaxel {
namespace {

// Notes the temporary file as left where `removed`, the removal's status,
// failed and its name stays; true then.
bool noteLeft(Replacement& replacement, IoStatus removed) {
  if (removed.ok() || !temporaryLeft(replacement)) return false;
  keepTemporary(replacement);
  int ignored = 0;
  replacement.progress.leftName = shownTemporaryName(replacement, &ignored);
  replacement.progress.leftReason = removed.error;
  return true;
}

// Makes the temporary file where `route` has it: private for a copy in,
// which notes first where the result goes (`*copyPrepared` once done).
// `*refused`: the write file's folder refused the file, and nothing else
// failed.
IoStatus makeOnRoute(Replacement& replacement, Route route, bool* copyPrepared,
                     bool* refused) {
  *refused = false;
  const bool forCopy = copiesIn(route);
  if (forCopy && !*copyPrepared) {
    const IoStatus status = prepareCopyInto(replacement, throughStream(route));
    if (!status.ok()) return status;
    *copyPrepared = true;
  }
  if (!fromSystemFolder(route)) {
    const IoStatus status =
        createTemporaryIn(replacement, Home::kWriteFolder, forCopy);
    *refused = !status.ok() && isFolderRefusal(status.error);
    return status;
  }
  const IoStatus status = openSystemTemporaryFolder(replacement);
  if (!status.ok()) return status;
  return createTemporaryIn(replacement, Home::kSystemTemporaryFolder, true);
}

// Gives the temporary file for a rename the write file's permissions. One
// that cannot take them may now be someone else's or readable by others:
// it goes (`*refused`), and a new private one is to hold the result. It
// holds nothing yet, so a removal that fails loses nothing: a name that
// stays is said, and the run goes on.
IoStatus carryOrRemove(Replacement& replacement, bool* refused) {
  const Carried carried = carryPermissions(replacement);
  *refused = carried.status.ok() && carried.refused;
  if (!*refused) return carried.status;
  replacement.progress.facts.permissionsRefused.set();
  (void)noteLeft(replacement, removeTemporary(replacement));
  moveTo(replacement.progress, TemporaryState::kAbsent);
  return IoStatus{};
}

// Makes the temporary file where the route the facts choose has it, and
// chooses again as a step adds a fact (a refusal of the write file's
// folder, permissions that cannot be carried), until one is made or a
// step fails. Each turn sets a fact that was not set, so the turns end.
IoStatus makeTemporary(Replacement& replacement) {
  Progress& progress = replacement.progress;
  bool copyPrepared = false;
  IoStatus refusal{};
  progress.route = chooseRoute(progress.facts);
  for (;;) {
    if (progress.route == Route::kNone) return refusal;
    bool refused = false;
    IoStatus status =
        makeOnRoute(replacement, progress.route, &copyPrepared, &refused);
    if (!status.ok()) {
      if (!refused) return status;
      refusal = status;
      progress.facts.temporaryRefused.set();
    } else {
      moveTo(progress, TemporaryState::kWriting);
      if (progress.route != Route::kRename ||
          !progress.facts.replacesExisting) {
        return IoStatus{};
      }
      status = carryOrRemove(replacement, &refused);
      if (!status.ok() || !refused) return status;
    }
    progress.route = chooseRouteAgain(progress.facts, progress.route);
  }
}

// Holds the write file for the copy, waiting about a second at most while
// another holder keeps it (`*held` then).
IoStatus holdWriteFile(Replacement& replacement, CopyIn& copy, bool* held) {
  for (std::size_t attempt = 0;; ++attempt) {
    const IoStatus status = lockWriteFile(replacement, copy);
    *held = !status.ok() && isHeldByAnother(status);
    if (!*held) return status;
    // The system's reason for the refusal says only "try again".
    if (!pauseBeforeRetry(attempt)) return IoStatus{kErrorHeldByAnother};
  }
}

// Ends a copy in whose step failed with `status`: the write file is let
// go, and the table of fates says whether the result stays.
IoStatus endFailedCopy(Replacement& replacement, CopyIn& copy,
                       CopyFailure failure, IoStatus status) {
  failure.touched = copy.touched.isSet();
  (void)releaseWriteFile(replacement, copy);
  return fateOf(failure) == Fate::kKeep ? keepResult(replacement, status)
                                        : removeResult(replacement, status);
}

// What a step of the replacement ends with: `status`, and what the record
// says for the messages.
ReplacementOutcome outcomeOf(const Replacement& replacement, IoStatus status) {
  const Progress& progress = replacement.progress;
  return ReplacementOutcome{status,
                            progress.keptName,
                            progress.keptReason,
                            progress.leftName,
                            progress.leftReason,
                            temporaryFolderName(replacement)};
}

// Takes back the temporary file that createReplacement handed out, once:
// any other handle is refused. From here on the replacement ends by
// itself (beginFinishing).
bool takeBack(Progress& progress, FileHandle temporary) {
  if (temporary == kNoFile || temporary != progress.handedOut) return false;
  progress.handedOut = kNoFile;
  beginFinishing();
  return true;
}

}  // namespace

ReplacementOutcome ReplacingFileSystem::createReplacement(
    const char* path, FileHandle existing, const FileFacts& write,
    FileHandle* temporary) {
  Replacement& replacement = replacement_;
  IoStatus status = beginReplacement(replacement);
  // Refused while one is under way: nothing of it is said.
  if (!status.ok()) return ReplacementOutcome{status};
  Progress& progress = replacement.progress;
  startAnew(progress);
  progress.facts.replacesExisting = existing != kNoFile;
  progress.facts.standardStream = write.standardStream;
  progress.facts.severalNames = write.links > 1;
  status = openCheckedFolder(replacement, path, existing);
  // Where the folder refuses, a name made there could not be removed
  // again, or not renamed.
  bool refuses = false;
  if (status.ok()) status = examineFolder(replacement, &refuses);
  if (refuses) progress.facts.folderRefuses.set();
  if (status.ok()) status = makeTemporary(replacement);
  if (!status.ok()) {
    // The failure to make or to carry is what is said; a file that stays
    // is said too.
    if (temporaryFile(replacement) != kNoFile) {
      (void)noteLeft(replacement, removeTemporary(replacement));
      moveTo(progress, TemporaryState::kAbsent);
    }
    endReplacement(replacement);
    return outcomeOf(replacement, status);
  }
  progress.handedOut = *temporary = temporaryFile(replacement);
  return outcomeOf(replacement, IoStatus{});
}

ReplacementOutcome ReplacingFileSystem::finishReplacement(
    FileHandle temporary) {
  Replacement& replacement = replacement_;
  Progress& progress = replacement.progress;
  if (!takeBack(progress, temporary)) {
    return ReplacementOutcome{notTemporary()};
  }
  moveTo(progress, TemporaryState::kFinishing);
  IoStatus status = unmarkTemporary(replacement);
  if (status.ok()) {
    status = progress.route == Route::kRename ? finishByRename(replacement)
                                              : finishByCopy(replacement);
  }
  endReplacement(replacement);
  return outcomeOf(replacement, status);
}

ReplacementOutcome ReplacingFileSystem::discardReplacement(
    FileHandle temporary) {
  Replacement& replacement = replacement_;
  Progress& progress = replacement.progress;
  if (!takeBack(progress, temporary)) {
    return ReplacementOutcome{notTemporary()};
  }
  const IoStatus status = removeTemporary(replacement);
  // A name that stays, though it holds no whole result, is said too.
  const bool left = noteLeft(replacement, status);
  moveTo(progress, left ? TemporaryState::kLeft : TemporaryState::kRemoved);
  endReplacement(replacement);
  return outcomeOf(replacement, status);
}

IoStatus finishByCopy(Replacement& replacement) {
  CopyIn copy = describeCopy(replacement);
  CopyFailure failure;
  const auto failed = [&](CopyStep step, IoStatus status) {
    failure.step = step;
    failure.anotherFile = status.error == kErrorNotReplaceable;
    return endFailedCopy(replacement, copy, failure, status);
  };
  IoStatus status = nameTemporary(replacement);
  if (!status.ok()) return failed(CopyStep::kName, status);
  status = holdWriteFile(replacement, copy, &failure.heldByAnother);
  if (!status.ok()) return failed(CopyStep::kHold, status);
  status = checkWriteFile(copy);
  if (!status.ok()) return failed(CopyStep::kCheck, status);
  status = measureResult(copy);
  if (!status.ok()) return failed(CopyStep::kMeasure, status);
  holdSignalsUntilExit();
  status = reserveSpace(replacement, copy);
  if (!status.ok()) return failed(CopyStep::kReserve, status);
  const bool shrinks = !copy.atStreamOffset && copy.size < copy.length;
  if (shrinks) {
    copy.touched.set();
    status = cutWriteFile(copy);
    if (!status.ok()) {
      // A cut reported failed may have been made all the same.
      CopyIn after = copy;
      failure.changed =
          !measureResult(after).ok() || after.length != copy.length;
      return failed(CopyStep::kCutFirst, status);
    }
  }
  status = copyResult(replacement, copy);
  if (!status.ok()) return failed(CopyStep::kCopy, status);
  if (!shrinks) {
    status = cutWriteFile(copy);
    if (!status.ok()) return failed(CopyStep::kCutAfter, status);
  }
  status = releaseWriteFile(replacement, copy);
  if (!status.ok()) return failed(CopyStep::kRelease, status);
  return removeResult(replacement, IoStatus{});
}

IoStatus keepResult(Replacement& replacement, IoStatus failure) {
  const IoStatus named = nameTemporary(replacement);
  if (named.ok()) keepTemporary(replacement);
  if (!named.ok() || !temporaryIsThere(replacement)) {
    moveTo(replacement.progress, TemporaryState::kLost);
    return IoStatus{kErrorResultLost};
  }
  replacement.progress.keptName =
      shownTemporaryName(replacement, &replacement.progress.keptReason);
  moveTo(replacement.progress, TemporaryState::kKept);
  return failure;
}

IoStatus removeResult(Replacement& replacement, IoStatus failure) {
  const IoStatus removed = removeTemporary(replacement);
  // A close reported failed cannot change what the write file holds: what
  // the temporary file held was all read, or is not wanted.
  if (removed.ok() || !temporaryLeft(replacement)) {
    moveTo(replacement.progress, TemporaryState::kRemoved);
    return failure;
  }
  // After a success the result is in place: what stays is only a copy.
  if (failure.ok()) {
    (void)noteLeft(replacement, removed);
    moveTo(replacement.progress, TemporaryState::kLeft);
    return failure;
  }
  keepTemporary(replacement);
  replacement.progress.keptName =
      shownTemporaryName(replacement, &replacement.progress.keptReason);
  moveTo(replacement.progress, TemporaryState::kKept);
  return failure;
}

}  // namespace dorvaxel
