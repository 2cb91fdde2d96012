// The file system of Windows: handles opened so that other programs may
// read and write the files meanwhile, and no C runtime buffering, since the
// copy does its own blocking. Names arrive as WTF-8 bytes (see wtf8.h) and
// reach the system as the UTF-16 they came from, through wide calls only:
// no code page conversion, so no best-fit mapping turns a name into the
// name of another file.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>

#include "platform/file_system.h"
#include "platform/wtf8.h"

namespace dorvaxel {
namespace {

constexpr DWORD kShareMode = FILE_SHARE_READ | FILE_SHARE_WRITE;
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

// A full path of MAX_PATH characters or more is refused by the plain calls
// unless the machine's policy enables long paths for programs that declare
// themselves long-path aware (the manifest does); the \\?\ form opens it on
// every Windows. That form is taken by the system as it is, so it is made
// from the full path, after the system has resolved "." and "..", the
// current folder and "/" as for any other name. Any failure here leaves
// the name as it was, and its open says what is wrong with it.
void useLongPathFormIfNeeded(std::wstring* name) {
  if (startsWith(*name, L"\\\\?\\") || startsWith(*name, L"\\\\.\\")) return;
  const DWORD needed = GetFullPathNameW(name->c_str(), 0, nullptr, nullptr);
  if (needed == 0) return;
  std::wstring full(needed, L'\0');
  const DWORD length =
      GetFullPathNameW(name->c_str(), needed, full.data(), nullptr);
  if (length == 0 || length >= needed || length < MAX_PATH) return;
  full.resize(length);
  if (startsWith(full, L"\\\\?\\") || startsWith(full, L"\\\\.\\")) {
    *name = full;
  } else if (startsWith(full, L"\\\\")) {  // \\server\share\...
    *name = L"\\\\?\\UNC\\" + full.substr(2);
  } else {
    *name = L"\\\\?\\" + full;
  }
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

  IoStatus openForWriting(const char* path, FileHandle* file) override {
    std::wstring name;
    const IoStatus named = wideName(path, &name);
    if (!named.ok()) return named;
    HANDLE handle =
        CreateFileW(name.c_str(), GENERIC_WRITE, kShareMode, nullptr,
                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return lastError();
    *file = reinterpret_cast<FileHandle>(handle);
    return IoStatus{};
  }

  IoStatus isSameFile(FileHandle a, FileHandle b, bool* same) override {
    // Consoles, pipes and devices such as NUL have no file index to compare
    // (GetFileInformationByHandle fails on them) and are never the file at
    // the other end; `truncate` leaves them alone. Anything else must show
    // its identity, or the run stops before the write file is emptied.
    if (hasNoFileIndex(a) || hasNoFileIndex(b)) {
      *same = false;
      return IoStatus{};
    }
    BY_HANDLE_FILE_INFORMATION first;
    BY_HANDLE_FILE_INFORMATION second;
    if (!GetFileInformationByHandle(handleOf(a), &first) ||
        !GetFileInformationByHandle(handleOf(b), &second)) {
      return lastError();
    }
    *same = first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
            first.nFileIndexHigh == second.nFileIndexHigh &&
            first.nFileIndexLow == second.nFileIndexLow;
    return IoStatus{};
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
