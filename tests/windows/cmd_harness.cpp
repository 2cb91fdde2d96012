#include "windows/cmd_harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>

#include "end_to_end_support.h"

namespace dorvaxel::testing {

namespace fs = std::filesystem;

std::string windowsPath(const fs::path& path) {
  std::string text = "Z:" + fs::canonical(path).string();
  for (char& c : text) {
    if (c == '/') c = '\\';
  }
  return text;
}

// One folder per case under the build folder, emptied first and kept
// afterwards so that a failing case can be looked at.
fs::path caseFolder() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(info->test_suite_name()) + "." + info->name();
  for (char& c : name) {
    if (c == '/') c = '-';
  }
  fs::path folder = fs::path(DORVAXEL_CASES_DIR) / name;
  fs::remove_all(folder);
  fs::create_directories(folder);
  return folder;
}

// Wine's cmd running `folder`/case.bat in that folder; what Wine and cmd
// say themselves goes to a log, never into the tool's output files.
ChildProcess caseBatchInWine(const fs::path& folder) {
  setenv("WINEPREFIX", DORVAXEL_WINE_PREFIX, 1);
  setenv("WINEDEBUG", "-all", 1);
  ChildProcess wine;
  wine.arguments = {DORVAXEL_WINE, "cmd", "/c", "case.bat"};
  wine.folder = folder;
  wine.stdoutPath = folder / "wine.log";
  return wine;
}

ProgramReport runTestProgramInWine(const fs::path& folder, const char* program,
                                   const std::vector<std::string>& arguments) {
  setenv("WINEPREFIX", DORVAXEL_WINE_PREFIX, 1);
  setenv("WINEDEBUG", "-all", 1);
  ChildProcess wine;
  wine.arguments = {DORVAXEL_WINE, program};
  wine.arguments.insert(wine.arguments.end(), arguments.begin(),
                        arguments.end());
  wine.folder = folder;
  wine.stdoutPath = folder / "report.txt";
  ProgramReport report;
  report.status = runChildProcess(wine);
  report.printed = readAll(folder / "report.txt");
  return report;
}

namespace {

// One try of `run`. ERRORLEVEL is written first thing after the run; a
// batch file, unlike `cmd /c "... & echo %ERRORLEVEL%"`, expands it only
// then on a real Windows cmd as well.
CmdOutcome runInCmdOnce(const fs::path& folder, const CmdRun& run) {
  fs::remove(folder / "errorlevel.txt");
  std::string batch = "@echo off\r\n";
  batch += run.before;
  batch += '"';
  batch += windowsPath(run.program);
  batch +=
      "\" " + run.arguments + " > " + run.stdoutTarget + " 2> stderr.bin\r\n";
  batch += ">errorlevel.txt echo %ERRORLEVEL%\r\n";
  batch += run.after;
  writeAll(folder / "case.bat", batch);

  // cmd starts in the folder Wine was started in.
  ChildProcess wine = caseBatchInWine(folder);
  wine.environment = run.environment;
  CmdOutcome outcome;
  if (runChildProcess(wine) < 0) return outcome;
  outcome.wineOutput = readAll(wine.stdoutPath);
  const std::string level = readAll(folder / "errorlevel.txt");
  if (level.empty()) return outcome;
  char* end = nullptr;
  const long value = std::strtol(level.c_str(), &end, 10);
  // "echo" ends its line with CR LF; anything else is not a number.
  if (end == level.c_str() || std::string(end) != "\r\n") return outcome;
  outcome.ran = true;
  outcome.errorLevel = static_cast<int>(value);
  outcome.out = readAll(folder / "stdout.bin");
  outcome.err = readAll(folder / "stderr.bin");
  return outcome;
}

}  // namespace

// Wine itself now and then fails to start cmd on a loaded machine (seen
// once in a few hundred runs), and then no ERRORLEVEL is written at all;
// or cmd runs but cannot start the program and says it knows no such
// command (ERRORLEVEL 9009, seen once in parallel runs). Under load a new
// Wine process may die before its first instruction ("failed to map the
// shared user data", CreateProcess error 1359, ERROR_INTERNAL_ERROR).
// None is a result of the tool's, which never ran, so such a run is tried
// again, a bounded number of times; a run in which the tool ran is never
// repeated.
CmdOutcome runInCmd(const fs::path& folder, const CmdRun& run) {
  CmdOutcome outcome = runInCmdOnce(folder, run);
  constexpr int kCommandNotFound = 9009;
  for (int tries = 1; tries < kWineStartTries &&
                      (!outcome.ran || outcome.errorLevel == kCommandNotFound);
       ++tries) {
    std::cout << "Wine did not start " << (outcome.ran ? "the program" : "cmd")
              << " (try " << tries << "); trying again\n";
    outcome = runInCmdOnce(folder, run);
  }
  return outcome;
}

void retryWhileWineCannotStart(
    const fs::path& folder,
    const std::function<std::string(const fs::path&)>& attempt) {
  std::string why;
  for (int tries = 1; tries <= kWineStartTries; ++tries) {
    const fs::path tryFolder = folder / ("try-" + std::to_string(tries));
    fs::remove_all(tryFolder);
    fs::create_directories(tryFolder);
    why = attempt(tryFolder);
    if (why.empty()) return;
    std::cout << "Wine could not start a program (" << why << ") in try "
              << tries << "; the runs before it were judged\n";
  }
  ADD_FAILURE() << "Wine could not start a program in " << kWineStartTries
                << " tries, the last time " << why;
}

std::string concurrentStartFailure(const fs::path& folder) {
  std::string line = readAll(folder / "start-failure.txt");
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
    line.pop_back();
  }
  return line;
}

// One console line: CR LF at the end and no CR or LF before it. Text mode
// on a stream that was already given CR LF would make it CR CR LF; binary
// mode would leave a bare LF.
void expectOneConsoleLine(const std::string& text) {
  ASSERT_GE(text.size(), 2U) << text;
  EXPECT_EQ(text.substr(text.size() - 2), "\r\n") << text;
  EXPECT_EQ(text.find_first_of("\r\n"), text.size() - 2) << text;
}

// Every file under `folder`, by its path relative to it.
std::set<std::string> filesIn(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) {
      names.insert(fs::relative(entry.path(), folder).string());
    }
  }
  return names;
}

// Distinct data for each of several runs, so that any mixture of two
// results shows: run `index` writes its own letter, with a ">" now and
// then (at places that differ between runs).
std::string runData(int index, std::size_t size) {
  std::string data(size, static_cast<char>('a' + index));
  for (std::size_t at = 100 + static_cast<std::size_t>(index) * 7; at < size;
       at += 997) {
    data[at] = '>';
  }
  return data;
}

// Files of `folder` whose names start with one of `heads`.
std::vector<std::string> namesStartingWith(
    const fs::path& folder, const std::vector<std::string>& heads) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    for (const std::string& head : heads) {
      if (name.starts_with(head)) names.push_back(name);
    }
  }
  return names;
}

// The process id of the Wine process of `program` (dorvaxel_faults.exe,
// say) that runs with `marker` in its environment (each case gives its
// own), or -1.
int wineProcess(const std::string& program, const std::string& marker) {
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string command = readAll(entry.path() / "cmdline");
    if (command.find(program) == std::string::npos) continue;
    std::string environment = readAll(entry.path() / "environ");
    std::replace(environment.begin(), environment.end(), '\0', '\n');
    if (("\n" + environment).find("\n" + marker + "\n") != std::string::npos) {
      return std::stoi(pid);
    }
  }
  return -1;
}

// The Windows form of a path that a message names (Z:\...), as Linux
// reaches it.
fs::path linuxPath(std::string windows) {
  if (windows.starts_with("Z:")) windows.erase(0, 2);
  std::replace(windows.begin(), windows.end(), '\\', '/');
  return windows;
}

// `argument` quoted for a Windows command line, as the C runtime splits
// it: backslashes before a quote doubled, quotes escaped.
std::string quoted(const std::string& argument) {
  std::string text = "\"";
  std::size_t backslashes = 0;
  for (const char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    text.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
    text += c;
    backslashes = 0;
  }
  text.append(2 * backslashes, '\\');
  text += '"';
  return text;
}

}  // namespace dorvaxel::testing
