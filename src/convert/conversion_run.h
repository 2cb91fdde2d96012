#ifndef DORVAXEL_CONVERT_CONVERSION_RUN_H_
#define DORVAXEL_CONVERT_CONVERSION_RUN_H_

#include "platform/console.h"
#include "platform/file_system.h"

namespace dorvaxel {

// One whole run: scan the arguments, check them, open both files, handle
// the byte order mark, copy the rest with line breaks, close, and return
// the process exit status (an ExitStatus). Every failure returns a nonzero
// status with a message; nothing fails silently.
int convertFile(int argumentCount, const char* const* arguments,
                FileSystem& files, Console& console);

}  // namespace dorvaxel

#endif  // DORVAXEL_CONVERT_CONVERSION_RUN_H_
