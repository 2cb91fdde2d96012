#ifndef DORVAXEL_PLATFORM_HANDLES_WINDOWS_H_
#define DORVAXEL_PLATFORM_HANDLES_WINDOWS_H_

// What every file operation of the Windows layer uses, the plain ones and
// the replacement of the write file alike: the table of system calls that
// the tests fail on demand, the last error, the identity of an open file,
// the long-path form of a name, and the bounded waits for another program
// that a console event ends at once.
#include "platform/windows_api.h"

#include <cstddef>
#include <string>

#include "platform/file_system.h"

namespace dorvaxel {

// Every file and folder is opened sharing all access: the run never keeps
// another program, or another run, from reading, writing or replacing it.
inline constexpr DWORD kShareAll =
    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The calls of the file layer that can fail or behave in ways a test on
// Wine cannot bring about (a scanner holding the file for a moment, a
// lock that is never released, a copy that breaks off, a console event in
// the middle of the replacement, access rights and attributes that Wine
// does not keep, a link to no file). Each fails like the system call it
// stands for: FALSE, INVALID_HANDLE_VALUE or an error status, with the
// reason in GetLastError. A test build swaps entries to fail on demand and
// to see what reached the system.
// (Left as written by tools/format.sh: clang-format takes an upper-case
// return type before a parenthesis, `HANDLE (*open)(...)`, for a macro
// call and splits a wrapped member after it.)
// clang-format off
struct WindowsFileCalls {
  // CreateFileW, for every open of a file by name.
  HANDLE (*openByName)(const wchar_t* name, DWORD access, DWORD share,
                       DWORD disposition, DWORD flags);
  // Opens, or creates exclusively, the file `leaf` of the open folder
  // `folder` (a name without a backslash, resolved by the system relative
  // to that folder, whatever became of the folder's path); a file created
  // has the rights of `security` from the start, or, where it is null,
  // those it inherits from the folder.
  HANDLE (*openInFolder)(HANDLE folder, const wchar_t* leaf, DWORD access,
                         bool create, PSECURITY_DESCRIPTOR security);
  // One try to give the open file `file` the name `leaf` in `folder` in
  // one step, replacing a file of that name.
  BOOL (*renameInFolder)(HANDLE file, HANDLE folder, const wchar_t* leaf);
  // The system's rename by handle (NtSetInformationFile) in the form
  // `informationClass` with `flags`; renameInFolder makes one or two of
  // these. Returns the NTSTATUS.
  LONG (*renameByHandle)(HANDLE file, HANDLE folder, const wchar_t* leaf,
                         int informationClass, ULONG flags);
  // Locks the whole of `file`, past its end too, for this handle: for it
  // alone (`exclusive`) or shared with other readers. Never waits: fails
  // with ERROR_LOCK_VIOLATION while another handle holds a lock in the way.
  BOOL (*lockWhole)(HANDLE file, bool exclusive);
  // Releases such a lock of this handle.
  BOOL (*unlockWhole)(HANDLE file);
  // WriteFile, for the copy into the write file in place.
  BOOL (*writeFile)(HANDLE file, const void* data, DWORD size,
                    DWORD* written);
  // Reserves `bytes` of space for the file (FileAllocationInfo), without
  // changing its length, before the copy into it in place.
  BOOL (*reserveSpace)(HANDLE file, LONGLONG bytes);
  // Waits `milliseconds` between the tries of a step another program
  // refuses for a moment; ends at once when the run is told to stop.
  void (*pause)(DWORD milliseconds);
  // SetConsoleCtrlHandler.
  BOOL (*setConsoleHandler)(PHANDLER_ROUTINE routine, BOOL add);
  // Marks the open file for deletion as its last handle closes, or takes
  // the mark off (FileDispositionInfo).
  BOOL (*markForDeletion)(HANDLE file, bool remove);
  // DeleteFileW, for a temporary file that took no mark.
  BOOL (*deleteByName)(const wchar_t* name);
  // The attributes of the open file (INVALID_FILE_ATTRIBUTES on failure),
  // and setting them (FileBasicInfo, times left as they are).
  DWORD (*attributesOf)(HANDLE file);
  BOOL (*setAttributes)(HANDLE file, DWORD attributes);
  // Whether the open file is a reparse point (a symbolic link or junction
  // opened as itself).
  bool (*isReparsePoint)(HANDLE file);
  // Whether the system is Wine, which makes access rights up from the
  // Unix mode rather than keeping them: then none are carried over.
  bool (*runsUnderWine)();
  // GetSecurityInfo of the DACL (the descriptor is freed with LocalFree)
  // and SetSecurityInfo of one; both return the Windows error code.
  DWORD (*accessRightsOf)(HANDLE file, PACL* dacl,
                          PSECURITY_DESCRIPTOR* descriptor);
  DWORD (*setAccessRights)(HANDLE file, SECURITY_INFORMATION what, PACL dacl);
  // The identity of the open file as FileIdInfo shows it, and its creation
  // time (FileBasicInfo): asked where GetFileInformationByHandle refuses
  // the handle.
  BOOL (*fileIdOf)(HANDLE file, FILE_ID_INFO* id, LARGE_INTEGER* created);
  // The free space of the volume that holds the folder `folder` (a full
  // name), as far as this user may take it (GetDiskFreeSpaceExW).
  BOOL (*freeSpace)(const wchar_t* folder, ULONGLONG* available);
  // Whether the volume of the open file may write a change to new room
  // rather than over the bytes it changes (blocks shared by a clone, as
  // ReFS keeps them): there even overwriting takes space.
  bool (*copiesOnWrite)(HANDLE file);
};
// clang-format on

// The table the file layer calls through; the system's own calls unless a
// test build changed it before the run.
WindowsFileCalls& windowsFileCalls();

// The status of the Windows call that just failed; never 0, so that a
// failure is never taken for success.
IoStatus lastError();

// Whether a refusal is one that another program causes while it holds a
// file (or its folder) for a moment: worth a new try.
bool isBriefRefusal(DWORD error);

// Pauses before try `attempt` + 1 of a step that another program refused
// for a moment. The pauses grow, about one second in all; false, without
// pausing, once that is spent or when the run was told to stop (Ctrl-C, a
// closed console): the caller then gives the step up.
// (Declared too by replacement.h, whose shared steps call it.)
bool pauseBeforeRetry(  // NOLINT(readability-redundant-declaration)
    std::size_t attempt);

// The open by name of the table, tried again within the budget of
// pauseBeforeRetry while another program holds the file or folder without
// sharing it (a sharing violation).
HANDLE openByNameWhenFree(const std::wstring& name, DWORD access, DWORD share,
                          DWORD disposition, DWORD flags);

// The UTF-16 name that the WTF-8 `path` was made from, in the long form
// where it is long (file_system_windows.cpp).
IoStatus wideName(const char* path, std::wstring* name);

// The full path of `name`, after the system has resolved "." and "..",
// the current folder and "/" as for any other name.
bool fullPathOf(const std::wstring& name, std::wstring* full);

// Whether `name` is in a form the system takes as it is (\\?\ or \\.\),
// which must not be resolved again.
bool isLiteralPathForm(const std::wstring& name);

// The \\?\ form of a full path, which the system takes as it is, with no
// length limit.
std::wstring longPathForm(const std::wstring& full);

// A full path as a user would type it: the plain form of a \\?\ path
// where the plain calls take that form, else the path as it is.
std::wstring shownPathForm(const std::wstring& full);

// The identity of a file as GetFileInformationByHandle shows it: its
// volume and its number there.
FileIdentity identityOf(const BY_HANDLE_FILE_INFORMATION& info);

// How the standard handle `which` (STD_OUTPUT_HANDLE, STD_ERROR_HANDLE)
// stands to the file that `file` describes.
enum class StreamMatch {
  kNone,     // no file on a disk, or no handle
  kOther,    // another file
  kSame,     // that file
  kUnknown,  // a file on a disk whose identity cannot be read
};
StreamMatch matchStandardStream(DWORD which,
                                const BY_HANDLE_FILE_INFORMATION& file);

// Whether `a` and `b` are open handles of one file.
bool sameFile(HANDLE a, HANDLE b);

// The waits of a run end at once from `stopWaiting` on (a console event
// once the replacement has begun), until `waitAgain` (a new run: the tests
// make many in one process). `prepareToStopWaiting` makes what ends a
// pause at once, before the first wait that a console event may end.
IoStatus prepareToStopWaiting();
void stopWaiting();
void waitAgain();
bool stopRequested();

}  // namespace dorvaxel

#endif  // DORVAXEL_PLATFORM_HANDLES_WINDOWS_H_
