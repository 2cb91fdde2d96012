// Runs the built executable on real files and compares bytes, standard
// output, standard error and exit status.
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "child_process.h"
#include "convert/conversion_run.h"
#include "end_to_end_support.h"
#include "reference_conversion.h"

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
// The shared file helpers, message bytes, spawn helper and yardstick.
using namespace dorvaxel::testing;

struct Outcome {
  int status = -1;  // the exit status as POSIX reports it (0 to 255)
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

  // Runs the tool in the test's folder, so that relative names resolve
  // there; `stdoutPath` replaces the capture file for standard output (to
  // point it at a full device).
  Outcome run(const std::vector<std::string>& arguments,
              const char* stdoutPath = nullptr) {
    ChildProcess child;
    child.arguments = {DORVAXEL_EXE};
    child.arguments.insert(child.arguments.end(), arguments.begin(),
                           arguments.end());
    child.folder = dir_;
    child.stdoutPath = stdoutPath ? fs::path(stdoutPath) : path(".stdout");
    child.stderrPath = path(".stderr");
    Outcome outcome;
    outcome.status = runChildProcess(child);
    if (outcome.status < 0) return outcome;
    outcome.out = stdoutPath ? "" : readAll(child.stdoutPath);
    outcome.err = readAll(child.stderrPath);
    return outcome;
  }

  fs::path dir_;
};

// A ">" as the last byte of the first copy block and one as the first byte
// of the next: the line break must follow each, across the seam. The block
// starts after the removed BOM, when there is one.
std::string blockBoundaryInput(const std::string& bom) {
  std::string in = bom + std::string(2 * dorvaxel::kCopyBlockSize + 10, 'x');
  in[bom.size() + dorvaxel::kCopyBlockSize - 1] = '>';
  in[bom.size() + dorvaxel::kCopyBlockSize] = '>';
  return in;
}

TEST_F(EndToEnd, ConvertsFilesByteForByte) {
  struct Case {
    const char* label;
    std::vector<std::string> arguments;
    std::string readName;
    std::string in;
    std::string writeName;
    std::string out;
    std::string oldContent = {};  // of the write file before the run, if any
  };
  const std::string boundary = blockBoundaryInput("");
  const std::string boundaryAfterBom = blockBoundaryInput("\xEF\xBB\xBF");
  const std::vector<Case> cases = {
      {"bom removed", {"-r=in.xml", "-w=out.xml"}, "in.xml",
       "\xEF\xBB\xBF<a><b>x</b></a>", "out.xml",
       "<a>\r\n<b>\r\nx</b>\r\n</a>\r\n"},
      {"bom added", {"-r=in.xml", "-w=out.xml", "-t=0"}, "in.xml", "<a>",
       "out.xml", "\xEF\xBB\xBF<a>\r\n"},
      {"utf-16 bom removed", {"-r=in.xml", "-w=out.xml", "-b=fffe"}, "in.xml",
       "\xFF\xFE<\0a\0>\0"s, "out.xml", "<\0a\0>\r\n\0"s},
      {"zero bytes kept", {"-r=in.xml", "-w=out.xml"}, "in.xml",
       "\0\0>\0\n"s, "out.xml", "\0\0>\r\n\0\n"s},
      {"block boundary", {"-r=in.xml", "-w=out.xml"}, "in.xml", boundary,
       "out.xml", referenceBreakLines(boundary)},
      {"block boundary after a removed bom", {"-r=in.xml", "-w=out.xml"},
       "in.xml", boundaryAfterBom, "out.xml",
       referenceBreakLines(boundaryAfterBom.substr(3))},
      {"block boundary after an added bom", {"-r=in.xml", "-w=out.xml", "-t=0"},
       "in.xml", boundary, "out.xml",
       "\xEF\xBB\xBF" + referenceBreakLines(boundary)},
      {"quoted name with blanks arrives whole",
       {"-r=my file.txt", "/W:out put.txt"}, "my file.txt", "<x>",
       "out put.txt", "<x>\r\n"},
      {"existing write file emptied first", {"-r=in", "-w=out"}, "in", "ab",
       "out", "ab", "a much longer old content"},
      // One- to four-byte codes, removed only when the data begins with
      // all of their bytes, and written as they are in add mode.
      {"-b=ff removed", {"-r=in.bin", "-w=out.bin", "-b=ff"}, "in.bin",
       "\xFF" "A>", "out.bin", "A>\r\n"},
      {"-b=ff absent", {"-r=in.bin", "-w=out.bin", "-b=ff"}, "in.bin",
       "\xFE" "A", "out.bin", "\xFE" "A"},
      {"-b=FFFE removed", {"-r=in.bin", "-w=out.bin", "-b=FFFE"}, "in.bin",
       "\xFF\xFE<\0>\0"s, "out.bin", "<\0>\r\n\0"s},
      {"-b=fffe, data shorter", {"-r=in.bin", "-w=out.bin", "-b=fffe"},
       "in.bin", "\xFF", "out.bin", "\xFF"},
      {"-b=efbbbf removed", {"-r=in.bin", "-w=out.bin", "-b=efbbbf"},
       "in.bin", "\xEF\xBB\xBF>", "out.bin", ">\r\n"},
      {"-b=aabbccdd removed", {"-r=in.bin", "-w=out.bin", "-b=aabbccdd"},
       "in.bin", "\xAA\xBB\xCC\xDD>", "out.bin", ">\r\n"},
      {"-b=aabbccdd, three bytes match",
       {"-r=in.bin", "-w=out.bin", "-b=aabbccdd"}, "in.bin",
       "\xAA\xBB\xCC>", "out.bin", "\xAA\xBB\xCC>\r\n"},
      {"the later -b replaces the earlier",
       {"-r=in.bin", "-w=out.bin", "-b=aabbccdd", "-b=ee"}, "in.bin",
       "\xEE\xBB", "out.bin", "\xBB"},
      {"-b=zz falls back", {"-r=in.bin", "-w=out.bin", "-b=zz"}, "in.bin",
       "\xEF\xBB\xBF" "x", "out.bin", "x"},
      {"-b=ff added", {"-r=in.bin", "-w=out.bin", "-t=0", "-b=ff"}, "in.bin",
       "\xFF", "out.bin", "\xFF\xFF"},
      {"-b=fffe added", {"-r=in.bin", "-w=out.bin", "-t=0", "-b=fffe"},
       "in.bin", "<a>", "out.bin", "\xFF\xFE<a>\r\n"},
      {"four bytes of a longer code added",
       {"-r=in.bin", "-w=out.bin", "-t=0", "-b=aabbccddeeff"}, "in.bin", "",
       "out.bin", "\xAA\xBB\xCC\xDD"},
      {"-b=00feff falls back, added",
       {"-r=in.bin", "-w=out.bin", "-t=0", "-b=00feff"}, "in.bin", "",
       "out.bin", "\xEF\xBB\xBF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    writeAll(path(c.readName), c.in);
    if (!c.oldContent.empty()) writeAll(path(c.writeName), c.oldContent);
    const Outcome outcome = run(c.arguments);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(readAll(path(c.writeName)), c.out);
    EXPECT_EQ(readAll(path(c.readName)), c.in);
  }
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

// A write file or standard output on a full device: the data, the help
// screen or the message is lost, and the status and standard error say so.
TEST_F(EndToEnd, FullDevicesAreReportedNotSwallowed) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
  writeAll(path("in"), "<a>");
  struct Case {
    const char* label;
    std::vector<std::string> arguments;
    const char* stdoutPath;
    int status;
    std::string stderrHead;
  };
  const std::vector<Case> cases = {
      {"write file", {"-r=in", "-w=/dev/full"}, nullptr, 251,
       kWriteError + " /dev/full: "},
      {"help screen", {"-h"}, "/dev/full", 251,
       kWriteError + " (standard output): "},
      // The status of the missing name stays.
      {"message", {}, "/dev/full", 255, kWriteError + " (standard output): "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const Outcome outcome = run(c.arguments, c.stdoutPath);
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_TRUE(outcome.err.starts_with(c.stderrHead)) << outcome.err;
  }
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
