// The steps of the copy in (copy_in.h) on the write file, on Windows. The
// lock on all of the write file is exclusive: a second such copy (another
// run's) cannot mix its bytes in, and a run that reads the file (holding
// its shared lock) never reads half of it.
#include "platform/copy_in_windows.h"

#include "platform/copy_in.h"
#include "platform/handles_windows.h"

namespace dorvaxel {
namespace {

HANDLE writeFolder = INVALID_HANDLE_VALUE;
const wchar_t* writeLeaf = nullptr;

HANDLE handleOf(FileHandle file) {
  return reinterpret_cast<HANDLE>(file);  // NOLINT(performance-no-int-to-ptr)
}

}  // namespace

void findWriteFileIn(HANDLE folder, const wchar_t* leaf) {
  writeFolder = folder;
  writeLeaf = leaf;
}

IoStatus holdWriteFile(CopyIn& copy, bool* held) {
  HANDLE to = handleOf(copy.target);
  for (std::size_t attempt = 0;; ++attempt) {
    if (copy.target == kNoFile) {
      to = windowsFileCalls().openInFolder(writeFolder, writeLeaf,
                                           GENERIC_WRITE, false, nullptr);
      if (to != INVALID_HANDLE_VALUE) {
        copy.target = reinterpret_cast<FileHandle>(to);
      }
    }
    if (copy.target != kNoFile &&
        windowsFileCalls().lockWhole(to, true) != FALSE) {
      return IoStatus{};
    }
    const IoStatus status = lastError();
    // Another program (or run) holds the file or a lock on any of it.
    *held = status.error == static_cast<int>(ERROR_SHARING_VIOLATION) ||
            status.error == static_cast<int>(ERROR_LOCK_VIOLATION);
    if (!*held || !pauseBeforeRetry(attempt)) {
      if (copy.target != kNoFile && !copy.atStreamOffset) {
        CloseHandle(to);
        copy.target = kNoFile;
      }
      return status;
    }
  }
}

IoStatus checkWriteFile(const CopyIn& copy) {
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileInformationByHandle(handleOf(copy.target), &info) == FALSE) {
    return lastError();
  }
  // The name may lead to another file by now (a link put there, to the
  // read file even): that file is not written.
  return identityOf(info) == copy.checked ? IoStatus{}
                                          : IoStatus{kErrorNotReplaceable};
}

IoStatus measureResult(CopyIn& copy) {
  LARGE_INTEGER size;
  LARGE_INTEGER length;
  LARGE_INTEGER at;
  const LARGE_INTEGER here{};
  at.QuadPart = 0;
  if (GetFileSizeEx(handleOf(copy.result), &size) == FALSE ||
      GetFileSizeEx(handleOf(copy.target), &length) == FALSE ||
      (copy.atStreamOffset && SetFilePointerEx(handleOf(copy.target), here, &at,
                                               FILE_CURRENT) == FALSE)) {
    return lastError();
  }
  copy.size = size.QuadPart;
  copy.length = length.QuadPart;
  copy.at = at.QuadPart;
  return IoStatus{};
}

// Console events are held from the start of the replacement on
// (console_events_windows.h).
void holdSignalsUntilExit() {}

IoStatus reserveSpace(const CopyIn& copy) {
  HANDLE to = handleOf(copy.target);
  LARGE_INTEGER length;
  if (GetFileSizeEx(to, &length) == FALSE) return lastError();
  // Never less than the file holds: a smaller allocation would cut it.
  const LONGLONG wanted = copy.at + copy.size > length.QuadPart
                              ? copy.at + copy.size
                              : length.QuadPart;
  if (windowsFileCalls().reserveSpace(to, wanted) != FALSE) return IoStatus{};
  const DWORD error = GetLastError();
  if (error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL) {
    return IoStatus{static_cast<int>(error)};
  }
  return IoStatus{};  // a file system that reserves nothing ahead
}

IoStatus copyResult(CopyIn& copy) {
  static char buffer[1 << 16];
  HANDLE from = handleOf(copy.result);
  HANDLE to = handleOf(copy.target);
  LARGE_INTEGER start;
  start.QuadPart = 0;
  if ((!copy.atStreamOffset &&
       SetFilePointerEx(to, start, nullptr, FILE_BEGIN) == FALSE) ||
      SetFilePointerEx(from, start, nullptr, FILE_BEGIN) == FALSE) {
    return lastError();
  }
  for (;;) {
    DWORD got = 0;
    if (ReadFile(from, buffer, sizeof buffer, &got, nullptr) == FALSE) {
      return lastError();
    }
    if (got == 0) return IoStatus{};
    const IoStatus status = writeWhole(
        got, [&](std::size_t done, std::size_t left, std::size_t* written) {
          copy.touched = true;
          DWORD put = 0;
          if (windowsFileCalls().writeFile(
                  to, buffer + done, static_cast<DWORD>(left), &put) == FALSE) {
            return lastError();
          }
          *written = put;
          return IoStatus{};
        });
    if (!status.ok()) return status;
  }
}

IoStatus cutWriteFile(const CopyIn& copy) {
  if (copy.atStreamOffset) return IoStatus{};
  LARGE_INTEGER size;
  size.QuadPart = copy.size;
  return SetFilePointerEx(handleOf(copy.target), size, nullptr, FILE_BEGIN) !=
                     FALSE &&
                 SetEndOfFile(handleOf(copy.target)) != FALSE
             ? IoStatus{}
             : lastError();
}

IoStatus releaseWriteFile(CopyIn& copy) {
  if (copy.target == kNoFile) return IoStatus{};
  HANDLE to = handleOf(copy.target);
  copy.target = kNoFile;
  // The stream stays open: its lock goes now, not with it. Closing the
  // write file releases the lock and writes out what the system holds.
  if (copy.atStreamOffset) {
    (void)windowsFileCalls().unlockWhole(to);
    return IoStatus{};
  }
  return CloseHandle(to) != FALSE ? IoStatus{} : lastError();
}

}  // namespace dorvaxel
