#ifndef DORVAXEL_TESTS_REPLACEMENT_SUPPORT_H_
#define DORVAXEL_TESTS_REPLACEMENT_SUPPORT_H_

// What the POSIX tests of the write file's replacement share: the two
// builds they run, a small read file with its conversion, the earlier
// content of a write file, a call of the test I/O library's trace, how a
// run ended, and the test's own folder.

#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <csignal>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "child_process.h"
#include "end_to_end_support.h"

namespace dorvaxel::testing {

struct Build {
  const char* label;
  const char* exe;
  const char* id;  // the test name's suffix
};
// The usual build, whose temporary file has no name on Linux until just
// before the rename, and one that names it from the start as other
// systems and file systems without O_TMPFILE do.
inline const std::vector<Build> kBuilds = {
    {"usual", DORVAXEL_EXE, "usual"},
    {"named temporary files", DORVAXEL_NAMED_TEMPORARIES_EXE, "named"},
};

// The tests over both builds are value-parameterised by the build, one
// instance each; ctest names them by the build's id, as printed here:
// "EachBuild/FixtureEachBuild.Test/usual" and ".../named".
inline void PrintTo(const Build& build, std::ostream* out) { *out << build.id; }

inline constexpr char kInput[] = "\xEF\xBB\xBF<a><b/>text</a>";
inline constexpr char kOutput[] = "<a>\r\n<b/>\r\ntext</a>\r\n";
// What a write file holds before a run; longer than kOutput.
inline constexpr char kEarlier[] = "a longer earlier content";

// One counted call of a run, as the shim's trace shows it.
struct Call {
  int number = 0;
  std::string name;
  std::string what;  // path or descriptor
};

// The value of the extended attribute `name` of `file`; "-": none.
inline std::string attribute(const std::filesystem::path& file,
                             const char* name) {
  char value[4096];
  const ssize_t size = getxattr(file.c_str(), name, value, sizeof value);
  return size < 0 ? "-" : std::string(value, static_cast<std::size_t>(size));
}

// The inode of `file` itself (not of a link's target); 0 when missing.
inline ino_t inodeOf(const std::filesystem::path& file) {
  struct stat info {};
  return lstat(file.c_str(), &info) == 0 ? info.st_ino : 0;
}

// Whether /bin/sh ran `command` to a status of 0.
inline bool shell(const std::string& command) {
  return std::system(command.c_str()) == 0;
}

// The counted calls that the shim's trace file `file` shows.
inline std::vector<Call> callsIn(const std::filesystem::path& file) {
  std::vector<Call> calls;
  std::istringstream lines(readAll(file));
  Call call;
  while (lines >> call.number >> call.name >> call.what) {
    calls.push_back(call);
  }
  return calls;
}

// The kept file the messages `err` name ("" if none): the text after the
// kept line's message, relative to the run's folder.
inline std::string keptName(const std::string& err) {
  const std::size_t at = err.find(kResultKept + " ");
  if (at == std::string::npos) return "";
  const std::size_t from = at + kResultKept.size() + 1;
  return err.substr(from, err.find("\r\n", from) - from);
}

// The temporary file that the messages `err` name as left ("" if none),
// relative to the run's folder, and the reason given for it.
inline std::string leftName(const std::string& err, std::string* reason) {
  const std::size_t at = err.find(kTemporaryLeft + " ");
  if (at == std::string::npos) return "";
  const std::size_t from = at + kTemporaryLeft.size() + 1;
  std::string line = err.substr(from, err.find("\r\n", from) - from);
  const std::size_t colon = line.rfind(": ");
  if (colon == std::string::npos) return line;
  *reason = line.substr(colon + 2);
  return line.substr(0, colon);
}

struct Outcome {
  int status = -1;  // the exit status (0 to 255); -1 when it did not exit
  int signal = 0;   // the signal that ended it, if one did
  std::string err;
};

// Waits for the run `pid`, its wait status going to `raw`, and ends it
// after 15 seconds, so that a run that waits too long cannot hang the
// test. Returns the tenths of a second waited: 150 when it was ended.
inline int waitAtMost15Seconds(int pid, int* raw) {
  int tenths = 0;
  while (waitpid(pid, raw, WNOHANG) == 0 && tenths < 150) {
    usleep(100000);
    ++tenths;
  }
  if (tenths >= 150) {
    kill(pid, SIGKILL);
    waitpid(pid, raw, 0);
  }
  return tenths;
}

// A folder of the test's own under /tmp, "/tmp/dorvaxel-<name>-XXXXXX",
// that other users may enter but not write, so that a run as another user
// reaches what the test gives it; removed with all it holds afterwards.
class FolderTest : public ::testing::Test {
 protected:
  explicit FolderTest(std::string name) : name_(std::move(name)) {}

  void SetUp() override {
    std::string pattern = "/tmp/dorvaxel-" + name_ + "-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  [[nodiscard]] std::filesystem::path path(const std::string& name) const {
    return dir_ / name;
  }

  // A run of `arguments` (the program first) in the test's folder, its
  // output going to ".stdout" and ".stderr" there.
  [[nodiscard]] ChildProcess childInFolder(
      std::vector<std::string> arguments) const {
    ChildProcess c;
    c.arguments = std::move(arguments);
    c.folder = dir_;
    c.stdoutPath = path(".stdout");
    c.stderrPath = path(".stderr");
    return c;
  }

  // Waits for the run `pid`, whose standard error went to ".stderr".
  [[nodiscard]] Outcome finish(int pid) const {
    const ChildEnd end = waitForChildProcess(pid);
    return {end.status, end.signal, readAll(path(".stderr"))};
  }

  [[nodiscard]] Outcome run(const ChildProcess& c) const {
    return finish(startChildProcess(c));
  }

  // Runs `script` with /bin/sh in a private mount namespace, in the test's
  // folder, with `environment` added to the test's own; what it mounts
  // there is gone when it ends.
  [[nodiscard]] Outcome inMountNamespace(
      const std::string& script, std::vector<std::string> environment) const {
    ChildProcess c = childInFolder(
        {kUnshare, "-m", "--propagation", "private", "/bin/sh", "-c", script});
    c.environment = std::move(environment);
    return run(c);
  }

  static constexpr char kUnshare[] = "/usr/bin/unshare";

  // Opens again what a test locked (immutable files and folders, folders
  // closed to their owner), so that TearDown can remove it.
  void unlockAll() const {
    (void)std::system(
        ("chattr -R -i '" + dir_.string() + "' 2>/dev/null").c_str());
    std::error_code ignored;
    for (const auto& entry :
         std::filesystem::recursive_directory_iterator(dir_, ignored)) {
      if (entry.is_directory() && !entry.is_symlink()) {
        std::filesystem::permissions(
            entry.path(), std::filesystem::perms::owner_all, ignored);
      }
    }
  }

  std::filesystem::path dir_;

 private:
  std::string name_;
};

}  // namespace dorvaxel::testing

#endif  // DORVAXEL_TESTS_REPLACEMENT_SUPPORT_H_
