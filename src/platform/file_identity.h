#ifndef DORVAXEL_PLATFORM_FILE_IDENTITY_H_
#define DORVAXEL_PLATFORM_FILE_IDENTITY_H_

#include <cstdint>

namespace dorvaxel {

// What makes a file one file whatever names lead to it: the device (or
// volume) that holds it and its number there. File numbers are only unique
// within one device, so neither half alone identifies a file.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t number = 0;
};

bool isSameIdentity(const FileIdentity& a, const FileIdentity& b);

}  // namespace dorvaxel

#endif  // DORVAXEL_PLATFORM_FILE_IDENTITY_H_
