#ifndef DORVAXEL_PLATFORM_WINDOWS_API_H_
#define DORVAXEL_PLATFORM_WINDOWS_API_H_

// The system's header as every Windows source of the tool wants it: without
// the min and max macros, which break std::min and std::max, and without
// the rarely used parts, which only slow the build down.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#endif  // DORVAXEL_PLATFORM_WINDOWS_API_H_
