#ifndef DORVAXEL_PLATFORM_CONSOLE_EVENTS_WINDOWS_H_
#define DORVAXEL_PLATFORM_CONSOLE_EVENTS_WINDOWS_H_

// What a console event (Ctrl-C, Ctrl-Break, a closed console, a logoff or
// a shutdown) does to a run. Before the replacement has begun the run has
// nothing to say and nothing to finish: the process ends with the status
// of an interrupted program (STATUS_CONTROL_C_EXIT), whatever the
// system's default handling would give, and the system removes the
// temporary file. Once it has begun, the
// event only ends the run's waits (handles_windows.h), and the run
// finishes the step it is in, writes its messages and ends with its own
// status, so that a copy is never left half done and a kept result is
// always named.

#include "platform/windows_api.h"

#include <string>

namespace dorvaxel {

// A run begins: nothing that a console event told an earlier run of this
// process (the tests make many) carries over.
void beginRun();

// Installs the handler, once: from the first step of a run on.
void installConsoleHandler();

// From now on an event that ends the process removes the file `path` (the
// full name of a temporary file that took no mark for deletion), until
// `keepOnConsoleEvent`.
void removeOnConsoleEvent(const std::wstring& path);
void keepOnConsoleEvent();

// The replacement begins: from here on a console event lets the run end
// itself.
void beginFinishing();

}  // namespace dorvaxel

#endif  // DORVAXEL_PLATFORM_CONSOLE_EVENTS_WINDOWS_H_
