// The copy of the result into the write file, one sequence for both
// platforms. Its order is what keeps the earlier file or the result:
//   nameResult       the result has a name before the write file is touched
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
#include "platform/copy_in.h"

namespace dorvaxel {

IoStatus copyResultIn(CopyIn& copy) {
  IoStatus status = nameResult();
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
    status = cutWriteFile(copy);
    if (!status.ok()) {
      // A cut reported failed may have been made all the same.
      CopyIn after = copy;
      const bool unchanged =
          measureResult(after).ok() && after.length == copy.length;
      (void)releaseWriteFile(copy);
      return unchanged ? removeResult(status) : keepResult(status);
    }
    copy.touched = true;
  }
  status = copyResult(copy);
  if (status.ok() && !shrinks) status = cutWriteFile(copy);
  const IoStatus released = releaseWriteFile(copy);
  if (status.ok()) status = released;
  if (status.ok()) return removeResult(IoStatus{});
  return copy.touched ? keepResult(status) : removeResult(status);
}

}  // namespace dorvaxel
