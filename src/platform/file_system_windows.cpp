// The file system of Windows: handles opened so that other programs may
// read and write the files meanwhile, and no C runtime buffering, since the
// copy does its own blocking.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "platform/file_identity.h"
#include "platform/file_system.h"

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

FileIdentity identityOf(const BY_HANDLE_FILE_INFORMATION& info) {
  return FileIdentity{info.dwVolumeSerialNumber,
                      (std::uint64_t{info.nFileIndexHigh} << 32) |
                          info.nFileIndexLow};
}

bool hasNoFileIndex(FileHandle file) {
  const DWORD type = GetFileType(handleOf(file));
  return type == FILE_TYPE_CHAR || type == FILE_TYPE_PIPE;
}

class WindowsFileSystem final : public FileSystem {
 public:
  IoStatus openForReading(const char* path, FileHandle* file) override {
    // Without FILE_FLAG_BACKUP_SEMANTICS a folder cannot be opened; asking
    // first gives the user a clearer reason than "access denied".
    const DWORD attributes = GetFileAttributesA(path);
    if (attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      return IoStatus{kErrorIsDirectory};
    }
    HANDLE handle = CreateFileA(path, GENERIC_READ, kShareMode, nullptr,
                                OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL |
                                    FILE_FLAG_SEQUENTIAL_SCAN,
                                nullptr);
    if (handle == INVALID_HANDLE_VALUE) return lastError();
    *file = reinterpret_cast<FileHandle>(handle);
    return IoStatus{};
  }

  IoStatus openForWriting(const char* path, FileHandle* file) override {
    HANDLE handle = CreateFileA(path, GENERIC_WRITE, kShareMode, nullptr,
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
    *same = isSameIdentity(identityOf(first), identityOf(second));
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

void describeSystemError(int error, char* text, std::size_t capacity) {
  DWORD length = FormatMessageA(
      FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      static_cast<DWORD>(error), 0, text, static_cast<DWORD>(capacity),
      nullptr);
  if (length == 0) {
    std::snprintf(text, capacity, "system error %d", error);
    return;
  }
  // The system's texts end in ". " or CR LF; the message line adds its own.
  while (length > 0 && (text[length - 1] == '\r' || text[length - 1] == '\n' ||
                        text[length - 1] == ' ' || text[length - 1] == '.')) {
    text[--length] = '\0';
  }
}

}  // namespace dorvaxel
