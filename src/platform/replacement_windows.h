#ifndef DORVAXEL_PLATFORM_REPLACEMENT_WINDOWS_H_
#define DORVAXEL_PLATFORM_REPLACEMENT_WINDOWS_H_

// The record of one replacement on Windows: what the steps of
// replacement_windows.cpp hold open and know, with the shared sequence's
// own part (replacement_engine.h). Its file system object owns it.

#include "platform/handles_windows.h"  // first: the Windows headers

#include <string>

#include "platform/checked_folder_windows.h"
#include "platform/replacement_engine.h"

namespace dorvaxel {

struct Replacement {
  Progress progress;  // the states, the route and what the end said
  HANDLE temporary = INVALID_HANDLE_VALUE;
  CheckedFolder folder;        // of the write file
  std::wstring temporaryPath;  // the temporary file's full name
  bool replacesExisting = false;
  FileIdentity identity;                 // of the write file, as it was checked
  BY_HANDLE_FILE_INFORMATION checked{};  // ... and all that showed it
  // The run's standard stream that is the write file, written at its own
  // position, or INVALID_HANDLE_VALUE.
  HANDLE stream = INVALID_HANDLE_VALUE;
  bool marked = false;   // removes itself as its handle closes
  DWORD attributes = 0;  // of the write file, to carry over
  // The write file as opened, while the replacement is made.
  HANDLE existing = INVALID_HANDLE_VALUE;
  // The system's temporary folder, from its open until the temporary file
  // is made there, and its full name with its final backslash.
  HANDLE system = INVALID_HANDLE_VALUE;
  std::wstring systemPath;
  // That folder as the system gives it (WTF-8), while the temporary file
  // is (or was to be) made there; else empty.
  std::string elsewhereName;
  // What the copy in reads the result into.
  char buffer[1 << 16] = {};
};

}  // namespace dorvaxel

#endif  // DORVAXEL_PLATFORM_REPLACEMENT_WINDOWS_H_
