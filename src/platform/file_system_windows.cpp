// The file system of Windows: handles opened so that other programs may
// read and write the files meanwhile, and no C runtime buffering, since the
// copy does its own blocking. Names arrive as WTF-8 bytes (see wtf8.h) and
// reach the system as the UTF-16 they came from, through wide calls only:
// no code page conversion, so no best-fit mapping turns a name into the
// name of another file.
//
// The write file is replaced whole: the data goes into a temporary file
// named ".dorvaxel-XXXXXXXXXXXXXXXX.tmp" in the write file's folder, marked
// for deletion as soon as it is made, so that the system removes it when
// the process ends in any way, killed or not. Only once all the data is
// in, the mark is taken off and the file takes the write file's place:
// ReplaceFileW for an existing write file (which keeps its attributes and
// access rights), MoveFileExW for a new one. In the short time between, a
// closed console or Ctrl-C still removes it by name.
#define _CRT_RAND_S  // rand_s, from the system's random number generator
#include <stdlib.h>

#include "platform/windows_api.h"

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>

#include "platform/file_system.h"
#include "text/wtf8.h"

namespace dorvaxel {
namespace {

constexpr DWORD kShareMode = FILE_SHARE_READ | FILE_SHARE_WRITE;
// What a replaced write file keeps of its attributes; read-only it cannot
// be, since it was opened for writing.
constexpr DWORD kCarriedAttributes = FILE_ATTRIBUTE_HIDDEN |
                                     FILE_ATTRIBUTE_SYSTEM |
                                     FILE_ATTRIBUTE_ARCHIVE |
                                     FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
// ReadFile and WriteFile count in DWORDs; larger requests are split.
constexpr std::size_t kMaxTransfer = std::size_t{1} << 30;

IoStatus lastError() {
  const DWORD code = GetLastError();
  return IoStatus{code != 0 ? static_cast<int>(code)
                            : static_cast<int>(ERROR_GEN_FAILURE)};
}

HANDLE handleOf(FileHandle file) { return reinterpret_cast<HANDLE>(file); }

bool startsWith(const std::wstring& text, const wchar_t* head) {
  return text.compare(0, std::wcslen(head), head) == 0;
}

// A path in the \\?\ or \\.\ form, which the system takes as it is.
bool takenAsItIs(const std::wstring& path) {
  return startsWith(path, L"\\\\?\\") || startsWith(path, L"\\\\.\\");
}

// The full path of `name`, after the system has resolved "." and "..",
// the current folder and "/" as for any other name.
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

// The \\?\ form of a full path, which the system takes as it is, with no
// length limit.
std::wstring longPathForm(const std::wstring& full) {
  if (takenAsItIs(full)) return full;
  if (startsWith(full, L"\\\\")) {  // \\server\share\...
    return L"\\\\?\\UNC\\" + full.substr(2);
  }
  return L"\\\\?\\" + full;
}

// A full path of MAX_PATH characters or more is refused by the plain calls
// unless the machine's policy enables long paths for programs that declare
// themselves long-path aware (the manifest does); the \\?\ form opens it on
// every Windows. Any failure here leaves the name as it was, and its open
// says what is wrong with it.
void useLongPathFormIfNeeded(std::wstring* name) {
  if (takenAsItIs(*name)) return;
  std::wstring full;
  if (!fullPathOf(*name, &full) || full.size() < MAX_PATH) return;
  *name = longPathForm(full);
}

// The UTF-16 name that `path` was made from. Bytes that are not WTF-8 can
// only come from a value that starts inside a character (the third
// character of an argument is skipped, the fourth begins the value, and a
// character is a byte); they name no file, and guessing one could name
// the wrong file.
IoStatus wideName(const char* path, std::wstring* name) {
  const std::size_t size = std::strlen(path);
  name->assign(size, L'\0');
  std::size_t count = 0;
  if (!utf16FromWtf8(path, size, name->data(), &count)) {
    return IoStatus{static_cast<int>(ERROR_INVALID_NAME)};
  }
  name->resize(count);
  useLongPathFormIfNeeded(name);
  return IoStatus{};
}

bool endsTheSystemsText(wchar_t c) {
  return c == L'\r' || c == L'\n' || c == L' ' || c == L'.';
}

bool hasNoFileIndex(FileHandle file) {
  const DWORD type = GetFileType(handleOf(file));
  return type == FILE_TYPE_CHAR || type == FILE_TYPE_PIPE;
}

// The one temporary file of a run. The console control handler runs on a
// thread of its own and reads `name` only while `named` is set, which
// happens once the name is complete and the file no longer removes itself.
struct Temporary {
  HANDLE handle = INVALID_HANDLE_VALUE;
  bool replacesExisting = false;
  DWORD attributes = 0;  // of the write file, to carry over
  std::wstring target;  // the write file, links followed
};
Temporary temporary;
wchar_t temporaryName[32768];
volatile LONG temporaryNamed = 0;

BOOL WINAPI removeTemporaryOnClose(DWORD /*event*/) {
  if (InterlockedCompareExchange(&temporaryNamed, 0, 1) == 1) {
    DeleteFileW(temporaryName);
  }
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

// The folder of the file `existing` is open on (the file itself, after
// any symbolic links), or of the new file `path`, with its final
// backslash.
IoStatus targetOf(const std::wstring& path, FileHandle existing,
                  std::wstring* target, std::wstring* folder) {
  if (existing != kNoFile) {
    const DWORD needed = GetFinalPathNameByHandleW(
        handleOf(existing), nullptr, 0, FILE_NAME_NORMALIZED);
    if (needed == 0) return lastError();
    target->assign(needed, L'\0');
    const DWORD length = GetFinalPathNameByHandleW(
        handleOf(existing), target->data(), needed, FILE_NAME_NORMALIZED);
    if (length == 0 || length >= needed) return lastError();
    target->resize(length);
  } else {
    std::wstring full;
    if (!fullPathOf(path, &full)) return lastError();
    // The temporary file's name is longer than the write file's; in the
    // \\?\ form neither meets a length limit.
    *target = longPathForm(full);
  }
  const std::size_t slash = target->find_last_of(L"\\/");
  if (slash == std::wstring::npos) return IoStatus{ERROR_INVALID_NAME};
  *folder = target->substr(0, slash + 1);
  return IoStatus{};
}

// "<folder>.dorvaxel-XXXXXXXXXXXXXXXX.tmp" with 80 random bits.
IoStatus makeTemporaryName(const std::wstring& folder) {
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
  const int length =
      std::swprintf(temporaryName, sizeof temporaryName / sizeof(wchar_t),
                    L"%ls.dorvaxel-%ls.tmp", folder.c_str(), letters);
  if (length < 0) return IoStatus{ERROR_FILENAME_EXCED_RANGE};
  return IoStatus{};
}

// Copies the finished temporary file into the write file in place, for a
// write file that another program holds open without letting it be
// replaced.
IoStatus copyIntoWriteFile() {
  static char buffer[1 << 16];
  HANDLE from = CreateFileW(temporaryName, GENERIC_READ, 0, nullptr,
                            OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (from == INVALID_HANDLE_VALUE) return lastError();
  HANDLE to = CreateFileW(temporary.target.c_str(), GENERIC_WRITE, kShareMode,
                          nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                          nullptr);
  if (to == INVALID_HANDLE_VALUE) {
    const IoStatus status = lastError();
    CloseHandle(from);
    return status;
  }
  IoStatus status{};
  if (!SetEndOfFile(to)) status = lastError();
  while (status.ok()) {
    DWORD got = 0;
    if (!ReadFile(from, buffer, sizeof buffer, &got, nullptr)) {
      status = lastError();
      break;
    }
    if (got == 0) break;
    status = writeAll(systemFileSystem(), reinterpret_cast<FileHandle>(to),
                      buffer, got);
  }
  if (!CloseHandle(to) && status.ok()) status = lastError();
  CloseHandle(from);
  return status;
}

// What a failure to make the temporary file means for an existing write
// file: a folder that refuses this user a new file leaves writing in place;
// anything else ends the run.
IoStatus temporaryRefusal(IoStatus status, FileHandle existing) {
  if (status.ok() || existing == kNoFile) return status;
  if (status.error == static_cast<int>(ERROR_ACCESS_DENIED) ||
      status.error == static_cast<int>(ERROR_WRITE_PROTECT)) {
    return IoStatus{kErrorWriteInPlace};
  }
  return status;
}

class WindowsFileSystem final : public FileSystem {
 public:
  IoStatus openForReading(const char* path, FileHandle* file) override {
    std::wstring name;
    const IoStatus named = wideName(path, &name);
    if (!named.ok()) return named;
    // Without FILE_FLAG_BACKUP_SEMANTICS a folder cannot be opened; asking
    // first gives the user a clearer reason than "access denied".
    const DWORD attributes = GetFileAttributesW(name.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      return IoStatus{kErrorIsDirectory};
    }
    HANDLE handle = CreateFileW(name.c_str(), GENERIC_READ, kShareMode, nullptr,
                                OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL |
                                    FILE_FLAG_SEQUENTIAL_SCAN,
                                nullptr);
    if (handle == INVALID_HANDLE_VALUE) return lastError();
    *file = reinterpret_cast<FileHandle>(handle);
    return IoStatus{};
  }

  IoStatus openForWriting(const char* path, FileHandle* file,
                          bool* found) override {
    std::wstring name;
    const IoStatus named = wideName(path, &name);
    if (!named.ok()) return named;
    HANDLE handle = CreateFileW(name.c_str(), GENERIC_WRITE, kShareMode,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      if (GetLastError() != ERROR_FILE_NOT_FOUND) return lastError();
      // Whether the name can be created at all (a name too long or one the
      // file system cannot spell is "not found" too) is asked now, before
      // any work, with a file that the system deletes again as it closes.
      HANDLE probe = CreateFileW(name.c_str(), GENERIC_WRITE | DELETE,
                                 kShareMode | FILE_SHARE_DELETE, nullptr,
                                 CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL |
                                     FILE_FLAG_DELETE_ON_CLOSE,
                                 nullptr);
      if (probe == INVALID_HANDLE_VALUE) {
        // Another program may have made it meanwhile; its name is good.
        if (GetLastError() != ERROR_FILE_EXISTS) return lastError();
      } else {
        CloseHandle(probe);
      }
      *found = false;
      return IoStatus{};
    }
    *found = true;
    *file = reinterpret_cast<FileHandle>(handle);
    return IoStatus{};
  }

  IoStatus describe(FileHandle file, FileFacts* facts) override {
    // Consoles, pipes and devices such as NUL have no file index to show
    // (GetFileInformationByHandle fails on them) and are never the file at
    // the other end. Anything else must show its identity, or the run
    // stops before it writes.
    if (hasNoFileIndex(file)) {
      *facts = FileFacts{};
      return IoStatus{};
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handleOf(file), &info)) return lastError();
    facts->identified = true;
    facts->identity.device = info.dwVolumeSerialNumber;
    facts->identity.number =
        (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) |
        info.nFileIndexLow;
    facts->regular = GetFileType(handleOf(file)) == FILE_TYPE_DISK &&
                     (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    facts->links = info.nNumberOfLinks;
    return IoStatus{};
  }

  IoStatus createTemporary(const char* path, FileHandle existing,
                           FileHandle* file) override {
    return temporaryRefusal(createTemporaryIn(path, existing, file), existing);
  }

  IoStatus createTemporaryIn(const char* path, FileHandle existing,
                             FileHandle* file) {
    if (temporary.handle != INVALID_HANDLE_VALUE) {
      return IoStatus{ERROR_BUSY};  // one at a time
    }
    std::wstring name;
    IoStatus status = wideName(path, &name);
    if (!status.ok()) return status;
    std::wstring folder;
    status = targetOf(name, existing, &temporary.target, &folder);
    if (!status.ok()) return status;
    static bool handlerSet = false;
    if (!handlerSet) {
      handlerSet = SetConsoleCtrlHandler(removeTemporaryOnClose, TRUE) != 0;
    }
    HANDLE handle = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < 100; ++attempt) {
      status = makeTemporaryName(folder);
      if (!status.ok()) return status;
      handle = CreateFileW(temporaryName, GENERIC_READ | GENERIC_WRITE | DELETE,
                           kShareMode | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
      if (handle != INVALID_HANDLE_VALUE) break;
      if (GetLastError() != ERROR_FILE_EXISTS &&
          GetLastError() != ERROR_ALREADY_EXISTS) {
        return lastError();
      }
    }
    if (handle == INVALID_HANDLE_VALUE) return IoStatus{ERROR_FILE_EXISTS};
    temporary.attributes = 0;
    BY_HANDLE_FILE_INFORMATION info;
    if (existing != kNoFile &&
        GetFileInformationByHandle(handleOf(existing), &info)) {
      temporary.attributes = info.dwFileAttributes & kCarriedAttributes;
    }
    if (!markForDeletion(handle, true)) {
      // Without the mark, only the console handler removes it.
      InterlockedExchange(&temporaryNamed, 1);
    }
    temporary.handle = handle;
    temporary.replacesExisting = existing != kNoFile;
    *file = reinterpret_cast<FileHandle>(handle);
    return IoStatus{};
  }

  IoStatus replaceWithTemporary(FileHandle file) override {
    if (!takeTemporary(file)) return IoStatus{ERROR_INVALID_HANDLE};
    IoStatus status{};
    // ReplaceFileW carries the attributes over too, but not everywhere
    // (Wine does not); a failure here leaves them as a new file has them.
    if (temporary.replacesExisting && temporary.attributes != 0) {
      FILE_BASIC_INFO basic{};
      basic.FileAttributes = temporary.attributes;
      (void)SetFileInformationByHandle(handleOf(file), FileBasicInfo, &basic,
                                       sizeof basic);
    }
    if (!markForDeletion(handleOf(file), false)) status = lastError();
    // From here on the file stays when the process ends; the console
    // handler removes it by name until it has taken its place.
    InterlockedExchange(&temporaryNamed, 1);
    if (!CloseHandle(handleOf(file)) && status.ok()) status = lastError();
    if (status.ok()) status = putInPlace();
    if (InterlockedExchange(&temporaryNamed, 0) == 1 && !status.ok()) {
      DeleteFileW(temporaryName);
    }
    return status;
  }

  IoStatus discardTemporary(FileHandle file) override {
    if (!takeTemporary(file)) return IoStatus{ERROR_INVALID_HANDLE};
    // The deletion mark removes it as the handle closes.
    IoStatus status{};
    if (!CloseHandle(handleOf(file))) status = lastError();
    if (InterlockedExchange(&temporaryNamed, 0) == 1 &&
        !DeleteFileW(temporaryName) && status.ok()) {
      status = lastError();
    }
    return status;
  }

  IoStatus truncate(FileHandle file) override {
    if (GetFileType(handleOf(file)) != FILE_TYPE_DISK) return IoStatus{};
    LARGE_INTEGER start;
    start.QuadPart = 0;
    if (!SetFilePointerEx(handleOf(file), start, nullptr, FILE_BEGIN) ||
        !SetEndOfFile(handleOf(file))) {
      return lastError();
    }
    return IoStatus{};
  }

  IoStatus read(FileHandle file, void* buffer, std::size_t capacity,
                std::size_t* got) override {
    DWORD n = 0;
    const DWORD request =
        static_cast<DWORD>(capacity < kMaxTransfer ? capacity : kMaxTransfer);
    if (!ReadFile(handleOf(file), buffer, request, &n, nullptr)) {
      // A pipe whose writer has gone is at its end, not broken.
      if (GetLastError() == ERROR_BROKEN_PIPE) {
        *got = 0;
        return IoStatus{};
      }
      return lastError();
    }
    *got = n;
    return IoStatus{};
  }

  IoStatus write(FileHandle file, const void* data, std::size_t size,
                 std::size_t* written) override {
    DWORD n = 0;
    const DWORD request =
        static_cast<DWORD>(size < kMaxTransfer ? size : kMaxTransfer);
    if (!WriteFile(handleOf(file), data, request, &n, nullptr)) {
      return lastError();
    }
    *written = n;
    return IoStatus{};
  }

  IoStatus close(FileHandle file) override {
    if (!CloseHandle(handleOf(file))) return lastError();
    return IoStatus{};
  }

 private:
  // The run hands the temporary file back to be replaced or discarded:
  // false when `file` is not the one open temporary file.
  static bool takeTemporary(FileHandle file) {
    if (temporary.handle == INVALID_HANDLE_VALUE ||
        handleOf(file) != temporary.handle) {
      return false;
    }
    temporary.handle = INVALID_HANDLE_VALUE;
    return true;
  }

  // Puts the closed temporary file in the write file's place. Another
  // program holding the write file open without sharing its deletion
  // makes ReplaceFileW fail; then the bytes are copied into it in place.
  static IoStatus putInPlace() {
    if (!temporary.replacesExisting) {
      if (!MoveFileExW(temporaryName, temporary.target.c_str(),
                       MOVEFILE_REPLACE_EXISTING)) {
        return lastError();
      }
      return IoStatus{};
    }
    // Asked first: ReplaceFileW may leave a file of its own behind when it
    // fails (Wine's does).
    DWORD error = ERROR_SHARING_VIOLATION;
    HANDLE probe = CreateFileW(temporary.target.c_str(), DELETE,
                               kShareMode | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (probe != INVALID_HANDLE_VALUE) {
      CloseHandle(probe);
      if (ReplaceFileW(temporary.target.c_str(), temporaryName, nullptr,
                       REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr)) {
        return IoStatus{};
      }
      error = GetLastError();
    }
    if (error != ERROR_SHARING_VIOLATION &&
        error != ERROR_UNABLE_TO_REMOVE_REPLACED &&
        error != ERROR_ACCESS_DENIED) {
      return IoStatus{static_cast<int>(error)};
    }
    const IoStatus copied = copyIntoWriteFile();
    if (!DeleteFileW(temporaryName) && copied.ok()) return lastError();
    return copied;
  }
};

}  // namespace

FileSystem& systemFileSystem() {
  static WindowsFileSystem fileSystem;
  return fileSystem;
}

void describeSystemErrorWide(int error, wchar_t* text, std::size_t capacity) {
  if (capacity == 0) return;
  DWORD length = FormatMessageW(
      FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      static_cast<DWORD>(error), 0, text, static_cast<DWORD>(capacity),
      nullptr);
  if (length == 0) {
    (void)std::swprintf(text, capacity, L"system error %d", error);
    return;
  }
  // The system's texts end in ". " or CR LF; the message line adds its own.
  while (length > 0 && endsTheSystemsText(text[length - 1])) {
    text[--length] = L'\0';
  }
}

void describeSystemError(int error, char* text, std::size_t capacity) {
  if (capacity == 0) return;
  // The reason travels in the form of the names beside it; the console
  // converts both for where the line goes.
  wchar_t wide[512];
  describeSystemErrorWide(error, wide, sizeof wide / sizeof wide[0]);
  const std::size_t written =
      wtf8FromUtf16(wide, std::wcslen(wide), text, capacity - 1);
  text[written] = '\0';
}

}  // namespace dorvaxel
