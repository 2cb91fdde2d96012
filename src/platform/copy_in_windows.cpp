#include "platform/copy_in_windows.h"

#include "platform/handles_windows.h"

namespace dorvaxel {
namespace {

// Opens the write file and takes the exclusive lock on all of it, trying
// again while another program (or run) holds the file or a lock on any of
// it. INVALID_HANDLE_VALUE with the reason in `outcome` when it could not.
HANDLE openAndLockWriteFile(HANDLE folder, const wchar_t* leaf,
                            CopyOutcome& outcome) {
  HANDLE to = INVALID_HANDLE_VALUE;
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
      outcome.waitedInVain = held;
      if (to != INVALID_HANDLE_VALUE) CloseHandle(to);
      return INVALID_HANDLE_VALUE;
    }
  }
}

// Copies all of `from`, from its start, to the start of `to`.
IoStatus copyWhole(HANDLE from, HANDLE to) {
  static char buffer[1 << 16];
  LARGE_INTEGER start;
  start.QuadPart = 0;
  if (SetFilePointerEx(to, start, nullptr, FILE_BEGIN) == FALSE ||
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

}  // namespace

CopyOutcome copyIntoWriteFile(HANDLE temporary, HANDLE folder,
                              const wchar_t* leaf) {
  CopyOutcome outcome;
  HANDLE to = openAndLockWriteFile(folder, leaf, outcome);
  if (to == INVALID_HANDLE_VALUE) return outcome;
  LARGE_INTEGER size;
  if (GetFileSizeEx(temporary, &size) == FALSE ||
      SetFilePointerEx(to, size, nullptr, FILE_BEGIN) == FALSE ||
      SetEndOfFile(to) == FALSE) {
    outcome.status = lastError();
    CloseHandle(to);
    return outcome;
  }
  outcome.touched = true;
  outcome.status = copyWhole(temporary, to);
  // Closing releases the lock and writes out what the system holds.
  if (CloseHandle(to) == FALSE && outcome.status.ok()) {
    outcome.status = lastError();
  }
  return outcome;
}

}  // namespace dorvaxel
