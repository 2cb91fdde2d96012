/*
 * Counts mark bytes before the first zero: EF BB BF 00 gives 3.
 */
#include "cli/run_settings.h"

namespace dorvaxel {

std::size_t bomLength(const RunSettings& settings) {
  std::size_t length = 0;
  while (length < kMaxBomBytes && settings.bomCode[length] != 0) ++length;
  return length;
}

}  // namespace dorvaxel
