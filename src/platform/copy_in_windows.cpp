#include "platform/copy_in_windows.h"

#include "platform/handles_windows.h"

namespace dorvaxel {
namespace {

// Opens the write file (unless `stream` is it) and takes the exclusive
// lock on all of it, trying again while another program (or run) holds the
// file or a lock on any of it. INVALID_HANDLE_VALUE with the reason in
// `outcome` when it could not.
HANDLE openAndLockWriteFile(HANDLE folder, const wchar_t* leaf,
                            HANDLE stream, CopyOutcome& outcome) {
  HANDLE to = stream;
  for (std::size_t attempt = 0;; ++attempt) {
    if (to == INVALID_HANDLE_VALUE) {
      to = windowsFileCalls().openInFolder(folder, leaf, GENERIC_WRITE, false);
    }
    if (to != INVALID_HANDLE_VALUE &&
        windowsFileCalls().lockWhole(to, true) != FALSE) {
      outcome.status = IoStatus{};
      return to;
    }
    outcome.status = lastError();
    const bool held =
        outcome.status.error == static_cast<int>(ERROR_SHARING_VIOLATION) ||
        outcome.status.error == static_cast<int>(ERROR_LOCK_VIOLATION);
    if (!held || !pauseBeforeRetry(attempt)) {
      outcome.keepResult = held;
      if (to != INVALID_HANDLE_VALUE && to != stream) CloseHandle(to);
      return INVALID_HANDLE_VALUE;
    }
  }
}

// Copies all of `from`, from its start, to `to`: at its start, or at its
// own position when `fromStart` is false.
IoStatus copyWhole(HANDLE from, HANDLE to, bool fromStart) {
  static char buffer[1 << 16];
  LARGE_INTEGER start;
  start.QuadPart = 0;
  if ((fromStart &&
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
          DWORD put = 0;
          if (windowsFileCalls().writeFile(to, buffer + done,
                                           static_cast<DWORD>(left),
                                           &put) == FALSE) {
            return lastError();
          }
          *written = put;
          return IoStatus{};
        });
    if (!status.ok()) return status;
  }
}

// Reserves the space the result takes from `at` in `to`, never less than
// `to` holds (a smaller allocation would cut it). A file system that
// reserves nothing ahead is not a failure; a full disk is.
IoStatus reserveSpace(HANDLE to, LONGLONG at, LONGLONG size) {
  LARGE_INTEGER length;
  if (GetFileSizeEx(to, &length) == FALSE) return lastError();
  const LONGLONG wanted =
      at + size > length.QuadPart ? at + size : length.QuadPart;
  if (windowsFileCalls().reserveSpace(to, wanted) != FALSE) return IoStatus{};
  const DWORD error = GetLastError();
  if (error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL) {
    return IoStatus{static_cast<int>(error)};
  }
  return IoStatus{};
}

// The copy itself, on the locked write file `to`.
CopyOutcome copyIntoLocked(HANDLE temporary, HANDLE to,
                           const FileIdentity& checked, bool toStream) {
  CopyOutcome outcome;
  BY_HANDLE_FILE_INFORMATION info;
  LARGE_INTEGER size;
  LARGE_INTEGER at;
  const LARGE_INTEGER here{};
  at.QuadPart = 0;
  if (GetFileInformationByHandle(to, &info) == FALSE ||
      GetFileSizeEx(temporary, &size) == FALSE ||
      (toStream && SetFilePointerEx(to, here, &at, FILE_CURRENT) == FALSE)) {
    outcome.status = lastError();
    return outcome;
  }
  // The name may lead to another file by now (a link put there, to the
  // read file even): that file is not written.
  if (identityOf(info) != checked) {
    outcome.status = IoStatus{kErrorNotReplaceable};
    outcome.keepResult = true;
    return outcome;
  }
  outcome.status = reserveSpace(to, at.QuadPart, size.QuadPart);
  outcome.keepResult = true;  // from here on the result stays until it is in
  if (!outcome.status.ok()) return outcome;
  outcome.status = copyWhole(temporary, to, !toStream);
  if (outcome.status.ok() && !toStream &&
      (SetFilePointerEx(to, size, nullptr, FILE_BEGIN) == FALSE ||
       SetEndOfFile(to) == FALSE)) {
    outcome.status = lastError();
  }
  return outcome;
}

}  // namespace

CopyOutcome copyIntoWriteFile(HANDLE temporary, HANDLE folder,
                              const wchar_t* leaf,
                              const FileIdentity& checked, HANDLE stream) {
  CopyOutcome outcome;
  HANDLE to = openAndLockWriteFile(folder, leaf, stream, outcome);
  if (to == INVALID_HANDLE_VALUE) return outcome;
  outcome = copyIntoLocked(temporary, to, checked, to == stream);
  if (to == stream) {
    // The stream stays open: its lock goes now, not with it.
    (void)windowsFileCalls().unlockWhole(to);
  } else if (CloseHandle(to) == FALSE && outcome.status.ok()) {
    // Closing releases the lock and writes out what the system holds.
    outcome.status = lastError();
  }
  return outcome;
}

}  // namespace dorvaxel
