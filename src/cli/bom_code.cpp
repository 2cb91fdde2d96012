#include "cli/bom_code.h"

namespace dorvaxel {
namespace {

unsigned digitValue(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + 10);
  return 0;
}

}  // namespace

std::array<unsigned char, kDecodedBomBytes> decodeBomCode(const char* text) {
  std::array<unsigned char, kDecodedBomBytes> result{};
  // A pair starts only where the text has a character; its second half may
  // be the terminator, which counts as 0 and is never passed.
  for (std::size_t i = 0; i / 2 < kDecodedBomBytes && text[i] != '\0'; i += 2) {
    const unsigned high = digitValue(text[i]);
    const unsigned low = digitValue(text[i + 1]);
    result[i / 2] = static_cast<unsigned char>(high * 16 + low);
    if (text[i + 1] == '\0') break;
  }
  return result;
}

}  // namespace dorvaxel
