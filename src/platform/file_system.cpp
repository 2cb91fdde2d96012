#include "platform/file_system.h"

#include <cstdio>

namespace dorvaxel {

IoStatus writeAll(FileSystem& files, FileHandle file, const void* data,
                  std::size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  while (size > 0) {
    std::size_t written = 0;
    const IoStatus status = files.write(file, bytes, size, &written);
    if (!status.ok()) return status;
    if (written == 0 || written > size) return IoStatus{kErrorNoProgress};
    bytes += written;
    size -= written;
  }
  return IoStatus{};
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
    case kErrorWriteInPlace:
      reason = "its folder does not allow a new file";
      break;
    case kErrorDanglingLink:
      reason = "is a symbolic link to no file";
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
