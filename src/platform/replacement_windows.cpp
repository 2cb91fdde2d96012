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
// Where a rename cannot give the result (replacement.cpp, and another
// program holding the write file for good), the result is copied into the
// write file under an exclusive lock on all of it. The write file's
// handle is not held during the run, so that another program may replace
// it meanwhile: the copy opens the name anew, relative to the checked
// folder, and compares what it got with the file that was checked.
//
// The steps follow the order of replacement.h, as replacement_posix.cpp
// does; beginFinishing is console_events_windows.h's, and finishByRename
// checks a rename reported as failed (renameHappened).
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
#include "platform/handles_windows.h"  // first: the Windows headers

#include <ntsecapi.h>  // RtlGenRandom, the system's random number generator

#include "platform/checked_folder_windows.h"
#include "platform/console_events_windows.h"
#include "platform/permissions_windows.h"
#include "platform/replacement.h"
#include "platform/replacement_windows.h"
#include "text/temporary_name.h"
#include "text/wtf8.h"

namespace dorvaxel {
namespace {

// What a replaced write file keeps of its attributes; read-only it cannot
// be, since it was opened for writing.
constexpr DWORD kCarriedAttributes =
    FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
    FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

HANDLE handleOf(FileHandle file) {
  return reinterpret_cast<HANDLE>(file);  // NOLINT(performance-no-int-to-ptr)
}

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
// in (`forCopy`), else with the rights it inherits, until the write file's
// are carried over.
IoStatus createTemporaryInFolder(Replacement& replacement, HANDLE folder,
                                 const std::wstring& folderPath, bool forCopy,
                                 HANDLE* handle) {
  PSECURITY_DESCRIPTOR security = nullptr;
  if (forCopy) {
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
    if (classOf(Asked::kMake, status.error) != ErrorClass::kTaken) break;
  }
  LocalFree(security);
  return status;
}

// What the folder now has under the write file's name.
enum class NameState { kFile, kReadOnly, kGone, kUnknown };

NameState writeNameState(Replacement& replacement) {
  HANDLE there = windowsFileCalls().openInFolder(
      replacement.folder.handle, replacement.folder.leaf.c_str(),
      FILE_READ_ATTRIBUTES, false, nullptr);
  if (there == INVALID_HANDLE_VALUE) {
    const auto error = static_cast<int>(GetLastError());
    return classOf(Asked::kLook, error) == ErrorClass::kGone
               ? NameState::kGone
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
bool renameHappened(Replacement& replacement) {
  return folderHolds(replacement.folder.handle, replacement.folder.leaf.c_str(),
                     replacement.temporary);
}

// Renames the temporary file over the write file, trying again while the
// refusal is one that passes. Returns 0 or the last refusal;
// `*interrupted` tells that a console event cut the tries short.
DWORD renameWithRetries(Replacement& replacement, bool* interrupted) {
  for (std::size_t attempt = 0;; ++attempt) {
    if (windowsFileCalls().renameInFolder(
            replacement.temporary, replacement.folder.handle,
            replacement.folder.leaf.c_str()) != FALSE) {
      return 0;
    }
    DWORD error = GetLastError();
    if (error == 0) error = ERROR_GEN_FAILURE;
    if (!isBriefRefusal(error) ||
        writeNameState(replacement) == NameState::kReadOnly) {
      return error;
    }
    if (!pauseBeforeRetry(attempt)) {
      *interrupted = stopRequested();
      return error;
    }
  }
}

// The run's standard output or error when it is the file `checked` on a
// disk, else INVALID_HANDLE_VALUE: one that may be it, though its
// identity cannot be read, is not written through (the write file is
// copied into by its name).
HANDLE writingStreamOf(const BY_HANDLE_FILE_INFORMATION& checked) {
  for (const DWORD which : {STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
    if (matchStandardStream(which, checked) == StreamMatch::kSame) {
      return GetStdHandle(which);
    }
  }
  return INVALID_HANDLE_VALUE;
}

}  // namespace

// --- The classes of errors (replacement_engine.h) --------------------------
namespace {

constexpr int code(DWORD error) { return static_cast<int>(error); }

// What the system's errors mean to the replacement, the one place they
// are told apart. A sharing or lock violation is another program's hold
// on the file, whatever was asked; a handle that takes no lock at all
// (Wine's handles of Unix descriptors) answers a lock with
// ERROR_INVALID_FUNCTION.
// clang-format off
// (a table reads better aligned by hand)
constexpr ErrorRow kErrorClasses[] = {
    {code(ERROR_FILE_EXISTS),       Asked::kAny,  ErrorClass::kTaken},
    {code(ERROR_ALREADY_EXISTS),    Asked::kAny,  ErrorClass::kTaken},
    {code(ERROR_SHARING_VIOLATION), Asked::kAny,  ErrorClass::kHeldByAnother},
    {code(ERROR_LOCK_VIOLATION),    Asked::kAny,  ErrorClass::kHeldByAnother},
    {code(ERROR_INVALID_FUNCTION),  Asked::kLock, ErrorClass::kNotSupported},
    {code(ERROR_ACCESS_DENIED),     Asked::kAny,  ErrorClass::kRefusal},
    {code(ERROR_WRITE_PROTECT),     Asked::kAny,  ErrorClass::kRefusal},
    {code(ERROR_DISK_FULL),         Asked::kAny,  ErrorClass::kNoSpace},
    {code(ERROR_HANDLE_DISK_FULL),  Asked::kAny,  ErrorClass::kNoSpace},
    {code(ERROR_FILE_NOT_FOUND),    Asked::kAny,  ErrorClass::kGone},
    {kErrorResultLost,              Asked::kAny,  ErrorClass::kLost},
    {kErrorTemporaryFolderGone,     Asked::kAny,  ErrorClass::kLost},
};
// clang-format on

}  // namespace

ErrorClass classOf(Asked asked, int error) {
  return lookUpError(kErrorClasses, asked, error);
}

// --- The steps of the shared sequence (replacement.h) ----------------------

IoStatus beginReplacement(Replacement& replacement) {
  if (replacement.temporary != INVALID_HANDLE_VALUE) {
    return IoStatus{ERROR_BUSY};  // one at a time
  }
  replacement.elsewhereName.clear();
  replacement.stream = INVALID_HANDLE_VALUE;
  replacement.attributes = 0;
  const IoStatus prepared = prepareToStopWaiting();
  if (prepared.ok()) installConsoleHandler();
  return prepared;
}

IoStatus openCheckedFolder(Replacement& replacement, const char* path,
                           FileHandle existing) {
  std::wstring name;
  IoStatus status = wideName(path, &name);
  if (!status.ok()) return status;
  replacement.replacesExisting = existing != kNoFile;
  // kNoFile is INVALID_HANDLE_VALUE's value.
  replacement.existing =
      reinterpret_cast<HANDLE>(existing);  // NOLINT(performance-no-int-to-ptr)
  status = openCheckedFolder(name, replacement.existing, &replacement.folder);
  if (!status.ok() || !replacement.replacesExisting) return status;
  // The file checked: a copy into it later writes into it and no other.
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileInformationByHandle(replacement.existing, &info) == FALSE) {
    return lastError();
  }
  replacement.identity = identityOf(info);
  replacement.checked = info;
  const DWORD attributes =
      windowsFileCalls().attributesOf(replacement.existing);
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    replacement.attributes = attributes & kCarriedAttributes;
  }
  return IoStatus{};
}

// A new write file cannot be made where the folder refuses it; the
// system's own reason would say only "access denied".
IoStatus examineFolder(const Replacement& replacement, bool* refusesNewFile) {
  *refusesNewFile = replacement.folder.refusesNewFile;
  return *refusesNewFile && !replacement.replacesExisting
             ? IoStatus{kErrorFolderRefuses}
             : IoStatus{};
}

// The file is marked for deletion as it is made, or else removed by the
// console handler. The system's temporary folder is closed once the file
// is there: the file is removed and named without it.
IoStatus createTemporaryIn(Replacement& replacement, Home home, bool forCopy) {
  HANDLE handle = INVALID_HANDLE_VALUE;
  IoStatus status;
  if (home == Home::kWriteFolder) {
    status = createTemporaryInFolder(replacement, replacement.folder.handle,
                                     replacement.folder.path, forCopy, &handle);
    if (!status.ok() && !replacement.replacesExisting &&
        isFolderRefusal(status.error)) {
      status = IoStatus{kErrorFolderRefuses};
    }
  } else {
    status = createTemporaryInFolder(replacement, replacement.system,
                                     replacement.systemPath, forCopy, &handle);
    CloseHandle(replacement.system);
    replacement.system = INVALID_HANDLE_VALUE;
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

Carried carryPermissions(const Replacement& replacement) {
  return carryPermissions(replacement.existing, replacement.temporary);
}

// The result goes into the write file as found again by its name and
// compared with the one checked (holdWriteFile, checkWriteFile), or into
// the standard stream that it is.
IoStatus prepareCopyInto(Replacement& replacement, bool atStream) {
  if (atStream) {
    replacement.stream = writingStreamOf(replacement.checked);
  }
  return IoStatus{};
}

// The TMP or TEMP variable, else the user's own.
IoStatus openSystemTemporaryFolder(Replacement& replacement) {
  wchar_t given[MAX_PATH + 1];
  const DWORD length = GetTempPathW(MAX_PATH + 1, given);
  if (length == 0 || length > MAX_PATH) return lastError();
  replacement.elsewhereName.assign(std::size_t{length} * 3, '\0');
  replacement.elsewhereName.resize(
      wtf8FromUtf16(given, length, replacement.elsewhereName.data(),
                    replacement.elsewhereName.size()));
  std::wstring full;
  if (!fullPathOf(given, &full)) return lastError();
  if (full.empty() || full.back() != L'\\') full += L'\\';
  replacement.systemPath = longPathForm(full);
  replacement.system = openFolderByName(replacement.systemPath, true);
  return replacement.system == INVALID_HANDLE_VALUE ? lastError() : IoStatus{};
}

std::string_view temporaryFolderName(const Replacement& replacement) {
  return replacement.elsewhereName;
}

FileHandle temporaryFile(Replacement& replacement) {
  return replacement.temporary == INVALID_HANDLE_VALUE
             ? kNoFile
             : reinterpret_cast<FileHandle>(replacement.temporary);
}

IoStatus notTemporary() { return IoStatus{ERROR_INVALID_HANDLE}; }

// From here on the temporary file stays when the process ends: a result
// that is not renamed or copied in is then removed or named.
IoStatus unmarkTemporary(Replacement& replacement) {
  if (replacement.marked) {
    if (windowsFileCalls().markForDeletion(replacement.temporary, false) ==
        FALSE) {
      return removeResult(replacement, lastError());
    }
    replacement.marked = false;
  }
  return IoStatus{};
}

// The rename of the finished result over the write file; where another
// program holds the write file for good, the copy after all.
IoStatus finishByRename(Replacement& replacement) {
  // The attributes first: after the rename the file is the write file,
  // and setting them could meet the other program that holds it. A file
  // that does not take them is still the whole result.
  if (replacement.replacesExisting && replacement.attributes != 0) {
    (void)windowsFileCalls().setAttributes(replacement.temporary,
                                           replacement.attributes);
  }
  bool interrupted = false;
  const DWORD refused = renameWithRetries(replacement, &interrupted);
  if (refused == 0 || renameHappened(replacement)) {
    const BOOL closed = CloseHandle(replacement.temporary);
    replacement.temporary = INVALID_HANDLE_VALUE;
    moveTo(replacement.progress, TemporaryState::kReplaced);
    return closed != FALSE ? IoStatus{} : lastError();
  }
  const IoStatus failure{static_cast<int>(refused)};
  if (interrupted) return keepResult(replacement, failure);
  const NameState left = writeNameState(replacement);
  // Another program that holds the write file refuses the rename for as
  // long as it holds it: the route table takes the copy in then.
  RouteFacts& facts = replacement.progress.facts;
  if (isBriefRefusal(refused) && left == NameState::kFile) {
    facts.renameHeld.set();
  }
  replacement.progress.route = chooseRoute(facts);
  if (replacement.progress.route != Route::kRename) {
    return finishByCopy(replacement);
  }
  // The rename changed nothing; only a name that went away meanwhile (or
  // a system whose rename is not one step) leaves the result alone here.
  if (replacement.replacesExisting && left != NameState::kFile &&
      left != NameState::kReadOnly) {
    return keepResult(replacement, failure);
  }
  return removeResult(replacement, failure);
}

// Closes and removes the temporary file. Removing it by its handle needs
// no name, so it cannot remove another file; only where the system takes
// no mark is it removed by its name.
IoStatus removeTemporary(Replacement& replacement) {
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
  replacement.temporary = INVALID_HANDLE_VALUE;
  keepOnConsoleEvent();
  return status;
}

void endReplacement(Replacement& replacement) {
  if (replacement.temporary != INVALID_HANDLE_VALUE) {
    CloseHandle(replacement.temporary);
    replacement.temporary = INVALID_HANDLE_VALUE;
  }
  replacement.existing = INVALID_HANDLE_VALUE;
  if (replacement.system != INVALID_HANDLE_VALUE) {
    CloseHandle(replacement.system);
    replacement.system = INVALID_HANDLE_VALUE;
  }
  keepOnConsoleEvent();
  if (replacement.folder.handle != INVALID_HANDLE_VALUE) {
    CloseHandle(replacement.folder.handle);
    replacement.folder.handle = INVALID_HANDLE_VALUE;
  }
}

// The temporary file has its name from the start, and stays once its mark
// came off (unmarkTemporary).
IoStatus nameTemporary(Replacement& /*replacement*/) { return IoStatus{}; }

void keepTemporary(Replacement& /*replacement*/) {}

// A name is only shown when it leads to the result.
bool temporaryIsThere(Replacement& replacement) {
  HANDLE there = windowsFileCalls().openByName(
      replacement.temporaryPath.c_str(), FILE_READ_ATTRIBUTES, kShareAll,
      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
  if (there == INVALID_HANDLE_VALUE) return false;
  const bool same = sameFile(there, replacement.temporary);
  CloseHandle(there);
  return same;
}

bool temporaryLeft(Replacement& replacement) {
  return GetFileAttributesW(replacement.temporaryPath.c_str()) !=
         INVALID_FILE_ATTRIBUTES;
}

// The full path the file was made under.
std::string shownTemporaryName(const Replacement& replacement, int* reason) {
  *reason = 0;
  const std::wstring shown = shownPathForm(replacement.temporaryPath);
  std::string name(shown.size() * 3, '\0');
  name.resize(
      wtf8FromUtf16(shown.data(), shown.size(), name.data(), name.size()));
  return name;
}

// --- The steps of the copy in (replacement.h) -------------------------------

// The write file is opened anew by the copy (holdWriteFile), unless it is
// the run's own standard stream.
CopyIn describeCopy(Replacement& replacement) {
  CopyIn copy;
  copy.result = reinterpret_cast<FileHandle>(replacement.temporary);
  copy.checked = replacement.identity;
  if (replacement.stream != INVALID_HANDLE_VALUE) {
    copy.target = reinterpret_cast<FileHandle>(replacement.stream);
    copy.atStreamOffset = true;
  }
  return copy;
}

// Exclusive: a second such copy (another run's) cannot mix its bytes in,
// and a run that reads the file (holding its shared lock) never reads half
// of it.
IoStatus lockWriteFile(Replacement& replacement, CopyIn& copy) {
  if (copy.target == kNoFile) {
    HANDLE to = windowsFileCalls().openInFolder(replacement.folder.handle,
                                                replacement.folder.leaf.c_str(),
                                                GENERIC_WRITE, false, nullptr);
    if (to == INVALID_HANDLE_VALUE) {
      // Where no other program holds it, the name no longer leads to a
      // file that can be written (removed, renamed away, a folder in its
      // place): the write file was not touched, and the result stays,
      // named, as when the name leads to another file.
      const IoStatus refused = lastError();
      return isHeldByAnother(refused) ? refused
                                      : IoStatus{kErrorNotReplaceable};
    }
    copy.target = reinterpret_cast<FileHandle>(to);
  }
  if (windowsFileCalls().lockWhole(handleOf(copy.target), true) != FALSE) {
    return IoStatus{};
  }
  // A handle that takes no lock at all (Wine's handles of Unix
  // descriptors, a stream that a Unix shell redirected) is written
  // without, as a file system without locks is.
  const IoStatus refused = lastError();
  return classOf(Asked::kLock, refused.error) == ErrorClass::kNotSupported
             ? IoStatus{}
             : refused;
}

// Another program (or run) holds the file or a lock on any of it.
bool isHeldByAnother(IoStatus refusal) {
  return classOf(Asked::kLock, refusal.error) == ErrorClass::kHeldByAnother;
}

IoStatus checkWriteFile(const CopyIn& copy) {
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileInformationByHandle(handleOf(copy.target), &info) == FALSE) {
    // A stream that shows its identity only another way was found to be
    // the write file as the copy was prepared, and a handle stays on its
    // file.
    return copy.atStreamOffset ? IoStatus{} : lastError();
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

IoStatus reserveSpace(Replacement& replacement, const CopyIn& copy) {
  // Never less than the file holds (measureResult's length, under the
  // lock): a smaller allocation would cut it.
  const LONGLONG wanted =
      copy.at + copy.size > copy.length ? copy.at + copy.size : copy.length;
  HANDLE target = handleOf(copy.target);
  const bool reserved =
      windowsFileCalls().reserveSpace(target, wanted) != FALSE;
  if (!reserved) {
    const auto error = static_cast<int>(GetLastError());
    if (classOf(Asked::kReserve, error) == ErrorClass::kNoSpace) {
      return IoStatus{error};
    }
  }
  // What no reservation promises is asked of the volume before the first
  // byte changes: where it was refused or is not supported (Wine refuses
  // every size), the growth; where the volume may write changes to new
  // room, every byte written.
  LONGLONG needed = 0;
  if (windowsFileCalls().copiesOnWrite(target)) {
    needed = copy.size;
  } else if (!reserved) {
    needed = wanted - copy.length;
  }
  if (needed <= 0) return IoStatus{};
  ULONGLONG available = 0;
  if (windowsFileCalls().freeSpace(replacement.folder.path.c_str(),
                                   &available) == FALSE) {
    return IoStatus{};  // a volume that tells nothing: the copy will say
  }
  return available >= static_cast<ULONGLONG>(needed)
             ? IoStatus{}
             : IoStatus{static_cast<int>(ERROR_DISK_FULL)};
}

IoStatus copyResult(Replacement& replacement, CopyIn& copy) {
  char(&buffer)[sizeof replacement.buffer] = replacement.buffer;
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
          copy.touched.set();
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

IoStatus releaseWriteFile(Replacement& /*replacement*/, CopyIn& copy) {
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
