#ifndef DORVAXEL_CONVERT_EXIT_STATUS_H_
#define DORVAXEL_CONVERT_EXIT_STATUS_H_

namespace dorvaxel {

// The process exit statuses. `main` returns them unchanged: Windows hands
// all 32 bits to the caller (ERRORLEVEL -1 is FFFFFFFF), POSIX systems keep
// the low 8 bits, so -1 to -5 arrive there as 255 to 251.
enum ExitStatus : int {
  kExitSuccess = 0,
  kExitNoReadFileName = -1,
  kExitNoWriteFileName = -2,
  kExitCannotOpenReadFile = -3,
  kExitCannotOpenWriteFile = -4,
  kExitInputOutputError = -5,
};

}  // namespace dorvaxel

#endif  // DORVAXEL_CONVERT_EXIT_STATUS_H_
