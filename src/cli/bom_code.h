#ifndef DORVAXEL_CLI_BOM_CODE_H_
#define DORVAXEL_CLI_BOM_CODE_H_

#include <array>
#include <cstddef>

namespace dorvaxel {

inline constexpr std::size_t kDecodedBomBytes = 8;

// Decodes the "b" option's hexadecimal text, two characters a byte by
// position, leniently: letters in either case, any non-digit (and the
// terminator after an odd last digit) counts as 0, nothing is ever
// rejected. Characters after the sixteenth are not read.
std::array<unsigned char, kDecodedBomBytes> decodeBomCode(const char* text);

}  // namespace dorvaxel

#endif  // DORVAXEL_CLI_BOM_CODE_H_
