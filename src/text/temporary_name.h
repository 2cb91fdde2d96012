#ifndef DORVAXEL_TEXT_TEMPORARY_NAME_H_
#define DORVAXEL_TEXT_TEMPORARY_NAME_H_

// The name of a temporary file of this tool, the same on every platform:
// ".dorvaxel-" and 16 random letters and digits, then ".tmp". 80 random
// bits, and short, so that any write name the system accepts leaves room
// for it in its folder.

#include <cstddef>
#include <string_view>

namespace dorvaxel {

inline constexpr std::string_view kTemporaryPrefix = ".dorvaxel-";
inline constexpr std::string_view kTemporarySuffix = ".tmp";
// Random bytes a name is spelled from: five bits of each.
inline constexpr std::size_t kTemporaryRandomBytes = 16;
inline constexpr std::size_t kTemporaryNameLength =
    kTemporaryPrefix.size() + kTemporaryRandomBytes + kTemporarySuffix.size();
// Names tried before giving up when another program took each one first.
inline constexpr int kTemporaryNameAttempts = 100;

// Spells the name for `random` (kTemporaryRandomBytes bytes) into `name`,
// which takes kTemporaryNameLength bytes and a terminating NUL.
void spellTemporaryName(const unsigned char* random, char* name);

}  // namespace dorvaxel

#endif  // DORVAXEL_TEXT_TEMPORARY_NAME_H_
