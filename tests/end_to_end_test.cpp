// Runs the built executable on real files and compares bytes, standard
// output, standard error and exit status.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "end_to_end_support.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using dorvaxel::testing::fixture;
using dorvaxel::testing::kCannotOpenRead;
using dorvaxel::testing::kCannotOpenWrite;
using dorvaxel::testing::kSameFile;
using dorvaxel::testing::kWriteError;
using dorvaxel::testing::readAll;
using dorvaxel::testing::writeAll;

struct Outcome {
  int status = -1000;  // the exit status as POSIX reports it (0 to 255)
  std::string out;
  std::string err;
};

class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/dorvaxel-e2e-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path path(const std::string& name) const { return dir_ / name; }

  // Runs the tool in the test's folder; `stdoutPath` replaces the capture
  // file for standard output (to point it at a full device).
  Outcome run(const std::vector<std::string>& arguments,
              const char* stdoutPath = nullptr) {
    const std::string outFile = path(".stdout");
    const std::string errFile = path(".stderr");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(
        &actions, 1, stdoutPath ? stdoutPath : outFile.c_str(),
        O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The tool starts in the test folder, so relative names resolve there.
    std::vector<std::string> all = {DORVAXEL_EXE};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    const fs::path previous = fs::current_path();
    fs::current_path(dir_);
    pid_t pid = 0;
    const int spawned =
        posix_spawn(&pid, DORVAXEL_EXE, &actions, nullptr, argv.data(), environ);
    fs::current_path(previous);
    posix_spawn_file_actions_destroy(&actions);
    Outcome outcome;
    if (spawned != 0) return outcome;
    int wstatus = 0;
    if (waitpid(pid, &wstatus, 0) != pid || !WIFEXITED(wstatus)) return outcome;
    outcome.status = WEXITSTATUS(wstatus);
    outcome.out = stdoutPath ? "" : readAll(outFile);
    outcome.err = readAll(errFile);
    return outcome;
  }

  fs::path dir_;
};

TEST_F(EndToEnd, ConvertsFilesByteForByte) {
  struct Case {
    const char* label;
    std::vector<std::string> options;
    std::string in;
    std::string out;
  };
  std::string boundary(256 * 1024 + 10, 'x');
  boundary[128 * 1024 - 1] = '>';
  boundary[128 * 1024] = '>';
  std::string boundaryOut = boundary;
  boundaryOut.insert(128 * 1024, "\r\n");
  boundaryOut.insert(128 * 1024 + 3, "\r\n");
  const std::vector<Case> cases = {
      {"bom removed", {}, "\xEF\xBB\xBF<a><b>x</b></a>",
       "<a>\r\n<b>\r\nx</b>\r\n</a>\r\n"},
      {"bom added", {"-t=0"}, "<a>", "\xEF\xBB\xBF<a>\r\n"},
      {"utf-16 bom removed", {"-b=fffe"}, "\xFF\xFE<\0a\0>\0"s,
       "<\0a\0>\r\n\0"s},
      {"zero bytes kept", {}, "\0\0>\0\n"s, "\0\0>\r\n\0\n"s},
      {"block boundary", {}, boundary, boundaryOut},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    writeAll(path("in.xml"), c.in);
    std::vector<std::string> arguments = {"-r=in.xml", "-w=out.xml"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    const Outcome outcome = run(arguments);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(readAll(path("out.xml")), c.out);
  }
}

// One- to four-byte codes, removed only when the data begins with all of
// their bytes, and written as they are in add mode.
TEST_F(EndToEnd, BomCodesOfEveryLength) {
  struct Case {
    std::vector<std::string> options;
    std::string in;
    std::string out;
  };
  const std::vector<Case> cases = {
      {{"-b=ff"}, "\xFF" "A>", "A>\r\n"},
      {{"-b=ff"}, "\xFE" "A", "\xFE" "A"},
      {{"-b=FFFE"}, "\xFF\xFE<\0>\0"s, "<\0>\r\n\0"s},
      {{"-b=fffe"}, "\xFF", "\xFF"},
      {{"-b=efbbbf"}, "\xEF\xBB\xBF>", ">\r\n"},
      {{"-b=aabbccdd"}, "\xAA\xBB\xCC\xDD>", ">\r\n"},
      {{"-b=aabbccdd"}, "\xAA\xBB\xCC>", "\xAA\xBB\xCC>\r\n"},
      {{"-b=aabbccdd", "-b=ee"}, "\xEE\xBB", "\xBB"},
      {{"-b=zz"}, "\xEF\xBB\xBF" "x", "x"},
      {{"-t=0", "-b=ff"}, "\xFF", "\xFF\xFF"},
      {{"-t=0", "-b=fffe"}, "<a>", "\xFF\xFE<a>\r\n"},
      {{"-t=0", "-b=aabbccddeeff"}, "", "\xAA\xBB\xCC\xDD"},
      {{"-t=0", "-b=00feff"}, "", "\xEF\xBB\xBF"},
  };
  for (const Case& c : cases) {
    std::string label;
    for (const std::string& o : c.options) label += o + " ";
    SCOPED_TRACE(label + ::testing::PrintToString(c.in));
    writeAll(path("in.bin"), c.in);
    std::vector<std::string> arguments = {"-r=in.bin", "-w=out.bin"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    const Outcome outcome = run(arguments);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(readAll(path("out.bin")), c.out);
  }
}

TEST_F(EndToEnd, QuotedNameWithBlanksArrivesWhole) {
  writeAll(path("my file.txt"), "<x>");
  const Outcome outcome = run({"-r=my file.txt", "/W:out put.txt"});
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(readAll(path("out put.txt")), "<x>\r\n");
}

TEST_F(EndToEnd, EmptiesAnExistingWriteFileFirst) {
  writeAll(path("in"), "ab");
  writeAll(path("out"), "a much longer old content");
  EXPECT_EQ(run({"-r=in", "-w=out"}).status, 0);
  EXPECT_EQ(readAll(path("out")), "ab");
}

TEST_F(EndToEnd, HelpAndMissingNamesWriteTheirFixedTexts) {
  struct Case {
    std::vector<std::string> arguments;
    int status;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {{"-h"}, 0, "help.stdout"},
      {{"-r=in", "-?", "-w=help-out"}, 0, "help.stdout"},
      {{"where"}, 0, "help.stdout"},
      {{}, 255, "no_read_file_name.stdout"},
      {{"-w=out"}, 255, "no_read_file_name.stdout"},
      {{"-r=in"}, 254, "no_write_file_name.stdout"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    const Outcome outcome = run(c.arguments);
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.out, fixture(c.expected));
    EXPECT_EQ(outcome.err, "");
  }
  EXPECT_FALSE(fs::exists(path("help-out")));
  EXPECT_FALSE(fs::exists(path("out")));
}

TEST_F(EndToEnd, OpenFailuresLeaveBothFilesAlone) {
  writeAll(path("in"), "<data>");
  fs::create_directory(path("folder"));
  // One component over the system's 255-byte limit: the system's refusal,
  // with its reason, is the one the user sees.
  const std::string tooLong(300, 'n');
  char reason[256];
  std::snprintf(reason, sizeof reason, "%s", std::strerror(ENAMETOOLONG));
  struct Case {
    const char* label;
    std::vector<std::string> arguments;
    int status;
    std::string message;
    const char* mustNotExist;
  };
  const std::vector<Case> cases = {
      {"read file missing", {"-r=absent", "-w=out1"}, 253, kCannotOpenRead,
       "out1"},
      {"read file is a folder", {"-r=folder", "-w=out2"}, 253,
       kCannotOpenRead, "out2"},
      {"read name too long", {"-r=" + tooLong, "-w=out3"}, 253,
       kCannotOpenRead, "out3"},
      {"write folder missing", {"-r=in", "-w=nowhere/out"}, 252,
       kCannotOpenWrite, nullptr},
      {"write file is a folder", {"-r=in", "-w=folder"}, 252,
       kCannotOpenWrite, nullptr},
      {"write name too long", {"-r=in", "-w=" + tooLong}, 252,
       kCannotOpenWrite, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const Outcome outcome = run(c.arguments);
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.out, "");
    EXPECT_TRUE(outcome.err.starts_with(c.message + " ")) << outcome.err;
    EXPECT_EQ(outcome.err.substr(outcome.err.size() - 2), "\r\n");
    if (c.mustNotExist) {
      EXPECT_FALSE(fs::exists(path(c.mustNotExist)));
    }
    if (std::string(c.label).ends_with("too long")) {
      EXPECT_TRUE(outcome.err.ends_with(tooLong + ": " + reason + "\r\n"))
          << outcome.err;
    }
    EXPECT_EQ(readAll(path("in")), "<data>");
  }
  EXPECT_FALSE(fs::exists(path(tooLong.substr(0, 255))));
}

// The system takes paths far longer than one component may be; so does the
// tool, with the bytes as given, UTF-8 or not.
TEST_F(EndToEnd, LongPathsOfShortFoldersConvert) {
  std::string folders;
  for (int i = 0; i < 40; ++i) folders += "folder" + std::to_string(i) + "/";
  std::string named = "\xE9\x9B\xA8/\xC3\xA4\xFF/";  // UTF-8 and not
  fs::create_directories(path(folders + named));
  const std::string readName = folders + named + "in.xml";
  const std::string writeName = path(folders + named).string() + "out.xml";
  ASSERT_GT(readName.size(), 300u);
  writeAll(path(readName), "\xEF\xBB\xBF<a>");
  const Outcome outcome = run({"-r=" + readName, "-w=" + writeName});
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(readAll(writeName), "<a>\r\n");
}

TEST_F(EndToEnd, RefusesTheReadFileUnderAnyOtherName) {
  const std::string data = "\xEF\xBB\xBF<keep>every byte</keep>";
  writeAll(path("in.xml"), data);
  fs::create_hard_link(path("in.xml"), path("hard.xml"));
  fs::create_symlink("in.xml", path("soft.xml"));
  fs::create_directory(path("sub"));
  for (const std::string& name : std::vector<std::string>{
           "in.xml", "./in.xml", "sub/../in.xml", "hard.xml", "soft.xml",
        path("in.xml").string()}) {
    SCOPED_TRACE(name);
    const Outcome outcome = run({"-r=in.xml", "-w=" + name});
    EXPECT_EQ(outcome.status, 252);
    EXPECT_EQ(outcome.err, kSameFile + " " + name + "\r\n");
    EXPECT_EQ(readAll(path("in.xml")), data);
  }
}

TEST_F(EndToEnd, FullDevicesAreReportedNotSwallowed) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
  writeAll(path("in"), "<a>");
  Outcome outcome = run({"-r=in", "-w=/dev/full"});
  EXPECT_EQ(outcome.status, 251);
  EXPECT_TRUE(outcome.err.starts_with(kWriteError + " /dev/full: "))
      << outcome.err;

  // Standard output on a full device: the help screen and the messages are
  // lost, and the status says so.
  outcome = run({"-h"}, "/dev/full");
  EXPECT_EQ(outcome.status, 251);
  EXPECT_TRUE(outcome.err.starts_with(kWriteError + " (standard output): "))
      << outcome.err;
  outcome = run({}, "/dev/full");
  EXPECT_EQ(outcome.status, 255);
  EXPECT_NE(outcome.err.find("(standard output)"), std::string::npos);
}

// A write file that may grow only so far, like a disk that fills up in the
// middle of the data: the system takes the bytes up to the limit in a short
// write and refuses the next one. The tool must resume the short write,
// then report the refusal, and leave exactly the head of the output.
TEST_F(EndToEnd, WriteFileFullMidwayIsAWriteError) {
  std::string data;
  std::string expected;
  while (data.size() < 700 * 1024) {
    data += "<item>data</item>";
    expected += "<item>\r\ndata</item>\r\n";
  }
  writeAll(path("in"), data);
  constexpr rlim_t kLimit = 300 * 1000 + 7;
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  if (saved.rlim_max != RLIM_INFINITY && saved.rlim_max < kLimit) {
    GTEST_SKIP() << "file size limit already below the test's";
  }
  // The child inherits both: the lower limit, and SIGXFSZ ignored, so that
  // going past the limit is a failing write instead of a killing signal.
  struct sigaction ignore {};
  struct sigaction previous {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &previous), 0);
  rlimit limited = saved;
  limited.rlim_cur = kLimit;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
  const Outcome outcome = run({"-r=in", "-w=out"});
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
  ASSERT_EQ(sigaction(SIGXFSZ, &previous, nullptr), 0);

  EXPECT_EQ(outcome.status, 251);
  EXPECT_TRUE(outcome.err.starts_with(kWriteError + " out: ")) << outcome.err;
  EXPECT_EQ(readAll(path("out")), expected.substr(0, kLimit));
  EXPECT_EQ(readAll(path("in")), data);
}

TEST_F(EndToEnd, ReadOnlyWriteFileKeepsItsContent) {
  if (geteuid() == 0) GTEST_SKIP() << "root may write any file";
  writeAll(path("in"), "<a>");
  writeAll(path("locked"), "keep");
  fs::permissions(path("locked"), fs::perms::owner_read);
  const Outcome outcome = run({"-r=in", "-w=locked"});
  EXPECT_EQ(outcome.status, 252);
  EXPECT_EQ(readAll(path("locked")), "keep");
}

}  // namespace
