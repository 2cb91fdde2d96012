// Runs the built executable on real files and compares bytes, standard
// output, standard error and exit status.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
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

  fs::path path(const std::string& name) const { return dir_ / name; }

  // Starts `exe` in the test's folder. `tag` tells apart the capture files
  // of runs at the same time; `stdoutPath` replaces the capture file for
  // standard output (to point it at a full device).
  Started start(const std::vector<std::string>& arguments,
                const char* exe = DORVAXEL_EXE, const std::string& tag = "",
                const char* stdoutPath = nullptr) {
    Started started;
    started.outFile = stdoutPath ? "" : path(".stdout" + tag).string();
    started.errFile = path(".stderr" + tag).string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(
        &actions, 1, stdoutPath ? stdoutPath : started.outFile.c_str(),
        O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, started.errFile.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The tool starts in the test folder, so relative names resolve there.
    std::vector<std::string> all = {exe};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    const fs::path previous = fs::current_path();
    fs::current_path(dir_);
    const int spawned =
        posix_spawn(&started.pid, exe, &actions, nullptr, argv.data(), environ);
    fs::current_path(previous);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) started.pid = -1;
    return started;
  }

  Outcome finish(const Started& started) {
    Outcome outcome;
    if (started.pid < 0) return outcome;
    int wstatus = 0;
    if (waitpid(started.pid, &wstatus, 0) != started.pid) return outcome;
    if (WIFSIGNALED(wstatus)) outcome.signal = WTERMSIG(wstatus);
    if (!WIFEXITED(wstatus)) return outcome;
    outcome.status = WEXITSTATUS(wstatus);
    outcome.out = started.outFile.empty() ? "" : readAll(started.outFile);
    outcome.err = readAll(started.errFile);
    return outcome;
  }

  Outcome run(const std::vector<std::string>& arguments,
              const char* stdoutPath = nullptr) {
    return finish(start(arguments, DORVAXEL_EXE, "", stdoutPath));
  }

  // Temporary files of the tool left in the test's folder.
  std::vector<std::string> temporaryFiles() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with(".dorvaxel-")) names.push_back(name);
    }
    return names;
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
      {"private", fs::perms::owner_read | fs::perms::owner_write |
                      fs::perms::group_read},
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
      EXPECT_EQ(after.st_uid, 1234u);
      EXPECT_EQ(after.st_gid, 5678u);
    }
  }
  const mode_t previous = umask(027);
  const Outcome created = run({"-r=in", "-w=new"});
  umask(previous);
  EXPECT_EQ(created.status, 0);
  EXPECT_EQ(fs::status(path("new")).permissions(),
            fs::perms::owner_read | fs::perms::owner_write |
                fs::perms::group_read);
  EXPECT_EQ(temporaryFiles(), std::vector<std::string>{});
}

// A hard-linked write file is written in place, so all its names show the
// result; a symbolic link stays a link, and the file it leads to (in
// another folder, perhaps through more links, perhaps new) is replaced.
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
      {"sub/dangling", {"sub/absent"}, {"sub/dangling"}},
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
  EXPECT_EQ(fs::hard_link_count(path("hard")), 2u);
  EXPECT_EQ(temporaryFiles(), std::vector<std::string>{});
  for (const auto& entry : fs::directory_iterator(path("sub"))) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".dorvaxel-"));
  }
}

// What is no regular file is written in place as before: the null device,
// and standard output reached by name even when it leads to a file.
TEST_F(EndToEnd, DevicesAndStandardOutputAreWrittenInPlace) {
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
// user) with a writable write file in it: written in place.
TEST_F(EndToEnd, AFolderRefusingNewFilesIsWrittenInPlace) {
  writeAll(path("in"), "<x>");
  fs::create_directory(path("locked"));
  writeAll(path("locked/out"), "a longer earlier content");
  const std::string folder = path("locked").string();
  bool locked = false;
  if (geteuid() == 0) {
    locked = std::system(("chattr +i '" + folder + "' 2>/dev/null").c_str()) == 0;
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
// file ends with the whole result of one of them, never a mixture.
TEST_F(EndToEnd, ConcurrentRunsEndWithOneWholeResult) {
  std::string first;
  std::string second;
  while (first.size() < 4 * 1024 * 1024) {
    first += "<first>";
    second += "<second/>x";
  }
  writeAll(path("first"), first);
  writeAll(path("second"), second);
  const auto converted = [](const std::string& in) {
    std::string out;
    for (const char c : in) {
      out += c;
      if (c == '>') out += "\r\n";
    }
    return out;
  };
  const std::string firstOut = converted(first);
  const std::string secondOut = converted(second);
  writeAll(path("out"), "earlier");
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    const Started a = start({"-r=first", "-w=out"}, DORVAXEL_EXE, "a");
    const Started b = start({"-r=second", "-w=out"}, DORVAXEL_EXE, "b");
    EXPECT_EQ(finish(a).status, 0);
    EXPECT_EQ(finish(b).status, 0);
    const std::string result = readAll(path("out"));
    EXPECT_TRUE(result == firstOut || result == secondOut)
        << result.size() << " bytes, neither result";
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
// then report the refusal. A write file it replaces keeps its earlier
// content and no temporary file is left; one it writes in place (it has a
// second link) holds exactly the head of the output.
TEST_F(EndToEnd, WriteFileFullMidwayIsAWriteError) {
  std::string data;
  std::string expected;
  while (data.size() < 700 * 1024) {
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
  EXPECT_TRUE(replaced.err.starts_with(kWriteError + " out: "))
      << replaced.err;
  EXPECT_EQ(readAll(path("out")), "earlier content");
  EXPECT_EQ(inPlace.status, 251);
  EXPECT_TRUE(inPlace.err.starts_with(kWriteError + " linked: "))
      << inPlace.err;
  EXPECT_EQ(readAll(path("linked")), expected.substr(0, kLimit));
  EXPECT_EQ(readAll(path("in")), data);
  EXPECT_EQ(temporaryFiles(), std::vector<std::string>{});
}

// Ctrl-C, SIGTERM or SIGHUP while the read file, a pipe, has sent only
// part of its data (the pipe then waits, so the run is surely midway):
// the process ends by that signal, the write file keeps its earlier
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
  ASSERT_EQ(mkfifo(path("pipe").c_str(), 0600), 0);
  const std::string part = "\xEF\xBB\xBF<partial>" + std::string(5000, 'x');
  for (const Build& build : builds) {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
      for (const bool earlier : {true, false}) {
        SCOPED_TRACE(std::string(build.label) + ", " + strsignal(signal) +
                     (earlier ? ", earlier write file" : ", new write file"));
        fs::remove(path("out"));
        if (earlier) writeAll(path("out"), "earlier content");
        const Started started = start({"-r=pipe", "-w=out"}, build.exe);
        ASSERT_GT(started.pid, 0);
        // The pipe's writing end opens once the tool has opened the
        // reading end (a tool that never does fails the test, not hangs it).
        int pipe = -1;
        for (int waited = 0; pipe < 0 && waited < 10000; ++waited) {
          pipe = open(path("pipe").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
          if (pipe < 0) usleep(1000);
        }
        ASSERT_GE(pipe, 0) << "the tool did not open the pipe";
        ASSERT_EQ(fcntl(pipe, F_SETFL, 0), 0);
        ASSERT_EQ(write(pipe, part.data(), part.size()),
                  static_cast<ssize_t>(part.size()));
        // Once the tool has taken all of it, it waits for more.
        for (int waited = 0; waited < 10000; ++waited) {
          int pending = 0;
          ASSERT_EQ(ioctl(pipe, FIONREAD, &pending), 0);
          if (pending == 0) break;
          usleep(1000);
        }
        EXPECT_EQ(temporaryFiles().size(), build.namedWhileWriting ? 1u : 0u);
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
  }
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
