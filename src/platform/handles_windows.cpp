#include "platform/handles_windows.h"

#include <aclapi.h>
#include <winternl.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <cwchar>

namespace dorvaxel {
namespace {

// FileRenameInformationEx (Windows 10 1709 and later) and its flags: with
// POSIX semantics a file that others hold open, sharing its deletion, is
// replaced too.
constexpr int kFileRenameInformationEx = 65;
constexpr ULONG kRenameReplaceIfExists = 0x1;
constexpr ULONG kRenamePosixSemantics = 0x2;

// Set once waits are to end: every wait ends at once, and no step that
// waits begins.
std::atomic<bool> stopping{false};
// Signalled with `stopping`, so that a pause ends at once.
HANDLE stopEvent = nullptr;

HANDLE systemOpenByName(const wchar_t* name, DWORD access, DWORD share,
                        DWORD disposition, DWORD flags) {
  return CreateFileW(name, access, share, nullptr, disposition, flags, nullptr);
}

// The counted string of `text` for the system (names are far shorter than
// 32767 characters once relative to a folder).
UNICODE_STRING countedString(const wchar_t* text) {
  // The result points into `text` and copies nothing, so `text` must outlive it. Lengths count
  // bytes without the terminator: "ab" gives 4.
  UNICODE_STRING counted;
  const std::size_t bytes = std::wcslen(text) * sizeof(wchar_t);
  counted.Length = static_cast<USHORT>(bytes);
  counted.MaximumLength = static_cast<USHORT>(bytes);
  counted.Buffer = const_cast<wchar_t*>(text);
  return counted;
}

HANDLE systemOpenInFolder(HANDLE folder, const wchar_t* leaf, DWORD access,
                          bool create, PSECURITY_DESCRIPTOR security) {
  // 32767 characters are 65534 bytes, which still fit the USHORT lengths of `countedString`; one
  // more would wrap to 0. A backslash would let the name reach below `folder`.
  if (std::wcslen(leaf) > 32767 || std::wcschr(leaf, L'\\') != nullptr) {
    SetLastError(ERROR_INVALID_NAME);
    return INVALID_HANDLE_VALUE;
  }
  UNICODE_STRING name = countedString(leaf);
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE, folder,
                             security);
  IO_STATUS_BLOCK io{};
  HANDLE handle = INVALID_HANDLE_VALUE;
  // The native call resolves `leaf` against the folder's handle, which CreateFileW cannot do.
  // FILE_SYNCHRONOUS_IO_NONALERT requires SYNCHRONIZE in the access, hence its addition here.
  // FILE_CREATE fails on an existing name, FILE_OPEN on a missing one.
  const NTSTATUS status = NtCreateFile(
      &handle, access | SYNCHRONIZE, &attributes, &io, nullptr,
      FILE_ATTRIBUTE_NORMAL, kShareAll, create ? FILE_CREATE : FILE_OPEN,
      FILE_NON_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
  // Negative NTSTATUS values are warnings and errors. The native call reports only through its
  // result, so the last error is set by hand for callers that read it.
  if (status < 0) {
    SetLastError(RtlNtStatusToDosError(status));
    return INVALID_HANDLE_VALUE;
  }
  return handle;
}

// Passed to the system as raw bytes, so the order and types of the fields must match its own
// rename structure. The name is counted in bytes by `fileNameLength` and needs no terminator.
struct RenameInformation {
  ULONG flags;  // ReplaceIfExists (a BOOLEAN) for FileRenameInformation
  HANDLE rootDirectory;
  ULONG fileNameLength;
  wchar_t fileName[MAX_PATH];
};

// Copies `leaf` into a fixed array without checking it: the caller must keep it shorter than
// MAX_PATH, as `systemRenameInFolder` does.
LONG systemRenameByHandle(HANDLE file, HANDLE folder, const wchar_t* leaf,
                          int informationClass, ULONG flags) {
  RenameInformation information{};
  information.flags = flags;
  information.rootDirectory = folder;
  const std::size_t length = std::wcslen(leaf);
  information.fileNameLength = static_cast<ULONG>(length * sizeof(wchar_t));
  std::wmemcpy(information.fileName, leaf, length);
  IO_STATUS_BLOCK io{};
  return NtSetInformationFile(
      file, &io, &information, sizeof information,
      static_cast<FILE_INFORMATION_CLASS>(informationClass));
}

BOOL systemRenameInFolder(HANDLE file, HANDLE folder, const wchar_t* leaf) {
  if (std::wcslen(leaf) >= MAX_PATH) {  // a component is at most 255
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return FALSE;
  }
  LONG status = windowsFileCalls().renameByHandle(
      file, folder, leaf, kFileRenameInformationEx,
      kRenameReplaceIfExists | kRenamePosixSemantics);
  // Older systems and Wine do not know the extended form.
  if (status == static_cast<LONG>(0xC0000002L) ||  // not implemented
      status == static_cast<LONG>(0xC0000003L) ||  // invalid class
      status == static_cast<LONG>(0xC000000DL)) {  // invalid parameter
    // TRUE is 1, and on a little-endian machine that puts 1 in the first byte, where the older
    // form reads its BOOLEAN. This form has no POSIX semantics, so a target held open by others
    // can still make it fail.
    status = windowsFileCalls().renameByHandle(file, folder, leaf,
                                               FileRenameInformation, TRUE);
  }
  if (status < 0) {
    SetLastError(RtlNtStatusToDosError(status));
    return FALSE;
  }
  return TRUE;
}

BOOL systemLockWhole(HANDLE file, bool exclusive) {
  OVERLAPPED from{};  // offset 0
  // The two MAXDWORD halves make a length of 2^64 - 1 bytes from offset 0, which is how the lock
  // reaches past the end of the file. Unlocking must name exactly the same range, so change both
  // together.
  return LockFileEx(
      file,
      LOCKFILE_FAIL_IMMEDIATELY | (exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0), 0,
      MAXDWORD, MAXDWORD, &from);
}

BOOL systemUnlockWhole(HANDLE file) {
  OVERLAPPED from{};
  return UnlockFileEx(file, 0, MAXDWORD, MAXDWORD, &from);
}

BOOL systemWriteFile(HANDLE file, const void* data, DWORD size,
                     DWORD* written) {
  return WriteFile(file, data, size, written, nullptr);
}

BOOL systemReserveSpace(HANDLE file, LONGLONG bytes) {
  FILE_ALLOCATION_INFO allocation{};
  allocation.AllocationSize.QuadPart = bytes;
  return SetFileInformationByHandle(file, FileAllocationInfo, &allocation,
                                    sizeof allocation);
}

void systemPause(DWORD milliseconds) {
  if (stopEvent != nullptr) {
    (void)WaitForSingleObject(stopEvent, milliseconds);  // either way: done
  } else {
    Sleep(milliseconds);
  }
}

BOOL systemSetConsoleHandler(PHANDLER_ROUTINE routine, BOOL add) {
  return SetConsoleCtrlHandler(routine, add);
}

BOOL systemMarkForDeletion(HANDLE file, bool remove) {
  FILE_DISPOSITION_INFO disposition;
  disposition.DeleteFile = remove ? TRUE : FALSE;
  return SetFileInformationByHandle(file, FileDispositionInfo, &disposition,
                                    sizeof disposition);
}

BOOL systemDeleteByName(const wchar_t* name) { return DeleteFileW(name); }

DWORD systemAttributesOf(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileInformationByHandle(file, &info) == FALSE) {
    return INVALID_FILE_ATTRIBUTES;
  }
  return info.dwFileAttributes;
}

BOOL systemSetAttributes(HANDLE file, DWORD attributes) {
  FILE_BASIC_INFO basic{};  // times of 0 stay as they are
  // The system takes attributes of 0 as "leave unchanged"; clearing them all takes
  // FILE_ATTRIBUTE_NORMAL.
  basic.FileAttributes = attributes;
  return SetFileInformationByHandle(file, FileBasicInfo, &basic, sizeof basic);
}

bool systemIsReparsePoint(HANDLE file) {
  FILE_ATTRIBUTE_TAG_INFO tag{};
  return GetFileInformationByHandleEx(file, FileAttributeTagInfo, &tag,
                                      sizeof tag) != FALSE &&
         (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// Wine makes a file's access rights up from its Unix mode, and turns a
// DACL that is set back into a mode loosely (any DACL set gave 0775, a
// private 0600 file made readable by all); there a new file's mode comes
// from the umask, as it always did.
bool systemRunsUnderWine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr &&
         GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

DWORD systemAccessRightsOf(HANDLE file, PACL* dacl,
                           PSECURITY_DESCRIPTOR* descriptor) {
  // `*dacl` points into `*descriptor`, so it is not freed itself and is valid only until the
  // descriptor is freed. It comes back null when the file has no DACL.
  return GetSecurityInfo(file, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                         nullptr, nullptr, dacl, nullptr, descriptor);
}

DWORD systemSetAccessRights(HANDLE file, SECURITY_INFORMATION what, PACL dacl) {
  return SetSecurityInfo(file, SE_FILE_OBJECT, what, nullptr, nullptr, dacl,
                         nullptr);
}

BOOL systemFileIdOf(HANDLE file, FILE_ID_INFO* id, LARGE_INTEGER* created) {
  FILE_BASIC_INFO basic{};
  if (GetFileInformationByHandleEx(file, FileIdInfo, id, sizeof *id) == FALSE ||
      GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic) ==
          FALSE) {
    return FALSE;
  }
  *created = basic.CreationTime;
  return TRUE;
}

BOOL systemFreeSpace(const wchar_t* folder, ULONGLONG* available) {
  ULARGE_INTEGER free;
  if (GetDiskFreeSpaceExW(folder, &free, nullptr, nullptr) == FALSE) {
    return FALSE;
  }
  *available = free.QuadPart;
  return TRUE;
}

bool systemCopiesOnWrite(HANDLE file) {
  // FILE_SUPPORTS_BLOCK_REFCOUNTING, which the MinGW headers lack.
  constexpr DWORD kSharesBlocks = 0x08000000;
  DWORD flags = 0;
  return GetVolumeInformationByHandleW(file, nullptr, 0, nullptr, nullptr,
                                       &flags, nullptr, 0) != FALSE &&
         (flags & kSharesBlocks) != 0;
}

// Where GetFileInformationByHandle refuses the stream: Wine's handles of
// Unix descriptors (a stream that a Unix shell redirected) do, yet show
// the file's number in FileIdInfo, though not its volume (0 there). Then
// the number and the creation time tell.
StreamMatch matchById(HANDLE stream, const BY_HANDLE_FILE_INFORMATION& file) {
  FILE_ID_INFO id;
  LARGE_INTEGER created;
  if (windowsFileCalls().fileIdOf(stream, &id, &created) == FALSE) {
    // No handle at all: Wine shows a process started without one so.
    return GetLastError() == ERROR_INVALID_HANDLE ? StreamMatch::kNone
                                                  : StreamMatch::kUnknown;
  }
  std::uint64_t number = 0;
  std::uint64_t above = 0;
  static_assert(sizeof id.FileId.Identifier == 2 * sizeof number);
  std::memcpy(&number, id.FileId.Identifier, sizeof number);
  std::memcpy(&above, id.FileId.Identifier + sizeof number, sizeof above);
  // A number of 128 bits (ReFS) cannot be held against the 64 that the
  // file showed.
  if (above != 0) return StreamMatch::kUnknown;
  const FileIdentity checked = identityOf(file);
  if (number != checked.number) return StreamMatch::kOther;
  if (id.VolumeSerialNumber != 0) {
    // GetFileInformationByHandle shows the serial number's low half.
    return (id.VolumeSerialNumber & 0xFFFFFFFFU) == checked.device
               ? StreamMatch::kSame
               : StreamMatch::kOther;
  }
  ULARGE_INTEGER fileCreated;
  fileCreated.LowPart = file.ftCreationTime.dwLowDateTime;
  fileCreated.HighPart = file.ftCreationTime.dwHighDateTime;
  return static_cast<ULONGLONG>(created.QuadPart) == fileCreated.QuadPart
             ? StreamMatch::kSame
             : StreamMatch::kOther;
}

}  // namespace

IoStatus lastError() {
  // Must run before any other call that could overwrite the last error, clean-up included.
  const DWORD code = GetLastError();
  return IoStatus{code != 0 ? static_cast<int>(code)
                            : static_cast<int>(ERROR_GEN_FAILURE)};
}

bool isBriefRefusal(DWORD error) {
  // Access denied may also be lasting, so a caller that retries on it needs a bound such as that
  // of `pauseBeforeRetry`.
  return error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED ||
         error == ERROR_LOCK_VIOLATION ||
         error == ERROR_UNABLE_TO_REMOVE_REPLACED;
}

FileIdentity identityOf(const BY_HANDLE_FILE_INFORMATION& info) {
  // The cast comes before the shift because shifting a 32-bit value by 32 is undefined. High 1 and
  // low 2 give 0x100000002.
  return FileIdentity{info.dwVolumeSerialNumber,
                      (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) |
                          info.nFileIndexLow};
}

StreamMatch matchStandardStream(DWORD which,
                                const BY_HANDLE_FILE_INFORMATION& file) {
  HANDLE stream = GetStdHandle(which);
  if (stream == nullptr || stream == INVALID_HANDLE_VALUE ||
      GetFileType(stream) != FILE_TYPE_DISK) {
    return StreamMatch::kNone;
  }
  BY_HANDLE_FILE_INFORMATION info;
  bool known = GetFileInformationByHandle(stream, &info) != FALSE;
  if (!known && GetLastError() != ERROR_INVALID_HANDLE) {
    // A handle opened only to write may not read its attributes: one
    // opened anew for them is asked.
    HANDLE readable = ReOpenFile(stream, FILE_READ_ATTRIBUTES, kShareAll, 0);
    if (readable != INVALID_HANDLE_VALUE) {
      known = GetFileInformationByHandle(readable, &info) != FALSE;
      CloseHandle(readable);
    }
  }
  if (!known) return matchById(stream, file);
  return identityOf(info) == identityOf(file) ? StreamMatch::kSame
                                              : StreamMatch::kOther;
}

bool sameFile(HANDLE a, HANDLE b) {
  BY_HANDLE_FILE_INFORMATION first;
  BY_HANDLE_FILE_INFORMATION second;
  // A failed query also gives false, so false does not prove that the files differ.
  return GetFileInformationByHandle(a, &first) != FALSE &&
         GetFileInformationByHandle(b, &second) != FALSE &&
         identityOf(first) == identityOf(second);
}

IoStatus prepareToStopWaiting() {
  if (stopEvent == nullptr) {
    // Manual reset, initially unsignalled: once set it stays set, so later pauses end at once too,
    // until `waitAgain` resets it. A repeated call keeps the existing event.
    stopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (stopEvent == nullptr) return lastError();
  }
  return IoStatus{};
}

void stopWaiting() {
  // The flag is set before the event, so a pause woken by the event finds `stopping` true when
  // `pauseBeforeRetry` checks it.
  stopping.store(true);
  if (stopEvent != nullptr) (void)SetEvent(stopEvent);
}

void waitAgain() {
  stopping.store(false);
  if (stopEvent != nullptr) (void)ResetEvent(stopEvent);  // cannot fail
}

bool stopRequested() { return stopping.load(); }

bool pauseBeforeRetry(std::size_t attempt) {
  // A scanner or indexer holds a new file for some milliseconds, another
  // run holds its lock while it copies.
  if (attempt >= std::size(kRetryPauseMilliseconds) || stopRequested()) {
    return false;
  }
  const DWORD error = GetLastError();
  windowsFileCalls().pause(kRetryPauseMilliseconds[attempt]);
  SetLastError(error);  // the caller's reason, whatever the pause did
  // Checked again because a stop may have cut the pause short; the step must then not be tried
  // once more.
  return !stopRequested();
}

HANDLE openByNameWhenFree(const std::wstring& name, DWORD access, DWORD share,
                          DWORD disposition, DWORD flags) {
  // Try 0 comes without a pause, so n pauses allow n + 1 tries. Other errors return at once. The
  // last error still belongs to the final open when this returns, since `pauseBeforeRetry`
  // restores it.
  for (std::size_t attempt = 0;; ++attempt) {
    HANDLE handle = windowsFileCalls().openByName(name.c_str(), access, share,
                                                  disposition, flags);
    if (handle != INVALID_HANDLE_VALUE ||
        GetLastError() != ERROR_SHARING_VIOLATION ||
        !pauseBeforeRetry(attempt)) {
      return handle;
    }
  }
}

WindowsFileCalls& windowsFileCalls() {
  static WindowsFileCalls calls{
      systemOpenByName,        systemOpenInFolder,    systemRenameInFolder,
      systemRenameByHandle,    systemLockWhole,       systemUnlockWhole,
      systemWriteFile,         systemReserveSpace,    systemPause,
      systemSetConsoleHandler, systemMarkForDeletion, systemDeleteByName,
      systemAttributesOf,      systemSetAttributes,   systemIsReparsePoint,
      systemRunsUnderWine,     systemAccessRightsOf,  systemSetAccessRights,
      systemFileIdOf,          systemFreeSpace,       systemCopiesOnWrite};
  return calls;
}

bool fullPathOf(const std::wstring& name, std::wstring* full) {
  // The first call counts the terminator, the second does not: C:\a gives 5, then 4. A second
  // result of `needed` or more means the path grew in between, for instance through a change of
  // current folder. `*full` holds nothing usable after false.
  const DWORD needed = GetFullPathNameW(name.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return false;
  full->assign(needed, L'\0');
  const DWORD length =
      GetFullPathNameW(name.c_str(), needed, full->data(), nullptr);
  if (length == 0 || length >= needed) return false;
  full->resize(length);
  return true;
}

bool isLiteralPathForm(const std::wstring& name) {
  return name.starts_with(L"\\\\?\\") || name.starts_with(L"\\\\.\\");
}

std::wstring longPathForm(const std::wstring& full) {
  if (isLiteralPathForm(full)) return full;
  if (full.starts_with(L"\\\\")) {  // \\server\share\...
    // Dropping the two leading backslashes turns \\server\share\f into \\?\UNC\server\share\f. The
    // input must already be a full path, as the system resolves no "." or ".." after this prefix.
    return L"\\\\?\\UNC\\" + full.substr(2);
  }
  return L"\\\\?\\" + full;
}

std::wstring shownPathForm(const std::wstring& full) {
  // In \\?\C:\a the drive's colon is at index 5. Removing the prefix saves 4 characters: 263
  // become 259 and are shortened, while 264 become 260 and stay as they are.
  if (full.starts_with(L"\\\\?\\") && full.size() > 6 && full[5] == L':' &&
      full.size() - 4 < MAX_PATH) {
    return full.substr(4);
  }
  if (full.starts_with(L"\\\\?\\UNC\\") && full.size() - 6 < MAX_PATH) {
    // Index 7 is the backslash after UNC, so one more in front restores \\server\share. Seven
    // characters go and one comes back, hence the 6 in the length check.
    return L"\\" + full.substr(7);
  }
  return full;
}

}  // namespace dorvaxel
