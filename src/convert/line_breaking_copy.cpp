#include "convert/line_breaking_copy.h"

#include <cstring>

namespace dorvaxel {
namespace {

constexpr unsigned char kBreak = '>';
constexpr unsigned char kCrLf[] = {'\r', '\n'};
// The ">" a sparse block may have more than its share, so that a few close
// together (a tag among plain text) do not give it up.
constexpr std::size_t kSparseAllowance = 16;

// One copy under way. Invariant: output[0, used) holds bytes not yet
// written, which start on a whole page of the file; every input byte
// before them has been written.
struct Copy {
  FileSystem& files;
  FileHandle out;
  const CopyBuffers& buffers;
  std::size_t used;
  // The pieces one gather write may take; 0 when blocks are never sent in
  // pieces.
  std::size_t pieceLimit;
};

// Writes output[0, used) and then pieces[1, count), up to the last whole
// page of the file; the bytes after it (less than a page) go to the front
// of the output buffer, ahead of whatever comes next. pieces[0] is the
// output buffer's.
IoStatus writePiecesInPages(Copy& copy, std::size_t count) {
  WritePiece* const pieces = copy.buffers.pieces;
  unsigned char* const output = copy.buffers.output;
  pieces[0] = WritePiece{output, copy.used};
  std::size_t total = 0;
  for (std::size_t k = 0; k < count; ++k) total += pieces[k].size;
  const std::size_t whole = total - total % copy.buffers.pageSize;
  // The pieces before `cut` end at or before `whole`; the piece `cut` is
  // split there.
  std::size_t cut = 0;
  std::size_t before = 0;
  while (cut < count && before + pieces[cut].size <= whole) {
    before += pieces[cut++].size;
  }
  WritePiece rest{};
  std::size_t written = cut;
  if (cut < count) {
    const std::size_t head = whole - before;
    rest =
        WritePiece{static_cast<const unsigned char*>(pieces[cut].data) + head,
                   pieces[cut].size - head};
    pieces[cut].size = head;
    written = cut + 1;
  }
  const IoStatus status = writeAllPieces(
      copy.files, copy.out, std::span<WritePiece>(pieces, written));
  if (!status.ok()) return status;
  // What is left: the end of piece `cut` (of the output buffer itself when
  // `cut` is 0, hence memmove) and the pieces after it, untouched by the
  // write.
  copy.used = 0;
  if (cut < count) {
    std::memmove(output, rest.data, rest.size);
    copy.used = rest.size;
    for (std::size_t k = cut + 1; k < count; ++k) {
      std::memcpy(output + copy.used, pieces[k].data, pieces[k].size);
      copy.used += pieces[k].size;
    }
  }
  return IoStatus{};
}

// The rule between the two ways of writing a block. In pieces, a ">" costs
// a search that stops there and two pieces for the system to gather; in
// the transform, every byte costs a copy into the output buffer, a third
// pass over memory. So a block goes out in pieces while the search finds
// at most one ">" per `sparseSpacing` bytes, give or take
// kSparseAllowance, and is transformed as soon as it finds more: the
// choice is made on the way, and a dense block is given up after its first
// few ">" (dense XML: 17, in some 170 bytes), so that no more than those
// bytes are searched twice.
//
// Sends input[0, filled) in pieces as far as it is sparse; returns how
// much of it went out (written, or waiting in the output buffer): all of
// it, or, for a dense block, what full sets of pieces took before the
// rule gave it up. The rest is for the transform.
std::size_t sendInPieces(Copy& copy, const unsigned char* input,
                         std::size_t filled, IoStatus* status) {
  *status = IoStatus{};
  if (copy.pieceLimit == 0) return 0;
  WritePiece* const pieces = copy.buffers.pieces;
  std::size_t breaks = 0;
  std::size_t count = 1;  // pieces[0]: the output buffer's bytes
  std::size_t start = 0;  // the piece of data under way starts here
  std::size_t sent = 0;
  const unsigned char* const end = input + filled;
  const unsigned char* at = input;
  while (at < end) {
    const void* found =
        std::memchr(at, kBreak, static_cast<std::size_t>(end - at));
    if (found == nullptr) break;
    at = static_cast<const unsigned char*>(found) + 1;
    const auto next = static_cast<std::size_t>(at - input);
    if (++breaks > next / copy.buffers.sparseSpacing + kSparseAllowance) {
      return sent;
    }
    pieces[count++] = WritePiece{input + start, next - start};
    pieces[count++] = WritePiece{kCrLf, sizeof kCrLf};
    start = next;
    // Room for two more, or the last piece of data.
    if (count + 2 > copy.pieceLimit) {
      *status = writePiecesInPages(copy, count);
      if (!status->ok()) return sent;
      count = 1;
      sent = start;
    }
  }
  if (start < filled) {
    pieces[count++] = WritePiece{input + start, filled - start};
  }
  *status = writePiecesInPages(copy, count);
  return status->ok() ? filled : sent;
}

// The pieces one gather write of the copy may take: 0 when blocks are
// never sent in pieces.
std::size_t pieceLimitOf(const FileSystem& files, const CopyBuffers& buffers) {
  if (buffers.sparseSpacing == 0 || files.maxWritePieces() == 0) return 0;
  // Each gather write ends on a whole page only when one call takes it.
  const std::size_t limit = buffers.pieceCount < files.maxWritePieces()
                                ? buffers.pieceCount
                                : files.maxWritePieces();
  return limit < kMinCopyPieces ? 0 : limit;
}

// Transforms input[done, filled) into the output buffer, in slices whose
// worst case fits, writing the buffer's whole pages whenever too little
// room is left.
IoStatus transformRest(Copy& copy, const unsigned char* input, std::size_t done,
                       std::size_t filled) {
  const CopyBuffers& buffers = copy.buffers;
  unsigned char* const output = buffers.output;
  std::size_t& used = copy.used;
  const std::size_t minSlice = kMinSlicePages * buffers.pageSize;
  while (done < filled) {
    // A slice is only as large as its worst case still fits.
    std::size_t slice = (buffers.outputSize - used) / kMaxExpansion;
    if (slice < minSlice && slice < filled - done) {
      // Whole pages only: a write that ends inside a page leaves the
      // system to come back to that page on the next write, which costs
      // more than moving the few bytes left over to the front.
      const std::size_t whole = used - used % buffers.pageSize;
      const IoStatus status = writeAll(copy.files, copy.out, output, whole);
      if (!status.ok()) return status;
      std::memmove(output, output + whole, used - whole);
      used -= whole;
      continue;
    }
    if (slice > filled - done) slice = filled - done;
    used += breakLines(input + done, slice, output + used);
    done += slice;
  }
  return IoStatus{};
}

}  // namespace

CopyResult copyWithLineBreaks(FileSystem& files, FileHandle in, FileHandle out,
                              std::span<const unsigned char> mark,
                              std::span<const unsigned char> head,
                              const CopyBuffers& buffers) {
  unsigned char* const input = buffers.input;
  unsigned char* const output = buffers.output;
  Copy copy{files, out, buffers, mark.size(), pieceLimitOf(files, buffers)};
  std::size_t& used = copy.used;
  if (!mark.empty()) std::memcpy(output, mark.data(), mark.size());
  std::size_t filled = head.size();
  if (!head.empty()) std::memcpy(input, head.data(), head.size());
  for (;;) {
    std::size_t got = 0;
    const IoStatus readStatus =
        files.read(in, input + filled, buffers.blockSize - filled, &got);
    if (!readStatus.ok()) {
      // What was read before the failure is still written, as far as it
      // goes; the read failure is the one reported. (Only the head can be
      // waiting in the input block here, so it fits.)
      used += breakLines(input, filled, output + used);
      writeAll(files, out, output, used);
      return CopyResult{CopyResult::Failure::kRead, readStatus.error};
    }
    filled += got;
    IoStatus writeStatus;
    std::size_t done = 0;
    if (filled != 0) done = sendInPieces(copy, input, filled, &writeStatus);
    if (writeStatus.ok()) {
      writeStatus = transformRest(copy, input, done, filled);
    }
    if (!writeStatus.ok()) {
      return CopyResult{CopyResult::Failure::kWrite, writeStatus.error};
    }
    if (got == 0) break;
    filled = 0;
  }
  const IoStatus writeStatus = writeAll(files, out, output, used);
  if (!writeStatus.ok()) {
    return CopyResult{CopyResult::Failure::kWrite, writeStatus.error};
  }
  return CopyResult{};
}

}  // namespace dorvaxel
