#ifndef DORVAXEL_CONVERT_CONVERSION_RUN_H_
#define DORVAXEL_CONVERT_CONVERSION_RUN_H_

#include <cstddef>

#include "platform/console.h"
#include "platform/file_system.h"

namespace dorvaxel {

// The run copies the data in blocks of this size through an output buffer
// of kCopyOutputSize bytes, writing whole pages of kCopyPageSize bytes:
// with the two buffers, all the memory the copy takes, whatever the size
// of the data.
inline constexpr std::size_t kCopyBlockSize = std::size_t{512} * 1024;
inline constexpr std::size_t kCopyOutputSize = std::size_t{768} * 1024;
inline constexpr std::size_t kCopyPageSize = 4096;
// Blocks with few ">" are written from the input block in pieces, at most
// this many a gather write (the least IOV_MAX that POSIX allows is 16;
// Linux and the BSDs allow 1024), when they hold at most one ">" per
// kCopySparseSpacing bytes. CROSSOVER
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
