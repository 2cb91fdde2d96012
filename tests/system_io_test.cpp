// Runs the built executable with a preloaded library that makes the real
// system calls take short writes and fail with EINTR, and checks that the
// POSIX file layer resumes and retries them: the output must be byte for
// byte what an undisturbed run gives.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "child_process.h"
#include "end_to_end_support.h"

namespace {

namespace fs = std::filesystem;
using dorvaxel::testing::ChildProcess;
using dorvaxel::testing::readAll;
using dorvaxel::testing::runChildProcess;
using dorvaxel::testing::shimmedEnvironment;
using dorvaxel::testing::writeAll;

// Runs the tool on `in` -> `out` in `dir` with the shim settings added to
// the environment; returns the POSIX exit status, or -1.
int runShimmed(const fs::path& dir, const std::vector<std::string>& settings) {
  ChildProcess child;
  child.arguments = {DORVAXEL_EXE, "-r=" + (dir / "in.xml").string(),
                     "-w=" + (dir / "out.xml").string()};
  child.folder = dir;
  child.stdoutPath = dir / "stdout";
  child.stderrPath = dir / "stderr";
  child.environment = shimmedEnvironment(
      DORVAXEL_IO_SHIM, {"DORVAXEL_SHIM_REPORT=" + (dir / "report").string()});
  child.environment.insert(child.environment.end(), settings.begin(),
                           settings.end());
  return runChildProcess(child);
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
       {"DORVAXEL_SHIM_WRITE_CAP=300"},
       "interrupted-reads 0 interrupted-writes 0"},
      {"every other read and write interrupted",
       {"DORVAXEL_SHIM_INTERRUPT=1"},
       "capped 0 "},
      {"both at once",
       {"DORVAXEL_SHIM_WRITE_CAP=4097", "DORVAXEL_SHIM_INTERRUPT=1"},
       nullptr},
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
