// Runs the built executable with a preloaded library that makes the real
// system calls take short writes and fail with EINTR, and checks that the
// POSIX file layer resumes and retries them: the output must be byte for
// byte what an undisturbed run gives.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "end_to_end_support.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using dorvaxel::testing::readAll;
using dorvaxel::testing::writeAll;

// Runs the tool on `in` -> `out` in `dir` with the shim settings added to
// the environment; returns the POSIX exit status, or -1.
int runShimmed(const fs::path& dir, const std::vector<std::string>& settings) {
  std::vector<std::string> environment;
  // Under the sanitizers the runtime wants to be loaded first; the shim
  // only passes calls on, so the order does not matter here. The option
  // joins any the caller set, which would otherwise hide it.
  std::string sanitizerOptions = "ASAN_OPTIONS=verify_asan_link_order=0";
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    if (entry.starts_with("ASAN_OPTIONS=")) {
      sanitizerOptions = entry + ":verify_asan_link_order=0";
    } else {
      environment.push_back(entry);
    }
  }
  environment.push_back(sanitizerOptions);
  environment.push_back(std::string("LD_PRELOAD=") + DORVAXEL_IO_SHIM);
  environment.push_back("DORVAXEL_SHIM_REPORT=" + (dir / "report").string());
  environment.insert(environment.end(), settings.begin(), settings.end());
  std::vector<char*> envp;
  for (std::string& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);

  std::string exe = DORVAXEL_EXE;
  std::string readOption = "-r=" + (dir / "in.xml").string();
  std::string writeOption = "-w=" + (dir / "out.xml").string();
  char* argv[] = {exe.data(), readOption.data(), writeOption.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  const std::string errFile = (dir / "stderr").string();
  posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = 0;
  const int spawned =
      posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int wstatus = 0;
  if (waitpid(pid, &wstatus, 0) != pid || !WIFEXITED(wstatus)) return -1;
  return WEXITSTATUS(wstatus);
}

TEST(SystemIo, ShortWritesAreResumedAndInterruptedCallsRetried) {
  // 900 KB, so the copy makes several large writes, each of which the shim
  // cuts short; "<a>xyz" has a ">" for every six bytes.
  std::string data = "\xEF\xBB\xBF";
  std::string expected;
  for (int i = 0; i < 150000; ++i) {
    data += "<a>xyz";
    expected += "<a>\r\nxyz";
  }
  struct Case {
    const char* label;
    std::vector<std::string> settings;
    const char* report;
  };
  const std::vector<Case> cases = {
      {"writes cut to 300 bytes",
       {"DORVAXEL_SHIM_WRITE_CAP=300"}, "interrupted-reads 0 interrupted-writes 0"},
      {"every other read and write interrupted",
       {"DORVAXEL_SHIM_INTERRUPT=1"}, "capped 0 "},
      {"both at once",
       {"DORVAXEL_SHIM_WRITE_CAP=4097", "DORVAXEL_SHIM_INTERRUPT=1"}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    char pattern[] = "/tmp/dorvaxel-io-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const fs::path dir = pattern;
    writeAll(dir / "in.xml", data);
    EXPECT_EQ(runShimmed(dir, c.settings), 0) << readAll(dir / "stderr");
    EXPECT_TRUE(readAll(dir / "out.xml") == expected)
        << "output of " << readAll(dir / "out.xml").size() << " bytes, "
        << expected.size() << " expected";
    // The shim was loaded and did its work, or the case proves nothing.
    const std::string report = readAll(dir / "report");
    EXPECT_EQ(report.find("capped 0 interrupted-reads 0"), std::string::npos)
        << report;
    if (c.report != nullptr) {
      EXPECT_NE(report.find(c.report), std::string::npos) << report;
    }
    fs::remove_all(dir);
  }
}

}  // namespace
