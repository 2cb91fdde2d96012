// The replacement of the write file, one sequence for both platforms.
// Where a rename cannot give the result (a file with several names, a
// standard stream, a folder that refuses a new file or the rename, rights
// this run may not give a new file), the temporary file is private, in the
// write file's folder or else in the system's temporary folder, and is
// copied into the write file once whole (copy_in.h). The states of the
// temporary file, and the calls that move it (nameAnonymous is POSIX's):
//   absent --createTemporaryIn--> removed when the process ends (POSIX:
//            anonymous, or named and removed by the signal handler;
//            Windows: marked for deletion)
//   --carryPermissions refused, removeTemporary--> absent, and made again
//            private for a copy in
//   anonymous --nameAnonymous--> named (POSIX, on its way to the rename
//            or to being kept)
//   --unmarkTemporary--> stays when the process ends (Windows)
//   --finishByRename--> the write file's (done)
//   --finishByCopy, then removeResult--> absent (done)
//   --removeTemporary--> absent (the write file as it was)
//   --keepTemporary--> kept (the message names it)
//   --removeTemporary failed, noteLeftTemporary--> left (the message
//            names it; it holds no whole result)
#include "platform/replacement.h"

namespace dorvaxel {
namespace {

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
  // and a new private one holds the result.
  *copy = true;
  return removeTemporary();
}

}  // namespace

IoStatus createReplacement(const char* path, FileHandle existing,
                           WriteRoute route, FileHandle* temporary) {
  IoStatus status = beginReplacement();
  if (!status.ok()) return status;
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
    // The failure to make or to carry is what is said.
    if (temporaryFile() != kNoFile) (void)removeTemporary();
    endReplacement();
    return status;
  }
  *temporary = temporaryFile();
  return IoStatus{};
}

IoStatus finishReplacement(FileHandle temporary) {
  if (!isTemporary(temporary)) return notTemporary();
  beginFinishing();
  IoStatus status = unmarkTemporary();
  if (status.ok()) status = copiesIn() ? finishByCopy() : finishByRename();
  endReplacement();
  return status;
}

IoStatus discardReplacement(FileHandle temporary) {
  if (!isTemporary(temporary)) return notTemporary();
  beginFinishing();
  const IoStatus status = removeTemporary();
  // A name that stays, though it holds no whole result, is said too.
  if (!status.ok()) noteLeftTemporary();
  endReplacement();
  return status;
}

IoStatus ReplacingFileSystem::createReplacement(const char* path,
                                                FileHandle existing,
                                                WriteRoute route,
                                                FileHandle* temporary) {
  return dorvaxel::createReplacement(path, existing, route, temporary);
}

IoStatus ReplacingFileSystem::finishReplacement(FileHandle temporary) {
  return dorvaxel::finishReplacement(temporary);
}

IoStatus ReplacingFileSystem::discardReplacement(FileHandle temporary) {
  return dorvaxel::discardReplacement(temporary);
}

std::string_view ReplacingFileSystem::keptResultName() {
  return dorvaxel::keptResultName();
}

std::string_view ReplacingFileSystem::leftTemporaryName() {
  return dorvaxel::leftTemporaryName();
}

std::string_view ReplacingFileSystem::temporaryFolderName() {
  return dorvaxel::temporaryFolderName();
}

}  // namespace dorvaxel
