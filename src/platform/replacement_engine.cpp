#include "platform/replacement_engine.h"

#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <memory>

namespace dorvaxel {
namespace {

using S = TemporaryState;

constexpr std::size_t slot(TemporaryState state) {
  return static_cast<std::size_t>(state);
}

constexpr unsigned bit(TemporaryState state) { return 1U << slot(state); }

// The moves each state allows, as its successors. A temporary file that
// carried no permissions is removed and made anew (kWriting to kAbsent:
// one whose name stayed is noted as left, and the run goes on); a Windows
// one whose mark cannot come off is removed or kept from kFinishing like
// any other; after a success, one that cannot be removed is left.
// clang-format off
// (one row per state reads as the diagram it is)
constexpr std::array<unsigned, kTemporaryStates> kSuccessors = {
    /* kAbsent    */ bit(S::kWriting),
    /* kWriting   */ bit(S::kAbsent) | bit(S::kFinishing) | bit(S::kRemoved) |
                     bit(S::kLeft),
    /* kFinishing */ bit(S::kReplaced) | bit(S::kRemoved) | bit(S::kKept) |
                     bit(S::kLost) | bit(S::kLeft),
    /* kReplaced  */ 0,
    /* kRemoved   */ 0,
    /* kKept      */ 0,
    /* kLost      */ 0,
    /* kLeft      */ 0,
};
// clang-format on

constexpr std::array<const char*, 6> kRouteNames = {
    "rename",
    "copy in from the write file's folder",
    "copy in from the system's temporary folder",
    "stream from the write file's folder",
    "stream from the system's temporary folder",
    "none",
};

// (a plain array: cppcheck takes an element of a std::array of pointers
// for an integer)
constexpr const char* kStateNames[] = {
    "absent",  "writing", "finishing", "replaced",
    "removed", "kept",    "lost",      "left",
};
static_assert(std::size(kStateNames) == kTemporaryStates);

// A match of one fact in a row of the route table.
enum class Is : std::uint8_t { kAny, kYes, kNo };

constexpr bool matches(Is wanted, bool fact) {
  return wanted == Is::kAny || (wanted == Is::kYes) == fact;
}

struct RouteRow {
  Is replacesExisting;
  Is standardStream;
  Is severalNames;
  Is folderRefuses;
  Is temporaryRefused;
  Is permissionsRefused;
  Is renameHeld;
  Route route;
};

// The first row that matches gives the route. A new file has nothing to
// copy into: where its folder refuses it, that is the failure. An existing
// one behind a standard stream is written through that stream, which a
// rename would part from it. One that a rename would part from its other
// names, or that could not be given to its owner by a rename, is copied
// into. Either comes from beside it where its folder takes a private file,
// else from the system's temporary folder. The last fact comes only once
// the rename is tried: Windows refuses it while another program holds the
// write file open, and the result is then copied in after all.
// clang-format off
// (a table reads better aligned by hand)
constexpr RouteRow kRoutes[] = {
  // exists  stream    names>1   refuses   tmp refus perms ref held
  {Is::kNo,  Is::kAny, Is::kAny, Is::kAny, Is::kYes, Is::kAny, Is::kAny,
   Route::kNone},
  {Is::kNo,  Is::kAny, Is::kAny, Is::kAny, Is::kAny, Is::kAny, Is::kAny,
   Route::kRename},
  {Is::kYes, Is::kYes, Is::kAny, Is::kYes, Is::kAny, Is::kAny, Is::kAny,
   Route::kStreamFromSystemFolder},
  {Is::kYes, Is::kYes, Is::kAny, Is::kAny, Is::kYes, Is::kAny, Is::kAny,
   Route::kStreamFromSystemFolder},
  {Is::kYes, Is::kYes, Is::kAny, Is::kAny, Is::kAny, Is::kAny, Is::kAny,
   Route::kStreamFromWriteFolder},
  {Is::kYes, Is::kAny, Is::kAny, Is::kAny, Is::kAny, Is::kAny, Is::kYes,
   Route::kCopyInFromWriteFolder},
  {Is::kYes, Is::kAny, Is::kAny, Is::kYes, Is::kAny, Is::kAny, Is::kAny,
   Route::kCopyInFromSystemFolder},
  {Is::kYes, Is::kAny, Is::kAny, Is::kAny, Is::kYes, Is::kAny, Is::kAny,
   Route::kCopyInFromSystemFolder},
  {Is::kYes, Is::kAny, Is::kYes, Is::kAny, Is::kAny, Is::kAny, Is::kAny,
   Route::kCopyInFromWriteFolder},
  {Is::kYes, Is::kAny, Is::kAny, Is::kAny, Is::kAny, Is::kYes, Is::kAny,
   Route::kCopyInFromWriteFolder},
  {Is::kYes, Is::kAny, Is::kAny, Is::kAny, Is::kAny, Is::kAny, Is::kAny,
   Route::kRename},
};
// clang-format on

// When a failed step of the copy in keeps the result. The write file
// keeps the earlier content until the first cut or write; a failure
// before then that cannot pass by itself removes the result, one that may
// pass (another holder, no space, another file under the name) keeps it so
// that the user can put it in place. A cut reported failed may have been
// made all the same, and a write reported failed may have written.
enum class KeepWhen : std::uint8_t {
  kNever,
  kAlways,
  kMayPass,  // another holder, or another file (or none) under the name
  kChanged,
  kTouched,
};

// clang-format off
// (one row per step, in the order of the copy)
constexpr std::array<KeepWhen, kCopySteps> kFates = {
    /* kName     */ KeepWhen::kMayPass,
    /* kHold     */ KeepWhen::kMayPass,
    /* kCheck    */ KeepWhen::kMayPass,
    /* kMeasure  */ KeepWhen::kMayPass,
    /* kReserve  */ KeepWhen::kAlways,
    /* kCutFirst */ KeepWhen::kChanged,
    /* kCopy     */ KeepWhen::kTouched,
    /* kCutAfter */ KeepWhen::kTouched,
    /* kRelease  */ KeepWhen::kTouched,
};
// clang-format on

bool keeps(KeepWhen when, const CopyFailure& failure) {
  switch (when) {
    case KeepWhen::kNever:
      return false;
    case KeepWhen::kAlways:
      return true;
    case KeepWhen::kMayPass:
      return failure.heldByAnother || failure.anotherFile;
    case KeepWhen::kChanged:
      return failure.changed;
    case KeepWhen::kTouched:
      return failure.touched;
  }
  return true;  // unreachable; keeping loses nothing
}

[[noreturn]] void illegalMove(TemporaryState from, TemporaryState to) {
  (void)std::fprintf(stderr,
                     "dorvaxel: BUG: the temporary file cannot move from "
                     "%s to %s\n",
                     stateName(from), stateName(to));
  std::abort();
}

}  // namespace

const char* stateName(TemporaryState state) {
  const std::size_t at = slot(state);
  if (at >= std::size(kStateNames)) return "?";
  return kStateNames[at];
}

bool isAllowedMove(TemporaryState from, TemporaryState to) {
  return slot(from) < kSuccessors.size() &&
         (kSuccessors[slot(from)] & bit(to)) != 0;
}

bool isUnderWay(TemporaryState state) {
  return state == S::kWriting || state == S::kFinishing;
}

bool copiesIn(Route route) {
  return route != Route::kRename && route != Route::kNone;
}

bool fromSystemFolder(Route route) {
  return route == Route::kCopyInFromSystemFolder ||
         route == Route::kStreamFromSystemFolder;
}

bool throughStream(Route route) {
  return route == Route::kStreamFromWriteFolder ||
         route == Route::kStreamFromSystemFolder;
}

Route chooseRoute(const RouteFacts& facts) {
  for (const RouteRow& row : kRoutes) {
    if (matches(row.replacesExisting, facts.replacesExisting) &&
        matches(row.standardStream, facts.standardStream) &&
        matches(row.severalNames, facts.severalNames) &&
        matches(row.folderRefuses, facts.folderRefuses.isSet()) &&
        matches(row.temporaryRefused, facts.temporaryRefused.isSet()) &&
        matches(row.permissionsRefused, facts.permissionsRefused.isSet()) &&
        matches(row.renameHeld, facts.renameHeld.isSet())) {
      return row.route;
    }
  }
  return Route::kNone;
}

Route chooseRouteAgain(const RouteFacts& facts, Route failed) {
  const Route route = chooseRoute(facts);
  if (route == failed) {
    const auto which = static_cast<std::size_t>(route);
    (void)std::fprintf(stderr,
                       "dorvaxel: BUG: the route table chose the %s again\n",
                       which < kRouteNames.size() ? kRouteNames[which] : "?");
    std::abort();
  }
  return route;
}

Fate fateOf(const CopyFailure& failure) {
  const auto step = static_cast<std::size_t>(failure.step);
  const KeepWhen when = step < kFates.size() ? kFates[step] : KeepWhen::kAlways;
  return keeps(when, failure) ? Fate::kKeep : Fate::kRemove;
}

ErrorClass lookUpError(std::span<const ErrorRow> rows, Asked asked, int error) {
  for (const ErrorRow& row : rows) {
    if (row.error == error &&
        (row.asked == Asked::kAny || row.asked == asked)) {
      return row.errorClass;
    }
  }
  return ErrorClass::kOther;
}

void startAnew(Progress& progress) {
  if (isUnderWay(progress.state)) {
    illegalMove(progress.state, TemporaryState::kAbsent);
  }
  progress.state = TemporaryState::kAbsent;
  progress.trace = StateTrace{};
  progress.trace.states[0] = TemporaryState::kAbsent;
  progress.trace.count = 1;
  // The facts only grow within one replacement: the next starts from none.
  std::destroy_at(&progress.facts);
  std::construct_at(&progress.facts);
  progress.route = Route::kRename;
  progress.handedOut = kNoFile;
  progress.keptName.clear();
  progress.keptReason = 0;
  progress.leftName.clear();
  progress.leftReason = 0;
}

void moveTo(Progress& progress, TemporaryState to) {
  if (!isAllowedMove(progress.state, to)) illegalMove(progress.state, to);
  progress.state = to;
  StateTrace& trace = progress.trace;
  if (trace.count < trace.states.size()) {
    trace.states[trace.count++] = to;
  } else {
    trace.overflowed = true;
  }
}

}  // namespace dorvaxel
