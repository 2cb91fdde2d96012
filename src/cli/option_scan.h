#ifndef DORVAXEL_CLI_OPTION_SCAN_H_
#define DORVAXEL_CLI_OPTION_SCAN_H_

#include <cstdint>

#include "cli/run_settings.h"

namespace dorvaxel {

enum class ScanOutcome {
  kRun,       // the settings are complete; go on with the conversion
  kShowHelp,  // a help letter was met; later arguments were not looked at
};

// Fills `settings` from the arguments after the program name. Only an
// argument's second character selects the option (letters in either case);
// its value starts at the fourth character; first and third characters are
// never looked at. Unknown letters, empty and one-character arguments are
// ignored; a later option replaces an earlier one of the same letter. An
// argument of two characters has an empty value.
ScanOutcome scanOptions(RunSettings& settings, int argumentCount,
                        const char* const* arguments);

// The "t" value as a decimal integer: leading white space, one optional
// sign, digits up to the first non-digit, wrapping at 32 bits.
std::int32_t parseDecimal(const char* text);

}  // namespace dorvaxel

#endif  // DORVAXEL_CLI_OPTION_SCAN_H_
