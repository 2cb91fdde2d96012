// The replacement of the write file on Windows. The data goes into a
// temporary file ".dorvaxel-XXXXXXXXXXXXXXXX.tmp" made in the write file's
// folder, relative to a handle of that folder checked to hold the write
// file (checked_folder_windows.h), and marked for deletion as
// it is made, so that the system removes it when the process ends in any
// way before the replacement. Once all the data is in, the mark comes off
// and one rename by handle, relative to the same folder handle, gives it
// the write file's name: the name holds the old file or the new one at
// every moment, and a junction or link put into the folder's path during
// the run cannot send the result elsewhere.
//
// Where a rename cannot give the result (a write file with several names,
// a folder that refuses this user a new file, rights this user may not
// give a new file, another program holding the write file for good), the
// whole result is first made in a temporary file, private from the start
// where it is made for that (in the system's temporary folder when the
// write file's folder takes none), then copied into the write file under an
// exclusive lock on all of it (copy_in_windows.h), so that a second run's copy,
// or a run reading the file, never meets half of it. A copy that breaks off
// after it changed the write file keeps the temporary file and says where it
// is.
//
// The steps, under the names and in the order of replacement_posix.cpp:
// openCheckedFolder, createTemporaryIn, carryPermissions, then the steps
// of the end that both share (replacement.h): isTemporary, beginFinishing
// (console_events_windows.h), unmarkTemporary, copiesIn, finishByRename
// (renameHappened checks a rename reported as failed) or finishByCopy,
// removeTemporary or keepTemporary, noteLeftTemporary, endReplacement.
// finishByCopy hands over to the copy in that both share (copy_in.h), and
// provides its steps on the temporary file: nameResult, removeResult,
// keepResult. The states of the temporary file are tabled in
// replacement.cpp.
//
// No wait is unbounded: a step that another program refuses for a moment
// (a sharing or lock violation) is tried again with growing pauses for
// about a second, and a console event ends those pauses at once. Once the
// replacement has begun, a console event does not end the process: it
// tells the run to stop waiting, and the run finishes the step it is in,
// writes its messages and ends with its own status
// (console_events_windows.h).
//
// ReplaceFileW is not used: it is several steps (the old file renamed
// aside or removed, then the new one renamed in), and a process ended
// between them leaves no file under the name. What it would keep, the
// file's attributes and its own access rights, is kept here: the rights
// (the entries of the write file's DACL that are its own; inherited
// entries come from the folder as for any new file) as the temporary file
// is made, the attributes just before the rename.
#include "platform/replacement_windows.h"

#include <ntsecapi.h>  // RtlGenRandom, the system's random number generator

#include "platform/checked_folder_windows.h"
#include "platform/console_events_windows.h"
#include "platform/copy_in.h"
#include "platform/copy_in_windows.h"
#include "platform/permissions_windows.h"
#include "platform/replacement.h"
#include "text/temporary_name.h"
#include "text/wtf8.h"

namespace dorvaxel {
namespace {

// What a replaced write file keeps of its attributes; read-only it cannot
// be, since it was opened for writing.
constexpr DWORD kCarriedAttributes =
    FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
    FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// --- The state of the one replacement of a run ------------------------------

struct Replacement {
  HANDLE temporary = INVALID_HANDLE_VALUE;
  CheckedFolder folder;        // of the write file
  std::wstring temporaryPath;  // the temporary file's full name
  bool replacesExisting = false;
  FileIdentity identity;  // of the write file, as it was checked
  // The run's standard stream that is the write file, written at its own
  // position, or INVALID_HANDLE_VALUE.
  HANDLE stream = INVALID_HANDLE_VALUE;
  bool copiesIn = false;  // the result is copied into the write file
  bool marked = false;    // removes itself as its handle closes
  DWORD attributes = 0;   // of the write file, to carry over
};
Replacement replacement;

// The result's file after a failed replacement, WTF-8.
std::string keptName;

// A discarded temporary file that could not be removed, WTF-8.
std::string leftName;

// The system's temporary folder as the system gives it (WTF-8), while the
// temporary file is (or was to be) made there; else empty.
std::string elsewhereName;

// A new unpredictable name (text/temporary_name.h), as Windows takes it.
IoStatus makeTemporaryLeaf(wchar_t (&leaf)[kTemporaryNameLength + 1]) {
  unsigned char bytes[kTemporaryRandomBytes];
  if (RtlGenRandom(bytes, sizeof bytes) == FALSE) {
    return IoStatus{ERROR_GEN_FAILURE};
  }
  char name[kTemporaryNameLength + 1];
  spellTemporaryName(bytes, name);
  for (std::size_t i = 0; i <= kTemporaryNameLength; ++i) {
    leaf[i] = static_cast<wchar_t>(name[i]);  // ASCII
  }
  return IoStatus{};
}

// Creates the temporary file in the open folder `folder`, whose full name
// (with its final backslash) is `folderPath`, under a name no other
// program can predict: private from the start where it is to be copied
// in, else with the rights it inherits, until the write file's are
// carried over.
IoStatus createTemporaryIn(HANDLE folder, const std::wstring& folderPath,
                           HANDLE* handle) {
  PSECURITY_DESCRIPTOR security = nullptr;
  if (replacement.copiesIn) {
    const IoStatus made = privateRights(&security);
    if (!made.ok()) return made;
  }
  IoStatus status{ERROR_FILE_EXISTS};
  for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
    wchar_t leaf[kTemporaryNameLength + 1];
    status = makeTemporaryLeaf(leaf);
    if (!status.ok()) break;
    *handle = windowsFileCalls().openInFolder(
        folder, leaf, GENERIC_READ | GENERIC_WRITE | DELETE | WRITE_DAC, true,
        security);
    if (*handle != INVALID_HANDLE_VALUE) {
      replacement.temporaryPath = folderPath + leaf;
      break;
    }
    status = lastError();
    if (status.error != static_cast<int>(ERROR_FILE_EXISTS) &&
        status.error != static_cast<int>(ERROR_ALREADY_EXISTS)) {
      break;
    }
  }
  LocalFree(security);
  return status;
}

// Creates the temporary file in the system's folder for temporary files
// (the TMP or TEMP variable, else the user's own), for a write file whose
// folder takes no new file.
IoStatus createTemporaryElsewhere(HANDLE* handle) {
  wchar_t given[MAX_PATH + 1];
  const DWORD length = GetTempPathW(MAX_PATH + 1, given);
  if (length == 0 || length > MAX_PATH) return lastError();
  elsewhereName.assign(std::size_t{length} * 3, '\0');
  elsewhereName.resize(
      wtf8FromUtf16(given, length, elsewhereName.data(), elsewhereName.size()));
  std::wstring full;
  if (!fullPathOf(given, &full)) return lastError();
  if (full.empty() || full.back() != L'\\') full += L'\\';
  const std::wstring path = longPathForm(full);
  HANDLE folder = openFolderByName(path, true);
  if (folder == INVALID_HANDLE_VALUE) return lastError();
  const IoStatus status = createTemporaryIn(folder, path, handle);
  CloseHandle(folder);  // the file is removed and named without it
  return status;
}

// Makes the temporary file and marks it for deletion: in the write file's
// folder, or, where that folder refuses this user a new file and the write
// file exists, in the system's temporary folder, to be copied in.
IoStatus makeTemporary() {
  HANDLE handle = INVALID_HANDLE_VALUE;
  IoStatus status;
  bool refuses = replacement.folder.refusesNewFile;
  if (!refuses) {
    status = createTemporaryIn(replacement.folder.handle,
                               replacement.folder.path, &handle);
    refuses = !status.ok() && isFolderRefusal(status.error);
  }
  if (refuses) {
    // A new write file cannot be made there either; an existing one gets
    // the result by a copy, once it is whole.
    if (!replacement.replacesExisting) return IoStatus{kErrorFolderRefuses};
    replacement.copiesIn = true;
    status = createTemporaryElsewhere(&handle);
  }
  if (!status.ok()) return status;
  replacement.temporary = handle;
  replacement.marked =
      windowsFileCalls().markForDeletion(handle, true) != FALSE;
  if (!replacement.marked) {
    // Without the mark, only the console handler removes it.
    removeOnConsoleEvent(replacement.temporaryPath);
  }
  return status;
}

// What the folder now has under the write file's name.
enum class NameState { kFile, kReadOnly, kGone, kUnknown };

NameState writeNameState() {
  HANDLE there = windowsFileCalls().openInFolder(
      replacement.folder.handle, replacement.folder.leaf.c_str(),
      FILE_READ_ATTRIBUTES, false, nullptr);
  if (there == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND ? NameState::kGone
                                         : NameState::kUnknown;
  }
  BY_HANDLE_FILE_INFORMATION info;
  NameState state = NameState::kFile;
  if (GetFileInformationByHandle(there, &info) != FALSE &&
      (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
    state = NameState::kReadOnly;
  }
  CloseHandle(there);
  return state;
}

// Whether the write file's name leads to the temporary file: a rename
// that the system reported as failed may have happened all the same (a
// network file system that retried it, say).
bool renameHappened() {
  return folderHolds(replacement.folder.handle, replacement.folder.leaf.c_str(),
                     replacement.temporary);
}

// Renames the temporary file over the write file, trying again while the
// refusal is one that passes. Returns 0 or the last refusal;
// `*interrupted` tells that a console event cut the tries short.
DWORD renameWithRetries(bool* interrupted) {
  for (std::size_t attempt = 0;; ++attempt) {
    if (windowsFileCalls().renameInFolder(
            replacement.temporary, replacement.folder.handle,
            replacement.folder.leaf.c_str()) != FALSE) {
      return 0;
    }
    DWORD error = GetLastError();
    if (error == 0) error = ERROR_GEN_FAILURE;
    if (!isBriefRefusal(error) || writeNameState() == NameState::kReadOnly) {
      return error;
    }
    if (!pauseBeforeRetry(attempt)) {
      *interrupted = stopRequested();
      return error;
    }
  }
}

// The temporary file's name as a user types it, into `name`.
void nameTemporaryFile(std::string& name) {
  const std::wstring shown = shownPathForm(replacement.temporaryPath);
  name.assign(shown.size() * 3, '\0');
  name.resize(
      wtf8FromUtf16(shown.data(), shown.size(), name.data(), name.size()));
}

void nameKeptFile() { nameTemporaryFile(keptName); }

// Whether the temporary file's name still leads to it: a name is only
// shown when it holds the result.
bool temporaryIsThere() {
  HANDLE there = windowsFileCalls().openByName(
      replacement.temporaryPath.c_str(), FILE_READ_ATTRIBUTES, kShareAll,
      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
  if (there == INVALID_HANDLE_VALUE) return false;
  const bool same = sameFile(there, replacement.temporary);
  CloseHandle(there);
  return same;
}

// Keeps the temporary file, which holds the only whole copy of the
// result, and notes where it is; when it is gone (with its folder, say),
// the failure is that the result was lost.
IoStatus keepTemporary(IoStatus failure) {
  const bool there = temporaryIsThere();
  CloseHandle(replacement.temporary);  // without its mark it stays
  if (!there) return IoStatus{kErrorResultLost};
  nameKeptFile();
  return failure;
}

// Removes the temporary file after `failure` (or after a success, when
// `failure` is ok). One that holds the whole result and cannot be removed
// is named: the run then fails, and says where the result is.
IoStatus removeOrName(IoStatus failure) {
  const IoStatus removed = removeTemporary();
  if (removed.ok()) return failure;
  if (GetFileAttributesW(replacement.temporaryPath.c_str()) !=
      INVALID_FILE_ATTRIBUTES) {
    nameKeptFile();
  }
  return failure.ok() ? removed : failure;
}

// The run's standard output or error when it is the file `identity` on a
// disk, else INVALID_HANDLE_VALUE.
HANDLE writingStreamOf(const FileIdentity& identity) {
  for (const DWORD which : {STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
    FileIdentity stream;
    bool known = false;
    if (standardStreamIdentity(which, &stream, &known) && known &&
        stream == identity) {
      return GetStdHandle(which);
    }
  }
  return INVALID_HANDLE_VALUE;
}

}  // namespace

// --- The steps of the shared sequence (replacement.h) ----------------------

bool isTemporary(FileHandle temporary) {
  return replacement.temporary != INVALID_HANDLE_VALUE &&
         temporary == reinterpret_cast<FileHandle>(replacement.temporary);
}

IoStatus notTemporary() { return IoStatus{ERROR_INVALID_HANDLE}; }

// From here on the temporary file stays when the process ends: a result
// that is not renamed or copied in is then removed or named.
IoStatus unmarkTemporary() {
  if (replacement.marked) {
    if (windowsFileCalls().markForDeletion(replacement.temporary, false) ==
        FALSE) {
      return removeOrName(lastError());
    }
    replacement.marked = false;
  }
  return IoStatus{};
}

bool copiesIn() { return replacement.copiesIn; }

// The rename of the finished result over the write file; where another
// program holds the write file for good, the copy after all.
IoStatus finishByRename() {
  // The attributes first: after the rename the file is the write file,
  // and setting them could meet the other program that holds it. A file
  // that does not take them is still the whole result.
  if (replacement.replacesExisting && replacement.attributes != 0) {
    (void)windowsFileCalls().setAttributes(replacement.temporary,
                                           replacement.attributes);
  }
  bool interrupted = false;
  const DWORD refused = renameWithRetries(&interrupted);
  if (refused == 0 || renameHappened()) {
    if (CloseHandle(replacement.temporary) == FALSE) return lastError();
    return IoStatus{};
  }
  const IoStatus failure{static_cast<int>(refused)};
  if (interrupted) return keepTemporary(failure);
  const NameState left = writeNameState();
  if (replacement.replacesExisting && isBriefRefusal(refused) &&
      left == NameState::kFile) {
    return finishByCopy();
  }
  // The rename changed nothing; only a name that went away meanwhile (or
  // a system whose rename is not one step) leaves the result alone here.
  if (replacement.replacesExisting && left != NameState::kFile &&
      left != NameState::kReadOnly) {
    return keepTemporary(failure);
  }
  return removeOrName(failure);
}

// The whole result into the write file by a copy (copy_in.h).
IoStatus finishByCopy() {
  findWriteFileIn(replacement.folder.handle, replacement.folder.leaf.c_str());
  CopyIn copy;
  copy.result = reinterpret_cast<FileHandle>(replacement.temporary);
  copy.checked = replacement.identity;
  if (replacement.stream != INVALID_HANDLE_VALUE) {
    copy.target = reinterpret_cast<FileHandle>(replacement.stream);
    copy.atStreamOffset = true;
  }
  return copyResultIn(copy);
}

// Closes and removes the temporary file. Removing it by its handle needs
// no name, so it cannot remove another file; only where the system takes
// no mark is it removed by its name.
IoStatus removeTemporary() {
  const bool marked =
      replacement.marked ||
      windowsFileCalls().markForDeletion(replacement.temporary, true) != FALSE;
  IoStatus status{};
  if (CloseHandle(replacement.temporary) == FALSE) status = lastError();
  if (!marked &&
      windowsFileCalls().deleteByName(replacement.temporaryPath.c_str()) ==
          FALSE &&
      status.ok()) {
    status = lastError();
  }
  return status;
}

void noteLeftTemporary() {
  if (GetFileAttributesW(replacement.temporaryPath.c_str()) !=
      INVALID_FILE_ATTRIBUTES) {
    nameTemporaryFile(leftName);
  }
}

void endReplacement() {
  replacement.temporary = INVALID_HANDLE_VALUE;
  keepOnConsoleEvent();
  if (replacement.folder.handle != INVALID_HANDLE_VALUE) {
    CloseHandle(replacement.folder.handle);
    replacement.folder.handle = INVALID_HANDLE_VALUE;
  }
}

// The temporary file has its name from the start.
IoStatus nameResult() { return IoStatus{}; }

IoStatus removeResult(IoStatus failure) { return removeOrName(failure); }

IoStatus keepResult(IoStatus failure) { return keepTemporary(failure); }

IoStatus createReplacement(const std::wstring& name, HANDLE existing,
                           WriteRoute route, HANDLE* temporary) {
  if (replacement.temporary != INVALID_HANDLE_VALUE) {
    return IoStatus{ERROR_BUSY};  // one at a time
  }
  keptName.clear();
  leftName.clear();
  elsewhereName.clear();
  const IoStatus prepared = prepareToStopWaiting();
  if (!prepared.ok()) return prepared;
  installConsoleHandler();
  IoStatus status = openCheckedFolder(name, existing, &replacement.folder);
  if (!status.ok()) return status;
  // The file checked: a copy into it later writes into it and no other.
  replacement.stream = INVALID_HANDLE_VALUE;
  if (existing != INVALID_HANDLE_VALUE) {
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileInformationByHandle(existing, &info) == FALSE) {
      status = lastError();
      endReplacement();
      return status;
    }
    replacement.identity = identityOf(info);
    if (route == WriteRoute::kStreamOffset) {
      replacement.stream = writingStreamOf(replacement.identity);
    }
  }
  replacement.replacesExisting = existing != INVALID_HANDLE_VALUE;
  replacement.copiesIn =
      replacement.replacesExisting && route != WriteRoute::kRename;
  status = makeTemporary();
  replacement.attributes = 0;
  if (status.ok() && replacement.replacesExisting) {
    const DWORD attributes = windowsFileCalls().attributesOf(existing);
    if (attributes != INVALID_FILE_ATTRIBUTES) {
      replacement.attributes = attributes & kCarriedAttributes;
    }
  }
  if (status.ok() && replacement.replacesExisting && !replacement.copiesIn) {
    const Carried carried = carryPermissions(existing, replacement.temporary);
    status = carried.status;
    if (carried.refused) {
      // The new file cannot have the write file's rights: it goes, and
      // the write file keeps its own by a copy of a private one into it.
      (void)removeTemporary();
      keepOnConsoleEvent();
      replacement.temporary = INVALID_HANDLE_VALUE;
      replacement.copiesIn = true;
      status = makeTemporary();
    }
  }
  if (!status.ok()) {
    // The failure to make or to carry is what is said.
    if (replacement.temporary != INVALID_HANDLE_VALUE) {
      (void)removeTemporary();
    }
    endReplacement();
    return status;
  }
  *temporary = replacement.temporary;
  return IoStatus{};
}

std::string_view keptResultName() { return keptName; }

std::string_view leftTemporaryName() { return leftName; }

std::string_view temporaryFolderName() { return elsewhereName; }

}  // namespace dorvaxel
