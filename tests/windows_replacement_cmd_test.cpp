// The write file of dorvaxel.exe in Wine's cmd (see windows/cmd_harness.h):
// replaced whole, copied into where it must be, kept whole under failing
// calls, signals, console events, holders and other runs, and never handed
// out half-written to a reading run.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <csignal>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "child_process.h"
#include "convert/line_breaking_copy.h"
#include "end_to_end_support.h"
#include "reference_conversion.h"
#include "windows/cmd_harness.h"

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
// The shared file helpers, message bytes, spawn helper and yardstick.
using namespace dorvaxel::testing;

// A batch file that runs the faults build with `arguments`, its output
// and error into stdout.bin and stderr.bin, its ERRORLEVEL into
// errorlevel.txt.
std::string faultsRunBatch(const std::string& arguments) {
  return "@echo off\r\n\"" + windowsPath(DORVAXEL_FAULTS_EXE) + "\" " +
         arguments +
         " > stdout.bin 2> stderr.bin\r\n"
         ">errorlevel.txt echo %ERRORLEVEL%\r\n";
}

// Waits, about thirty seconds at most, until the run under test says that
// it has reached its replacement (the faults build's "replacing.flag").
bool runReachedItsReplacement(const fs::path& folder) {
  for (int waited = 0; waited < 600; ++waited) {
    if (fs::exists(folder / "replacing.flag")) return true;
    usleep(50000);
  }
  return false;
}

// The process of the faults build that runs for the case `marker` once it
// has reached its replacement, or -1 when it never does.
int pausedFaultsRun(const fs::path& folder, const std::string& marker) {
  if (!runReachedItsReplacement(folder)) return -1;
  for (int waited = 0; waited < 600; ++waited) {
    const int target = wineProcess("dorvaxel_faults.exe", marker);
    if (target > 0) return target;
    usleep(50000);
  }
  return -1;
}

// --- Replacing the write file ------------------------------------------------

// An existing write file is replaced whole and keeps its attributes (set
// and read back with attrib, as a user would).
TEST(Replacement, KeepsTheWriteFileAttributes) {
  const fs::path folder = caseFolder();
  writeAll(folder / "in.xml", "\xEF\xBB\xBF<a><b>");
  writeAll(folder / "out.xml", "a longer earlier content");
  const CmdOutcome outcome = runInCmd(
      folder, CmdRun("-r=in.xml -w=out.xml")
                  .withBefore("attrib +h out.xml\r\nattrib +s out.xml\r\n")
                  .withAfter("attrib out.xml > attributes.txt\r\n"));
  ASSERT_TRUE(outcome.ran) << outcome.wineOutput;
  EXPECT_EQ(outcome.errorLevel, 0);
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(readAll(folder / "out.xml"), "<a>\r\n<b>\r\n");
  // "A   SH       Z:\...\out.xml": the flags before the name.
  const std::string attributes = readAll(folder / "attributes.txt");
  const std::string flags = attributes.substr(0, attributes.find("Z:"));
  EXPECT_NE(flags.find('H'), std::string::npos) << attributes;
  EXPECT_NE(flags.find('S'), std::string::npos) << attributes;
  EXPECT_EQ(temporaryFilesIn(folder), std::vector<std::string>{});
}

// A write file that another program holds open without letting it be
// deleted cannot be replaced: the finished result is copied into it in
// place, and nothing else is left in the folder.
TEST(Replacement, AHeldWriteFileIsWrittenInPlace) {
  const fs::path folder = caseFolder();
  writeAll(folder / "in.xml", "\xEF\xBB\xBF<a><b>");
  writeAll(folder / "out.xml", "a longer earlier content");
  struct stat before {};
  ASSERT_EQ(stat((folder / "out.xml").c_str(), &before), 0);
  std::string hold = "start \"\" /b \"";
  hold += windowsPath(DORVAXEL_FILE_HOLDER);
  hold +=
      "\" out.xml held.txt release.txt\r\n"
      ":wait\r\n"
      "if not exist held.txt goto wait\r\n";
  const CmdOutcome outcome =
      runInCmd(folder, CmdRun("-r=in.xml -w=out.xml")
                           .withBefore(hold)
                           .withAfter("echo.>release.txt\r\n"));
  ASSERT_TRUE(outcome.ran) << outcome.wineOutput;
  EXPECT_EQ(outcome.errorLevel, 0);
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(readAll(folder / "out.xml"), "<a>\r\n<b>\r\n");
  struct stat after {};
  ASSERT_EQ(stat((folder / "out.xml").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names,
            (std::vector<std::string>{"case.bat", "errorlevel.txt", "held.txt",
                                      "in.xml", "out.xml", "release.txt",
                                      "stderr.bin", "stdout.bin", "wine.log"}));
}

// A read that fails (Linux's /proc/self/mem refuses reads at offset 0)
// after the temporary file was made: the earlier write file stays as it
// was, a new one does not appear, and no temporary file is left.
TEST(Replacement, AReadErrorLeavesTheWriteFileAsItWas) {
  if (!fs::exists("/proc/self/mem")) GTEST_SKIP() << "no /proc/self/mem here";
  const fs::path folder = caseFolder();
  writeAll(folder / "out.xml", "earlier content");
  // The same for a new write file, as a second command of the batch file.
  std::string newFile = "\"";
  newFile += windowsPath(DORVAXEL_WINDOWS_EXE);
  newFile += "\" -r=Z:\\proc\\self\\mem -w=new.xml 2> new-stderr.bin\r\n";
  const CmdOutcome outcome = runInCmd(
      folder, CmdRun("-r=Z:\\proc\\self\\mem -w=out.xml").withAfter(newFile));
  ASSERT_TRUE(outcome.ran) << outcome.wineOutput;
  EXPECT_EQ(outcome.errorLevel, -5);
  EXPECT_TRUE(outcome.err.starts_with(kReadError + " Z:\\proc\\self\\mem: "))
      << outcome.err;
  expectOneConsoleLine(outcome.err);
  EXPECT_EQ(readAll(folder / "out.xml"), "earlier content");
  EXPECT_TRUE(readAll(folder / "new-stderr.bin").starts_with(kReadError));
  EXPECT_FALSE(fs::exists(folder / "new.xml"));
  EXPECT_EQ(temporaryFilesIn(folder), std::vector<std::string>{});
}

// --- The replacement under failing calls, signals and other runs -----------

// Every state of the replacement that only a failing system call brings
// about (a scanner's brief hold, a holder for good, the states of a
// replacement in several steps, a copy in place that breaks off), and a
// 300-character name opened in the \\?\ form: the table of rows in
// tests/windows/file_layer_test.cpp, run whole in one Wine process.
TEST(FileLayer, EveryRowOfTheFailingCallsTable) {
  const ProgramReport report =
      runTestProgramInWine(caseFolder(), DORVAXEL_FILE_LAYER_TESTS, {});
  const std::string& rows = report.printed;
  EXPECT_EQ(report.status, 0) << rows;
  EXPECT_NE(rows.find("\n0 failed"), std::string::npos) << rows;
}

// A replaced write file keeps its access rights: the one row of that
// table that runs alone, since Wine makes a file's access rights up from
// its Unix mode and so cannot show it.
TEST(FileLayer, AReplacedFileKeepsItsAccessRights) {
  const ProgramReport report = runTestProgramInWine(
      caseFolder(), DORVAXEL_FILE_LAYER_TESTS, {"access_rights_kept"});
  const std::string& rows = report.printed;
  const std::size_t skipped = rows.find("skipped");
  if (skipped != std::string::npos) {
    GTEST_SKIP() << rows.substr(skipped, rows.find('\n', skipped) - skipped);
  }
  EXPECT_EQ(report.status, 0) << rows;
  EXPECT_NE(rows.find("\n0 failed"), std::string::npos) << rows;
}

struct ConcurrentCase {
  const char* name;
  int runs;
  int rounds;
  // Another program holds the write file open all along, without letting
  // it be deleted: every run then copies into it in place.
  bool held;
};

class ConcurrentRuns : public ::testing::TestWithParam<ConcurrentCase> {};

// One try of a ConcurrentRuns case in `folder`: "" when every run of every
// round was started, else what Wine could not start (the rounds before it
// are judged all the same).
std::string runConcurrently(const fs::path& folder, const ConcurrentCase& c) {
  std::set<std::string> results;
  std::string command = "\"" + windowsPath(DORVAXEL_CONCURRENT_RUNS) + "\" " +
                        std::to_string(c.rounds) + " out.xml";
  for (int i = 0; i < c.runs; ++i) {
    const std::string data = runData(i, (std::size_t{4} << 20) >> (i % 2));
    const std::string name = "in" + std::to_string(i) + ".xml";
    writeAll(folder / name, data);
    results.insert(referenceBreakLines(data));
    command += " \"\\\"" + windowsPath(DORVAXEL_WINDOWS_EXE) +
               "\\\" -r=" + name + " -w=out.xml\"";
  }
  writeAll(folder / "out.xml", "earlier content");
  struct stat before {};
  EXPECT_EQ(stat((folder / "out.xml").c_str(), &before), 0);
  // Held open here (Wine's sharing rules know nothing of it), so that its
  // number cannot be given to one of the many files made since: the file
  // system reuses the numbers of removed files.
  const int original = open((folder / "out.xml").c_str(), O_RDONLY);
  EXPECT_GE(original, 0);
  std::string batch = "@echo off\r\n";
  if (c.held) {
    batch += "start \"\" /b \"" + windowsPath(DORVAXEL_FILE_HOLDER) +
             "\" out.xml held.txt release.txt\r\n"
             ":wait\r\n"
             "if not exist held.txt goto wait\r\n";
  }
  batch += command + "\r\n>errorlevel.txt echo %ERRORLEVEL%\r\n";
  if (c.held) batch += "echo.>release.txt\r\n";
  writeAll(folder / "case.bat", batch);
  ChildProcess wine = caseBatchInWine(folder);
  const int status = runChildProcess(wine);
  std::string failure = concurrentStartFailure(folder);
  int rounds = c.rounds;
  if (!failure.empty()) {
    rounds = std::stoi(failure.substr(failure.find(' ') + 1));
  } else {
    EXPECT_EQ(status, 0) << readAll(folder / "wine.log");
    EXPECT_EQ(readAll(folder / "errorlevel.txt"), "0\r\n")
        << readAll(folder / "wine.log");
  }
  for (int round = 0; round < rounds; ++round) {
    const std::string name = "round-" + std::to_string(round);
    EXPECT_TRUE(results.contains(readAll(folder / (name + ".xml"))))
        << name << ": not one run's whole result";
    std::string zeros;
    std::string messages;
    for (int i = 0; i < c.runs; ++i) {
      zeros += "0\n";
      messages += readAll(folder / (name + "-" + std::to_string(i) + ".txt"));
    }
    EXPECT_EQ(readAll(folder / (name + ".status")), zeros) << name << ":\n"
                                                           << messages;
  }
  EXPECT_EQ(namesStartingWith(folder,
                              {std::string(dorvaxel::kTemporaryPrefix), "rf"}),
            std::vector<std::string>{});
  // A held file was written in place, a free one replaced.
  struct stat after {};
  EXPECT_EQ(stat((folder / "out.xml").c_str(), &after), 0);
  if (rounds > 0) {
    EXPECT_EQ(after.st_ino == before.st_ino, c.held);
  }
  close(original);
  return failure;
}

// Several runs started at the same moment into one write file, round after
// round: after each round the write file is one run's whole result, every
// run says it succeeded, and no run leaves a file behind (its own
// temporary file, or one the system made on its behalf).
TEST_P(ConcurrentRuns, LeaveOneWholeResult) {
  const ConcurrentCase& c = GetParam();
  retryWhileWineCannotStart(caseFolder(), [&c](const fs::path& folder) {
    return runConcurrently(folder, c);
  });
}

INSTANTIATE_TEST_SUITE_P(
    Cmd, ConcurrentRuns,
    ::testing::Values(ConcurrentCase{"2_runs", 2, 20, false},
                      ConcurrentCase{"4_runs", 4, 20, false},
                      // Each run first waits out the holder for a second.
                      ConcurrentCase{"2_runs_file_held", 2, 5, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The status cmd shows for a run that was killed: not looked at.
constexpr int kKilled = 12345;
// STATUS_CONTROL_C_EXIT, as cmd shows it: the status of a program that a
// console event ended.
constexpr int kEndedByCtrlC = -1073741510;

struct InterruptionCase {
  const char* name;
  const char* plan;     // DORVAXEL_FAULTS; "": dorvaxel.exe as shipped
  int signal;           // sent once "replacing.flag" appears; 0: none
  const char* holder;   // file_holder's mode, holding out.xml all along;
                        // nullptr: no holder
  const char* events;   // the console events the run got
  int errorLevel;       // or kKilled
  bool newContent;      // out.xml holds the new content, else the earlier
  bool keepsTemporary;  // the whole result stays in the temporary file
  bool named;           // ... and a second line on standard error says so
};

class Interruptions : public ::testing::TestWithParam<InterruptionCase> {};

// A run ended, interrupted or kept waiting in the middle of the
// replacement. A console event (Ctrl-C, a closed console; Wine turns
// SIGINT into one) ends any wait at once and lets the run end itself, with
// its own status and messages; SIGKILL (and under Wine SIGTERM and SIGHUP)
// ends the process at once. Another program that holds the write file
// keeps it from being replaced for about two seconds at most. Either way
// the write file's name holds the earlier content or the whole new one,
// and a result that stays in the temporary file is named.
TEST_P(Interruptions, LeaveTheWriteFileWholeUnderItsName) {
  const InterruptionCase& c = GetParam();
  const fs::path folder = caseFolder();
  const std::string data = runData(0, std::size_t{1} << 20);
  // Longer than the result, so that a mapped write file cannot take it.
  const std::string earlier(std::size_t{2} << 20, 'e');
  writeAll(folder / "in.xml", data);
  writeAll(folder / "out.xml", earlier);
  std::string batch = "@echo off\r\n";
  if (c.holder != nullptr) {
    batch += "start \"\" /b \"" + windowsPath(DORVAXEL_FILE_HOLDER) +
             "\" out.xml held.txt release.txt " + c.holder +
             "\r\n:wait\r\nif not exist held.txt goto wait\r\n";
  }
  const char* program =
      *c.plan == '\0' ? DORVAXEL_WINDOWS_EXE : DORVAXEL_FAULTS_EXE;
  batch += "\"" + windowsPath(program) +
           "\" -r=in.xml -w=out.xml > stdout.bin 2> stderr.bin\r\n"
           ">errorlevel.txt echo %ERRORLEVEL%\r\n";
  if (c.holder != nullptr) batch += "echo.>release.txt\r\n";
  writeAll(folder / "case.bat", batch);
  const std::string marker = "DORVAXEL_CASE=" + folder.string();
  ChildProcess wine = caseBatchInWine(folder);
  wine.environment = {"DORVAXEL_FAULTS=" + std::string(c.plan), marker};
  const int pid = startChildProcess(wine);
  ASSERT_GT(pid, 0);
  if (c.signal != 0) {
    const int target = pausedFaultsRun(folder, marker);
    EXPECT_GT(target, 0) << "the run never reached its replacement";
    if (target > 0) kill(target, c.signal);
  }
  const ChildEnd end = waitForChildProcess(pid);
  EXPECT_EQ(end.signal, 0) << readAll(folder / "wine.log");
  // A console event reached the tool's handler; the other signals reach
  // no handler.
  EXPECT_EQ(readAll(folder / "console-events.txt"), c.events);
  const std::string err = readAll(folder / "stderr.bin");
  if (c.errorLevel != kKilled) {
    EXPECT_EQ(readAll(folder / "errorlevel.txt"),
              std::to_string(c.errorLevel) + "\r\n")
        << err;
  }
  const std::vector<std::string> kept = temporaryFilesIn(folder);
  // Compared whole, and said short: the contents are megabytes.
  EXPECT_TRUE(readAll(folder / "out.xml") ==
              (c.newContent ? referenceBreakLines(data) : earlier))
      << "out.xml does not hold the " << (c.newContent ? "new" : "earlier")
      << " content";
  if (c.keepsTemporary) {
    ASSERT_EQ(kept.size(), 1U);
    EXPECT_TRUE(readAll(folder / kept[0]) == referenceBreakLines(data))
        << kept[0] << " does not hold the whole result";
  } else {
    EXPECT_EQ(kept, std::vector<std::string>{});
  }
  if (c.named) {
    // The failure, then the file that holds the result, as typed.
    const std::size_t second = err.find("\r\n") + 2;
    EXPECT_TRUE(err.starts_with(kWriteError + " out.xml: ")) << err;
    // A lock kept past the wait, or during a wait that a console event
    // ended, is another program's hold, whatever the system's code for it.
    if (c.holder != nullptr && std::string(c.holder) == "lock") {
      EXPECT_EQ(err.substr(0, second),
                kWriteError + " out.xml: is held by another program\r\n");
    }
    ASSERT_FALSE(kept.empty());
    EXPECT_EQ(err.substr(second), (kResultKept + " ") + windowsPath(folder) +
                                      "\\" + kept[0] + "\r\n");
  } else if (c.errorLevel == kEndedByCtrlC) {
    EXPECT_EQ(err, "");
  } else if (c.errorLevel != 0 && c.errorLevel != kKilled) {
    expectOneConsoleLine(err);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cmd, Interruptions,
    ::testing::Values(
        // The console handler's own thread, started by the call table at
        // the rename: deterministic. The rename is the step the run is in:
        // it is done, and the run ends with 0.
        InterruptionCase{"console_event_at_the_rename", "rename:ctrlc", 0,
                         nullptr, "event 0\n", 0, true, false, false},
        InterruptionCase{"sigint_at_the_rename", "rename:pause", SIGINT,
                         nullptr, "event 0\n", 0, true, false, false},
        // Before the replacement has begun (here as the write file's
        // attributes are read), Ctrl-C ends the run as it ends any
        // program, with the status of an interrupted one: Wine's default
        // handling would give 0, and `dorvaxel ... && del in.xml` would
        // delete. The temporary file goes with the process.
        InterruptionCase{"sigint_before_the_replacement_begins",
                         "attributes:pause", SIGINT, nullptr, "event 0\n",
                         kEndedByCtrlC, false, false, false},
        // Killed before its rename: the earlier content, and the result in
        // the temporary file, which no one removes any more.
        InterruptionCase{"sigkill_at_the_rename", "rename:pause", SIGKILL,
                         nullptr, "", kKilled, false, true, false},
        // Wine 8 ends the process at once on these too, with no console
        // event.
        InterruptionCase{"sigterm_at_the_rename", "rename:pause", SIGTERM,
                         nullptr, "", kKilled, false, true, false},
        InterruptionCase{"sighup_at_the_rename", "rename:pause", SIGHUP,
                         nullptr, "", kKilled, false, true, false},
        // Another program holds the write file open, without letting it be
        // replaced, and locks one byte of it far past its end: the rename
        // is tried for about a second, then the lock the copy into it needs
        // for about a second more; the run then ends, the write file as it
        // was, the result named.
        InterruptionCase{"write_file_locked_by_another_program", "", 0, "lock",
                         "", -5, false, true, true},
        // Ctrl-C or a closed console during that wait ends it at once.
        InterruptionCase{"sigint_during_the_wait_for_the_lock", "lock:pause",
                         SIGINT, "lock", "event 0\n", -5, false, true, true},
        InterruptionCase{"console_closed_during_the_wait_for_the_lock",
                         "lock:close", 0, "lock", "event 2\n", -5, false, true,
                         true},
        // A program that maps the write file: it cannot shrink to the
        // result, so it is left as it was, and the temporary file removed.
        InterruptionCase{"write_file_mapped_by_another_program", "", 0, "map",
                         "", -5, false, false, false},
        // Ctrl-C while the rename is tried: the tries end, the run says
        // where its result is, and ends with its own status.
        InterruptionCase{"sigint_while_a_mapped_write_file_is_tried",
                         "rename:pause", SIGINT, "map", "event 0\n", -5, false,
                         true, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Ctrl-C (SIGINT, which Wine turns into one) while a run that writes as
// the data comes (into NUL) holds its read file ends the run with the
// status of an interrupted program, as it ends one that replaces its
// write file: Wine's default handling would give 0.
TEST(ConsoleEvents, EndARunWithoutReplacementAsInterrupted) {
  const fs::path folder = caseFolder();
  writeAll(folder / "in.xml", "\xEF\xBB\xBF<a><b>");
  writeAll(folder / "case.bat", faultsRunBatch("-r=in.xml -w=NUL"));
  const std::string marker = "DORVAXEL_CASE=" + folder.string();
  ChildProcess wine = caseBatchInWine(folder);
  // The pause comes as the read file is locked.
  wine.environment = {"DORVAXEL_FAULTS=share:pause", marker};
  const int pid = startChildProcess(wine);
  ASSERT_GT(pid, 0);
  const int target = pausedFaultsRun(folder, marker);
  EXPECT_GT(target, 0) << "the run never locked its read file";
  if (target > 0) kill(target, SIGINT);
  const ChildEnd end = waitForChildProcess(pid);
  EXPECT_EQ(end.signal, 0) << readAll(folder / "wine.log");
  EXPECT_EQ(readAll(folder / "console-events.txt"), "event 0\n");
  EXPECT_EQ(readAll(folder / "errorlevel.txt"),
            std::to_string(kEndedByCtrlC) + "\r\n");
  EXPECT_EQ(readAll(folder / "stderr.bin"), "");
}

// What becomes of the write name while a copy in waits to open it again.
enum class NameGone { kDeleted, kRenamed, kFolder };

struct NameGoneCase {
  const char* name;
  NameGone gone;
};

class WriteNameGoesAway : public ::testing::TestWithParam<NameGoneCase> {};

// A copy in (the write file has a second name) whose write name is
// deleted, renamed away or replaced by a folder after the result was made
// and before the copy opens the name again: nothing under that name is
// written, and the whole result stays in its temporary file, named, as
// when the name leads to another file.
TEST_P(WriteNameGoesAway, KeepsTheResultNamed) {
  const NameGoneCase& c = GetParam();
  const fs::path folder = caseFolder();
  writeAll(folder / "in.xml", "\xEF\xBB\xBF<a><b>");
  writeAll(folder / "out.xml", "earlier content");
  ASSERT_EQ(link((folder / "out.xml").c_str(), (folder / "other.xml").c_str()),
            0);
  writeAll(folder / "case.bat", faultsRunBatch("-r=in.xml -w=out.xml"));
  const std::string marker = "DORVAXEL_CASE=" + folder.string();
  ChildProcess wine = caseBatchInWine(folder);
  // The second look into the folder for the write name is the copy's open.
  wine.environment = {"DORVAXEL_FAULTS=find:ok,find:pause", marker};
  const int pid = startChildProcess(wine);
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(runReachedItsReplacement(folder))
      << "the run never reached its copy in";
  switch (c.gone) {
    case NameGone::kDeleted:
      fs::remove(folder / "out.xml");
      break;
    case NameGone::kRenamed:
      fs::rename(folder / "out.xml", folder / "moved.xml");
      break;
    case NameGone::kFolder:
      fs::remove(folder / "out.xml");
      fs::create_directory(folder / "out.xml");
      break;
  }
  const ChildEnd end = waitForChildProcess(pid);
  EXPECT_EQ(end.signal, 0) << readAll(folder / "wine.log");
  EXPECT_EQ(readAll(folder / "errorlevel.txt"), "-5\r\n");
  EXPECT_EQ(readAll(folder / "other.xml"), "earlier content");
  if (c.gone == NameGone::kRenamed) {
    EXPECT_EQ(readAll(folder / "moved.xml"), "earlier content");
  }
  const std::vector<std::string> kept = temporaryFilesIn(folder);
  ASSERT_EQ(kept.size(), 1U) << readAll(folder / "stderr.bin");
  EXPECT_EQ(readAll(folder / kept[0]), "<a>\r\n<b>\r\n");
  EXPECT_EQ(readAll(folder / "stderr.bin"),
            kWriteError + " out.xml: cannot be replaced\r\n" + kResultKept +
                " " + windowsPath(folder) + "\\" + kept[0] + "\r\n");
}

INSTANTIATE_TEST_SUITE_P(
    Cmd, WriteNameGoesAway,
    ::testing::Values(NameGoneCase{"deleted", NameGone::kDeleted},
                      NameGoneCase{"renamed", NameGone::kRenamed},
                      NameGoneCase{"replaced_by_a_folder", NameGone::kFolder}),
    [](const auto& info) { return std::string(info.param.name); });

struct UnixStreamCase {
  const char* name;
  bool standardError;  // the stream is standard error, else output
  const char* plan;    // DORVAXEL_FAULTS; "": dorvaxel.exe as shipped
  const char* stream;  // the file the shell's descriptor is open on
  std::string after;   // what it holds once the caller wrote "AFTER"
};

class UnixShellStream : public ::testing::TestWithParam<UnixStreamCase> {};

// The run's standard output or error, a descriptor that a Unix shell
// opened (`{ echo BEFORE; wine dorvaxel.exe -r=in.xml -w=out.txt; echo
// AFTER; } >> out.txt`): Wine's handle of it refuses
// GetFileInformationByHandle. Its identity is read another way: on the
// write file, the result goes in at the stream's position, after what
// the caller wrote; on another file, the write file is replaced as any
// is. Where no way reads it, the stream may still be the write file,
// which is then copied into, never renamed over: the caller goes on
// writing into the file under the name.
TEST_P(UnixShellStream, IsTakenForTheWriteFileWhereItMayBe) {
  const UnixStreamCase& c = GetParam();
  const fs::path folder = caseFolder();
  const bool onWriteFile = std::string(c.stream) == "out.txt";
  writeAll(folder / "in.xml", "\xEF\xBB\xBF<a><b>");
  writeAll(folder / "out.txt", "BEFORE\n");
  if (!onWriteFile) writeAll(folder / c.stream, "BEFORE\n");
  struct stat before {};
  ASSERT_EQ(stat((folder / "out.txt").c_str(), &before), 0);
  const int stream =
      open((folder / c.stream).c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(stream, 0);
  setenv("WINEPREFIX", DORVAXEL_WINE_PREFIX, 1);
  setenv("WINEDEBUG", "-all", 1);
  ChildProcess wine;
  wine.arguments = {
      DORVAXEL_WINE,
      *c.plan == '\0' ? DORVAXEL_WINDOWS_EXE : DORVAXEL_FAULTS_EXE, "-r=in.xml",
      "-w=out.txt"};
  wine.folder = folder;
  wine.stdoutPath = folder / "stdout.bin";
  wine.stderrPath = folder / "stderr.bin";
  (c.standardError ? wine.stderrDescriptor : wine.stdoutDescriptor) = stream;
  wine.environment = {"DORVAXEL_FAULTS=" + std::string(c.plan)};
  const int status = runChildProcess(wine);
  EXPECT_EQ(write(stream, "AFTER\n", 6), 6);
  close(stream);
  EXPECT_EQ(status, 0) << readAll(folder / "stderr.bin");
  EXPECT_EQ(readAll(folder / c.stream), c.after);
  struct stat after {};
  ASSERT_EQ(stat((folder / "out.txt").c_str(), &after), 0);
  if (onWriteFile) {
    EXPECT_EQ(after.st_ino, before.st_ino) << "out.txt was renamed over";
  } else {
    EXPECT_EQ(readAll(folder / "out.txt"), "<a>\r\n<b>\r\n");
    EXPECT_NE(after.st_ino, before.st_ino) << "out.txt was not replaced";
  }
  EXPECT_EQ(temporaryFilesIn(folder), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Cmd, UnixShellStream,
    ::testing::Values(UnixStreamCase{"standard_output", false, "", "out.txt",
                                     "BEFORE\n<a>\r\n<b>\r\nAFTER\n"},
                      UnixStreamCase{"standard_error", true, "", "out.txt",
                                     "BEFORE\n<a>\r\n<b>\r\nAFTER\n"},
                      UnixStreamCase{"another_file", false, "", "log.txt",
                                     "BEFORE\nAFTER\n"},
                      // The result, copied in from the start, is longer than
                      // what was there.
                      UnixStreamCase{"identity_unreadable", false, "fileid:5*",
                                     "out.txt", "<a>\r\n<b>\r\nAFTER\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// A run that reads a file while another run writes that file, again and
// again: the reader (held back by a slow consumer of its output, so that
// it reads for seconds; the writer starts once the reader has the file
// open) gets the file it opened, whole, never the head of one file and
// the tail of the other. The writer
// either replaces the file or, where the system refuses while the reader
// holds it (Wine does), copies its result in only once the reader has
// read to the end; a writer that waited in vain says where its result is.
// One try of NeverReadAMixture in `folder`: "" when every program of
// every round was started, else what Wine could not start (the rounds
// before it are judged all the same).
std::string readWhileWriting(const fs::path& folder) {
  constexpr int kRounds = 20;
  const std::string earlier = runData(0, std::size_t{2} << 20);
  const std::string newer = runData(1, std::size_t{2} << 20);
  writeAll(folder / "old.xml", earlier);
  writeAll(folder / "new.xml", newer);
  const std::string exe = quoted(windowsPath(DORVAXEL_WINDOWS_EXE));
  const std::string reader =
      quoted(windowsPath(DORVAXEL_PIPE_READER)) +
      " dorvaxel-slow-reader read.xml " +
      quoted(exe + " -r=shared.xml -w=\\\\.\\pipe\\dorvaxel-slow-reader") +
      " reading.flag";
  const std::string command =
      quoted(windowsPath(DORVAXEL_CONCURRENT_RUNS)) +
      " -restore old.xml shared.xml -after reading.flag " +
      std::to_string(kRounds) + " read.xml " + quoted(reader) + " " +
      quoted(exe + " -r=new.xml -w=shared.xml");
  writeAll(
      folder / "case.bat",
      "@echo off\r\n" + command + "\r\n>errorlevel.txt echo %ERRORLEVEL%\r\n");
  ChildProcess wine = caseBatchInWine(folder);
  const int status = runChildProcess(wine);
  std::string failure = concurrentStartFailure(folder);
  int rounds = kRounds;
  if (!failure.empty()) {
    rounds = std::stoi(failure.substr(failure.find(' ') + 1));
  } else {
    EXPECT_EQ(status, 0) << readAll(folder / "wine.log");
    EXPECT_EQ(readAll(folder / "errorlevel.txt"), "0\r\n")
        << readAll(folder / "wine.log");
  }
  // The writer's result, which the shared file holds in the end.
  const std::string written = referenceBreakLines(newer);
  // What a reader may give: the earlier file, which it opened before the
  // writer began, converted; or, where a loaded machine started the reader
  // so slowly that the writer had begun and ended first (the writer waits
  // for the reader's flag for some seconds only), the writer's whole
  // result converted. Never anything else.
  const std::string fromEarlier = referenceBreakLines(earlier);
  const std::string fromWritten = referenceBreakLines(written);
  int overlapping = 0;
  std::set<std::string> named;
  for (int round = 0; round < rounds; ++round) {
    const std::string name = "round-" + std::to_string(round);
    const std::string reader = readAll(folder / (name + "-0.txt"));
    const std::string writer = readAll(folder / (name + "-1.txt"));
    const std::string output = readAll(folder / (name + ".xml"));
    const std::string codes = readAll(folder / (name + ".status"));
    if (codes.starts_with("1003\n") &&
        reader.starts_with("pipe_reader: cannot start the program")) {
      failure = name + ", the reader: " + reader.substr(0, reader.size() - 1);
      break;
    }
    EXPECT_TRUE(output == fromEarlier || output == fromWritten)
        << name << ": the reader's output is not a file it could open";
    if (output == fromEarlier) ++overlapping;
    EXPECT_TRUE(codes == "0\n0\n" || codes == "0\n-5\n")
        << name << ":\n"
        << codes << reader << writer;
    if (codes == "0\n-5\n") {
      const std::size_t at = writer.find((kResultKept + " "));
      EXPECT_NE(at, std::string::npos) << name << ": " << writer;
      if (at == std::string::npos) continue;
      const std::string kept =
          writer.substr(at + (kResultKept + " ").size(),
                        writer.size() - 2 - at - (kResultKept + " ").size());
      EXPECT_TRUE(readAll(linuxPath(kept)) == written)
          << name << ": " << kept << " does not hold the whole result";
      named.insert(linuxPath(kept).filename().string());
    }
  }
  std::vector<std::string> left = temporaryFilesIn(folder);
  std::erase_if(left, [&](const std::string& n) { return named.contains(n); });
  EXPECT_EQ(left, std::vector<std::string>{});
  // The rounds must have shown something: at least one reader read while
  // the writer ran.
  if (failure.empty()) {
    EXPECT_GT(overlapping, 0) << "no reader read while the writer ran";
  }
  return failure;
}

TEST(ReadersAndWriters, NeverReadAMixture) {
  retryWhileWineCannotStart(caseFolder(), readWhileWriting);
}

// The write file's folder removed (with the temporary file in it) while
// the run was converting: the run cannot name a file that is gone; it says
// that the result was lost with it.
TEST(Replacement, AResultGoneWithItsFolderIsSaidToBeLost) {
  const fs::path folder = caseFolder();
  fs::create_directory(folder / "sub");
  writeAll(folder / "in.xml", runData(0, std::size_t{1} << 20));
  writeAll(folder / "sub" / "out.xml", "earlier content");
  writeAll(folder / "case.bat", faultsRunBatch("-r=in.xml -w=sub\\out.xml"));
  ChildProcess wine = caseBatchInWine(folder);
  wine.environment = {"DORVAXEL_FAULTS=rename:pause"};
  const int pid = startChildProcess(wine);
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(runReachedItsReplacement(folder))
      << "the run never reached its replacement";
  fs::remove_all(folder / "sub");
  waitForChildProcess(pid);
  EXPECT_EQ(readAll(folder / "errorlevel.txt"), "-5\r\n");
  EXPECT_EQ(readAll(folder / "stderr.bin"),
            kWriteError +
                " sub\\out.xml: the result was lost with its "
                "temporary file or folder\r\n");
}

// Makes a folder refuse new files, as a folder the user may not write
// does, until the end of the scope: root, whom no mode stops, gets an
// immutable folder instead. `ready` is false where neither can be had.
class FolderWithoutNewFiles {
 public:
  explicit FolderWithoutNewFiles(const fs::path& folder) : folder_(folder) {
    if (geteuid() == 0) {
      immutable_ =
          std::system(
              ("chattr +i '" + folder.string() + "' 2>/dev/null").c_str()) == 0;
      ready_ = immutable_;
    } else {
      fs::permissions(folder,
                      fs::perms::owner_write | fs::perms::group_write |
                          fs::perms::others_write,
                      fs::perm_options::remove);
      ready_ = true;
    }
  }
  ~FolderWithoutNewFiles() {
    if (immutable_) {
      (void)std::system(("chattr -i '" + folder_.string() + "'").c_str());
    } else {
      fs::permissions(folder_, fs::perms::owner_write, fs::perm_options::add);
    }
  }
  FolderWithoutNewFiles(const FolderWithoutNewFiles&) = delete;
  FolderWithoutNewFiles& operator=(const FolderWithoutNewFiles&) = delete;
  [[nodiscard]] bool ready() const { return ready_; }

 private:
  fs::path folder_;
  bool immutable_ = false;
  bool ready_ = false;
};

// A folder that refuses this user a new file, though its write file may be
// written: the result is made whole in the system's temporary folder, then
// copied into the write file, which stays the same file; nothing is left
// in either folder. A new write file there is refused in the manual page's
// words.
TEST(Replacement, AFolderThatRefusesNewFilesGetsTheResultCopiedIn) {
  const fs::path folder = caseFolder();
  fs::create_directory(folder / "tmp");
  fs::create_directory(folder / "locked");
  const std::string data = runData(2, std::size_t{1} << 20);
  writeAll(folder / "in.xml", data);
  writeAll(folder / "locked" / "out.xml", "earlier content");
  struct stat before {};
  ASSERT_EQ(stat((folder / "locked" / "out.xml").c_str(), &before), 0);
  std::string newFile = "\"";
  newFile += windowsPath(DORVAXEL_WINDOWS_EXE);
  newFile +=
      "\" -r=in.xml -w=locked\\new.xml 2> new-stderr.bin\r\n"
      ">new-level.txt echo %ERRORLEVEL%\r\n";
  CmdOutcome outcome;
  {
    const FolderWithoutNewFiles locked(folder / "locked");
    if (!locked.ready()) GTEST_SKIP() << "no folder can refuse root a file";
    outcome = runInCmd(
        folder, CmdRun("-r=in.xml -w=locked\\out.xml")
                    .withBefore("set TMP=%CD%\\tmp\r\nset TEMP=%CD%\\tmp\r\n")
                    .withAfter(newFile));
  }
  ASSERT_TRUE(outcome.ran) << outcome.wineOutput;
  EXPECT_EQ(outcome.errorLevel, 0) << outcome.err;
  EXPECT_EQ(outcome.err, "");
  EXPECT_TRUE(readAll(folder / "locked" / "out.xml") ==
              referenceBreakLines(data))
      << "out.xml does not hold the new content";
  struct stat after {};
  ASSERT_EQ(stat((folder / "locked" / "out.xml").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(readAll(folder / "new-level.txt"), "-4\r\n");
  EXPECT_EQ(readAll(folder / "new-stderr.bin"),
            kCannotOpenWrite +
                " locked\\new.xml: its folder does not allow a new file\r\n");
  EXPECT_EQ(filesIn(folder / "locked"), std::set<std::string>{"out.xml"});
  EXPECT_EQ(filesIn(folder / "tmp"), std::set<std::string>{});
}

// A run killed while it converts (its read file, a pipe, stops midway):
// the temporary file was marked for deletion as it was made, so the
// system removes it as the process ends, and the write file keeps its
// earlier content.
TEST(Replacement, ARunKilledMidwayLeavesNothing) {
  const fs::path folder = caseFolder();
  writeAll(folder / "data.xml", runData(1, 300000));
  writeAll(folder / "out.xml", "earlier content");
  std::string batch = "@echo off\r\nstart \"\" /b \"";
  batch += windowsPath(DORVAXEL_PIPE_WRITER);
  batch +=
      "\" dorvaxel-killed data.xml ready.txt hold.txt\r\n"
      ":wait\r\n"
      "if not exist ready.txt goto wait\r\n\"";
  batch += windowsPath(DORVAXEL_WINDOWS_EXE);
  batch +=
      "\" -r=\\\\.\\pipe\\dorvaxel-killed -w=out.xml 2> stderr.bin\r\n"
      "echo.>hold.txt\r\n";
  writeAll(folder / "case.bat", batch);
  const std::string marker = "DORVAXEL_CASE=" + folder.string();
  ChildProcess wine = caseBatchInWine(folder);
  wine.environment = {marker};
  const int pid = startChildProcess(wine);
  ASSERT_GT(pid, 0);
  int target = -1;
  for (int waited = 0; waited < 600 && target < 0; ++waited) {
    if (!temporaryFilesIn(folder).empty()) {
      target = wineProcess("dorvaxel.exe", marker);
    }
    if (target < 0) usleep(50000);
  }
  EXPECT_GT(target, 0) << "the run never made its temporary file";
  if (target > 0) kill(target, SIGKILL);
  waitForChildProcess(pid);
  // The system removes it as it closes the killed process's handles.
  for (int waited = 0; waited < 100 && !temporaryFilesIn(folder).empty();
       ++waited) {
    usleep(50000);
  }
  EXPECT_EQ(temporaryFilesIn(folder), std::vector<std::string>{});
  EXPECT_EQ(readAll(folder / "out.xml"), "earlier content");
}

// A write file with a second name (a hard link) is written in place, so
// that both names show the result; replacing it would part them.
TEST(Replacement, AHardLinkedWriteFileIsWrittenInPlace) {
  const fs::path folder = caseFolder();
  writeAll(folder / "in.xml", "\xEF\xBB\xBF<a><b>");
  writeAll(folder / "out.xml", "a longer earlier content");
  fs::create_hard_link(folder / "out.xml", folder / "other.xml");
  const CmdOutcome outcome = runInCmd(folder, CmdRun("-r=in.xml -w=out.xml"));
  ASSERT_TRUE(outcome.ran) << outcome.wineOutput;
  EXPECT_EQ(outcome.errorLevel, 0);
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(readAll(folder / "out.xml"), "<a>\r\n<b>\r\n");
  EXPECT_EQ(readAll(folder / "other.xml"), "<a>\r\n<b>\r\n");
  EXPECT_EQ(fs::hard_link_count(folder / "out.xml"), 2U);
  EXPECT_EQ(temporaryFilesIn(folder), std::vector<std::string>{});
}

// A Windows named pipe as the read file: the writer's closing of its end
// (ERROR_BROKEN_PIPE for the reader) is the end of the data, not an error.
TEST(Replacement, ANamedPipeEndsTheDataWhenItsWriterCloses) {
  const fs::path folder = caseFolder();
  std::string data = "\xEF\xBB\xBF";
  data += runData(1, 300000);
  writeAll(folder / "data.xml", data);
  std::string serve = "start \"\" /b \"";
  serve += windowsPath(DORVAXEL_PIPE_WRITER);
  serve +=
      "\" dorvaxel-case data.xml ready.txt\r\n"
      ":wait\r\n"
      "if not exist ready.txt goto wait\r\n";
  const CmdOutcome outcome = runInCmd(
      folder,
      CmdRun("-r=\\\\.\\pipe\\dorvaxel-case -w=out.xml").withBefore(serve));
  ASSERT_TRUE(outcome.ran) << outcome.wineOutput;
  EXPECT_EQ(outcome.errorLevel, 0) << outcome.err;
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(readAll(folder / "out.xml"), referenceBreakLines(data.substr(3)));
}

// A write name that is a symbolic link leading to no file is refused: the
// result would land where the link points. Wine shows a dangling link of
// the Unix file system as a name that is taken though no file opens (its
// CreateSymbolicLinkW makes no link, so a Windows link cannot be shown).
// The link may lead into a folder that does not exist either.
TEST(Replacement, ADanglingLinkAsTheWriteNameIsRefused) {
  const fs::path folder = caseFolder();
  writeAll(folder / "in.xml", "<a>");
  fs::create_symlink("nowhere.xml", folder / "out.xml");
  fs::create_symlink("missing/nowhere.xml", folder / "deep.xml");
  std::string deep = "\"";
  deep += windowsPath(DORVAXEL_WINDOWS_EXE);
  deep +=
      "\" -r=in.xml -w=deep.xml 2> deep-stderr.bin\r\n"
      ">deep-level.txt echo %ERRORLEVEL%\r\n";
  const CmdOutcome outcome =
      runInCmd(folder, CmdRun("-r=in.xml -w=out.xml").withAfter(deep));
  ASSERT_TRUE(outcome.ran) << outcome.wineOutput;
  EXPECT_EQ(outcome.errorLevel, -4);
  EXPECT_EQ(outcome.err,
            kCannotOpenWrite + " out.xml: is a symbolic link to no file\r\n");
  EXPECT_EQ(readAll(folder / "deep-level.txt"), "-4\r\n");
  EXPECT_EQ(readAll(folder / "deep-stderr.bin"),
            kCannotOpenWrite + " deep.xml: is a symbolic link to no file\r\n");
  EXPECT_EQ(fs::read_symlink(folder / "out.xml"), "nowhere.xml");
  EXPECT_EQ(fs::read_symlink(folder / "deep.xml"), "missing/nowhere.xml");
  EXPECT_FALSE(fs::exists(folder / "nowhere.xml"));
  EXPECT_FALSE(fs::exists(folder / "missing"));
  EXPECT_EQ(temporaryFilesIn(folder), std::vector<std::string>{});
}

}  // namespace
