// The decisions of the replacement as data: the moves of the temporary
// file, the table of routes and the table of what a failed copy in leaves.
// Each expectation is written out here on its own, so that a changed row
// of a table fails a case.
#include "platform/replacement_engine.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <iterator>
#include <set>
#include <string>
#include <type_traits>
#include <utility>

namespace dorvaxel {
namespace {

using S = TemporaryState;

constexpr S kAll[] = {S::kAbsent,  S::kWriting, S::kFinishing, S::kReplaced,
                      S::kRemoved, S::kKept,    S::kLost,      S::kLeft};

TEST(ReplacementStates, OnlyTheMovesOfTheSequenceAreAllowed) {
  const std::set<std::pair<S, S>> allowed = {
      {S::kAbsent, S::kWriting},      // made
      {S::kWriting, S::kAbsent},      // carried no permissions: made anew
      {S::kWriting, S::kFinishing},   // whole
      {S::kWriting, S::kRemoved},     // discarded
      {S::kWriting, S::kLeft},        // discarded, a name stays
      {S::kFinishing, S::kReplaced},  // renamed
      {S::kFinishing, S::kRemoved},   // copied in, or not wanted
      {S::kFinishing, S::kKept},      // named for the user
      {S::kFinishing, S::kLost},      // no name leads to it
      {S::kFinishing, S::kLeft},      // in place, but not removed
  };
  static_assert(std::size(kAll) == kTemporaryStates);
  for (const S from : kAll) {
    for (const S to : kAll) {
      EXPECT_EQ(isAllowedMove(from, to), allowed.count({from, to}) == 1)
          << stateName(from) << " to " << stateName(to);
    }
  }
}

TEST(ReplacementStates, TheTraceHoldsEveryStateOfOneReplacement) {
  Progress progress;
  progress.keptName = "from before";
  startAnew(progress);
  EXPECT_TRUE(progress.keptName.empty());
  for (const S to :
       {S::kWriting, S::kAbsent, S::kWriting, S::kFinishing, S::kKept}) {
    moveTo(progress, to);
  }
  const StateTrace& trace = progress.trace;
  const S expected[] = {S::kAbsent,  S::kWriting,   S::kAbsent,
                        S::kWriting, S::kFinishing, S::kKept};
  ASSERT_EQ(trace.count, std::size(expected));
  for (std::size_t i = 0; i < trace.count; ++i) {
    EXPECT_EQ(trace.states[i], expected[i]) << i;
  }
  EXPECT_FALSE(trace.overflowed);
  EXPECT_EQ(progress.state, S::kKept);

  // The next one starts from nothing; one that goes round more often than
  // the trace holds says so.
  startAnew(progress);
  EXPECT_EQ(progress.trace.count, 1U);
  for (int round = 0; round < 8; ++round) {
    moveTo(progress, S::kWriting);
    moveTo(progress, S::kAbsent);
  }
  EXPECT_EQ(progress.trace.count, progress.trace.states.size());
  EXPECT_TRUE(progress.trace.overflowed);
}

TEST(ReplacementStatesDeathTest, AMoveFromTheWrongStateEndsTheProcess) {
  struct Case {
    const char* label;
    std::initializer_list<S> before;
    S to;
    const char* message;
  };
  const Case cases[] = {
      {"rename before the finish", {}, S::kReplaced, "absent to replaced"},
      {"finish twice",
       {S::kWriting, S::kFinishing},
       S::kFinishing,
       "finishing to finishing"},
      {"kept after a rename",
       {S::kWriting, S::kFinishing, S::kReplaced},
       S::kKept,
       "replaced to kept"},
      {"made again after the end",
       {S::kWriting, S::kRemoved},
       S::kWriting,
       "removed to writing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Progress progress;
    startAnew(progress);
    for (const S to : c.before) moveTo(progress, to);
    EXPECT_DEATH(
        moveTo(progress, c.to),
        std::string("BUG: the temporary file cannot move from ") + c.message);
  }
  // A new replacement cannot begin over one under way.
  Progress progress;
  startAnew(progress);
  moveTo(progress, S::kWriting);
  EXPECT_DEATH(startAnew(progress), "cannot move from writing to absent");
}

TEST(ReplacementFacts, AFactOnceSetCannotBeForgotten) {
  static_assert(!std::is_copy_assignable_v<SetOnly>);
  static_assert(!std::is_copy_assignable_v<RouteFacts>);
  SetOnly fact;
  EXPECT_FALSE(fact.isSet());
  fact.set();
  fact.set();
  EXPECT_TRUE(fact.isSet());
  const SetOnly copied = fact;
  EXPECT_TRUE(copied.isSet());
}

struct RouteCase {
  const char* label;
  bool existing;
  bool stream;
  bool severalNames;
  bool folderRefuses;
  bool temporaryRefused;
  bool permissionsRefused;
  bool renameHeld;
  Route route;
};

TEST(ReplacementRoutes, TheFactsChooseTheRoute) {
  constexpr Route kNew = Route::kRename;
  constexpr Route kBeside = Route::kCopyInFromWriteFolder;
  constexpr Route kElsewhere = Route::kCopyInFromSystemFolder;
  constexpr Route kStream = Route::kStreamFromWriteFolder;
  constexpr Route kStreamElsewhere = Route::kStreamFromSystemFolder;
  // clang-format off
  // (a table reads better aligned by hand)
  const RouteCase cases[] = {
    // label                              exists stream names>1 refuses tmp  perms  held
    {"a new file",                        false, false, false, false, false, false, false, kNew},
    {"a new file, folder refuses it",     false, false, false, false, true,  false, false, Route::kNone},
    {"a new file, held (never copied)",   false, false, false, false, false, false, true,  kNew},
    {"one name, renamed over",            true,  false, false, false, false, false, false, kNew},
    {"several names",                     true,  false, true,  false, false, false, false, kBeside},
    {"a standard stream",                 true,  true,  false, false, false, false, false, kStream},
    {"a standard stream, several names",  true,  true,  true,  false, false, false, false, kStream},
    {"permissions not carried",           true,  false, false, false, false, true,  false, kBeside},
    {"permissions not carried, refused",  true,  false, false, false, true,  true,  false, kElsewhere},
    {"folder refuses a new file",         true,  false, false, true,  false, false, false, kElsewhere},
    {"folder refuses, several names",     true,  false, true,  true,  false, false, false, kElsewhere},
    {"folder refuses, a standard stream", true,  true,  false, true,  false, false, false, kStreamElsewhere},
    {"folder refused the temporary",      true,  false, false, false, true,  false, false, kElsewhere},
    {"stream refused beside it",          true,  true,  false, false, true,  false, false, kStreamElsewhere},
    {"rename refused by a holder",        true,  false, false, false, false, false, true,  kBeside},
  };
  // clang-format on
  for (const RouteCase& c : cases) {
    RouteFacts facts;
    facts.replacesExisting = c.existing;
    facts.standardStream = c.stream;
    facts.severalNames = c.severalNames;
    if (c.folderRefuses) facts.folderRefuses.set();
    if (c.temporaryRefused) facts.temporaryRefused.set();
    if (c.permissionsRefused) facts.permissionsRefused.set();
    if (c.renameHeld) facts.renameHeld.set();
    EXPECT_EQ(chooseRoute(facts), c.route) << c.label;
  }
}

TEST(ReplacementRoutesDeathTest, ARouteThatFailedIsNotChosenAgain) {
  RouteFacts facts;
  facts.replacesExisting = true;
  facts.permissionsRefused.set();
  EXPECT_EQ(chooseRouteAgain(facts, Route::kRename),
            Route::kCopyInFromWriteFolder);
  EXPECT_DEATH((void)chooseRouteAgain(facts, Route::kCopyInFromWriteFolder),
               "BUG: the route table chose the copy in from the write "
               "file's folder again");
}

TEST(ReplacementFates, AFailedCopyInKeepsTheResultOnceItMayBeNeeded) {
  struct Case {
    const char* label;
    CopyFailure failure;
    Fate fate;
  };
  using C = CopyStep;
  constexpr Fate kKeep = Fate::kKeep;
  constexpr Fate kRemove = Fate::kRemove;
  // The facts a step cannot know are set where they must not matter.
  const Case cases[] = {
      {"no name for the result",
       {C::kName, false, false, false, false},
       kRemove},
      {"the lock fails", {C::kHold, false, false, false, false}, kRemove},
      {"another holder keeps the lock",
       {C::kHold, true, false, false, false},
       kKeep},
      {"the name leads to no file to lock",
       {C::kHold, false, true, false, false},
       kKeep},
      {"the check cannot read the file",
       {C::kCheck, false, false, false, false},
       kRemove},
      {"another file under the name",
       {C::kCheck, false, true, false, false},
       kKeep},
      {"the measure fails", {C::kMeasure, false, false, false, false}, kRemove},
      {"no space", {C::kReserve, false, false, false, false}, kKeep},
      {"a copy that wrote nothing, after a wait for another holder",
       {C::kCopy, true, true, false, false},
       kRemove},
      {"a cut that changed nothing",
       {C::kCutFirst, false, false, false, true},
       kRemove},
      {"a cut that cut", {C::kCutFirst, false, false, true, true}, kKeep},
      {"a copy that wrote nothing",
       {C::kCopy, false, false, false, false},
       kRemove},
      {"a copy that broke off", {C::kCopy, false, false, false, true}, kKeep},
      {"the last cut, nothing written",
       {C::kCutAfter, false, false, false, false},
       kRemove},
      {"the last cut, after the copy",
       {C::kCutAfter, false, false, false, true},
       kKeep},
      {"the close, nothing written",
       {C::kRelease, false, false, false, false},
       kRemove},
      {"the close, after the copy",
       {C::kRelease, false, false, false, true},
       kKeep},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fateOf(c.failure), c.fate) << c.label;
  }
}

TEST(ReplacementErrors, TheFirstRowForTheErrorAndTheCallWins) {
  const ErrorRow rows[] = {
      {13, Asked::kLock, ErrorClass::kHeldByAnother},
      {13, Asked::kAny, ErrorClass::kRefusal},
      {28, Asked::kAny, ErrorClass::kNoSpace},
  };
  EXPECT_EQ(lookUpError(rows, Asked::kLock, 13), ErrorClass::kHeldByAnother);
  EXPECT_EQ(lookUpError(rows, Asked::kMake, 13), ErrorClass::kRefusal);
  EXPECT_EQ(lookUpError(rows, Asked::kCopy, 28), ErrorClass::kNoSpace);
  EXPECT_EQ(lookUpError(rows, Asked::kCopy, 5), ErrorClass::kOther);
}

}  // namespace
}  // namespace dorvaxel
