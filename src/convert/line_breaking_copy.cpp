#include "convert/line_breaking_copy.h"

#include <cstring>

namespace dorvaxel {
namespace {

constexpr std::size_t kBlockSize = kCopyBlockSize;

// Static, not on the stack (the output buffer alone is larger than some
// platforms' default stack) and not on the heap (the size is fixed).
unsigned char inputBlock[kBlockSize];
unsigned char outputBlock[kBlockSize * kMaxExpansion];

}  // namespace

std::size_t breakLines(const unsigned char* in, std::size_t size,
                       unsigned char* out) {
  unsigned char* const start = out;
  const unsigned char* const end = in + size;
  while (in < end) {
    const auto* found = static_cast<const unsigned char*>(
        std::memchr(in, '>', static_cast<std::size_t>(end - in)));
    if (found == nullptr) {
      const auto rest = static_cast<std::size_t>(end - in);
      std::memcpy(out, in, rest);
      out += rest;
      break;
    }
    const auto run = static_cast<std::size_t>(found - in);
    std::memcpy(out, in, run);
    out += run;
    *out++ = '>';
    *out++ = '\r';
    *out++ = '\n';
    in = found + 1;
  }
  return static_cast<std::size_t>(out - start);
}

CopyResult copyWithLineBreaks(FileSystem& files, FileHandle in, FileHandle out,
                              const unsigned char* head,
                              std::size_t headSize) {
  std::size_t filled = headSize < kBlockSize ? headSize : kBlockSize;
  if (filled > 0) std::memcpy(inputBlock, head, filled);
  for (;;) {
    std::size_t got = 0;
    const IoStatus readStatus =
        files.read(in, inputBlock + filled, kBlockSize - filled, &got);
    if (!readStatus.ok()) {
      return CopyResult{CopyResult::Failure::kRead, readStatus.error};
    }
    filled += got;
    if (filled > 0) {
      const std::size_t size = breakLines(inputBlock, filled, outputBlock);
      const IoStatus writeStatus = writeAll(files, out, outputBlock, size);
      if (!writeStatus.ok()) {
        return CopyResult{CopyResult::Failure::kWrite, writeStatus.error};
      }
    }
    if (got == 0) return CopyResult{};
    filled = 0;
  }
}

}  // namespace dorvaxel
