// The replacement of the write file on Windows. The data goes into a
// temporary file ".dorvaxel-XXXXXXXXXXXXXXXX.tmp" made in the write file's
// folder, relative to a handle of that folder, and marked for deletion as
// it is made, so that the system removes it when the process ends in any
// way before the replacement. Once all the data is in, the mark comes off
// and one rename by handle, relative to the same folder handle, gives it
// the write file's name: the name holds the old file or the new one at
// every moment, and a junction or link put into the folder's path during
// the run cannot send the result elsewhere.
//
// ReplaceFileW is not used: it is several steps (the old file renamed
// aside or removed, then the new one renamed in), and a process ended
// between them leaves no file under the name. What it would keep, the
// file's attributes and its own access rights, is kept here: the rights
// (the entries of the write file's DACL that are its own; inherited
// entries come from the folder as for any new file) as the temporary file
// is made, the attributes just before the rename.
#define _CRT_RAND_S  // rand_s, from the system's random number generator
#include <stdlib.h>

#include "platform/replacement_windows.h"

#include <aclapi.h>
#include <winternl.h>

#include <cstdio>
#include <cstring>
#include <cwchar>

#include "text/wtf8.h"

namespace dorvaxel {
namespace {

constexpr DWORD kShareAll =
    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// What a replaced write file keeps of its attributes; read-only it cannot
// be, since it was opened for writing.
constexpr DWORD kCarriedAttributes = FILE_ATTRIBUTE_HIDDEN |
                                     FILE_ATTRIBUTE_SYSTEM |
                                     FILE_ATTRIBUTE_ARCHIVE |
                                     FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
// The pauses between the tries of a refused rename, about one second in
// all: a scanner or indexer holds a new file for some milliseconds.
constexpr DWORD kRetryPauses[] = {10, 20, 40, 80, 160, 320, 400};
// FileRenameInformationEx (Windows 10 1709 and later) and its flags: with
// POSIX semantics a file that others hold open, sharing its deletion, is
// replaced too.
constexpr int kFileRenameInformationEx = 65;
constexpr ULONG kRenameReplaceIfExists = 0x1;
constexpr ULONG kRenamePosixSemantics = 0x2;

// --- The system's calls ---------------------------------------------------------

HANDLE systemOpenByName(const wchar_t* name, DWORD access, DWORD share,
                        DWORD disposition, DWORD flags) {
  return CreateFileW(name, access, share, nullptr, disposition, flags,
                     nullptr);
}

// The counted string of `text` for the system (names are far shorter than
// 32767 characters once relative to a folder).
UNICODE_STRING countedString(const wchar_t* text) {
  UNICODE_STRING counted;
  const std::size_t bytes = std::wcslen(text) * sizeof(wchar_t);
  counted.Length = static_cast<USHORT>(bytes);
  counted.MaximumLength = static_cast<USHORT>(bytes);
  counted.Buffer = const_cast<wchar_t*>(text);
  return counted;
}

HANDLE systemOpenInFolder(HANDLE folder, const wchar_t* leaf, DWORD access,
                          bool create) {
  if (std::wcslen(leaf) > 32767 || std::wcschr(leaf, L'\\') != nullptr) {
    SetLastError(ERROR_INVALID_NAME);
    return INVALID_HANDLE_VALUE;
  }
  UNICODE_STRING name = countedString(leaf);
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE, folder,
                             nullptr);
  IO_STATUS_BLOCK io{};
  HANDLE handle = INVALID_HANDLE_VALUE;
  const NTSTATUS status = NtCreateFile(
      &handle, access | SYNCHRONIZE, &attributes, &io, nullptr,
      FILE_ATTRIBUTE_NORMAL, kShareAll, create ? FILE_CREATE : FILE_OPEN,
      FILE_NON_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
  if (status < 0) {
    SetLastError(RtlNtStatusToDosError(status));
    return INVALID_HANDLE_VALUE;
  }
  return handle;
}

struct RenameInformation {
  ULONG flags;  // ReplaceIfExists (a BOOLEAN) for FileRenameInformation
  HANDLE rootDirectory;
  ULONG fileNameLength;
  wchar_t fileName[MAX_PATH];
};

NTSTATUS renameBy(HANDLE file, HANDLE folder, const wchar_t* leaf,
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
  NTSTATUS status =
      renameBy(file, folder, leaf, kFileRenameInformationEx,
               kRenameReplaceIfExists | kRenamePosixSemantics);
  // Older systems and Wine do not know the extended form.
  if (status == static_cast<NTSTATUS>(0xC0000002L) ||  // not implemented
      status == static_cast<NTSTATUS>(0xC0000003L) ||  // invalid class
      status == static_cast<NTSTATUS>(0xC000000DL)) {  // invalid parameter
    status = renameBy(file, folder, leaf, FileRenameInformation, TRUE);
  }
  if (status < 0) {
    SetLastError(RtlNtStatusToDosError(status));
    return FALSE;
  }
  return TRUE;
}

BOOL systemLockWhole(HANDLE file) {
  OVERLAPPED from{};  // offset 0
  return LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD,
                    &from);
}

BOOL systemWriteFile(HANDLE file, const void* data, DWORD size,
                     DWORD* written) {
  return WriteFile(file, data, size, written, nullptr);
}

void systemPause(DWORD milliseconds) { Sleep(milliseconds); }

BOOL systemSetConsoleHandler(PHANDLER_ROUTINE routine, BOOL add) {
  return SetConsoleCtrlHandler(routine, add);
}

// --- The state of the one replacement of a run ------------------------------

struct Replacement {
  HANDLE temporary = INVALID_HANDLE_VALUE;
  HANDLE folder = INVALID_HANDLE_VALUE;  // checked to hold the write file
  std::wstring folderPath;  // for messages only, with its final backslash
  std::wstring leaf;        // the write file's name in the folder
  wchar_t temporaryLeaf[40] = {};
  bool replacesExisting = false;
  bool copiesIn = false;    // the result is copied into the write file
  bool marked = false;      // removes itself as its handle closes
  DWORD attributes = 0;     // of the write file, to carry over
};
Replacement replacement;

// Held by a replacement under way, and taken for good by a console event:
// the event waits for the replacement to end, and no replacement begins
// once the process is ending.
SRWLOCK replacing = SRWLOCK_INIT;
// The temporary file's full name, for the console handler, set only while
// the file could not be marked for deletion.
wchar_t unmarkedName[32768];
bool unmarkedNamed = false;
// The result's file after a failed replacement, WTF-8.
std::string keptName;

BOOL WINAPI onConsoleEnd(DWORD /*event*/) {
  AcquireSRWLockExclusive(&replacing);  // never released: the process ends
  if (unmarkedNamed) DeleteFileW(unmarkedName);
  return FALSE;  // the default handling ends the process
}

// Marks the open file for deletion when its last handle closes, or takes
// the mark off.
bool markForDeletion(HANDLE handle, bool remove) {
  FILE_DISPOSITION_INFO disposition;
  disposition.DeleteFile = remove ? TRUE : FALSE;
  return SetFileInformationByHandle(handle, FileDispositionInfo, &disposition,
                                    sizeof disposition) != 0;
}

bool sameFile(HANDLE a, HANDLE b) {
  BY_HANDLE_FILE_INFORMATION first;
  BY_HANDLE_FILE_INFORMATION second;
  return GetFileInformationByHandle(a, &first) &&
         GetFileInformationByHandle(b, &second) &&
         first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
         first.nFileIndexHigh == second.nFileIndexHigh &&
         first.nFileIndexLow == second.nFileIndexLow;
}

IoStatus finalPathOf(HANDLE file, std::wstring* path) {
  const DWORD needed =
      GetFinalPathNameByHandleW(file, nullptr, 0, FILE_NAME_NORMALIZED);
  if (needed == 0) return lastError();
  path->assign(needed, L'\0');
  const DWORD length =
      GetFinalPathNameByHandleW(file, path->data(), needed,
                                FILE_NAME_NORMALIZED);
  if (length == 0 || length >= needed) return lastError();
  path->resize(length);
  return IoStatus{};
}

// Opens the folder of the write file and finds its name there: for an
// existing one, the folder the system names for the open file (after any
// links), checked to hold a file of that name that is the same file; for
// a new one, the folder of its full path.
IoStatus openFolder(const std::wstring& name, HANDLE existing) {
  std::wstring path;
  if (existing != INVALID_HANDLE_VALUE) {
    const IoStatus status = finalPathOf(existing, &path);
    if (!status.ok()) return status;
  } else {
    std::wstring full;
    if (!fullPathOf(name, &full)) return lastError();
    path = longPathForm(full);
  }
  const std::size_t slash = path.find_last_of(L'\\');
  if (slash == std::wstring::npos || slash + 1 == path.size()) {
    return IoStatus{ERROR_INVALID_NAME};
  }
  replacement.folderPath = path.substr(0, slash + 1);
  replacement.leaf = path.substr(slash + 1);
  HANDLE folder = windowsFileCalls().openByName(
      replacement.folderPath.c_str(),
      FILE_LIST_DIRECTORY | FILE_ADD_FILE | FILE_TRAVERSE | SYNCHRONIZE,
      kShareAll, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
  if (folder == INVALID_HANDLE_VALUE) return lastError();
  if (existing != INVALID_HANDLE_VALUE) {
    HANDLE there = windowsFileCalls().openInFolder(
        folder, replacement.leaf.c_str(), FILE_READ_ATTRIBUTES, false);
    const bool same = there != INVALID_HANDLE_VALUE && sameFile(there, existing);
    if (there != INVALID_HANDLE_VALUE) CloseHandle(there);
    if (!same) {
      CloseHandle(folder);
      return IoStatus{kErrorNotReplaceable};
    }
  }
  replacement.folder = folder;
  return IoStatus{};
}

// ".dorvaxel-XXXXXXXXXXXXXXXX.tmp" with 80 random bits.
IoStatus makeTemporaryLeaf() {
  constexpr wchar_t kLetters[] = L"abcdefghijklmnopqrstuvwxyz234567";
  wchar_t letters[17];
  for (std::size_t i = 0; i < 16; i += 4) {
    unsigned int value = 0;
    if (rand_s(&value) != 0) return IoStatus{ERROR_GEN_FAILURE};
    for (std::size_t j = 0; j < 4; ++j) {
      letters[i + j] = kLetters[(value >> (5 * j)) % 32];
    }
  }
  letters[16] = L'\0';
  (void)std::swprintf(replacement.temporaryLeaf,
                      sizeof replacement.temporaryLeaf / sizeof(wchar_t),
                      L".dorvaxel-%ls.tmp", letters);
  return IoStatus{};
}

// Wine makes a file's access rights up from its Unix mode, and turns a
// DACL that is set back into a mode loosely (any DACL set gave 0775, a
// private 0600 file made readable by all); there a new file's mode comes
// from the umask, as it always did.
bool accessRightsAreMadeUp() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr &&
         GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// The file's own entries of the DACL of `from` (not those it inherited,
// which the temporary file gets from the folder), given to `to`, with the
// protection from inheritance if `from` has it.
IoStatus carryAccessRights(HANDLE from, HANDLE to) {
  if (accessRightsAreMadeUp()) return IoStatus{};
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  DWORD error = GetSecurityInfo(from, SE_FILE_OBJECT,
                                DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                &dacl, nullptr, &descriptor);
  if (error != ERROR_SUCCESS) return IoStatus{static_cast<int>(error)};
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  if (!GetSecurityDescriptorControl(descriptor, &control, &revision)) {
    const IoStatus status = lastError();
    LocalFree(descriptor);
    return status;
  }
  if (dacl == nullptr) {  // no DACL: everyone may do anything, as before
    LocalFree(descriptor);
    return IoStatus{};
  }
  // The own entries, in their order, in a list of the same size.
  const DWORD size = dacl->AclSize;
  PACL own = static_cast<PACL>(LocalAlloc(LPTR, size));
  if (own == nullptr || !InitializeAcl(own, size, ACL_REVISION)) {
    const IoStatus status = lastError();
    LocalFree(own);
    LocalFree(descriptor);
    return status;
  }
  error = ERROR_SUCCESS;
  for (DWORD i = 0; i < dacl->AceCount && error == ERROR_SUCCESS; ++i) {
    void* entry = nullptr;
    if (!GetAce(dacl, i, &entry)) {
      error = GetLastError();
      break;
    }
    const auto* header = static_cast<const ACE_HEADER*>(entry);
    if ((header->AceFlags & INHERITED_ACE) != 0) continue;
    if (!AddAce(own, dacl->AclRevision, MAXDWORD, entry, header->AceSize)) {
      error = GetLastError();
    }
  }
  if (error == ERROR_SUCCESS) {
    const SECURITY_INFORMATION what =
        DACL_SECURITY_INFORMATION |
        ((control & SE_DACL_PROTECTED) != 0 ? PROTECTED_DACL_SECURITY_INFORMATION
                                            : UNPROTECTED_DACL_SECURITY_INFORMATION);
    error = SetSecurityInfo(to, SE_FILE_OBJECT, what, nullptr, nullptr, own,
                            nullptr);
  }
  LocalFree(own);
  LocalFree(descriptor);
  return IoStatus{static_cast<int>(error)};
}

// The reasons for which a refused replacement is tried again: another
// program holds the write file for a moment.
bool isBriefRefusal(DWORD error) {
  return error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED ||
         error == ERROR_LOCK_VIOLATION ||
         error == ERROR_UNABLE_TO_REMOVE_REPLACED;
}

// What the folder now has under the write file's name.
enum class NameState { kFile, kReadOnly, kGone, kUnknown };

NameState writeNameState() {
  HANDLE there = windowsFileCalls().openInFolder(
      replacement.folder, replacement.leaf.c_str(), FILE_READ_ATTRIBUTES,
      false);
  if (there == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND ? NameState::kGone
                                         : NameState::kUnknown;
  }
  BY_HANDLE_FILE_INFORMATION info;
  NameState state = NameState::kFile;
  if (GetFileInformationByHandle(there, &info) &&
      (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
    state = NameState::kReadOnly;
  }
  CloseHandle(there);
  return state;
}

// Renames the temporary file over the write file, trying again while the
// refusal is one that passes. Returns 0 or the last refusal.
DWORD renameWithRetries() {
  DWORD error = 0;
  for (std::size_t attempt = 0;; ++attempt) {
    if (windowsFileCalls().renameInFolder(replacement.temporary,
                                          replacement.folder,
                                          replacement.leaf.c_str())) {
      return 0;
    }
    error = GetLastError();
    if (error == 0) error = ERROR_GEN_FAILURE;
    if (!isBriefRefusal(error) || attempt == std::size(kRetryPauses) ||
        writeNameState() == NameState::kReadOnly) {
      return error;
    }
    windowsFileCalls().pause(kRetryPauses[attempt]);
  }
}

// How far a copy into the write file came.
struct CopyOutcome {
  IoStatus status;
  bool touched = false;  // the write file was changed
};

// Copies the finished temporary file into the write file in place, for a
// write file that another program holds open without letting it be
// replaced. The lock on all of it keeps a second such copy (another run's)
// from mixing its bytes in, and other programs from reading half of it.
CopyOutcome copyIntoWriteFile() {
  static char buffer[1 << 16];
  CopyOutcome outcome;
  HANDLE to = windowsFileCalls().openInFolder(
      replacement.folder, replacement.leaf.c_str(), GENERIC_WRITE, false);
  if (to == INVALID_HANDLE_VALUE) {
    outcome.status = lastError();
    return outcome;
  }
  LARGE_INTEGER start;
  start.QuadPart = 0;
  if (!windowsFileCalls().lockWhole(to) ||
      !SetFilePointerEx(replacement.temporary, start, nullptr, FILE_BEGIN)) {
    outcome.status = lastError();
    CloseHandle(to);
    return outcome;
  }
  outcome.touched = true;
  if (!SetEndOfFile(to)) outcome.status = lastError();
  while (outcome.status.ok()) {
    DWORD got = 0;
    if (!ReadFile(replacement.temporary, buffer, sizeof buffer, &got,
                  nullptr)) {
      outcome.status = lastError();
      break;
    }
    if (got == 0) break;
    DWORD done = 0;
    while (done < got && outcome.status.ok()) {
      DWORD written = 0;
      if (!windowsFileCalls().writeFile(to, buffer + done, got - done,
                                        &written)) {
        outcome.status = lastError();
      } else if (written == 0) {
        outcome.status = IoStatus{kErrorNoProgress};
      }
      done += written;
    }
  }
  // Closing releases the lock and writes out what the system holds.
  if (!CloseHandle(to) && outcome.status.ok()) outcome.status = lastError();
  return outcome;
}

// Keeps the temporary file, which holds the only whole copy of the
// result, and notes where it is.
void keepTemporary() {
  CloseHandle(replacement.temporary);
  const std::wstring full = replacement.folderPath + replacement.temporaryLeaf;
  // The plain form where it is one, as a user would type it.
  std::wstring shown = full;
  if (full.starts_with(L"\\\\?\\") && full.size() > 6 && full[5] == L':' &&
      full.size() - 4 < MAX_PATH) {
    shown = full.substr(4);
  } else if (full.starts_with(L"\\\\?\\UNC\\") && full.size() - 6 < MAX_PATH) {
    shown = L"\\" + full.substr(7);
  }
  keptName.assign(shown.size() * 3, '\0');
  keptName.resize(wtf8FromUtf16(shown.data(), shown.size(), keptName.data(),
                                keptName.size()));
}

// Closes and removes the temporary file. Removing it by its handle needs
// no name, so it cannot remove another file; only where the system takes
// no mark is it removed by its name.
IoStatus removeTemporary() {
  const bool marked =
      replacement.marked || markForDeletion(replacement.temporary, true);
  IoStatus status{};
  if (!CloseHandle(replacement.temporary)) status = lastError();
  if (!marked) {
    const std::wstring name = replacement.folderPath + replacement.temporaryLeaf;
    if (!DeleteFileW(name.c_str()) && status.ok()) status = lastError();
  }
  return status;
}

void endReplacement() {
  replacement.temporary = INVALID_HANDLE_VALUE;
  unmarkedNamed = false;
  if (replacement.folder != INVALID_HANDLE_VALUE) {
    CloseHandle(replacement.folder);
    replacement.folder = INVALID_HANDLE_VALUE;
  }
}

IoStatus putInPlace() {
  // The attributes first: after the rename the file is the write file,
  // and setting them could meet the other program that holds it.
  if (replacement.replacesExisting && replacement.attributes != 0) {
    FILE_BASIC_INFO basic{};
    basic.FileAttributes = replacement.attributes;
    (void)SetFileInformationByHandle(replacement.temporary, FileBasicInfo,
                                     &basic, sizeof basic);
  }
  if (replacement.marked) {
    if (!markForDeletion(replacement.temporary, false)) {
      const IoStatus status = lastError();
      (void)removeTemporary();
      return status;
    }
    replacement.marked = false;
  }
  // From here on the temporary file stays when the process ends.
  const DWORD refused =
      replacement.copiesIn ? ERROR_SHARING_VIOLATION : renameWithRetries();
  if (refused == 0) {
    if (!CloseHandle(replacement.temporary)) return lastError();
    return IoStatus{};
  }
  const NameState left = writeNameState();
  if (replacement.replacesExisting && isBriefRefusal(refused) &&
      left == NameState::kFile) {
    const CopyOutcome copied = copyIntoWriteFile();
    if (copied.status.ok() || !copied.touched) {
      const IoStatus removed = removeTemporary();
      return copied.status.ok() ? removed : copied.status;
    }
    keepTemporary();
    return copied.status;
  }
  // The rename changed nothing; only a name that went away meanwhile (or
  // a system whose rename is not one step) leaves the result alone here.
  if (replacement.replacesExisting && left != NameState::kFile &&
      left != NameState::kReadOnly) {
    keepTemporary();
  } else {
    (void)removeTemporary();
  }
  return IoStatus{static_cast<int>(refused)};
}

}  // namespace

IoStatus lastError() {
  const DWORD code = GetLastError();
  return IoStatus{code != 0 ? static_cast<int>(code)
                            : static_cast<int>(ERROR_GEN_FAILURE)};
}

WindowsFileCalls& windowsFileCalls() {
  static WindowsFileCalls calls{systemOpenByName,     systemOpenInFolder,
                                systemRenameInFolder, systemLockWhole,
                                systemWriteFile,      systemPause,
                                systemSetConsoleHandler};
  return calls;
}

bool fullPathOf(const std::wstring& name, std::wstring* full) {
  const DWORD needed = GetFullPathNameW(name.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return false;
  full->assign(needed, L'\0');
  const DWORD length =
      GetFullPathNameW(name.c_str(), needed, full->data(), nullptr);
  if (length == 0 || length >= needed) return false;
  full->resize(length);
  return true;
}

std::wstring longPathForm(const std::wstring& full) {
  if (full.starts_with(L"\\\\?\\") || full.starts_with(L"\\\\.\\")) {
    return full;
  }
  if (full.starts_with(L"\\\\")) {  // \\server\share\...
    return L"\\\\?\\UNC\\" + full.substr(2);
  }
  return L"\\\\?\\" + full;
}

IoStatus createReplacement(const std::wstring& name, HANDLE existing,
                           bool keepIdentity, HANDLE* temporary) {
  if (replacement.temporary != INVALID_HANDLE_VALUE) {
    return IoStatus{ERROR_BUSY};  // one at a time
  }
  keptName.clear();
  static bool handlerSet = false;
  if (!handlerSet) {
    handlerSet = windowsFileCalls().setConsoleHandler(onConsoleEnd, TRUE) != 0;
  }
  // Only a folder that refuses this user a new file leaves the run
  // writing the existing write file in place; any other failure ends it.
  const auto refusal = [existing](IoStatus failed) {
    if (existing != INVALID_HANDLE_VALUE &&
        (failed.error == static_cast<int>(ERROR_ACCESS_DENIED) ||
         failed.error == static_cast<int>(ERROR_WRITE_PROTECT))) {
      return IoStatus{kErrorFolderRefuses};
    }
    return failed;
  };
  IoStatus status = openFolder(name, existing);
  if (!status.ok()) return refusal(status);
  HANDLE handle = INVALID_HANDLE_VALUE;
  for (int attempt = 0; attempt < 100; ++attempt) {
    status = makeTemporaryLeaf();
    if (!status.ok()) break;
    handle = windowsFileCalls().openInFolder(
        replacement.folder, replacement.temporaryLeaf,
        GENERIC_READ | GENERIC_WRITE | DELETE | WRITE_DAC, true);
    if (handle != INVALID_HANDLE_VALUE) break;
    status = lastError();
    if (status.error != static_cast<int>(ERROR_FILE_EXISTS) &&
        status.error != static_cast<int>(ERROR_ALREADY_EXISTS)) {
      break;
    }
  }
  if (handle == INVALID_HANDLE_VALUE) {
    endReplacement();
    return status.ok() ? IoStatus{ERROR_FILE_EXISTS} : refusal(status);
  }
  replacement.temporary = handle;
  replacement.marked = markForDeletion(handle, true);
  if (!replacement.marked) {
    // Without the mark, only the console handler removes it.
    (void)std::swprintf(unmarkedName, sizeof unmarkedName / sizeof(wchar_t),
                        L"%ls%ls", replacement.folderPath.c_str(),
                        replacement.temporaryLeaf);
    unmarkedNamed = true;
  }
  replacement.replacesExisting = existing != INVALID_HANDLE_VALUE;
  replacement.copiesIn = replacement.replacesExisting && keepIdentity;
  replacement.attributes = 0;
  if (replacement.replacesExisting) {
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileInformationByHandle(existing, &info)) {
      replacement.attributes = info.dwFileAttributes & kCarriedAttributes;
    }
    status = carryAccessRights(existing, handle);
    if (!status.ok()) {
      (void)removeTemporary();
      endReplacement();
      return status;
    }
  }
  *temporary = handle;
  return IoStatus{};
}

IoStatus finishReplacement(HANDLE temporary) {
  if (replacement.temporary == INVALID_HANDLE_VALUE ||
      temporary != replacement.temporary) {
    return IoStatus{ERROR_INVALID_HANDLE};
  }
  AcquireSRWLockExclusive(&replacing);
  const IoStatus status = putInPlace();
  endReplacement();
  ReleaseSRWLockExclusive(&replacing);
  return status;
}

IoStatus discardReplacement(HANDLE temporary) {
  if (replacement.temporary == INVALID_HANDLE_VALUE ||
      temporary != replacement.temporary) {
    return IoStatus{ERROR_INVALID_HANDLE};
  }
  AcquireSRWLockExclusive(&replacing);
  const IoStatus status = removeTemporary();
  endReplacement();
  ReleaseSRWLockExclusive(&replacing);
  return status;
}

std::string_view keptResultName() { return keptName; }

}  // namespace dorvaxel
