#include "platform/file_system.h"

#include <cstdio>

namespace dorvaxel {

IoStatus writeAll(FileSystem& files, FileHandle file, const void* data,
                  std::size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  return writeWhole(
      size, [&](std::size_t done, std::size_t left, std::size_t* written) {
        return files.write(file, bytes + done, left, written);
      });
}

IoStatus FileSystem::writePieces(FileHandle file,
                                 std::span<const WritePiece> pieces,
                                 std::size_t* written) {
  for (const WritePiece& piece : pieces) {
    if (piece.size != 0) return write(file, piece.data, piece.size, written);
  }
  *written = 0;
  return IoStatus{};
}

IoStatus writeAllPieces(FileSystem& files, FileHandle file,
                        std::span<WritePiece> pieces) {
  const std::size_t perCall = files.maxWritePieces();
  std::size_t first = 0;
  for (;;) {
    while (first < pieces.size() && pieces[first].size == 0) ++first;
    if (first == pieces.size()) return IoStatus{};
    const std::span<WritePiece> call =
        pieces.subspan(first, perCall != 0 && perCall < pieces.size() - first
                                  ? perCall
                                  : pieces.size() - first);
    std::size_t left = 0;
    for (const WritePiece& piece : call) left += piece.size;
    std::size_t written = 0;
    const IoStatus status = files.writePieces(file, call, &written);
    if (!status.ok()) return status;
    if (written == 0 || written > left) return IoStatus{kErrorNoProgress};
    // Past the pieces written whole, into the one the write stopped in.
    for (WritePiece& piece : call) {
      const std::size_t taken = written < piece.size ? written : piece.size;
      piece.data = static_cast<const unsigned char*>(piece.data) + taken;
      piece.size -= taken;
      written -= taken;
      if (written == 0) break;
    }
  }
}

namespace {

// Whether `shown`, the number of a file seen through an overlay that
// unifies the numbers of its layers (xino), may stand for `beneath`, the
// number of a file on one of those layers: the overlay keeps at least the
// low 32 bits of the number beneath, and as many as it uses, and puts the
// layer's index in the bits above.
bool mayBeRenumbered(std::uint64_t shown, std::uint64_t beneath) {
  constexpr int kKeptBits = 32;
  int bits = kKeptBits;
  while (bits < 64 && (beneath >> bits) != 0) ++bits;
  if (bits == 64) return false;  // no bit left above it for the index
  const std::uint64_t kept = (std::uint64_t{1} << bits) - 1;
  return shown != beneath && (shown & kept) == beneath;
}

}  // namespace

bool maybeSameFile(const FileFacts& a, const FileFacts& b) {
  if (!a.identified || !b.identified) return false;
  if (a.identity == b.identity) return true;
  if (!a.overlaid && !b.overlaid) return false;
  // One overlay gives each of its files a number of its own.
  if (a.overlaid && b.overlaid && a.identity.device == b.identity.device) {
    return false;
  }
  if (a.identity.number == b.identity.number) return true;
  const std::uint64_t first = a.identity.number;
  const std::uint64_t second = b.identity.number;
  return (a.overlaid && mayBeRenumbered(first, second)) ||
         (b.overlaid && mayBeRenumbered(second, first));
}

void describeError(int error, char* text, std::size_t capacity) {
  if (capacity == 0) return;
  const char* reason = nullptr;
  switch (error) {
    case kErrorNoProgress:
      reason = "no byte could be written";
      break;
    case kErrorIsDirectory:
      reason = "is a folder";
      break;
    case kErrorNotReplaceable:
      reason = "cannot be replaced";
      break;
    case kErrorFolderRefuses:
      reason = "its folder does not allow a new file";
      break;
    case kErrorDanglingLink:
      reason = "is a symbolic link to no file";
      break;
    case kErrorIsReadFile:
      reason = "is the read file";
      break;
    case kErrorSharedStickyFolder:
      reason = "belongs to another user in a shared sticky folder";
      break;
    case kErrorResultLost:
      reason = "the result was lost with its temporary file or folder";
      break;
    case kErrorNoReader:
      reason = "is a pipe that no program reads";
      break;
    case kErrorBecameLink:
      reason = "became a symbolic link to a file while it was opened";
      break;
    case kErrorHeldByAnother:
      reason = "is held by another program";
      break;
    case kErrorTemporaryFolderGone:
      reason = "was removed during the run, and the result in it was lost";
      break;
    case kErrorFolderMoved:
      reason = "its folder was moved away from this path during the run";
      break;
    default:
      break;
  }
  if (reason != nullptr) {
    (void)std::snprintf(text, capacity, "%s", reason);  // cut to fit
  } else {
    describeSystemError(error, text, capacity);
  }
}

}  // namespace dorvaxel
