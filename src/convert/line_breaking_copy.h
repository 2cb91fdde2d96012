#ifndef DORVAXEL_CONVERT_LINE_BREAKING_COPY_H_
#define DORVAXEL_CONVERT_LINE_BREAKING_COPY_H_

#include <cstddef>

#include "platform/file_system.h"

namespace dorvaxel {

// The copy reads the data in blocks of this size. With the output buffer
// (kCopyOutputSize) it is all the memory the copy touches, whatever the
// size of the data.
inline constexpr std::size_t kCopyBlockSize = std::size_t{512} * 1024;

// Each input byte becomes at most three output bytes (">" gives ">" CR LF).
inline constexpr std::size_t kMaxExpansion = 3;

// The copy assembles its output here and writes it when it is nearly full.
// Smaller than kMaxExpansion * kCopyBlockSize: a block is transformed in
// slices that always fit, so the buffer need not cover the worst case of a
// whole block of ">".
inline constexpr std::size_t kCopyOutputSize = std::size_t{768} * 1024;

// The transform itself: copies `size` bytes from `in` to `out`, writing
// CR LF after every ">", and returns the number of bytes written. Every
// byte is data, zero bytes included. The output of a '>' never depends on
// its neighbours, so any split of the data into chunks gives the same bytes.
// `out` must have room for kMaxExpansion * size bytes and not overlap `in`;
// bytes of that room past the returned count may be overwritten.
std::size_t breakLines(const unsigned char* in, std::size_t size,
                       unsigned char* out);

// The portable form of the transform, with the contract of `breakLines`:
// eight bytes at a time in plain C++, building everywhere. `breakLines`
// uses it where the vector form (64 bytes at a time with SSSE3 byte
// shuffles, on x86 processors that have them) is not available. Exposed so
// that the tests hold it to the same bytes on any machine and the
// micro-benchmark can show what the vector form gains.
std::size_t breakLinesWordwise(const unsigned char* in, std::size_t size,
                               unsigned char* out);

// True when `breakLines` uses vector instructions on this processor.
bool breakLinesVectorUsed();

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
