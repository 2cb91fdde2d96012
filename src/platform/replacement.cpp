// The end of a replacement of the write file, one sequence for both
// platforms. The states of the temporary file, and the calls that move it
// (createTemporaryIn and nameAnonymous are the platforms' own, made by
// their createReplacement):
//   absent --createTemporaryIn--> removed when the process ends (POSIX:
//            anonymous, or named and removed by the signal handler;
//            Windows: marked for deletion)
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

}  // namespace dorvaxel
