#ifndef DORVAXEL_TESTS_WINDOWS_CMD_HARNESS_H_
#define DORVAXEL_TESTS_WINDOWS_CMD_HARNESS_H_

// How the Wine tests run dorvaxel.exe the way a user of the Windows NT
// command prompt does: a batch file holding the command line as it would
// be typed, run in Wine's cmd, with ERRORLEVEL, standard output, standard
// error and the files compared byte for byte afterwards. The tool's output
// is redirected to files inside cmd: what Wine's own console passes on may
// carry extra CR bytes or terminal codes, so it is never compared.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "child_process.h"

namespace dorvaxel::testing {

// The Windows form (Z:\...) of a path that exists: Wine shows the whole
// Unix file system as drive Z:.
std::string windowsPath(const std::filesystem::path& path);

// The Linux path of a Windows path that a message names (Z:\...).
std::filesystem::path linuxPath(std::string windows);

// `argument` quoted for a Windows command line, as the C runtime splits
// it: backslashes before a quote doubled, quotes escaped.
std::string quoted(const std::string& argument);

// One folder per case under the build folder, named after the running
// test, emptied first and kept afterwards so that a failing case can be
// looked at.
std::filesystem::path caseFolder();

// Wine's cmd running `folder`/case.bat in that folder; what Wine and cmd
// say themselves goes to a log, never into the tool's output files.
ChildProcess caseBatchInWine(const std::filesystem::path& folder);

// What a test program of tests/windows that runs its cases whole in one
// Wine process (file_layer_test.cpp, replacement_guards_test.cpp) gave.
struct ProgramReport {
  int status = -1;      // 0 only when every case held
  std::string printed;  // a line per case, then "N failed"
};

// Runs `program` with `arguments` under Wine, not in cmd, in `folder`.
ProgramReport runTestProgramInWine(const std::filesystem::path& folder,
                                   const char* program,
                                   const std::vector<std::string>& arguments);

struct CmdOutcome {
  bool ran = false;        // cmd ran the batch file and wrote ERRORLEVEL
  int errorLevel = 12345;  // as cmd printed it: the full 32-bit status
  std::string out;         // the tool's standard output, unless redirected
  std::string err;         // the tool's standard error
  std::string wineOutput;  // what cmd and Wine said, for failure messages
};

// One run of a program in cmd: `arguments` are batch text, as a user types
// them (%CD% expands to the case folder). The rest is optional, each set
// by name: where standard output goes (a name as cmd reads it),
// "NAME=value" entries in front of the test's own environment, another
// program than dorvaxel.exe, and batch lines (each ending in CR LF) run
// before the program and after ERRORLEVEL was written.
struct CmdRun {
  explicit CmdRun(std::string commandArguments)
      : arguments(std::move(commandArguments)) {}
  CmdRun& stdoutTo(std::string target) {
    stdoutTarget = std::move(target);
    return *this;
  }
  CmdRun& withEnvironment(std::vector<std::string> entries) {
    environment = std::move(entries);
    return *this;
  }
  CmdRun& withProgram(const char* path) {
    program = path;
    return *this;
  }
  CmdRun& withBefore(std::string lines) {
    before = std::move(lines);
    return *this;
  }
  CmdRun& withAfter(std::string lines) {
    after = std::move(lines);
    return *this;
  }

  std::string arguments;
  std::string stdoutTarget = "stdout.bin";
  std::vector<std::string> environment;
  const char* program = DORVAXEL_WINDOWS_EXE;
  std::string before;
  std::string after;
};

// Runs `run` in cmd in `folder`. A run in which Wine could not start cmd,
// or cmd not the program, is tried again, up to kWineStartTries times in
// all (see the definition).
CmdOutcome runInCmd(const std::filesystem::path& folder, const CmdRun& run);

// How often a case is tried while Wine cannot start one of its processes.
constexpr int kWineStartTries = 3;

// Runs `attempt` in a fresh folder under `folder` ("try-1", "try-2", ...)
// until it ran whole, at most kWineStartTries times. `attempt` judges what
// the tool did in the runs that happened (as every test does) and returns
// "" when all of its programs started, else what Wine could not start and
// why: only then is it tried again, saying so, and a case that never ran
// whole fails, saying why.
void retryWhileWineCannotStart(
    const std::filesystem::path& folder,
    const std::function<std::string(const std::filesystem::path&)>& attempt);

// The line that tests/windows/concurrent_runs.cpp left in `folder` when
// Wine could not start one of its programs (the run then ended with
// status 1001), or "".
std::string concurrentStartFailure(const std::filesystem::path& folder);

// One console line: CR LF at the end and no CR or LF before it.
void expectOneConsoleLine(const std::string& text);

// Distinct data for each of several runs, so that any mixture of two
// results shows.
std::string runData(int index, std::size_t size);

// Every file under `folder`, by its path relative to it.
std::set<std::string> filesIn(const std::filesystem::path& folder);

// Files of `folder` whose names start with one of `heads`.
std::vector<std::string> namesStartingWith(
    const std::filesystem::path& folder, const std::vector<std::string>& heads);

// The process id of the Wine process of `program` that runs with `marker`
// in its environment, or -1.
int wineProcess(const std::string& program, const std::string& marker);

}  // namespace dorvaxel::testing

#endif  // DORVAXEL_TESTS_WINDOWS_CMD_HARNESS_H_
