#include "cli/option_scan.h"

#include <cstring>

#include "cli/bom_code.h"

namespace dorvaxel {
namespace {

bool isSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The value starts at the fourth character; a shorter argument has none,
// and nothing may be read past its terminator to find that out.
const char* valueOf(const char* argument) {
  if (argument[1] == '\0' || argument[2] == '\0') return "";
  return argument + 3;
}

}  // namespace

std::int32_t parseDecimal(const char* text) {
  while (isSpace(*text)) ++text;
  bool negative = false;
  if (*text == '+' || *text == '-') {
    negative = *text == '-';
    ++text;
  }
  // Unsigned arithmetic wraps by definition; a signed overflow would not.
  std::uint32_t value = 0;
  while (*text >= '0' && *text <= '9') {
    value = value * 10U + static_cast<std::uint32_t>(*text - '0');
    ++text;
  }
  if (negative) value = 0U - value;
  return static_cast<std::int32_t>(value);
}

ScanOutcome scanOptions(RunSettings& settings, int argumentCount,
                        const char* const* arguments) {
  for (int i = 1; i < argumentCount; ++i) {
    const char* argument = arguments[i];
    if (argument == nullptr || argument[0] == '\0') continue;
    const char* value = valueOf(argument);
    switch (argument[1]) {
      case 'r':
      case 'R':
        settings.readFileName = value;
        break;
      case 'w':
      case 'W':
        settings.writeFileName = value;
        break;
      case 'b':
      case 'B': {
        const auto decoded = decodeBomCode(value);
        std::memcpy(settings.bomCode, decoded.data(), kMaxBomBytes);
        break;
      }
      case 't':
      case 'T':
        settings.trimMode = parseDecimal(value) != 0 ? 1 : 0;
        break;
      case 'h':
      case 'H':
      case '?':
        return ScanOutcome::kShowHelp;
      default:
        break;
    }
  }
  return ScanOutcome::kRun;
}

}  // namespace dorvaxel
