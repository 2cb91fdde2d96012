// Runs the built executable on real files and compares bytes, standard
// output, standard error and exit status.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <csignal>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "child_process.h"
#include "convert/line_breaking_copy.h"
#include "end_to_end_support.h"
#include "reference_conversion.h"

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
// The shared file helpers, message bytes, spawn helper and yardstick.
using namespace dorvaxel::testing;

struct Outcome {
  int status = -1000;  // the exit status as POSIX reports it (0 to 255)
  int signal = 0;      // the signal that ended the process, if one did
  std::string out;
  std::string err;
};

// A tool process started by the test and not yet waited for.
struct Started {
  pid_t pid = -1;
  std::string outFile;  // empty when standard output went elsewhere
  std::string errFile;
};

class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/dorvaxel-e2e-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  [[nodiscard]] fs::path path(const std::string& name) const {
    return dir_ / name;
  }

  // Starts `exe` in the test's folder. `tag` tells apart the capture files
  // of runs at the same time; `stdoutPath` replaces the capture file for
  // standard output (to point it at a full device).
  Started start(const std::vector<std::string>& arguments,
                const char* exe = DORVAXEL_EXE, const std::string& tag = "",
                const char* stdoutPath = nullptr) {
    Started started;
    started.outFile =
        stdoutPath != nullptr ? "" : path(".stdout" + tag).string();
    started.errFile = path(".stderr" + tag).string();
    ChildProcess child;
    child.arguments = {exe};
    child.arguments.insert(child.arguments.end(), arguments.begin(),
                           arguments.end());
    child.folder = dir_;  // so that relative names resolve there
    child.stdoutPath = stdoutPath != nullptr ? stdoutPath : started.outFile;
    child.stderrPath = started.errFile;
    started.pid = startChildProcess(child);
    return started;
  }

  static Outcome finish(const Started& started) {
    Outcome outcome;
    if (started.pid < 0) return outcome;
    const ChildEnd end = waitForChildProcess(started.pid);
    outcome.signal = end.signal;
    if (end.status < 0) return outcome;
    outcome.status = end.status;
    outcome.out = started.outFile.empty() ? "" : readAll(started.outFile);
    outcome.err = readAll(started.errFile);
    return outcome;
  }

  Outcome run(const std::vector<std::string>& arguments,
              const char* stdoutPath = nullptr) {
    return finish(start(arguments, DORVAXEL_EXE, "", stdoutPath));
  }

  // Temporary files of the tool left in the test's folder.
  [[nodiscard]] std::vector<std::string> temporaryFiles() const {
    return temporaryFilesIn(dir_);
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
      {"bom removed",
       {"-r=in.xml", "-w=out.xml"},
       "in.xml",
       "\xEF\xBB\xBF<a><b>x</b></a>",
       "out.xml",
       "<a>\r\n<b>\r\nx</b>\r\n</a>\r\n"},
      {"bom added",
       {"-r=in.xml", "-w=out.xml", "-t=0"},
       "in.xml",
       "<a>",
       "out.xml",
       "\xEF\xBB\xBF<a>\r\n"},
      {"utf-16 bom removed",
       {"-r=in.xml", "-w=out.xml", "-b=fffe"},
       "in.xml",
       "\xFF\xFE<\0a\0>\0"s,
       "out.xml",
       "<\0a\0>\r\n\0"s},
      {"zero bytes kept",
       {"-r=in.xml", "-w=out.xml"},
       "in.xml",
       "\0\0>\0\n"s,
       "out.xml",
       "\0\0>\r\n\0\n"s},
      {"block boundary",
       {"-r=in.xml", "-w=out.xml"},
       "in.xml",
       boundary,
       "out.xml",
       referenceBreakLines(boundary)},
      {"block boundary after a removed bom",
       {"-r=in.xml", "-w=out.xml"},
       "in.xml",
       boundaryAfterBom,
       "out.xml",
       referenceBreakLines(boundaryAfterBom.substr(3))},
      {"block boundary after an added bom",
       {"-r=in.xml", "-w=out.xml", "-t=0"},
       "in.xml",
       boundary,
       "out.xml",
       "\xEF\xBB\xBF" + referenceBreakLines(boundary)},
      {"quoted name with blanks arrives whole",
       {"-r=my file.txt", "/W:out put.txt"},
       "my file.txt",
       "<x>",
       "out put.txt",
       "<x>\r\n"},
      {"existing write file, longer, replaced",
       {"-r=in", "-w=out"},
       "in",
       "ab",
       "out",
       "ab",
       "a much longer old content"},
      // One- to four-byte codes, removed only when the data begins with
      // all of their bytes, and written as they are in add mode.
      {"-b=ff removed",
       {"-r=in.bin", "-w=out.bin", "-b=ff"},
       "in.bin",
       "\xFF"
       "A>",
       "out.bin",
       "A>\r\n"},
      {"-b=ff absent",
       {"-r=in.bin", "-w=out.bin", "-b=ff"},
       "in.bin",
       "\xFE"
       "A",
       "out.bin",
       "\xFE"
       "A"},
      {"-b=FFFE removed",
       {"-r=in.bin", "-w=out.bin", "-b=FFFE"},
       "in.bin",
       "\xFF\xFE<\0>\0"s,
       "out.bin",
       "<\0>\r\n\0"s},
      {"-b=fffe, data shorter",
       {"-r=in.bin", "-w=out.bin", "-b=fffe"},
       "in.bin",
       "\xFF",
       "out.bin",
       "\xFF"},
      {"-b=efbbbf removed",
       {"-r=in.bin", "-w=out.bin", "-b=efbbbf"},
       "in.bin",
       "\xEF\xBB\xBF>",
       "out.bin",
       ">\r\n"},
      {"-b=aabbccdd removed",
       {"-r=in.bin", "-w=out.bin", "-b=aabbccdd"},
       "in.bin",
       "\xAA\xBB\xCC\xDD>",
       "out.bin",
       ">\r\n"},
      {"-b=aabbccdd, three bytes match",
       {"-r=in.bin", "-w=out.bin", "-b=aabbccdd"},
       "in.bin",
       "\xAA\xBB\xCC>",
       "out.bin",
       "\xAA\xBB\xCC>\r\n"},
      {"the later -b replaces the earlier",
       {"-r=in.bin", "-w=out.bin", "-b=aabbccdd", "-b=ee"},
       "in.bin",
       "\xEE\xBB",
       "out.bin",
       "\xBB"},
      {"-b=zz falls back",
       {"-r=in.bin", "-w=out.bin", "-b=zz"},
       "in.bin",
       "\xEF\xBB\xBF"
       "x",
       "out.bin",
       "x"},
      {"-b=ff added",
       {"-r=in.bin", "-w=out.bin", "-t=0", "-b=ff"},
       "in.bin",
       "\xFF",
       "out.bin",
       "\xFF\xFF"},
      {"-b=fffe added",
       {"-r=in.bin", "-w=out.bin", "-t=0", "-b=fffe"},
       "in.bin",
       "<a>",
       "out.bin",
       "\xFF\xFE<a>\r\n"},
      {"four bytes of a longer code added",
       {"-r=in.bin", "-w=out.bin", "-t=0", "-b=aabbccddeeff"},
       "in.bin",
       "",
       "out.bin",
       "\xAA\xBB\xCC\xDD"},
      {"-b=00feff falls back, added",
       {"-r=in.bin", "-w=out.bin", "-t=0", "-b=00feff"},
       "in.bin",
       "",
       "out.bin",
       "\xEF\xBB\xBF"},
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

// An existing write file is replaced by a new file: a longer earlier
// content is gone, its permission bits stay, and so do its owner and
// group where the run may set them (as root). A new file gets the mode
// any new file gets.
TEST_F(EndToEnd, ReplacesAnExistingWriteFileKeepingItsMode) {
  writeAll(path("in"), "ab");
  struct Case {
    const char* name;
    fs::perms mode;
  };
  const std::vector<Case> cases = {
      {"private",
       fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read},
      {"shared", fs::perms::owner_all | fs::perms::group_all |
                     fs::perms::others_read | fs::perms::others_exec},
  };
  const bool root = geteuid() == 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeAll(path(c.name), "a much longer earlier content");
    fs::permissions(path(c.name), c.mode);
    if (root) {
      ASSERT_EQ(chown(path(c.name).c_str(), 1234, 5678), 0);
    }
    struct stat before {};
    ASSERT_EQ(stat(path(c.name).c_str(), &before), 0);
    EXPECT_EQ(run({"-r=in", "-w="s + c.name}).status, 0);
    EXPECT_EQ(readAll(path(c.name)), "ab");
    struct stat after {};
    ASSERT_EQ(stat(path(c.name).c_str(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino);  // replaced, not rewritten
    EXPECT_EQ(after.st_mode, before.st_mode);
    if (root) {
      EXPECT_EQ(after.st_uid, 1234U);
      EXPECT_EQ(after.st_gid, 5678U);
    }
  }
  const mode_t previous = umask(027);
  const Outcome created = run({"-r=in", "-w=new"});
  umask(previous);
  EXPECT_EQ(created.status, 0);
  EXPECT_EQ(fs::status(path("new")).permissions(), fs::perms::owner_read |
                                                       fs::perms::owner_write |
                                                       fs::perms::group_read);
  EXPECT_EQ(temporaryFiles(), std::vector<std::string>{});
}

// A hard-linked write file is written in place, so all its names show the
// result; a symbolic link stays a link, and the file it leads to (in
// another folder, perhaps through more links) is replaced. A link that
// leads to no file is refused: creating through it would put the result
// where the link's owner chose.
TEST_F(EndToEnd, LinksLeadToTheResult) {
  writeAll(path("in"), "<x>");
  fs::create_directory(path("sub"));
  writeAll(path("hard"), "earlier");
  fs::create_hard_link(path("hard"), path("hard-too"));
  writeAll(path("sub/target"), "earlier");
  fs::create_symlink("sub/target", path("soft"));
  fs::create_symlink("soft", path("soft-to-soft"));
  fs::create_symlink("../sub/absent", path("sub/dangling"));
  struct Case {
    const char* writeName;
    std::vector<const char*> showingTheResult;
    std::vector<const char*> links;
  };
  const std::vector<Case> cases = {
      {"hard", {"hard", "hard-too"}, {}},
      {"soft", {"sub/target"}, {"soft"}},
      {"soft-to-soft", {"sub/target", "soft"}, {"soft", "soft-to-soft"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.writeName);
    writeAll(path("sub/target"), "earlier");
    EXPECT_EQ(run({"-r=in", "-w="s + c.writeName}).status, 0);
    for (const char* name : c.showingTheResult) {
      EXPECT_EQ(readAll(path(name)), "<x>\r\n") << name;
    }
    for (const char* name : c.links) {
      EXPECT_TRUE(fs::is_symlink(path(name))) << name;
    }
  }
  EXPECT_EQ(fs::hard_link_count(path("hard")), 2U);
  const Outcome dangling = run({"-r=in", "-w=sub/dangling"});
  EXPECT_EQ(dangling.status, 252);
  EXPECT_EQ(dangling.err, kCannotOpenWrite +
                              " sub/dangling: is a symbolic link to no file"
                              "\r\n");
  EXPECT_FALSE(fs::exists(path("sub/absent")));
  EXPECT_TRUE(fs::is_symlink(path("sub/dangling")));
  EXPECT_EQ(temporaryFiles(), std::vector<std::string>{});
  EXPECT_EQ(temporaryFilesIn(path("sub")), std::vector<std::string>{});
}

// What is no regular file is written as the data comes: the null device;
// standard output reached by name stays the file it writes to even when
// it leads to one, which gets the whole result copied in.
TEST_F(EndToEnd, DevicesAndStandardOutputKeepTheirIdentity) {
  writeAll(path("in"), "<x>");
  EXPECT_EQ(run({"-r=in", "-w=/dev/null"}).status, 0);
  if (!fs::exists("/dev/stdout")) GTEST_SKIP() << "no /dev/stdout here";
  writeAll(path("captured"), "");
  struct stat before {};
  ASSERT_EQ(stat(path("captured").c_str(), &before), 0);
  const std::string captured = path("captured").string();
  const Outcome outcome = run({"-r=in", "-w=/dev/stdout"}, captured.c_str());
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(readAll(path("captured")), "<x>\r\n");
  struct stat after {};
  ASSERT_EQ(stat(path("captured").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
}

// A folder that takes no new file (immutable, or not writable for the
// user) with a writable write file in it: the result, made whole in the
// system's temporary folder, is copied in.
TEST_F(EndToEnd, AFolderRefusingNewFilesGetsTheResultCopiedIn) {
  writeAll(path("in"), "<x>");
  fs::create_directory(path("locked"));
  writeAll(path("locked/out"), "a longer earlier content");
  const std::string folder = path("locked").string();
  bool locked = false;
  if (geteuid() == 0) {
    locked =
        std::system(("chattr +i '" + folder + "' 2>/dev/null").c_str()) == 0;
  } else {
    fs::permissions(path("locked"),
                    fs::perms::owner_read | fs::perms::owner_exec);
    locked = true;
  }
  if (!locked) GTEST_SKIP() << "cannot lock a folder here";
  const Outcome outcome = run({"-r=in", "-w=locked/out"});
  const Outcome refused = run({"-r=in", "-w=locked/new"});
  if (geteuid() == 0) {
    EXPECT_EQ(std::system(("chattr -i '" + folder + "'").c_str()), 0);
  } else {
    fs::permissions(path("locked"), fs::perms::owner_all);
  }
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(readAll(path("locked/out")), "<x>\r\n");
  // A new file has nowhere to go.
  EXPECT_EQ(refused.status, 252);
  EXPECT_TRUE(refused.err.starts_with(kCannotOpenWrite + " locked/new: "))
      << refused.err;
  EXPECT_FALSE(fs::exists(path("locked/new")));
}

// Two runs writing one file at the same time, from different inputs: the
// file ends with the whole result of one of them, never a mixture, whether
// it is replaced or (with a second name) copied into.
TEST_F(EndToEnd, ConcurrentRunsEndWithOneWholeResult) {
  std::string first;
  std::string second;
  while (first.size() < std::size_t{4} * 1024 * 1024) {
    first += "<first>";
    second += "<second/>x";
  }
  writeAll(path("first"), first);
  writeAll(path("second"), second);
  const std::string firstOut = referenceBreakLines(first);
  const std::string secondOut = referenceBreakLines(second);
  writeAll(path("out"), "earlier");
  writeAll(path("linked"), "earlier");
  fs::create_hard_link(path("linked"), path("linked-too"));
  for (const std::string name : {"out", "linked"}) {
    for (int round = 0; round < 4; ++round) {
      SCOPED_TRACE(name + " " + std::to_string(round));
      const Started a = start({"-r=first", "-w=" + name}, DORVAXEL_EXE, "a");
      const Started b = start({"-r=second", "-w=" + name}, DORVAXEL_EXE, "b");
      EXPECT_EQ(finish(a).status, 0);
      EXPECT_EQ(finish(b).status, 0);
      const std::string result = readAll(path(name));
      EXPECT_TRUE(result == firstOut || result == secondOut)
          << result.size() << " bytes, neither result";
    }
  }
  EXPECT_EQ(temporaryFiles(), std::vector<std::string>{});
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
      {"read file missing",
       {"-r=absent", "-w=out1"},
       253,
       kCannotOpenRead,
       "out1"},
      {"read file is a folder",
       {"-r=folder", "-w=out2"},
       253,
       kCannotOpenRead,
       "out2"},
      {"read name too long",
       {"-r=" + tooLong, "-w=out3"},
       253,
       kCannotOpenRead,
       "out3"},
      {"write folder missing",
       {"-r=in", "-w=nowhere/out"},
       252,
       kCannotOpenWrite,
       nullptr},
      {"write file is a folder",
       {"-r=in", "-w=folder"},
       252,
       kCannotOpenWrite,
       nullptr},
      {"write name too long",
       {"-r=in", "-w=" + tooLong},
       252,
       kCannotOpenWrite,
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const Outcome outcome = run(c.arguments);
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.out, "");
    EXPECT_TRUE(outcome.err.starts_with(c.message + " ")) << outcome.err;
    EXPECT_EQ(outcome.err.substr(outcome.err.size() - 2), "\r\n");
    if (c.mustNotExist != nullptr) {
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

// A folder given for either file is one mistake with one reason, however
// its name is spelt: plain, with a slash after it, the current folder, or
// through a symbolic link. The folder is left as it was.
TEST_F(EndToEnd, AFolderForEitherFileHasOneReason) {
  writeAll(path("in"), "<data>");
  fs::create_directory(path("folder"));
  fs::create_directory_symlink("folder", path("link"));
  for (const std::string name : {"folder", "folder/", ".", "link", "link/"}) {
    for (const bool asWriteFile : {false, true}) {
      SCOPED_TRACE(name + (asWriteFile ? " as the write file" : " as read"));
      const Outcome outcome = asWriteFile ? run({"-r=in", "-w=" + name})
                                          : run({"-r=" + name, "-w=out"});
      EXPECT_EQ(outcome.status, asWriteFile ? 252 : 253);
      EXPECT_EQ(outcome.err,
                (asWriteFile ? kCannotOpenWrite : kCannotOpenRead) + " " +
                    name + ": is a folder\r\n");
      EXPECT_TRUE(fs::is_empty(path("folder")));
      EXPECT_FALSE(fs::exists(path("out")));
    }
  }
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
  ASSERT_GT(readName.size(), 300U);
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
    EXPECT_EQ(outcome.err, kSameFile + " " + name + ": is the read file\r\n");
    EXPECT_EQ(readAll(path("in.xml")), data);
  }
}

// Files on two file systems may share a file number; only the device
// tells them apart, so a pair like this must be converted, not refused.
TEST_F(EndToEnd, ConvertsBetweenTwoFileSystems) {
  char pattern[] = "/dev/shm/dorvaxel-e2e-XXXXXX";
  if (!fs::is_directory("/dev/shm") || mkdtemp(pattern) == nullptr) {
    GTEST_SKIP() << "no /dev/shm here";
  }
  const fs::path other = pattern;
  struct stat here {};
  struct stat there {};
  ASSERT_EQ(stat(dir_.c_str(), &here), 0);
  ASSERT_EQ(stat(other.c_str(), &there), 0);
  if (here.st_dev == there.st_dev) {
    fs::remove_all(other);
    GTEST_SKIP() << "/dev/shm is on the same file system as " << dir_;
  }
  writeAll(other / "in.xml", "<a>x");
  writeAll(path("out.xml"), "earlier");
  Outcome outcome = run({"-r=" + (other / "in.xml").string(), "-w=out.xml"});
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(readAll(path("out.xml")), "<a>\r\nx");
  writeAll(path("in.xml"), "<b>");
  writeAll(other / "out.xml", "earlier");
  outcome = run({"-r=in.xml", "-w=" + (other / "out.xml").string()});
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(readAll(other / "out.xml"), "<b>\r\n");
  fs::remove_all(other);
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
      {"write file",
       {"-r=in", "-w=/dev/full"},
       nullptr,
       251,
       kWriteError + " /dev/full: "},
      {"help screen",
       {"-h"},
       "/dev/full",
       251,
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
// then report the refusal. A write file it replaces keeps its earlier
// content and no temporary file is left; one it writes in place (it has a
// second link) holds exactly the head of the output.
TEST_F(EndToEnd, WriteFileFullMidwayIsAWriteError) {
  std::string data;
  std::string expected;
  while (data.size() < std::size_t{700} * 1024) {
    data += "<item>data</item>";
    expected += "<item>\r\ndata</item>\r\n";
  }
  writeAll(path("in"), data);
  writeAll(path("out"), "earlier content");
  writeAll(path("linked"), "earlier content");
  fs::create_hard_link(path("linked"), path("linked-too"));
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
  const Outcome replaced = run({"-r=in", "-w=out"});
  const Outcome inPlace = run({"-r=in", "-w=linked"});
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
  ASSERT_EQ(sigaction(SIGXFSZ, &previous, nullptr), 0);

  EXPECT_EQ(replaced.status, 251);
  EXPECT_TRUE(replaced.err.starts_with(kWriteError + " out: ")) << replaced.err;
  EXPECT_EQ(readAll(path("out")), "earlier content");
  EXPECT_EQ(inPlace.status, 251);
  EXPECT_TRUE(inPlace.err.starts_with(kWriteError + " linked: "))
      << inPlace.err;
  EXPECT_EQ(readAll(path("linked")), "earlier content");
  EXPECT_EQ(readAll(path("in")), data);
  EXPECT_EQ(temporaryFiles(), std::vector<std::string>{});
}

// A signal that ends the process (Ctrl-C, SIGTERM, SIGHUP, SIGQUIT, ...)
// while the read file, a pipe, has sent only part of its data (the pipe
// then waits, so the run is surely midway): the process ends by that
// signal, the write file keeps its earlier
// content or does not appear, and no temporary file is left. Run with the
// usual build, whose temporary file has no name on Linux, and with one
// that names it from the start as other systems do, so that the handler
// removing it is what is tested.
TEST_F(EndToEnd, InterruptedRunsLeaveTheWriteFileAsItWas) {
  struct Build {
    const char* label;
    const char* exe;
    bool namedWhileWriting;
  };
  const std::vector<Build> builds = {
      {"usual", DORVAXEL_EXE, false},
      {"named temporary files", DORVAXEL_NAMED_TEMPORARIES_EXE, true},
  };
  // Every signal whose default action ends the process, but SIGKILL. The
  // faults a sanitizer reports itself are left out of its builds.
  std::vector<int> signals = {
      SIGHUP,  SIGINT,  SIGQUIT, SIGUSR1,   SIGUSR2, SIGPIPE,  SIGALRM,
      SIGTERM, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGPOLL,  SIGSYS,
      SIGABRT, SIGILL,  SIGTRAP, SIGSTKFLT, SIGPWR,  SIGRTMIN, SIGRTMAX};
#if !defined(__SANITIZE_ADDRESS__)
  signals.insert(signals.end(), {SIGSEGV, SIGBUS, SIGFPE});
#endif
  // Those that dump core do not, here.
  struct rlimit core {};
  ASSERT_EQ(getrlimit(RLIMIT_CORE, &core), 0);
  const struct rlimit noCore = {0, core.rlim_max};
  ASSERT_EQ(setrlimit(RLIMIT_CORE, &noCore), 0);
  ASSERT_EQ(mkfifo(path("pipe").c_str(), 0600), 0);
  const std::string part = "\xEF\xBB\xBF<partial>" + std::string(5000, 'x');
  // Opens the pipe's writing end once the tool has opened the reading end
  // (a tool that never does fails the test, not hangs it) and sends `part`;
  // returns once the tool has taken all of it and waits for more.
  const auto sendPart = [&](int* pipe) {
    *pipe = -1;
    for (int waited = 0; *pipe < 0 && waited < 10000; ++waited) {
      *pipe = open(path("pipe").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (*pipe < 0) usleep(1000);
    }
    ASSERT_GE(*pipe, 0) << "the tool did not open the pipe";
    ASSERT_EQ(fcntl(*pipe, F_SETFL, 0), 0);
    ASSERT_EQ(write(*pipe, part.data(), part.size()),
              static_cast<ssize_t>(part.size()));
    for (int waited = 0; waited < 10000; ++waited) {
      int pending = 0;
      ASSERT_EQ(ioctl(*pipe, FIONREAD, &pending), 0);
      if (pending == 0) break;
      usleep(1000);
    }
  };
  for (const Build& build : builds) {
    for (const int signal : signals) {
      for (const bool earlier : {true, false}) {
        SCOPED_TRACE(std::string(build.label) + ", " + strsignal(signal) +
                     (earlier ? ", earlier write file" : ", new write file"));
        fs::remove(path("out"));
        if (earlier) writeAll(path("out"), "earlier content");
        const Started started = start({"-r=pipe", "-w=out"}, build.exe);
        ASSERT_GT(started.pid, 0);
        int pipe = -1;
        sendPart(&pipe);
        EXPECT_EQ(temporaryFiles().size(), build.namedWhileWriting ? 1U : 0U);
        ASSERT_EQ(kill(started.pid, signal), 0);
        const Outcome outcome = finish(started);
        close(pipe);
        EXPECT_EQ(outcome.signal, signal);
        if (earlier) {
          EXPECT_EQ(readAll(path("out")), "earlier content");
        } else {
          EXPECT_FALSE(fs::exists(path("out")));
        }
        EXPECT_EQ(temporaryFiles(), std::vector<std::string>{});
      }
    }
    // A signal the caller ignores stays ignored: the run goes on.
    SCOPED_TRACE(std::string(build.label) + ", SIGUSR1 ignored");
    struct sigaction ignore {};
    struct sigaction previous {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(sigaction(SIGUSR1, &ignore, &previous), 0);
    const Started started = start({"-r=pipe", "-w=out"}, build.exe);
    ASSERT_EQ(sigaction(SIGUSR1, &previous, nullptr), 0);
    int pipe = -1;
    sendPart(&pipe);
    ASSERT_EQ(kill(started.pid, SIGUSR1), 0);
    ASSERT_EQ(write(pipe, "<end/>", 6), 6);
    close(pipe);
    EXPECT_EQ(finish(started).status, 0);
    EXPECT_EQ(readAll(path("out")),
              "<partial>\r\n" + std::string(5000, 'x') + "<end/>\r\n");
  }
  ASSERT_EQ(setrlimit(RLIMIT_CORE, &core), 0);
}

}  // namespace
