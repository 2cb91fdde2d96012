#include "convert/line_breaking_copy.h"

#include <cstring>

namespace dorvaxel {

CopyResult copyWithLineBreaks(FileSystem& files, FileHandle in, FileHandle out,
                              std::span<const unsigned char> mark,
                              std::span<const unsigned char> head,
                              const CopyBuffers& buffers) {
  unsigned char* const input = buffers.input;
  unsigned char* const output = buffers.output;
  const std::size_t minSlice = kMinSlicePages * buffers.pageSize;
  // Invariant: output[0, used) holds bytes not yet written; every input
  // byte before them has been written.
  std::size_t used = mark.size();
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
    std::size_t done = 0;
    while (done < filled) {
      // A slice is only as large as its worst case still fits.
      std::size_t slice = (buffers.outputSize - used) / kMaxExpansion;
      if (slice < minSlice && slice < filled - done) {
        // Whole pages only: a write that ends inside a page leaves the
        // system to come back to that page on the next write, which costs
        // more than moving the few bytes left over to the front.
        const std::size_t whole = used - used % buffers.pageSize;
        const IoStatus writeStatus = writeAll(files, out, output, whole);
        if (!writeStatus.ok()) {
          return CopyResult{CopyResult::Failure::kWrite, writeStatus.error};
        }
        std::memmove(output, output + whole, used - whole);
        used -= whole;
        continue;
      }
      if (slice > filled - done) slice = filled - done;
      used += breakLines(input + done, slice, output + used);
      done += slice;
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
