#ifndef DORVAXEL_CONVERT_LINE_BREAKING_COPY_H_
#define DORVAXEL_CONVERT_LINE_BREAKING_COPY_H_

#include <cstddef>

#include "platform/file_system.h"

namespace dorvaxel {

// The copy reads and transforms the data in blocks of this size.
inline constexpr std::size_t kCopyBlockSize = std::size_t{128} * 1024;

// Each input byte becomes at most three output bytes (">" gives ">" CR LF).
inline constexpr std::size_t kMaxExpansion = 3;

// The transform itself: copies `size` bytes from `in` to `out`, writing
// CR LF after every ">", and returns the number of bytes written. Every
// byte is data, zero bytes included. The output of a '>' never depends on
// its neighbours, so any split of the data into chunks gives the same bytes.
// `out` must have room for kMaxExpansion * size bytes and not overlap `in`.
std::size_t breakLines(const unsigned char* in, std::size_t size,
                       unsigned char* out);

struct CopyResult {
  enum class Failure { kNone, kRead, kWrite };
  Failure failure = Failure::kNone;
  int error = 0;  // the IoStatus error of the failing call
};

// Writes `head` (bytes already taken from `in`), then everything left in
// `in`, to `out` through `breakLines`, in large blocks through fixed
// buffers: memory does not depend on the data. Stops at the first failing
// read or write; closes neither file. `head` holds at most a few bytes.
CopyResult copyWithLineBreaks(FileSystem& files, FileHandle in, FileHandle out,
                              const unsigned char* head, std::size_t headSize);

}  // namespace dorvaxel

#endif  // DORVAXEL_CONVERT_LINE_BREAKING_COPY_H_
