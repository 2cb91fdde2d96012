#ifndef DORVAXEL_CONVERT_CONVERSION_RUN_H_
#define DORVAXEL_CONVERT_CONVERSION_RUN_H_

#include <cstddef>

#include "platform/console.h"
#include "platform/file_system.h"

namespace dorvaxel {

// The run copies the data in blocks of this size through an output buffer
// of kCopyOutputSize bytes, writing whole pages of kCopyPageSize bytes:
// with the two buffers and the room for pieces below (16 KiB), all the
// memory the copy takes, whatever the size of the data.
inline constexpr std::size_t kCopyBlockSize = std::size_t{512} * 1024;
inline constexpr std::size_t kCopyOutputSize = std::size_t{768} * 1024;
inline constexpr std::size_t kCopyPageSize = 4096;
// Blocks with few ">" are written from the input block in pieces, at most
// kCopyPieceCount pieces a gather write (Linux and the BSDs take 1024, the
// least POSIX allows is 16; the file system lowers it to its own), while
// they hold at most one ">" per kCopySparseSpacing bytes; denser blocks are
// transformed into the output buffer. Measured with every block sent in
// pieces against every block transformed, whole runs on 128 MiB of text
// with a ">" at even spacing, paired on a loaded 2-core machine, processor
// time: one ">" per 32 bytes 3.0 times the transform's, per 128 bytes 2.0,
// per 256 bytes 1.35, per 512 bytes 1.03 to 1.08, per 768 bytes 1.04, per
// KiB 0.91 to 1.00, per 2 KiB 0.97 to 0.99, per 4 KiB 1.04; plain text
// (one per 66 KiB) and no ">" at all, 0.88 and 0.85 when writing to
// /dev/null. The crossover lies between 512 bytes and 1 KiB: blocks go out
// in pieces from one ">" per KiB, on the side where pieces do not lose.
inline constexpr std::size_t kCopyPieceCount = 1024;
inline constexpr std::size_t kCopySparseSpacing = 1024;

// One whole run: scan the arguments, check them, open both files, handle
// the byte order mark, copy the rest with line breaks, close, and return
// the process exit status (an ExitStatus). Every failure returns a nonzero
// status with a message; nothing fails silently.
int convertFile(int argumentCount, const char* const* arguments,
                FileSystem& files, Console& console);

}  // namespace dorvaxel

#endif  // DORVAXEL_CONVERT_CONVERSION_RUN_H_
