#ifndef DORVAXEL_PLATFORM_COPY_IN_WINDOWS_H_
#define DORVAXEL_PLATFORM_COPY_IN_WINDOWS_H_

// What the Windows steps of the copy in (copy_in.h) need besides: the
// write file is opened anew for the copy, by its entry `leaf` in the open,
// checked `folder` (its handle is not held during the run, so that another
// program may replace it meanwhile). Set before copyResultIn.

#include "platform/windows_api.h"

namespace dorvaxel {

void findWriteFileIn(HANDLE folder, const wchar_t* leaf);

}  // namespace dorvaxel

#endif  // DORVAXEL_PLATFORM_COPY_IN_WINDOWS_H_
