// Every system call of a run, one at a time, fails, is made and then
// reported failed, is cut short, or answers as the kernel does in another
// situation, on every way the write file is replaced: a rename, a copy
// into it by the system's copy or by the plain loop, a copy at a standard
// stream's offset, and a copy in from the system's temporary folder. The
// tool's own run function is called in this process, on real files, with
// the table of system calls swapped. After each run the write file holds
// its earlier content or the whole result, or the result is kept and
// named, nothing else is left, no descriptor stays open, and the status is
// 0 exactly when the result is in place.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "convert/conversion_run.h"
#include "end_to_end_support.h"
#include "fake_file_system.h"
#include "platform/file_system.h"
#include "posix/call_faults_posix.h"

namespace dorvaxel::testing {
namespace {

namespace fs = std::filesystem;

constexpr char kInput[] = "\xEF\xBB\xBF<a><b/>text</a>";
constexpr char kOutput[] = "<a>\r\n<b/>\r\ntext</a>\r\n";
// Longer than kOutput, so that a result cut short shows.
constexpr char kEarlier[] = "a longer earlier content";
// What the caller's stream wrote before the run, in the stream route.
constexpr char kHeader[] = "header";

#if defined(DORVAXEL_NAMED_TEMPORARIES)
constexpr char kBuild[] = "named temporary files";
#else
constexpr char kBuild[] = "usual";
#endif

struct Route {
  const char* label;
  bool existing;       // the write file is there before the run
  bool hardLinked;     // with a second name: copied into
  bool stream;         // it is the run's standard output, at an offset
  bool folderRefuses;  // its folder takes no new file: the temporary
                       // file is made in TMPDIR
  int copyRangeError;  // every copy_file_range answers this (0: made)
  const char* taken;   // a call that shows the route was taken
};

// The descriptors this process has open.
std::size_t openDescriptors() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry :
       fs::directory_iterator("/proc/self/fd")) {
    ++count;
  }
  return count;
}

// The names in `folder`, sorted.
std::set<std::string> namesIn(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// The kept file that the messages `err` name ("" if none).
std::string keptName(const std::string& err) {
  const std::size_t at = err.find(kResultKept + " ");
  if (at == std::string::npos) return "";
  const std::size_t from = at + kResultKept.size() + 1;
  return err.substr(from, err.find("\r\n", from) - from);
}

// The temporary file that the messages `err` name as left, which could
// not be removed ("" if none).
std::string leftName(const std::string& err) {
  const std::size_t at = err.find(kTemporaryLeft + " ");
  if (at == std::string::npos) return "";
  const std::size_t from = at + kTemporaryLeft.size() + 1;
  const std::string line = err.substr(from, err.find("\r\n", from) - from);
  return line.substr(0, line.rfind(": "));
}

class EveryCall : public ::testing::Test {
 protected:
  void SetUp() override {
    char work[] = "/tmp/dorvaxel-every-call-XXXXXX";
    ASSERT_NE(mkdtemp(work), nullptr);
    dir_ = work;
    // A temporary folder on another file system where this machine has
    // one (a tmpfs under /dev/shm), so that the kernel itself declines
    // the copy between the two.
    char shm[] = "/dev/shm/dorvaxel-every-call-XXXXXX";
    struct stat work_info {};
    struct stat shm_info {};
    if (mkdtemp(shm) != nullptr) {
      if (stat(work, &work_info) == 0 && stat(shm, &shm_info) == 0 &&
          work_info.st_dev != shm_info.st_dev) {
        otherTmp_ = shm;
      } else {
        fs::remove_all(shm);
      }
    }
  }

  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
    if (!otherTmp_.empty()) fs::remove_all(otherTmp_, ignored);
    (void)unsetenv("TMPDIR");
  }

  // The system's temporary folder of the route's runs.
  [[nodiscard]] fs::path tmpOf(const Route& route) const {
    return route.folderRefuses && !otherTmp_.empty() ? otherTmp_ : dir_ / "tmp";
  }

  // What the write file holds before a run, and with the whole result.
  static std::string earlierOf(const Route& route) {
    return route.stream ? std::string(kHeader) + kEarlier : kEarlier;
  }
  static std::string wholeOf(const Route& route) {
    if (!route.stream) return kOutput;
    const std::string head = std::string(kHeader) + kOutput;
    const std::string earlier = earlierOf(route);
    return head + (earlier.size() > head.size() ? earlier.substr(head.size())
                                                : std::string());
  }

  void freshCase(const Route& route) {
    std::error_code ignored;
    for (const fs::path& folder : {dir_ / "case", tmpOf(route)}) {
      fs::remove_all(folder, ignored);
      fs::create_directories(folder);
    }
    fs::create_directories(dir_ / "case" / "folder");
    writeAll(dir_ / "case" / "in.xml", kInput);
    if (route.existing) writeAll(out(), earlierOf(route));
    if (route.hardLinked) {
      fs::create_hard_link(out(), dir_ / "case" / "folder" / "second.xml");
    }
    ASSERT_EQ(setenv("TMPDIR", tmpOf(route).c_str(), 1), 0);
  }

  [[nodiscard]] fs::path out() const {
    return dir_ / "case" / "folder" / "out.xml";
  }

  struct Outcome {
    int status = -1;
    std::string err;
    std::vector<std::string> calls;
  };

  // One run of the route with `plan`, in this process.
  Outcome run(const Route& route, CallPlan plan) {
    freshCase(route);
    if (route.folderRefuses) {
      struct stat folder {};
      EXPECT_EQ(stat((dir_ / "case" / "folder").c_str(), &folder), 0);
      plan.refusingDevice = folder.st_dev;
      plan.refusingInode = folder.st_ino;
    }
    plan.copyRangeError = route.copyRangeError;
    // Where no other file system was to be had, the kernel's answer to a
    // copy between two is given instead.
    if (route.folderRefuses && otherTmp_.empty()) plan.copyRangeError = EXDEV;
    const std::string in = "-r=" + (dir_ / "case" / "in.xml").string();
    const std::string write =
        "-w=" + (route.stream ? std::string("/dev/stdout") : out().string());
    const char* arguments[] = {"dorvaxel", in.c_str(), write.c_str(), nullptr};
    int savedOutput = -1;
    if (route.stream) {
      // The caller's stream, open for reading and writing, past what it
      // wrote first.
      (void)std::fflush(stdout);
      savedOutput = dup(1);
      const int stream = open(out().c_str(), O_RDWR | O_CLOEXEC);
      EXPECT_GE(stream, 0);
      EXPECT_EQ(lseek(stream, sizeof kHeader - 1, SEEK_SET),
                static_cast<off_t>(sizeof kHeader - 1));
      EXPECT_EQ(dup2(stream, 1), 1);
      (void)close(stream);
    }
    FakeConsole console;
    startCalls(plan);
    Outcome outcome;
    outcome.status = convertFile(3, arguments, systemFileSystem(), console);
    outcome.calls = callsMade();
    startCalls(CallPlan{});
    if (route.stream) {
      (void)dup2(savedOutput, 1);
      (void)close(savedOutput);
    }
    outcome.err = console.error;
    return outcome;
  }

  // Nothing is left but the files of the case, the write file where it is
  // (`writeFile`), the `kept` result and a temporary file `left` that
  // could not be removed ("": none), each named by its message.
  void expectOnlyThese(const Route& route, bool writeFile,
                       const std::string& kept, const std::string& left) {
    std::set<std::string> folder;
    if (writeFile) folder.insert("out.xml");
    if (route.hardLinked) folder.insert("second.xml");
    std::set<std::string> tmp;
    if (!kept.empty()) {
      const fs::path keptFile(kept);
      EXPECT_TRUE(keptFile.is_absolute()) << kept;
      EXPECT_EQ(readAll(keptFile), kOutput) << kept;
      (keptFile.parent_path() == tmpOf(route) ? tmp : folder)
          .insert(keptFile.filename().string());
    }
    // A temporary file that could not be removed stays where a line of
    // its own, the last, names it, whatever the outcome.
    if (!left.empty()) {
      const fs::path leftFile(left);
      EXPECT_TRUE(leftFile.is_absolute()) << left;
      (leftFile.parent_path() == tmpOf(route) ? tmp : folder)
          .insert(leftFile.filename().string());
    }
    EXPECT_EQ(namesIn(dir_ / "case" / "folder"), folder);
    EXPECT_EQ(namesIn(tmpOf(route)), tmp);
  }

  // The promise of every run.
  void expectWholeOrEarlier(const Route& route, const Outcome& outcome,
                            std::size_t descriptors) {
    SCOPED_TRACE(outcome.err);
    EXPECT_EQ(readAll(dir_ / "case" / "in.xml"), kInput);
    const bool exists = fs::exists(out());
    // A stream that the run cannot look at is written from its start, the
    // safe route where it cannot tell where the caller writes next.
    const bool isWhole =
        exists && (readAll(out()) == wholeOf(route) ||
                   (route.stream && readAll(out()) == kOutput));
    const bool isEarlier =
        route.existing ? exists && readAll(out()) == earlierOf(route) : !exists;
    const std::string kept = keptName(outcome.err);
    EXPECT_TRUE(isWhole || isEarlier || !kept.empty())
        << "write file: " << readAll(out());
    // An existing write file never goes.
    expectOnlyThese(route, route.existing || exists, kept,
                    leftName(outcome.err));
    if (route.hardLinked) {
      EXPECT_EQ(readAll(dir_ / "case" / "folder" / "second.xml"),
                readAll(out()));
    }
    const std::string said =
        outcome.err.substr(0, outcome.err.find(kTemporaryLeft + " "));
    EXPECT_EQ(outcome.status == 0, said.empty());
    if (outcome.status == 0) {
      EXPECT_TRUE(isWhole);
    } else if (kept.empty()) {
      EXPECT_TRUE(isEarlier);
    }
    EXPECT_EQ(openDescriptors(), descriptors) << "a descriptor stays open";
  }

  fs::path dir_;
  fs::path otherTmp_;  // empty where there is no other file system
};

TEST_F(EveryCall, LeavesTheEarlierOrTheWholeResultOnEveryRoute) {
  const std::vector<Route> routes = {
      {"a new write file, renamed into place", false, false, false, false, 0,
       "renameat"},
      {"an existing write file, renamed over", true, false, false, false, 0,
       "renameat"},
      {"a second name: the system's copy into it", true, true, false, false, 0,
       "copyFileRange"},
      {"a second name: the plain copy (declined)", true, true, false, false,
       EOPNOTSUPP, "pwrite"},
      {"a standard stream, at its offset", true, false, true, false, 0,
       "write"},
      {"a folder that takes no new file: TMPDIR", true, false, false, true, 0,
       "copyFileRange"},
  };
  struct Pass {
    const char* label;
    Answer answer;
    int error;
    int variant;
  };
  const std::vector<Pass> passes = {
      {"fails (EIO)", Answer::kFail, EIO, 0},
      {"fails (EACCES)", Answer::kFail, EACCES, 0},
      {"made, then reported failed", Answer::kMadeThenFail, EIO, 0},
      {"cut short", Answer::kShort, 0, 0},
      {"answers otherwise", Answer::kOther, 0, 0},
      {"answers otherwise, second way", Answer::kOther, 0, 1},
  };
  const SwappedCalls swapped;
  const auto began = std::chrono::steady_clock::now();
  std::size_t runs = 0;
  for (const Route& route : routes) {
    SCOPED_TRACE(std::string(kBuild) + ", " + route.label);
    // The first run of the process installs the signal handlers; the
    // calls are counted from the second.
    (void)run(route, CallPlan{});
    const std::size_t descriptors = openDescriptors();
    const Outcome undisturbed = run(route, CallPlan{});
    EXPECT_EQ(undisturbed.status, 0) << undisturbed.err;
    EXPECT_EQ(readAll(out()), wholeOf(route));
    expectWholeOrEarlier(route, undisturbed, descriptors);
    const std::vector<std::string>& calls = undisturbed.calls;
    const std::string taken =
        route.folderRefuses && otherTmp_.empty() ? "pwrite" : route.taken;
    EXPECT_NE(std::find(calls.begin(), calls.end(), taken), calls.end())
        << "the route did not make " << taken;
    if (HasFailure()) return;
    if (std::getenv("DORVAXEL_SHOW_CALLS") != nullptr) {
      for (std::size_t at = 1; at <= calls.size(); ++at) {
        std::printf("%zu %s\n", at, calls[at - 1].c_str());
      }
    }
    for (const Pass& pass : passes) {
      for (std::size_t at = 1; at <= calls.size(); ++at) {
        if (!canAnswer(calls[at - 1], pass.answer)) continue;
        SCOPED_TRACE(std::string(pass.label) + ", call " + std::to_string(at) +
                     " " + calls[at - 1]);
        CallPlan plan;
        plan.at = static_cast<int>(at);
        plan.answer = pass.answer;
        plan.error = pass.error;
        plan.variant = pass.variant;
        const Outcome outcome = run(route, plan);
        ++runs;
        expectWholeOrEarlier(route, outcome, descriptors);
        if (HasFailure()) return;  // one case shows it; the rest repeat it
      }
    }
  }
  const std::chrono::duration<double> took =
      std::chrono::steady_clock::now() - began;
  std::printf("%zu runs in %.2f s%s\n", runs, took.count(),
              otherTmp_.empty() ? "" : ", TMPDIR on another file system");
}

}  // namespace
}  // namespace dorvaxel::testing
