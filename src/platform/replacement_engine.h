#ifndef DORVAXEL_PLATFORM_REPLACEMENT_ENGINE_H_
#define DORVAXEL_PLATFORM_REPLACEMENT_ENGINE_H_

// What the replacement of the write file decides, as data, apart from the
// system calls that carry it out: the states of the temporary file and the
// moves between them, the route the result takes into the write file, and
// whether a failed copy in keeps the result or removes it. Pure functions
// over small records, the same on both platforms; replacement.cpp runs
// the sequence over them, the platform files make the calls.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "platform/file_system.h"

namespace dorvaxel {

// Whether something happened: once set it stays set, so that no later
// step (a fallback to another way of copying, another try) can forget it.
// It cannot be assigned over either.
class SetOnly {
 public:
  constexpr SetOnly() = default;
  constexpr explicit SetOnly(bool set) : set_(set) {}
  constexpr SetOnly(const SetOnly&) = default;
  SetOnly& operator=(const SetOnly&) = delete;
  constexpr void set() { set_ = true; }
  [[nodiscard]] constexpr bool isSet() const { return set_; }

 private:
  bool set_ = false;
};

// --- The states of the temporary file ---------------------------------------

enum class TemporaryState : std::uint8_t {
  kAbsent,     // none yet; or removed before the finish, to be made anew
  kWriting,    // made, takes the result; goes however the process ends
  kFinishing,  // whole: on its way into the write file, stays from here on
               // when the process ends (Windows' mark is off)
  kReplaced,   // renamed over the write file: it is the write file now
  kRemoved,    // gone: copied into the write file, or not wanted
  kKept,       // stays with the whole result, and the message names it
  kLost,       // stays, but no name leads to it
  kLeft,       // its removal left a name: it holds no whole result, or
               // one already in place
};
inline constexpr std::size_t kTemporaryStates = 8;

// The state's name, for a message about a move that is not allowed.
const char* stateName(TemporaryState state);

// Whether the temporary file may move from `from` to `to`.
bool isAllowedMove(TemporaryState from, TemporaryState to);

// Whether a replacement is under way: its temporary file is open.
bool isUnderWay(TemporaryState state);

// The states one replacement went through, from its start, for the tests;
// those past the capacity are not noted (`overflowed`).
struct StateTrace {
  std::array<TemporaryState, 12> states{};
  std::size_t count = 0;
  bool overflowed = false;
};

// --- The route of the result into the write file ----------------------------

enum class Route : std::uint8_t {
  kRename,                  // a new file takes the write file's place
  kCopyInFromWriteFolder,   // copied into the write file, from a private
                            // temporary file beside it
  kCopyInFromSystemFolder,  // the same, from the system's temporary folder
  kStreamFromWriteFolder,   // written through the standard stream that the
                            // write file is, at the stream's own position
                            // (where no stream takes it, copied in as
                            // above), from a private file beside it
  kStreamFromSystemFolder,  // the same, from the system's temporary folder
  kNone,                    // the folder's refusal is the failure
};

// A route that puts the result into the write file, which stays the file
// it is.
bool copiesIn(Route route);
// A route whose temporary file is in the system's temporary folder.
bool fromSystemFolder(Route route);
// A route that writes through the standard stream the write file is.
bool throughStream(Route route);

// What is known of a replacement when its route is chosen. The facts
// found on the way only grow: each is set where a step met it.
struct RouteFacts {
  bool replacesExisting = false;  // a write file is there
  bool standardStream = false;    // it is (or may be) one of the run's own
                                  // standard streams, which a rename would
                                  // part from it
  bool severalNames = false;      // more than one name leads to it, which a
                                  // rename would part from the others
  SetOnly folderRefuses;          // this user may not make, rename or remove a
                                  // new file in the write file's folder
  SetOnly temporaryRefused;       // the write file's folder refused the
                                  // temporary file as it was made
  SetOnly permissionsRefused;     // the temporary file cannot be given what
                                  // decides who may use the write file
  SetOnly renameHeld;             // the rename was refused by another program
                                  // that holds the write file, still there
                                  // under its name (Windows, only as the
                                  // rename is tried)
};

// The route for what is known, from the one table of routes.
Route chooseRoute(const RouteFacts& facts);

// The route once `failed` could not be taken and the fact it met was
// noted. The same route again would be tried for ever: a fault of the
// table, which ends the process with a message, in every build.
Route chooseRouteAgain(const RouteFacts& facts, Route failed);

// --- The copy in: what a failure leaves
// ---------------------------------------

// The steps of the copy in, in their order (replacement.cpp).
enum class CopyStep : std::uint8_t {
  kName,      // the result gets a name before the write file is touched
  kHold,      // the lock on the write file, within a bounded wait
  kCheck,     // the file held is the file checked, and has a name
  kMeasure,   // how much goes where
  kReserve,   // the result's space, before anything is written
  kCutFirst,  // a result shorter than the write file: the cut comes first
  kCopy,      // the result into the write file
  kCutAfter,  // the write file cut to the result's length
  kRelease,   // the lock let go, the write file closed
};
inline constexpr std::size_t kCopySteps = 9;

// What is known when a step of the copy in failed.
struct CopyFailure {
  CopyStep step = CopyStep::kName;
  bool heldByAnother = false;  // another program holds the write file
  bool anotherFile = false;    // the name leads to another file, or none
                               // (the step failed kErrorNotReplaceable)
  bool changed = false;        // the write file's length is not what it was
  bool touched = false;        // a cut of or a write into it was tried
};

// Whether the result is kept, named for the user, or removed.
enum class Fate : std::uint8_t { kRemove, kKeep };

// The fate of the result after `failure`, from the one table of fates.
Fate fateOf(const CopyFailure& failure);

// --- The classes of errors ---------------------------------------------------

// What a call was asked to do, where that tells what its error means.
enum class Asked : std::uint8_t {
  kAny,   // (in a row: whatever was asked)
  kMake,  // a new name, or a new file under one
  kLock,  // a lock on all of the write file
  kCopy,  // the system's own copy from file to file
  kReserve,
  kLook,  // what a name leads to
};

// What an error means to the replacement, whatever system gave it.
enum class ErrorClass : std::uint8_t {
  kOther,
  kTaken,          // the name that was to be new exists
  kRefusal,        // this user may not make or change a name there
  kHeldByAnother,  // another program holds the file, or a lock on it
  kNotSupported,   // the system or file system has no such call here
  kNoSpace,        // no room, or no quota, for what was asked
  kGone,           // the name leads to no file
  kLost,           // the result went with its folder
};

// One row of a platform's table of errors.
struct ErrorRow {
  int error;
  Asked asked;
  ErrorClass errorClass;
};

// The class of `error` for a call asked `asked`: the first row of `rows`
// for that error and that call (or any call), else kOther.
ErrorClass lookUpError(std::span<const ErrorRow> rows, Asked asked, int error);

// The one mapping of the system's error codes, each platform's own table
// (replacement_posix.cpp, replacement_windows.cpp).
ErrorClass classOf(Asked asked, int error);

// --- The record of a replacement --------------------------------------------

// What the shared sequence knows of the replacement under way, and what
// its end left to say. Part of each platform's record (replacement.h).
struct Progress {
  TemporaryState state = TemporaryState::kAbsent;
  StateTrace trace;
  RouteFacts facts;
  Route route = Route::kRename;
  FileHandle handedOut = kNoFile;  // the temporary file, as handed out
  std::string keptName;  // the result kept by a failed finish, with the
  int keptReason = 0;    // caveat that goes with its name
  std::string leftName;  // a temporary file that could not be removed,
  int leftReason = 0;    // with the removal's reason
};

// A new replacement begins: nothing of a former one stays. Not while one
// is under way.
void startAnew(Progress& progress);

// Moves the temporary file to `to`, noted in the trace. A move the table
// does not allow is a fault of the program: it ends the process with a
// message, in every build.
void moveTo(Progress& progress, TemporaryState to);

// What a carry-over of permissions found: done, or refused (the write
// file keeps its own by being written in place), or a failure that ends
// the run.
struct Carried {
  IoStatus status;
  bool refused = false;
};

}  // namespace dorvaxel

#endif  // DORVAXEL_PLATFORM_REPLACEMENT_ENGINE_H_
