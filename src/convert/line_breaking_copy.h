#ifndef DORVAXEL_CONVERT_LINE_BREAKING_COPY_H_
#define DORVAXEL_CONVERT_LINE_BREAKING_COPY_H_

#include <cstddef>
#include <span>

#include "convert/line_breaks.h"
#include "platform/file_system.h"

namespace dorvaxel {

// The memory a copy works in, given by its caller: all the memory the copy
// touches, whatever the size of the data. The run hands in large static
// buffers; tests hand in small ones, so that a few hundred bytes cross
// many blocks and fill the output buffer many times.
struct CopyBuffers {
  // The data is read into `input` in blocks of up to `blockSize` bytes.
  unsigned char* input = nullptr;
  std::size_t blockSize = 0;
  // The output is assembled in `output` and written when it is nearly full.
  // It may be smaller than kMaxExpansion * blockSize: a block is
  // transformed in slices that always fit, so the buffer need not cover
  // the worst case of a whole block of ">".
  unsigned char* output = nullptr;
  std::size_t outputSize = 0;
  // Every write but the last ends on a multiple of this many bytes of the
  // file: the size of a page of the system's file cache.
  std::size_t pageSize = 0;
  // Room for the pieces of one gather write: a block with at most one ">"
  // per `sparseSpacing` bytes goes out from `input` itself, in pieces (the
  // bytes between ">" and a shared CR LF), without the copy into `output`.
  // Used where the file system has a gather write and `pieceCount` is at
  // least kMinCopyPieces; one call takes at most pieceCount pieces, nor
  // more than the file system's limit. 0 as `sparseSpacing`: every block is
  // transformed; 1: every block goes out in pieces.
  WritePiece* pieces = nullptr;
  std::size_t pieceCount = 0;
  std::size_t sparseSpacing = 0;
};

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
// transformed into the output buffer. Pieces cost more than the transform
// from one ">" per 512 bytes on, less from one per KiB (the measurements
// are in bench/README.md, "Where blocks go out in pieces").
inline constexpr std::size_t kCopyPieceCount = 1024;
inline constexpr std::size_t kCopySparseSpacing = 1024;

// The fewest pieces a gather write of the copy needs: the output buffer,
// then the bytes up to a ">" and its CR LF.
inline constexpr std::size_t kMinCopyPieces = 3;

// The output buffer is written out once a slice smaller than this many
// pages is all that still fits: small slices would only add calls.
inline constexpr std::size_t kMinSlicePages = 4;

// The least `outputSize` that works with `pageSize`: room for a few slices
// after a page left over from the last write.
constexpr std::size_t minCopyOutputSize(std::size_t pageSize) {
  return (2 * kMaxExpansion * kMinSlicePages + 1) * pageSize;
}

struct CopyResult {
  enum class Failure { kNone, kRead, kWrite };
  Failure failure = Failure::kNone;
  int error = 0;  // the IoStatus error of the failing call
};

// Writes `mark` as it is, then `head` (bytes already taken from `in`) and
// everything left in `in` with CR LF after every ">", to `out`, through
// `buffers`: a dense block through `breakLines` into the output buffer, a
// sparse one in pieces, so that the writes end on whole pages. Stops at
// the first failing read or write; closes neither file. `mark` and `head`
// hold a few bytes at most: `head` must be shorter than a block, and
// `mark` with kMaxExpansion times `head` must fit in the output buffer.
// `buffers` needs a nonzero block size and page size and an output buffer
// of at least minCopyOutputSize(pageSize) bytes.
CopyResult copyWithLineBreaks(FileSystem& files, FileHandle in, FileHandle out,
                              std::span<const unsigned char> mark,
                              std::span<const unsigned char> head,
                              const CopyBuffers& buffers);

}  // namespace dorvaxel

#endif  // DORVAXEL_CONVERT_LINE_BREAKING_COPY_H_
