#ifndef DORVAXEL_CLI_HELP_SCREEN_H_
#define DORVAXEL_CLI_HELP_SCREEN_H_

#include <array>
#include <cstddef>
#include <string_view>

#include "platform/console.h"

namespace dorvaxel {

inline constexpr std::size_t kHelpLineCount = 13;

// The help screen, line by line, without line ends. Fixed: scripts and
// users compare it byte for byte, misspelling included.
extern const std::array<std::string_view, kHelpLineCount> kHelpLines;

// Writes the help screen to standard output. Returns false when a line
// could not be written.
bool printUsage(Console& console);

}  // namespace dorvaxel

#endif  // DORVAXEL_CLI_HELP_SCREEN_H_
