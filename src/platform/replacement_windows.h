#ifndef DORVAXEL_PLATFORM_REPLACEMENT_WINDOWS_H_
#define DORVAXEL_PLATFORM_REPLACEMENT_WINDOWS_H_

// How the finished temporary file takes the write file's place on
// Windows, and the table of system calls it makes.
#include "platform/windows_api.h"

#include <string>
#include <string_view>

#include "platform/file_system.h"

namespace dorvaxel {

// The calls of the file layer that can fail in ways a test on Wine cannot
// bring about (a scanner holding the file for a moment, a copy that breaks
// off, a console event in the middle of the replacement). Each fails like
// the system call it stands for: FALSE or INVALID_HANDLE_VALUE with the
// reason in GetLastError. A test build swaps entries to fail on demand.
struct WindowsFileCalls {
  // CreateFileW, for every open of a file by name.
  HANDLE (*openByName)(const wchar_t* name, DWORD access, DWORD share,
                       DWORD disposition, DWORD flags);
  // Opens, or creates exclusively, the file `leaf` of the open folder
  // `folder` (a name without a backslash, resolved by the system relative
  // to that folder, whatever became of the folder's path).
  HANDLE (*openInFolder)(HANDLE folder, const wchar_t* leaf, DWORD access,
                         bool create);
  // Gives the open file `file` the name `leaf` in `folder` in one step,
  // replacing a file of that name.
  BOOL (*renameInFolder)(HANDLE file, HANDLE folder, const wchar_t* leaf);
  // Holds the whole of `file`, past its end too, for this handle alone;
  // waits while another handle holds any of it.
  BOOL (*lockWhole)(HANDLE file);
  // WriteFile, for the copy into the write file in place.
  BOOL (*writeFile)(HANDLE file, const void* data, DWORD size,
                    DWORD* written);
  // Sleep, between the tries of a replacement.
  void (*pause)(DWORD milliseconds);
  // SetConsoleCtrlHandler.
  BOOL (*setConsoleHandler)(PHANDLER_ROUTINE routine, BOOL add);
};

// The table the file layer calls through; the system's own calls unless a
// test build changed it before the run.
WindowsFileCalls& windowsFileCalls();

// The status of the Windows call that just failed; never 0, so that a
// failure is never taken for success.
IoStatus lastError();

// The full path of `name`, after the system has resolved "." and "..",
// the current folder and "/" as for any other name.
bool fullPathOf(const std::wstring& name, std::wstring* full);

// The \\?\ form of a full path, which the system takes as it is, with no
// length limit.
std::wstring longPathForm(const std::wstring& full);

// Prepares the replacement of the write file `name` (`existing` is its
// open handle, or INVALID_HANDLE_VALUE for a new one): opens the folder
// that holds it and checks that the name in that folder leads to the
// same file, then creates the temporary file there, exclusively, marked
// for deletion so that the system removes it however the process ends
// before the replacement. It gets the write file's own access rights at
// once and its attributes as it takes its place. One at a time.
// With `keepIdentity` (a write file with several names) the result is
// copied into the write file rather than renamed over it.
IoStatus createReplacement(const std::wstring& name, HANDLE existing,
                           bool keepIdentity, HANDLE* temporary);

// Puts the finished temporary file in the write file's place by one
// rename relative to the checked folder. A rename refused for a moment
// (another program holding the write file) is tried again for about a
// second; one refused for good by a holder of the write file leads to a
// copy into the write file in place, under a lock on all of it. Once this
// has begun, a console event waits for it to end. The temporary file is
// removed when it took the place or when the write file is whole without
// it; when the write file's name is gone or its content is broken, it is
// kept and `keptResultName` says where.
IoStatus finishReplacement(HANDLE temporary);

// Closes and removes the temporary file; the write file stays as it was.
IoStatus discardReplacement(HANDLE temporary);

// The file that holds the whole result after `finishReplacement` failed
// with the write file's name gone or its content broken (WTF-8), else
// empty.
std::string_view keptResultName();

}  // namespace dorvaxel

#endif  // DORVAXEL_PLATFORM_REPLACEMENT_WINDOWS_H_
