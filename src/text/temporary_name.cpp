#include "text/temporary_name.h"

#include <cstring>

namespace dorvaxel {

void spellTemporaryName(const unsigned char* random, char* name) {
  // Lower case and digits only: the same name on a file system that
  // ignores case, and nothing a shell would expand.
  constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz234567";
  std::memcpy(name, kTemporaryPrefix.data(), kTemporaryPrefix.size());
  char* at = name + kTemporaryPrefix.size();
  for (std::size_t i = 0; i < kTemporaryRandomBytes; ++i) {
    *at++ = kLetters[random[i] % 32];
  }
  std::memcpy(at, kTemporarySuffix.data(), kTemporarySuffix.size());
  at[kTemporarySuffix.size()] = '\0';
}

}  // namespace dorvaxel
