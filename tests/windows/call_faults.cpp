#include "windows/call_faults.h"

#include "platform/windows_api.h"

#include <sddl.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>

#include "platform/handles_windows.h"

namespace dorvaxel::testing {
namespace {

enum class Kind {
  kOpen,
  kCreate,
  kFind,
  kRename,
  kLock,
  kShare,
  kCopy,
  kReserve,
  kPause,
  kMark,
  kDelete,
  kAttributes,
  kRights,
  kForm,
  kSetRights,
  kFileId,
  kSpace,
  kCopiesOnWrite,
  kCount
};

const char* const kKindNames[] = {
    "open",   "create",  "find",      "rename", "lock",   "share",
    "copy",   "reserve", "pause",     "mark",   "delete", "attributes",
    "rights", "form",    "setrights", "fileid", "space",  "cow"};
// Catches a missing or extra name only; two names in the wrong order would still compile and send
// entries to the wrong kind.
static_assert(std::size(kKindNames) == static_cast<int>(Kind::kCount));

struct Action {
  enum class What {
    kFail,
    kPass,
    kFailGone,
    kFailLost,
    kFailSwapped,
    kFailDone,
    kFailReadOnly,
    kOther,
    kReparse,
    kAttributes,
    kRights,
    kPause,
    kConsoleEvent
  } what = What::kFail;
  DWORD code = 0;       // the error, the attributes or the console event
  std::wstring rights;  // the DACL's text
  // Set by a trailing '*': nextAction does not move past such an entry, so later entries of the
  // same kind are never reached.
  bool forever = false;
};

// clang-tidy names the loop variable of this array member's implicit copy
// (__i0) and takes it for one of ours.
// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
struct Plan {
  std::vector<Action> actions[static_cast<int>(Kind::kCount)];
  // Index of the entry the next call of that kind takes; once it equals the list's size, calls go
  // to the system.
  std::size_t next[static_cast<int>(Kind::kCount)] = {};
};

Plan plan;
// The calls of each kind since the last plan.
int made[static_cast<int>(Kind::kCount)] = {};
std::vector<std::wstring> opened;
std::vector<unsigned long> sharing;
std::vector<unsigned long> accessed;
int sharedLocks = 0;
int unlocks = 0;
int renames = 0;
std::vector<unsigned long> pauses;
std::vector<std::pair<int, unsigned long>> forms;
std::string marks;
std::vector<unsigned long> attributesSet;
std::vector<std::wstring> rightsSet;
// Each file created in a folder: whether it had rights of its own.
std::vector<bool> createdPrivate;
std::set<HANDLE> reparsePoints;
WindowsFileCalls system;  // the table as it was before the first plan
PHANDLER_ROUTINE consoleHandler = nullptr;

// The next action for a call of `kind`, or nullptr: make the call.
const Action* nextAction(Kind kind) {
  ++made[static_cast<int>(kind)];
  auto& actions = plan.actions[static_cast<int>(kind)];
  auto& next = plan.next[static_cast<int>(kind)];
  if (next >= actions.size()) return nullptr;
  const Action* action = &actions[next];
  if (!action->forever) ++next;
  return action;
}

// Declared early because consoleEventThread calls it, while its body belongs with the handler code
// further down.
BOOL WINAPI noteConsoleEvent(DWORD event);

DWORD WINAPI consoleEventThread(void* event) {
  const auto which =
      static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(event));
  // What the system does once the handlers are done: the default handling
  // of a Ctrl-C ends the process, and a closed console ends it whatever
  // they said.
  if ((noteConsoleEvent(which) == 0) || which == CTRL_CLOSE_EVENT) {
    // For a Ctrl-C this is reached only when the handler returns FALSE or none was registered; a
    // handler that returns TRUE lets the process carry on.
    ExitProcess(STATUS_CONTROL_C_EXIT);
  }
  return 0;
}

// What an action that is not a plain failure does before the call; true
// when the call is to fail with `action->code`.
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
    case Action::What::kConsoleEvent: {
      // The thread's one argument, a pointer, carries the event's code.
      HANDLE thread = CreateThread(
          nullptr, 0, consoleEventThread,
          // NOLINTNEXTLINE(performance-no-int-to-ptr)
          reinterpret_cast<void*>(static_cast<std::uintptr_t>(action->code)), 0,
          nullptr);
      if (thread != nullptr) CloseHandle(thread);
      Sleep(300);
      return false;
    }
    case Action::What::kFail:
    case Action::What::kFailGone:
    case Action::What::kFailLost:
    case Action::What::kFailSwapped:
    case Action::What::kFailDone:
    case Action::What::kFailReadOnly:
      return true;
    default:
      return false;
  }
}

HANDLE openByName(const wchar_t* name, DWORD access, DWORD share,
                  DWORD disposition, DWORD flags) {
  // Noted before the plan is asked, so an open that is made to fail still shows up in namesOpened.
  opened.emplace_back(name);
  sharing.push_back(share);
  accessed.push_back(access);
  const Action* action = nextAction(Kind::kOpen);
  if (actBefore(action)) {
    SetLastError(action->code);
    return INVALID_HANDLE_VALUE;
  }
  HANDLE handle = system.openByName(name, access, share, disposition, flags);
  if (action != nullptr && action->what == Action::What::kReparse &&
      handle != INVALID_HANDLE_VALUE) {
    reparsePoints.insert(handle);
  }
  return handle;
}

// Whether `security` gives a new file rights of its own: a DACL that the
// folder's inheritable entries cannot join.
bool hasOwnRights(PSECURITY_DESCRIPTOR security) {
  if (security == nullptr) return false;
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL dacl = nullptr;
  return GetSecurityDescriptorControl(security, &control, &revision) != 0 &&
         (control & SE_DACL_PROTECTED) != 0 &&
         GetSecurityDescriptorDacl(security, &present, &dacl, &defaulted) !=
             0 &&
         present != 0 && dacl != nullptr;
}

HANDLE openInFolder(HANDLE folder, const wchar_t* leaf, DWORD access,
                    bool create, PSECURITY_DESCRIPTOR security) {
  const Action* action = nextAction(create ? Kind::kCreate : Kind::kFind);
  if (actBefore(action)) {
    SetLastError(action->code);
    return INVALID_HANDLE_VALUE;
  }
  if (action != nullptr && action->what == Action::What::kOther) {
    HANDLE twin =
        system.openInFolder(folder, L"twin.xml", access, false, nullptr);
    if (twin != INVALID_HANDLE_VALUE) return twin;
    twin =
        system.openInFolder(folder, L"twin.xml", GENERIC_WRITE, true, nullptr);
    if (twin != INVALID_HANDLE_VALUE) CloseHandle(twin);
    return system.openInFolder(folder, L"twin.xml", access, false, nullptr);
  }
  if (create) createdPrivate.push_back(hasOwnRights(security));
  return system.openInFolder(folder, leaf, access, create, security);
}

// Removes the file `leaf` of `folder` (or the file `handle` is open on) as
// its last handle closes.
void removeWhenClosed(HANDLE handle) {
  // Takes effect only on a handle opened with DELETE access, which is why kFailGone asks for it.
  FILE_DISPOSITION_INFO disposition{TRUE};
  SetFileInformationByHandle(handle, FileDispositionInfo, &disposition,
                             sizeof disposition);
}

// Removes the write file `leaf` of `folder` as its last handle closes.
void removeWriteFile(HANDLE folder, const wchar_t* leaf) {
  HANDLE gone = system.openInFolder(folder, leaf, DELETE, false, nullptr);
  if (gone != INVALID_HANDLE_VALUE) {
    removeWhenClosed(gone);
    CloseHandle(gone);
  }
}

// Moves the open file `file` of `folder` away to lost.tmp, removed as its
// last handle closes, and makes a new file, another program's, under the
// name it had.
void putStrangerAfterLosing(HANDLE file, HANDLE folder) {
  alignas(FILE_NAME_INFO) unsigned char
      buffer[sizeof(FILE_NAME_INFO) + MAX_PATH * sizeof(wchar_t)];
  auto* name = reinterpret_cast<FILE_NAME_INFO*>(buffer);
  if (GetFileInformationByHandleEx(file, FileNameInfo, name, sizeof buffer) ==
      0) {
    return;
  }
  std::wstring path(name->FileName, name->FileNameLength / sizeof(wchar_t));
  const std::wstring leaf = path.substr(path.find_last_of(L'\\') + 1);
  if (system.renameInFolder(file, folder, L"lost.tmp") == 0) return;
  removeWhenClosed(file);
  HANDLE stranger =
      system.openInFolder(folder, leaf.c_str(), GENERIC_WRITE, true, nullptr);
  if (stranger != INVALID_HANDLE_VALUE) CloseHandle(stranger);
}

BOOL renameInFolder(HANDLE file, HANDLE folder, const wchar_t* leaf) {
  ++renames;
  const Action* action = nextAction(Kind::kRename);
  if (!actBefore(action)) return system.renameInFolder(file, folder, leaf);
  switch (action->what) {
    case Action::What::kFailReadOnly: {
      HANDLE target = system.openInFolder(folder, leaf, FILE_WRITE_ATTRIBUTES,
                                          false, nullptr);
      if (target != INVALID_HANDLE_VALUE) {
        FILE_BASIC_INFO basic{};
        basic.FileAttributes = FILE_ATTRIBUTE_READONLY;
        SetFileInformationByHandle(target, FileBasicInfo, &basic, sizeof basic);
        CloseHandle(target);
      }
      break;
    }
    case Action::What::kFailSwapped:
      putStrangerAfterLosing(file, folder);
      removeWriteFile(folder, leaf);
      break;
    case Action::What::kFailLost:
      // Wine opens a file marked for deletion by its name until its last
      // handle closes, where Windows does not: away from its name it is
      // gone on both.
      if (system.renameInFolder(file, folder, L"lost.tmp") != 0) {
        removeWhenClosed(file);
      }
      [[fallthrough]];
    case Action::What::kFailGone: {
      HANDLE gone = system.openInFolder(folder, leaf, DELETE, false, nullptr);
      if (gone != INVALID_HANDLE_VALUE) {
        removeWhenClosed(gone);
        CloseHandle(gone);
      }
      break;
    }
    case Action::What::kFailDone:
      system.renameInFolder(file, folder, leaf);
      break;
    default:
      break;
  }
  SetLastError(action->code);
  return FALSE;
}

LONG renameByHandle(HANDLE file, HANDLE folder, const wchar_t* leaf,
                    int informationClass, ULONG flags) {
  forms.emplace_back(informationClass, flags);
  const Action* action = nextAction(Kind::kForm);
  // The code is returned as a status, not through SetLastError. "form:3221225506" is 0xC0000022,
  // which as a LONG is the negative -1073741790.
  if (actBefore(action)) return static_cast<LONG>(action->code);
  return system.renameByHandle(file, folder, leaf, informationClass, flags);
}

BOOL lockWhole(HANDLE file, bool exclusive) {
  const Action* action = nextAction(exclusive ? Kind::kLock : Kind::kShare);
  if (actBefore(action)) {
    SetLastError(action->code);
    return FALSE;
  }
  const BOOL locked = system.lockWhole(file, exclusive);
  if ((locked != 0) && !exclusive) ++sharedLocks;
  return locked;
}

BOOL unlockWhole(HANDLE file) {
  ++unlocks;
  return system.unlockWhole(file);
}

BOOL writeFile(HANDLE file, const void* data, DWORD size, DWORD* written) {
  const Action* action = nextAction(Kind::kCopy);
  if (actBefore(action)) {
    DWORD half = 0;
    // Changes the file for real but reports nothing written: of 4096 bytes, 2048 reach it. The
    // last error is set afterwards so that this write cannot replace it.
    system.writeFile(file, data, size / 2, &half);
    *written = 0;
    SetLastError(action->code);
    return FALSE;
  }
  return system.writeFile(file, data, size, written);
}

BOOL reserveSpace(HANDLE file, LONGLONG bytes) {
  const Action* action = nextAction(Kind::kReserve);
  if (actBefore(action)) {
    SetLastError(action->code);
    return FALSE;
  }
  // NTFS cuts a file whose allocation is set below its end; Wine keeps
  // it whole, and would hide a reservation that is too small.
  LARGE_INTEGER size;
  // A file of 100 bytes with 60 reserved is cut to 60 here; with 100 or more reserved it keeps its
  // length.
  if (GetFileSizeEx(file, &size) != FALSE && bytes < size.QuadPart) {
    FILE_END_OF_FILE_INFO end;
    end.EndOfFile.QuadPart = bytes;
    if (SetFileInformationByHandle(file, FileEndOfFileInfo, &end, sizeof end) ==
        FALSE) {
      return FALSE;
    }
  }
  return system.reserveSpace(file, bytes);
}

// Counted, and waited as the system waits, so that the runs under test
// take the time they take anywhere.
void pause(DWORD milliseconds) {
  (void)actBefore(nextAction(Kind::kPause));
  pauses.push_back(milliseconds);
  system.pause(milliseconds);
}

BOOL markForDeletion(HANDLE file, bool remove) {
  const Action* action = nextAction(Kind::kMark);
  if (actBefore(action)) {
    SetLastError(action->code);
    return FALSE;
  }
  // Only requests that get past the plan are noted, in order, whatever the system then answers.
  marks += remove ? '+' : '-';
  return system.markForDeletion(file, remove);
}

BOOL deleteByName(const wchar_t* name) {
  const Action* action = nextAction(Kind::kDelete);
  if (actBefore(action)) {
    SetLastError(action->code);
    return FALSE;
  }
  return system.deleteByName(name);
}

DWORD attributesOf(HANDLE file) {
  const Action* action = nextAction(Kind::kAttributes);
  if (actBefore(action)) {
    SetLastError(action->code);
    return INVALID_FILE_ATTRIBUTES;
  }
  const DWORD attributes = system.attributesOf(file);
  if (action != nullptr && action->what == Action::What::kAttributes &&
      attributes != INVALID_FILE_ATTRIBUTES) {
    // Bits are only added: with "+1" a file whose attributes are 0x20 shows 0x21.
    return attributes | action->code;
  }
  return attributes;
}

BOOL setAttributes(HANDLE file, DWORD attributes) {
  attributesSet.push_back(attributes);
  return system.setAttributes(file, attributes);
}

bool isReparsePoint(HANDLE file) {
  return reparsePoints.contains(file) || system.isReparsePoint(file);
}

// The rights of the plan, when it gives some.
const Action* plannedRights() {
  // Looks at the list and not at the position in it, so the answer stays the same for the whole
  // plan, even after the entry was taken or when that entry is a failure.
  const auto& actions = plan.actions[static_cast<int>(Kind::kRights)];
  return actions.empty() ? nullptr : &actions.front();
}

bool runsUnderWine() {
  // Any "rights" entry makes this false, so the code under test takes its Windows path for access
  // rights.
  return plannedRights() == nullptr && system.runsUnderWine();
}

DWORD accessRightsOf(HANDLE file, PACL* dacl,
                     PSECURITY_DESCRIPTOR* descriptor) {
  const Action* action = nextAction(Kind::kRights);
  if (actBefore(action)) return action->code;
  if (action == nullptr || action->what != Action::What::kRights) {
    return system.accessRightsOf(file, dacl, descriptor);
  }
  // The conversion allocates the descriptor and the caller receives it; `*dacl` will point inside
  // it and is valid only as long as it is.
  if (ConvertStringSecurityDescriptorToSecurityDescriptorW(
          action->rights.c_str(), SDDL_REVISION_1, descriptor, nullptr) == 0) {
    return GetLastError();
  }
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  if (GetSecurityDescriptorDacl(*descriptor, &present, dacl, &defaulted) == 0) {
    return GetLastError();
  }
  // With no DACL present the system does not fill in the pointer, so it is set here.
  if (present == 0) *dacl = nullptr;
  return ERROR_SUCCESS;
}

// Notes the DACL given, in the system's text form, with the protection
// asked for; it is set only where rights are real, not made up by the
// test.
DWORD setAccessRights(HANDLE file, SECURITY_INFORMATION what, PACL dacl) {
  const Action* action = nextAction(Kind::kSetRights);
  if (actBefore(action)) return action->code;
  if (plannedRights() == nullptr) {
    return system.setAccessRights(file, what, dacl);
  }
  // Lives only for the conversion to text: it borrows `dacl` and holds neither owner nor group.
  SECURITY_DESCRIPTOR descriptor;
  InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION);
  SetSecurityDescriptorDacl(&descriptor, TRUE, dacl, FALSE);
  if ((what & PROTECTED_DACL_SECURITY_INFORMATION) != 0) {
    // Makes the protection show in the text, as the P in "D:P".
    SetSecurityDescriptorControl(&descriptor, SE_DACL_PROTECTED,
                                 SE_DACL_PROTECTED);
  }
  wchar_t* text = nullptr;
  if (ConvertSecurityDescriptorToStringSecurityDescriptorW(
          &descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text,
          nullptr) == 0) {
    return GetLastError();
  }
  std::wstring given = text;
  LocalFree(text);
  // Which of the two was asked for, whatever the text shows.
  if ((what & UNPROTECTED_DACL_SECURITY_INFORMATION) != 0) {
    given += L" unprotected";
  }
  rightsSet.push_back(given);
  return ERROR_SUCCESS;
}

BOOL fileIdOf(HANDLE file, FILE_ID_INFO* id, LARGE_INTEGER* created) {
  const Action* action = nextAction(Kind::kFileId);
  if (actBefore(action)) {
    SetLastError(action->code);
    return FALSE;
  }
  return system.fileIdOf(file, id, created);
}

BOOL freeSpace(const wchar_t* folder, ULONGLONG* available) {
  const Action* action = nextAction(Kind::kSpace);
  if (action == nullptr || action->what == Action::What::kPass) {
    return system.freeSpace(folder, available);
  }
  *available = action->code;
  return TRUE;
}

bool copiesOnWrite(HANDLE file) {
  return nextAction(Kind::kCopiesOnWrite) != nullptr ||
         system.copiesOnWrite(file);
}

// Stands in for the tool's console handler, so that a test can see that a
// console event arrived: notes it in "console-events.txt" in the current
// folder, then hands it on.
BOOL WINAPI noteConsoleEvent(DWORD event) {
  // Append access with OPEN_ALWAYS adds each event after the earlier ones instead of replacing
  // them.
  HANDLE note =
      CreateFileW(L"console-events.txt", FILE_APPEND_DATA, FILE_SHARE_READ,
                  nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (note != INVALID_HANDLE_VALUE) {
    const std::string line = "event " + std::to_string(event) + "\n";
    DWORD written = 0;
    WriteFile(note, line.data(), static_cast<DWORD>(line.size()), &written,
              nullptr);
    CloseHandle(note);
  }
  // FALSE means not handled, which leaves the event to the default handling.
  return consoleHandler != nullptr ? consoleHandler(event) : FALSE;
}

BOOL setConsoleHandler(PHANDLER_ROUTINE routine, BOOL add) {
  if ((add == 0) || consoleHandler != nullptr) {
    return system.setConsoleHandler(routine, add);
  }
  // Stored before the registration, as an event can arrive as soon as noteConsoleEvent is
  // registered.
  consoleHandler = routine;
  return system.setConsoleHandler(noteConsoleEvent, TRUE);
}

bool parseEntry(const std::string& entry, Plan& into) {
  const std::size_t colon = entry.find(':');
  if (colon == std::string::npos) return false;
  const std::string name = entry.substr(0, colon);
  std::string text = entry.substr(colon + 1);
  int kind = -1;
  for (int i = 0; i < static_cast<int>(Kind::kCount); ++i) {
    if (name == kKindNames[i]) kind = i;
  }
  if (kind < 0) return false;
  Action action;
  if (!text.empty() && text.back() == '*') {
    action.forever = true;
    text.pop_back();
  }
  if (text == "ok") {
    action.what = Action::What::kPass;
  } else if (text == "pause") {
    action.what = Action::What::kPause;
  } else if (text == "ctrlc" || text == "close") {
    action.what = Action::What::kConsoleEvent;
    action.code = text == "ctrlc" ? CTRL_C_EVENT : CTRL_CLOSE_EVENT;
  } else if (text == "other" && kind == static_cast<int>(Kind::kFind)) {
    action.what = Action::What::kOther;
  } else if (text == "reparse" && kind == static_cast<int>(Kind::kOpen)) {
    action.what = Action::What::kReparse;
  } else if (text.starts_with("+") &&
             kind == static_cast<int>(Kind::kAttributes)) {
    action.what = Action::What::kAttributes;
    action.code =
        static_cast<DWORD>(std::strtoul(text.c_str() + 1, nullptr, 16));
  } else if (text.starts_with("D:") &&
             kind == static_cast<int>(Kind::kRights)) {
    action.what = Action::What::kRights;
    action.rights.assign(text.begin(), text.end());
  } else {
    char* end = nullptr;
    action.code = static_cast<DWORD>(std::strtoul(text.c_str(), &end, 10));
    if (end == text.c_str()) return false;
    static const std::pair<const char*, Action::What> kSuffixes[] = {
        {"", Action::What::kFail},
        {"+gone", Action::What::kFailGone},
        {"+lost", Action::What::kFailLost},
        {"+swapped", Action::What::kFailSwapped},
        {"+done", Action::What::kFailDone},
        {"+readonly", Action::What::kFailReadOnly}};
    bool known = false;
    for (const auto& [suffix, what] : kSuffixes) {
      if (std::strcmp(end, suffix) == 0) {
        action.what = what;
        known = true;
      }
    }
    if (!known) return false;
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
    calls = WindowsFileCalls{
        openByName,     openInFolder,      renameInFolder,  renameByHandle,
        lockWhole,      unlockWhole,       writeFile,       reserveSpace,
        pause,          setConsoleHandler, markForDeletion, deleteByName,
        attributesOf,   setAttributes,     isReparsePoint,  runsUnderWine,
        accessRightsOf, setAccessRights,   fileIdOf,        freeSpace,
        copiesOnWrite};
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
  for (int& count : made) count = 0;
  opened.clear();
  sharing.clear();
  accessed.clear();
  sharedLocks = 0;
  unlocks = 0;
  renames = 0;
  pauses.clear();
  forms.clear();
  marks.clear();
  attributesSet.clear();
  rightsSet.clear();
  createdPrivate.clear();
  reparsePoints.clear();
  return true;
}

// This and the other accessors that return references show the live notes, which the next accepted
// plan empties; copy them to keep them longer.
const std::vector<std::wstring>& namesOpened() { return opened; }

const std::vector<unsigned long>& sharingAsked() { return sharing; }

const std::vector<unsigned long>& accessAsked() { return accessed; }

int sharedLocksTaken() { return sharedLocks; }

int locksReleased() { return unlocks; }

int renamesTried() { return renames; }

const std::vector<unsigned long>& pausesTaken() { return pauses; }

const std::vector<std::pair<int, unsigned long>>& renameForms() {
  return forms;
}

const std::string& marksMade() { return marks; }

const std::vector<unsigned long>& attributesGiven() { return attributesSet; }

const std::vector<std::wstring>& rightsGiven() { return rightsSet; }

const std::vector<bool>& createdWithOwnRights() { return createdPrivate; }

int callsOfKind(const std::string& kind) {
  for (int k = 0; k < static_cast<int>(Kind::kCount); ++k) {
    if (kind == kKindNames[k]) return made[k];
  }
  return 0;
}

}  // namespace dorvaxel::testing
