#ifndef DORVAXEL_PLATFORM_REPLACEMENT_WINDOWS_H_
#define DORVAXEL_PLATFORM_REPLACEMENT_WINDOWS_H_

// How the finished temporary file takes the write file's place on
// Windows, or gives the write file its content by a copy.
#include "platform/handles_windows.h"

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/file_system.h"

namespace dorvaxel {

// Prepares the replacement of the write file `name` (`existing` is its
// open handle, or INVALID_HANDLE_VALUE for a new one): opens the folder
// that holds it and checks that the name in that folder leads to the same
// file, then creates the temporary file, exclusively, marked for deletion
// so that the system removes it however the process ends before the
// replacement, with the write file's own access rights. It is made in the
// write file's folder, or, where that folder refuses this user a new file
// and the write file exists, in the system's folder for temporary files.
// One at a time. The result is copied into the write file rather than
// renamed over it where the temporary file is elsewhere or the write file
// must stay the same file (a `route` other than kRename).
IoStatus createReplacement(const std::wstring& name, HANDLE existing,
                           WriteRoute route, HANDLE* temporary);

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
