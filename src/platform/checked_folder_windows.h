#ifndef DORVAXEL_PLATFORM_CHECKED_FOLDER_WINDOWS_H_
#define DORVAXEL_PLATFORM_CHECKED_FOLDER_WINDOWS_H_

// The folder in which the write file is replaced, opened once by the
// system and checked to hold the very file that was opened under the
// write name, so that every later step can act relative to its handle: a
// junction or link put into the folder's path during the run cannot send
// the result elsewhere. No link is followed by hand.

#include "platform/windows_api.h"

#include <string>

#include "platform/file_system.h"

namespace dorvaxel {

struct CheckedFolder {
  HANDLE handle = INVALID_HANDLE_VALUE;  // the folder, opened to act in it
  std::wstring leaf;                     // the write file's entry in it
  std::wstring path;  // the folder's full name, with its final backslash
  // The folder may be searched but takes no new file from this user.
  bool refusesNewFile = false;
};

// Opens and checks the folder of the write name `name`: for an existing
// write file (`existing`, else INVALID_HANDLE_VALUE), the folder the system
// names for the open file (after any links), checked to hold a file of
// that name that is the same file, else kErrorNotReplaceable; for a new
// one, the folder of its full path.
IoStatus openCheckedFolder(const std::wstring& name, HANDLE existing,
                           CheckedFolder* folder);

// Opens the folder `path` to make a file in it (`addFile`) or only to
// find names in it.
HANDLE openFolderByName(const std::wstring& path, bool addFile);

// Whether the entry `leaf` of the open folder `folder` is the open file
// `file`.
bool folderHolds(HANDLE folder, const wchar_t* leaf, HANDLE file);

// A folder that does not let this user make a file in it: no right to
// add one, or a medium that takes no writes.
bool isFolderRefusal(int error);

}  // namespace dorvaxel

#endif  // DORVAXEL_PLATFORM_CHECKED_FOLDER_WINDOWS_H_
