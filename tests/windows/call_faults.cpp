#include "windows/call_faults.h"

#include <cstdlib>
#include <cstring>

#include "platform/replacement_windows.h"

namespace dorvaxel::testing {
namespace {

enum class Kind { kOpen, kCreate, kRename, kLock, kCopy, kCount };

struct Action {
  enum class What { kFail, kFailGone, kFailReadOnly, kPause, kCtrlC } what =
      What::kFail;
  DWORD code = 0;
  bool forever = false;
};

struct Plan {
  std::vector<Action> actions[static_cast<int>(Kind::kCount)];
  std::size_t next[static_cast<int>(Kind::kCount)] = {};
};

Plan plan;
std::vector<std::wstring> opened;
int renames = 0;
WindowsFileCalls system;  // the table as it was before the first plan
PHANDLER_ROUTINE consoleHandler = nullptr;

// The next action for a call of `kind`, or nullptr: make the call.
const Action* nextAction(Kind kind) {
  auto& actions = plan.actions[static_cast<int>(kind)];
  auto& next = plan.next[static_cast<int>(kind)];
  if (next >= actions.size()) return nullptr;
  const Action* action = &actions[next];
  if (!action->forever) ++next;
  return action;
}

BOOL WINAPI noteConsoleEvent(DWORD event);

DWORD WINAPI consoleEventThread(void* /*unused*/) {
  if (!noteConsoleEvent(CTRL_C_EVENT)) {
    ExitProcess(STATUS_CONTROL_C_EXIT);  // what the default handling does
  }
  return 0;
}

// What every action but a plain failure does before the call; true when
// the call is to fail with `action->code`.
bool actBefore(const Action* action) {
  if (action == nullptr) return false;
  switch (action->what) {
    case Action::What::kPause: {
      HANDLE flag = CreateFileW(L"replacing.flag", GENERIC_WRITE, 0, nullptr,
                                CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (flag != INVALID_HANDLE_VALUE) CloseHandle(flag);
      Sleep(2000);
      return false;
    }
    case Action::What::kCtrlC: {
      HANDLE thread =
          CreateThread(nullptr, 0, consoleEventThread, nullptr, 0, nullptr);
      if (thread != nullptr) CloseHandle(thread);
      Sleep(300);
      return false;
    }
    default:
      return true;
  }
}

HANDLE openByName(const wchar_t* name, DWORD access, DWORD share,
                  DWORD disposition, DWORD flags) {
  opened.emplace_back(name);
  const Action* action = nextAction(Kind::kOpen);
  if (actBefore(action)) {
    SetLastError(action->code);
    return INVALID_HANDLE_VALUE;
  }
  return system.openByName(name, access, share, disposition, flags);
}

HANDLE openInFolder(HANDLE folder, const wchar_t* leaf, DWORD access,
                    bool create) {
  const Action* action = create ? nextAction(Kind::kCreate) : nullptr;
  if (actBefore(action)) {
    SetLastError(action->code);
    return INVALID_HANDLE_VALUE;
  }
  return system.openInFolder(folder, leaf, access, create);
}

BOOL renameInFolder(HANDLE file, HANDLE folder, const wchar_t* leaf) {
  ++renames;
  const Action* action = nextAction(Kind::kRename);
  if (actBefore(action)) {
    if (action->what == Action::What::kFailReadOnly) {
      HANDLE target =
          system.openInFolder(folder, leaf, FILE_WRITE_ATTRIBUTES, false);
      if (target != INVALID_HANDLE_VALUE) {
        FILE_BASIC_INFO basic{};
        basic.FileAttributes = FILE_ATTRIBUTE_READONLY;
        SetFileInformationByHandle(target, FileBasicInfo, &basic,
                                   sizeof basic);
        CloseHandle(target);
      }
    }
    if (action->what == Action::What::kFailGone) {
      HANDLE gone = system.openInFolder(folder, leaf, DELETE, false);
      if (gone != INVALID_HANDLE_VALUE) {
        FILE_DISPOSITION_INFO disposition{TRUE};
        SetFileInformationByHandle(gone, FileDispositionInfo, &disposition,
                                   sizeof disposition);
        CloseHandle(gone);
      }
    }
    SetLastError(action->code);
    return FALSE;
  }
  return system.renameInFolder(file, folder, leaf);
}

BOOL lockWhole(HANDLE file) {
  const Action* action = nextAction(Kind::kLock);
  if (actBefore(action)) {
    SetLastError(action->code);
    return FALSE;
  }
  return system.lockWhole(file);
}

BOOL writeFile(HANDLE file, const void* data, DWORD size, DWORD* written) {
  const Action* action = nextAction(Kind::kCopy);
  if (actBefore(action)) {
    DWORD half = 0;
    system.writeFile(file, data, size / 2, &half);
    *written = 0;
    SetLastError(action->code);
    return FALSE;
  }
  return system.writeFile(file, data, size, written);
}

// Stands in for the tool's console handler, so that a test can see that a
// console event arrived: notes it in "console-events.txt" in the current
// folder, then hands it on.
BOOL WINAPI noteConsoleEvent(DWORD event) {
  HANDLE note = CreateFileW(L"console-events.txt", FILE_APPEND_DATA,
                            FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (note != INVALID_HANDLE_VALUE) {
    const std::string line = "event " + std::to_string(event) + "\n";
    DWORD written = 0;
    WriteFile(note, line.data(), static_cast<DWORD>(line.size()), &written,
              nullptr);
    CloseHandle(note);
  }
  return consoleHandler != nullptr ? consoleHandler(event) : FALSE;
}

BOOL setConsoleHandler(PHANDLER_ROUTINE routine, BOOL add) {
  if (!add || consoleHandler != nullptr) {
    return system.setConsoleHandler(routine, add);
  }
  consoleHandler = routine;
  return system.setConsoleHandler(noteConsoleEvent, TRUE);
}

bool parseEntry(const std::string& entry, Plan& into) {
  const std::size_t colon = entry.find(':');
  if (colon == std::string::npos) return false;
  const std::string name = entry.substr(0, colon);
  std::string text = entry.substr(colon + 1);
  static const char* const kNames[] = {"open", "create", "rename", "lock",
                                       "copy"};
  int kind = -1;
  for (int i = 0; i < static_cast<int>(Kind::kCount); ++i) {
    if (name == kNames[i]) kind = i;
  }
  if (kind < 0) return false;
  Action action;
  if (!text.empty() && text.back() == '*') {
    action.forever = true;
    text.pop_back();
  }
  if (text == "pause") {
    action.what = Action::What::kPause;
  } else if (text == "ctrlc") {
    action.what = Action::What::kCtrlC;
  } else {
    char* end = nullptr;
    action.code = static_cast<DWORD>(std::strtoul(text.c_str(), &end, 10));
    if (end == text.c_str()) return false;
    if (std::strcmp(end, "+gone") == 0) {
      action.what = Action::What::kFailGone;
    } else if (std::strcmp(end, "+readonly") == 0) {
      action.what = Action::What::kFailReadOnly;
    } else if (*end != '\0') {
      return false;
    }
  }
  into.actions[kind].push_back(action);
  return true;
}

}  // namespace

bool setCallFaults(const std::string& text) {
  static bool installed = false;
  WindowsFileCalls& calls = windowsFileCalls();
  if (!installed) {
    system = calls;
    calls = WindowsFileCalls{openByName, openInFolder,      renameInFolder,
                             lockWhole,  writeFile,         system.pause,
                             setConsoleHandler};
    installed = true;
  }
  Plan parsed;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    if (!parseEntry(text.substr(start, comma - start), parsed)) return false;
    start = comma + 1;
  }
  plan = parsed;
  opened.clear();
  renames = 0;
  return true;
}

const std::vector<std::wstring>& namesOpened() { return opened; }

int renamesTried() { return renames; }

}  // namespace dorvaxel::testing
