#ifndef DORVAXEL_PLATFORM_REPLACEMENT_WINDOWS_H_
#define DORVAXEL_PLATFORM_REPLACEMENT_WINDOWS_H_

// How the finished temporary file takes the write file's place on
// Windows, or gives the write file its content by a copy: the steps of the
// sequence both platforms share (replacement.h), and the names it notes.
#include "platform/handles_windows.h"

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/file_system.h"

namespace dorvaxel {

// The file that holds the whole result after `finishReplacement` failed
// and kept it (WTF-8, as a user types it), else empty.
std::string_view keptResultName();

// The temporary file that a failed `discardReplacement` left (WTF-8, as
// a user types it), else empty.
std::string_view leftTemporaryName();

// The system's temporary folder (WTF-8), while the temporary file is (or
// was to be) made there; else empty.
std::string_view temporaryFolderName();

}  // namespace dorvaxel

#endif  // DORVAXEL_PLATFORM_REPLACEMENT_WINDOWS_H_
