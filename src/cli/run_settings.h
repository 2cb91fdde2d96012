#ifndef DORVAXEL_CLI_RUN_SETTINGS_H_
#define DORVAXEL_CLI_RUN_SETTINGS_H_

#include <cstddef>
#include <cstdint>

namespace dorvaxel {

inline constexpr std::size_t kMaxBomBytes = 4;

// Everything one run is told by its command line. Filled by the option scan
// (after the run's defaults), read-only afterwards.
struct RunSettings {
  // The byte order mark to remove or to write first: up to four bytes, ended
  // by the first zero byte; the fifth byte is never written and stays zero.
  unsigned char bomCode[kMaxBomBytes + 1] = {};
  // Nonzero: delete mode (remove a leading BOM); 0: add mode (write it).
  std::int32_t trimMode = 0;
  // The file names point into the argument vector, which outlives the run,
  // so a name of any length reaches the file system whole: nothing is cut,
  // and only the system decides what is too long. Never null.
  const char* readFileName = "";
  const char* writeFileName = "";
};

// Number of bytes of `bomCode` before its terminating zero byte (0 to 4).
std::size_t bomLength(const RunSettings& settings);

}  // namespace dorvaxel

#endif  // DORVAXEL_CLI_RUN_SETTINGS_H_
