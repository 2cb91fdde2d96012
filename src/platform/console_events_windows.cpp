#include "platform/console_events_windows.h"

#include <cwchar>

#include "platform/handles_windows.h"

namespace dorvaxel {
namespace {

// Guards `finishing`: a console event either finds the run still
// converting (and ends the process, as it ends any program) or finishing
// (and lets the run end itself), never something in between.
SRWLOCK phase = SRWLOCK_INIT;
bool finishing = false;

// The temporary file's full name, for the handler, set only while the file
// could not be marked for deletion. A fixed array: the handler runs on a
// thread of its own, and must not meet a string being changed.
wchar_t unmarkedName[32768];
bool unmarkedNamed = false;

// Runs on a thread of its own.
BOOL WINAPI onConsoleEvent(DWORD event) {
  AcquireSRWLockExclusive(&phase);
  if (!finishing) {
    // Never released: no replacement begins once the process is ending.
    if (unmarkedNamed) DeleteFileW(unmarkedName);
    // Ended here rather than by the system's default handling, which on
    // some systems (Wine) gives status 0: a caller's `&&` must not take an
    // interrupted run for a finished one. Terminated, not exited: the
    // run's own thread may hold any lock at this moment.
    TerminateProcess(GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
    return FALSE;
  }
  stopWaiting();
  ReleaseSRWLockExclusive(&phase);
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) return TRUE;
  // The system ends the process as soon as this returns: the run's own end
  // (its return from main) ends it first.
  for (;;) Sleep(INFINITE);
}

}  // namespace

void beginRun() {
  AcquireSRWLockExclusive(&phase);
  finishing = false;
  waitAgain();
  ReleaseSRWLockExclusive(&phase);
}

void installConsoleHandler() {
  static bool installed = false;
  if (!installed) {
    installed =
        windowsFileCalls().setConsoleHandler(onConsoleEvent, TRUE) != FALSE;
  }
}

void removeOnConsoleEvent(const std::wstring& path) {
  AcquireSRWLockExclusive(&phase);
  (void)std::swprintf(unmarkedName, sizeof unmarkedName / sizeof(wchar_t),
                      L"%ls", path.c_str());
  unmarkedNamed = true;
  ReleaseSRWLockExclusive(&phase);
}

void keepOnConsoleEvent() {
  AcquireSRWLockExclusive(&phase);
  unmarkedNamed = false;
  ReleaseSRWLockExclusive(&phase);
}

void beginFinishing() {
  AcquireSRWLockExclusive(&phase);
  finishing = true;
  ReleaseSRWLockExclusive(&phase);
}

}  // namespace dorvaxel
