// The file system of Windows: handles opened so that other programs may
// read and write the files meanwhile, and no C runtime buffering, since the
// copy does its own blocking. Names arrive as WTF-8 bytes (see wtf8.h) and
// reach the system as the UTF-16 they came from, through wide calls only:
// no code page conversion, so no best-fit mapping turns a name into the
// name of another file. The write file is replaced whole through a
// temporary file, as replacement_windows.cpp describes.
#include "platform/windows_api.h"

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>

#include "platform/console_events_windows.h"
#include "platform/file_system.h"
#include "platform/handles_windows.h"
#include "platform/replacement.h"
#include "text/wtf8.h"

namespace dorvaxel {
namespace {

// Both files are held with their deletion shared (kShareAll), so that a
// run that holds one never keeps another program from replacing it: a
// reader goes on reading the file it opened.
// ReadFile and WriteFile count in DWORDs; larger requests are split.
constexpr std::size_t kMaxTransfer = std::size_t{1} << 30;

// The FileHandle of this file system is the HANDLE value itself.
HANDLE handleOf(FileHandle file) {
  return reinterpret_cast<HANDLE>(file);  // NOLINT(performance-no-int-to-ptr)
}

}  // namespace

// A full path of MAX_PATH characters or more is refused by the plain calls
// unless the machine's policy enables long paths for programs that declare
// themselves long-path aware (the manifest does); the \\?\ form opens it on
// every Windows. Any failure here leaves the name as it was, and its open
// says what is wrong with it.
void useLongPathFormIfNeeded(std::wstring* name) {
  if (isLiteralPathForm(*name)) return;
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

namespace {

bool endsTheSystemsText(wchar_t c) {
  return c == L'\r' || c == L'\n' || c == L' ' || c == L'.';
}

bool hasNoFileIndex(FileHandle file) {
  const DWORD type = GetFileType(handleOf(file));
  return type == FILE_TYPE_CHAR || type == FILE_TYPE_PIPE;
}

// No file under the name, or (for a link into a folder that does not
// exist) no folder on the way to it.
bool isNotFound(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

HANDLE openByName(const std::wstring& name, DWORD access, DWORD share,
                  DWORD disposition, DWORD flags) {
  return windowsFileCalls().openByName(name.c_str(), access, share, disposition,
                                       flags);
}

// The read file while the run holds its shared lock, else null. One file
// is read at a time.
HANDLE lockedReadFile = nullptr;

// Takes the shared lock on all of the read file `file` (a file on a disk),
// so that a run that copies its result into that file (under the exclusive
// lock) waits until this run has read it, rather than overwrite what it
// reads. Another program holding a lock on any of it is waited for, about
// a second. A file system that has no locks is read without.
IoStatus lockReadFile(HANDLE file) {
  if (GetFileType(file) != FILE_TYPE_DISK) return IoStatus{};
  for (std::size_t attempt = 0;; ++attempt) {
    if (windowsFileCalls().lockWhole(file, false) != FALSE) {
      lockedReadFile = file;
      return IoStatus{};
    }
    if (GetLastError() != ERROR_LOCK_VIOLATION) return IoStatus{};
    if (!pauseBeforeRetry(attempt)) return lastError();
  }
}

// Whether `name`, which no file could be opened under, is a symbolic link
// (or junction) that leads to no file. Windows opens the link itself when
// asked to; Wine shows a dangling link of the Unix file system as no file
// at all, though its name is taken, so there the name's refusal to be
// created says it.
// Without FILE_FLAG_BACKUP_SEMANTICS a folder cannot be opened, and the
// system's reason is only "access denied": the user is told what the name
// is instead, on both sides of the run.
bool isFolder(const std::wstring& name) {
  const DWORD attributes = GetFileAttributesW(name.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool isDanglingLink(const std::wstring& name) {
  HANDLE link =
      openByName(name, FILE_READ_ATTRIBUTES, kShareAll, OPEN_EXISTING,
                 FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS);
  if (link == INVALID_HANDLE_VALUE) return false;
  const bool reparse = windowsFileCalls().isReparsePoint(link);
  CloseHandle(link);
  return reparse;
}

// Whether the file `info` is the file of this process's standard output
// or error, or may be: a stream on a disk whose identity cannot be read is
// taken for it, so that the file is not parted from the stream by a rename.
bool isStandardStream(const BY_HANDLE_FILE_INFORMATION& info) {
  const auto mayBeIt = [&info](DWORD which) {
    const StreamMatch match = matchStandardStream(which, info);
    return match == StreamMatch::kSame || match == StreamMatch::kUnknown;
  };
  return mayBeIt(STD_OUTPUT_HANDLE) || mayBeIt(STD_ERROR_HANDLE);
}

class WindowsFileSystem final : public ReplacingFileSystem {
 public:
  IoStatus openForReading(const char* path, FileHandle* file) override {
    beginRun();  // the first step of every run
    // A run that writes as the data comes, or waits for its read file,
    // is ended by a console event as interrupted too.
    installConsoleHandler();
    std::wstring name;
    const IoStatus named = wideName(path, &name);
    if (!named.ok()) return named;
    if (isFolder(name)) return IoStatus{kErrorIsDirectory};
    HANDLE handle =
        openByNameWhenFree(name, GENERIC_READ, kShareAll, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN);
    if (handle == INVALID_HANDLE_VALUE) return lastError();
    const IoStatus locked = lockReadFile(handle);
    if (!locked.ok()) {
      CloseHandle(handle);  // the lock's refusal is what is said
      return locked;
    }
    *file = reinterpret_cast<FileHandle>(handle);
    return IoStatus{};
  }

  IoStatus openForWriting(const char* path, FileHandle* file,
                          bool* found) override {
    std::wstring name;
    const IoStatus named = wideName(path, &name);
    if (!named.ok()) return named;
    HANDLE handle = openByNameWhenFree(name, GENERIC_WRITE, kShareAll,
                                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
    if (handle == INVALID_HANDLE_VALUE) {
      const DWORD opening = GetLastError();
      if (opening == ERROR_ACCESS_DENIED && isFolder(name)) {
        return IoStatus{kErrorIsDirectory};
      }
      SetLastError(opening);
      if (!isNotFound(opening)) return lastError();
      // A link that leads nowhere: the result would land where the link
      // points, a place the link's owner chose.
      if (isDanglingLink(name)) return IoStatus{kErrorDanglingLink};
      // Whether the name can be created at all (a name too long or one the
      // file system cannot spell is "not found" too) is asked now, before
      // any work, with a file that the system deletes again as it closes.
      HANDLE probe =
          openByName(name, GENERIC_WRITE | DELETE, kShareAll, CREATE_NEW,
                     FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE);
      if (probe == INVALID_HANDLE_VALUE) {
        const DWORD refused = GetLastError();
        // No file there, and none may be made: the folder refuses it.
        if (refused == ERROR_ACCESS_DENIED || refused == ERROR_WRITE_PROTECT) {
          return IoStatus{kErrorFolderRefuses};
        }
        if (refused != ERROR_FILE_EXISTS) return lastError();
        // Taken, though no file opened under it: another program may have
        // made it meanwhile, or (on Wine) it is a link that leads nowhere.
        handle = openByName(name, GENERIC_WRITE, kShareAll, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL);
        if (handle == INVALID_HANDLE_VALUE) {
          if (!isNotFound(GetLastError())) return lastError();
          return IoStatus{kErrorDanglingLink};
        }
        *found = true;
        *file = reinterpret_cast<FileHandle>(handle);
        return IoStatus{};
      }
      CloseHandle(probe);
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
    if (GetFileInformationByHandle(handleOf(file), &info) == FALSE) {
      return lastError();
    }
    facts->identified = true;
    facts->identity = identityOf(info);
    facts->regular = GetFileType(handleOf(file)) == FILE_TYPE_DISK &&
                     (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    facts->links = info.nNumberOfLinks;
    facts->standardStream = isStandardStream(info);
    return IoStatus{};
  }

  IoStatus read(FileHandle file, void* buffer, std::size_t capacity,
                std::size_t* got) override {
    DWORD n = 0;
    const auto request =
        static_cast<DWORD>(capacity < kMaxTransfer ? capacity : kMaxTransfer);
    if (ReadFile(handleOf(file), buffer, request, &n, nullptr) == FALSE) {
      // A pipe whose writer has gone is at its end, not broken.
      if (GetLastError() == ERROR_BROKEN_PIPE) {
        *got = 0;
        return IoStatus{};
      }
      return lastError();
    }
    *got = n;
    // Read to its end: Windows' locks are mandatory, so the lock goes at
    // once, not with the run, for other programs to write the file. One
    // that stays (the system refusing to release it) goes with the close.
    if (n == 0 && handleOf(file) == lockedReadFile && capacity != 0) {
      (void)windowsFileCalls().unlockWhole(lockedReadFile);
      lockedReadFile = nullptr;
    }
    return IoStatus{};
  }

  IoStatus write(FileHandle file, const void* data, std::size_t size,
                 std::size_t* written) override {
    DWORD n = 0;
    const auto request =
        static_cast<DWORD>(size < kMaxTransfer ? size : kMaxTransfer);
    if (WriteFile(handleOf(file), data, request, &n, nullptr) == FALSE) {
      return lastError();
    }
    *written = n;
    return IoStatus{};
  }

  IoStatus close(FileHandle file) override {
    if (handleOf(file) == lockedReadFile) lockedReadFile = nullptr;
    if (CloseHandle(handleOf(file)) == FALSE) return lastError();
    return IoStatus{};
  }
};

}  // namespace

FileSystem& systemFileSystem() {
  static WindowsFileSystem fileSystem;
  return fileSystem;
}

// A process started without a standard handle gets none from the system
// either; the console layer already writes nowhere then, and no file
// handle can be taken for one.
void openMissingStandardStreams() {}

void describeSystemErrorWide(int error, wchar_t* text, std::size_t capacity) {
  if (capacity == 0) return;
  DWORD length =
      FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, static_cast<DWORD>(error), 0, text,
                     static_cast<DWORD>(capacity), nullptr);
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
