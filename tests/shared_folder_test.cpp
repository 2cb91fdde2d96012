// The write file as someone else may have laid it out for a run: a file
// of another user in a sticky folder that others may write, a FIFO that
// no one reads, a file beneath an overlay that renumbers what it shows.
// Runs of root and of other users, some in a private mount namespace;
// what needs root is skipped with the reason shown where it is missing,
// and CI runs the suite as root.
//
// The tool opens an existing write file without O_CREAT, so the kernel's
// fs.protected_regular and fs.protected_fifos never apply to its open,
// whatever they are set to: every refusal here is the tool's own.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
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
#include "end_to_end_support.h"
#include "replacement_support.h"

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using namespace dorvaxel::testing;

// The folder's group, whose members may write it when it lets the group.
constexpr gid_t kSharedGroup = 4242;
// Two members of it: the one whose run writes the file, and the one who
// put a file there for that run.
constexpr uid_t kRunner = 4243;
constexpr uid_t kPlanter = 4244;

// A run that waits for ever shows as this status of `timeout`.
constexpr int kTimedOut = 124;

const std::string kRefusedReason =
    ": belongs to another user in a shared sticky folder\r\n";

// Reads what a pipe holds now, without waiting.
std::string drain(int fd) {
  std::string got;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) return got;
    got.append(buffer, static_cast<std::size_t>(n));
  }
}

// Lets the tool fill the pipe `fd` whole before reading it to its end: a
// write file opened without waiting and left that way would then fail.
std::string readOnceFull(int fd, int pid) {
  const int capacity = fcntl(fd, F_GETPIPE_SZ);
  for (int waited = 0; waited < 20000; ++waited) {
    int pending = 0;
    if (ioctl(fd, FIONREAD, &pending) != 0 || pending >= capacity) break;
    siginfo_t ended{};
    if (waitid(P_PID, static_cast<id_t>(pid), &ended,
               WEXITED | WNOHANG | WNOWAIT) != 0 ||
        ended.si_pid != 0) {
      break;
    }
    usleep(1000);
  }
  EXPECT_EQ(fcntl(fd, F_SETFL, 0), 0);
  std::string got;
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) return got;
    got.append(buffer, static_cast<std::size_t>(n));
  }
}

class SharedFolder : public FolderTest {
 protected:
  SharedFolder() : FolderTest("shared") {}

  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(FolderTest::SetUp());
    writeAll(path("in"), kInput);
    ASSERT_EQ(chmod(path("in").c_str(), 0644), 0);
  }

  // The tool with `arguments`, in the test's folder, ended by `timeout`
  // should it wait for ever (unless `bounded` is false: a preloaded
  // library would count the calls of `timeout` too).
  [[nodiscard]] ChildProcess child(const std::vector<std::string>& arguments,
                                   bool bounded = true) const {
    ChildProcess c = childInFolder({DORVAXEL_EXE});
    if (bounded) {
      c.arguments.insert(c.arguments.begin(), {"/usr/bin/timeout", "20"});
    }
    c.arguments.insert(c.arguments.end(), arguments.begin(), arguments.end());
    return c;
  }

  // Runs `script` with /bin/sh in a private mount namespace, in the test's
  // folder, with EXE the tool; what it mounts there is gone when it ends.
  Outcome inNamespace(const std::string& script) {
    return inMountNamespace(script, {"EXE="s + DORVAXEL_EXE});
  }
};

enum class Kind {
  kRegular,
  kFifoWithReader,
  kFifoWithoutReader,
  kSocket,
  kDevice
};

const char* labelOf(Kind kind) {
  switch (kind) {
    case Kind::kRegular:
      return "regular file";
    case Kind::kFifoWithReader:
      return "FIFO with a reader";
    case Kind::kFifoWithoutReader:
      return "FIFO without a reader";
    case Kind::kSocket:
      return "socket";
    case Kind::kDevice:
      return "device (the null device's numbers)";
  }
  return "";
}

// Makes `file` of `kind`, writable by all, owned by `owner`; returns the
// test's reading end of a FIFO with a reader, else -1.
int plant(Kind kind, const fs::path& file, uid_t owner) {
  int reader = -1;
  switch (kind) {
    case Kind::kRegular:
      writeAll(file, "planted");
      break;
    case Kind::kFifoWithReader:
    case Kind::kFifoWithoutReader:
      EXPECT_EQ(mkfifo(file.c_str(), 0666), 0);
      if (kind == Kind::kFifoWithReader) {
        reader = open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        EXPECT_GE(reader, 0);
      }
      break;
    case Kind::kSocket: {
      const int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      std::strncpy(address.sun_path, file.c_str(), sizeof address.sun_path - 1);
      EXPECT_EQ(bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address),
                0);
      close(s);
      break;
    }
    case Kind::kDevice:
      EXPECT_EQ(mknod(file.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
      break;
  }
  EXPECT_EQ(lchown(file.c_str(), owner, kSharedGroup), 0);
  EXPECT_EQ(chmod(file.c_str(), 0666), 0);
  return reader;
}

// A file that neither the run's user nor the folder's owner owns, in a
// sticky folder that anyone or the folder's group may write, may have
// been put there for the run to write into, and then read, held or
// answered by whoever put it there: refused with its reason before
// anything reaches it, whatever kind of file it is, for root too. The
// run's own files and the folder owner's are written as before, and so
// is anyone's in a sticky folder that only its owner writes.
TEST_F(SharedFolder, AFileOfAnotherUserIsRefusedWhateverItIs) {
  if (!canRunAsAnotherUser()) {
    GTEST_SKIP() << "needs root to become another user";
  }
  for (const char* setting : {"protected_regular", "protected_fifos"}) {
    RecordProperty(setting, readAll("/proc/sys/fs/"s + setting));
  }
  struct Runner {
    const char* label;
    int user;  // -1: the test's own, root
  };
  const Runner runners[] = {{"root", -1}, {"a member of the group", kRunner}};
  const mode_t sharedModes[] = {01777, 01770, 03770, 01775};
  const Kind kinds[] = {Kind::kRegular, Kind::kFifoWithReader,
                        Kind::kFifoWithoutReader, Kind::kSocket, Kind::kDevice};
  struct Case {
    mode_t folderMode;
    Kind kind;
    int owner;  // -1: the run's own user
    bool refused;
  };
  std::vector<Case> cases;
  for (const mode_t mode : sharedModes) {
    for (const Kind kind : kinds) cases.push_back({mode, kind, kPlanter, true});
    cases.push_back({mode, Kind::kFifoWithReader, -1, false});
    cases.push_back({mode, Kind::kRegular, 0, false});
  }
  cases.push_back({01755, Kind::kFifoWithReader, kPlanter, false});
  cases.push_back({01755, Kind::kRegular, kPlanter, false});
  for (const Runner& runner : runners) {
    for (const Case& c : cases) {
      const auto owner = static_cast<uid_t>(c.owner >= 0       ? c.owner
                                            : runner.user >= 0 ? runner.user
                                                               : 0);
      char mode[8];
      std::snprintf(mode, sizeof mode, "%o", c.folderMode);
      SCOPED_TRACE(std::string(runner.label) + ", folder " + mode + ", " +
                   labelOf(c.kind) + " of user " + std::to_string(owner));
      fs::remove_all(path("shared"));
      fs::create_directory(path("shared"));
      const int reader = plant(c.kind, path("shared/out"), owner);
      ASSERT_EQ(chown(path("shared").c_str(), 0, kSharedGroup), 0);
      ASSERT_EQ(chmod(path("shared").c_str(), c.folderMode), 0);
      ChildProcess run1 = child({"-r=in", "-w=shared/out"});
      if (runner.user >= 0) {
        run1.userId = runner.user;
        run1.groupId = runner.user;
        run1.groups = {kSharedGroup};
      }
      const Outcome outcome = run(run1);
      const std::string received = reader >= 0 ? drain(reader) : "";
      if (reader >= 0) close(reader);
      struct stat info {};
      ASSERT_EQ(lstat(path("shared/out").c_str(), &info), 0);
      EXPECT_EQ(info.st_uid, owner);
      if (c.refused) {
        EXPECT_EQ(outcome.status, 252) << outcome.err;
        EXPECT_EQ(outcome.err,
                  kCannotOpenWrite + " shared/out" + kRefusedReason);
        EXPECT_EQ(received, "");
        if (c.kind == Kind::kRegular) {
          EXPECT_EQ(readAll(path("shared/out")), "planted");
        }
      } else {
        EXPECT_EQ(outcome.status, 0) << outcome.err;
        EXPECT_EQ(
            c.kind == Kind::kRegular ? readAll(path("shared/out")) : received,
            kOutput);
      }
      EXPECT_EQ(temporaryFilesIn(path("shared")), std::vector<std::string>{});
    }
  }
}

// What a symbolic link under the write name leads to.
enum class Target { kFile, kFifoWithReader, kNoFile };

const char* labelOf(Target target) {
  switch (target) {
    case Target::kFile:
      return "a file";
    case Target::kFifoWithReader:
      return "a FIFO with a reader";
    case Target::kNoFile:
      return "no file";
  }
  return "";
}

// A symbolic link under the write name in a sticky folder that others
// may write, whose owner is neither the run's user nor the folder's, may
// have been put there to send the result wherever its owner chose: it is
// refused with the shared folder's reason wherever it leads, for root
// too, and nothing it leads to is touched. The kernel's own refusal of
// such links (fs.protected_symlinks) covers only folders that anyone may
// write, and only where it is set: the run refuses by itself. The run's
// own links and the folder owner's are followed as before, and so is
// anyone's in a sticky folder that only its owner writes.
TEST_F(SharedFolder, ALinkOfAnotherUserIsRefusedWhereverItLeads) {
  if (!canRunAsAnotherUser()) {
    GTEST_SKIP() << "needs root to become another user";
  }
  RecordProperty("protected_symlinks",
                 readAll("/proc/sys/fs/protected_symlinks"));
  struct Runner {
    const char* label;
    uid_t user;  // 0: the test's own, root
  };
  const Runner runners[] = {{"root", 0}, {"a member of the group", kRunner}};
  constexpr int kRunnersOwn = -1;
  struct Case {
    mode_t folderMode;
    int linkOwner;  // kRunnersOwn: the run's user
    Target target;
    bool refused;
  };
  std::vector<Case> cases;
  for (const mode_t mode : {01777, 01770, 03770, 01775}) {
    for (const Target target :
         {Target::kFile, Target::kFifoWithReader, Target::kNoFile}) {
      cases.push_back({mode, static_cast<int>(kPlanter), target, true});
    }
    cases.push_back({mode, kRunnersOwn, Target::kFile, false});
    cases.push_back({mode, 0, Target::kFifoWithReader, false});
  }
  cases.push_back({01755, static_cast<int>(kPlanter), Target::kFile, false});
  cases.push_back(
      {01755, static_cast<int>(kPlanter), Target::kFifoWithReader, false});
  for (const Runner& runner : runners) {
    for (const Case& c : cases) {
      const auto owner = static_cast<uid_t>(c.linkOwner == kRunnersOwn
                                                ? static_cast<int>(runner.user)
                                                : c.linkOwner);
      char mode[8];
      std::snprintf(mode, sizeof mode, "%o", c.folderMode);
      SCOPED_TRACE(std::string(runner.label) + ", folder " + mode +
                   ", a link of user " + std::to_string(owner) + " to " +
                   labelOf(c.target));
      fs::remove_all(path("shared"));
      fs::remove_all(path("own"));
      fs::create_directory(path("shared"));
      // The run's user's own folder, where the link leads.
      fs::create_directory(path("own"));
      writeAll(path("own/file"), "the run's own file");
      ASSERT_EQ(mkfifo(path("own/fifo").c_str(), 0600), 0);
      for (const char* name : {"own", "own/file", "own/fifo"}) {
        ASSERT_EQ(chown(path(name).c_str(), runner.user, runner.user), 0);
      }
      const int reader = c.target == Target::kFifoWithReader
                             ? open(path("own/fifo").c_str(),
                                    O_RDONLY | O_NONBLOCK | O_CLOEXEC)
                             : -1;
      const char* leaf = c.target == Target::kFile     ? "own/file"
                         : c.target == Target::kNoFile ? "own/new"
                                                       : "own/fifo";
      fs::create_symlink(path(leaf), path("shared/out"));
      ASSERT_EQ(lchown(path("shared/out").c_str(), owner, kSharedGroup), 0);
      ASSERT_EQ(chown(path("shared").c_str(), 0, kSharedGroup), 0);
      ASSERT_EQ(chmod(path("shared").c_str(), c.folderMode), 0);
      ChildProcess run1 = child({"-r=in", "-w=shared/out"});
      if (runner.user != 0) {
        run1.userId = static_cast<int>(runner.user);
        run1.groupId = static_cast<int>(runner.user);
        run1.groups = {kSharedGroup};
      }
      const Outcome outcome = run(run1);
      const std::string received = reader >= 0 ? drain(reader) : "";
      if (reader >= 0) close(reader);
      EXPECT_TRUE(fs::is_symlink(path("shared/out")));
      EXPECT_FALSE(fs::exists(path("own/new")));
      if (c.refused) {
        EXPECT_EQ(outcome.status, 252) << outcome.err;
        EXPECT_EQ(outcome.err,
                  kCannotOpenWrite + " shared/out" + kRefusedReason);
        EXPECT_EQ(readAll(path("own/file")), "the run's own file");
        EXPECT_EQ(received, "");
      } else {
        EXPECT_EQ(outcome.status, 0) << outcome.err;
        EXPECT_EQ(
            c.target == Target::kFile ? readAll(path("own/file")) : received,
            kOutput);
      }
      EXPECT_EQ(temporaryFilesIn(path("shared")), std::vector<std::string>{});
      EXPECT_EQ(temporaryFilesIn(path("own")), std::vector<std::string>{});
    }
  }
}

// Where the kernel declines to follow such a link (fs.protected_symlinks,
// played here by the test I/O library, since no test may change the
// machine's setting), the run says the same as where it follows it. A
// refusal of the run's own link stays the system's.
TEST_F(SharedFolder, ALinkTheKernelDeclinesToFollowGetsTheSameReason) {
  if (!canRunAsAnotherUser()) GTEST_SKIP() << "needs root to give links owners";
  struct Case {
    const char* label;
    uid_t linkOwner;
    std::string reason;
  };
  const Case cases[] = {
      {"another user's link", kPlanter, kRefusedReason},
      {"the run's own link", 0, ": "s + std::strerror(EACCES) + "\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(path("shared"));
    fs::create_directory(path("shared"));
    writeAll(path("victim"), "root's own file");
    fs::create_symlink(path("victim"), path("shared/out"));
    ASSERT_EQ(lchown(path("shared/out").c_str(), c.linkOwner, c.linkOwner), 0);
    ASSERT_EQ(chmod(path("shared").c_str(), 01777), 0);
    ChildProcess declined = child({"-r=in", "-w=shared/out"}, false);
    declined.environment = shimmedEnvironment(
        DORVAXEL_IO_SHIM, {"DORVAXEL_SHIM_FAIL_CALL=openat:shared/out",
                           "DORVAXEL_SHIM_ERRNO=" + std::to_string(EACCES)});
    const Outcome outcome = run(declined);
    EXPECT_EQ(outcome.status, 252) << outcome.err;
    EXPECT_EQ(outcome.err, kCannotOpenWrite + " shared/out" + c.reason);
    EXPECT_EQ(readAll(path("victim")), "root's own file");
  }
}

// Without /proc the folder of the file that a symbolic link leads to
// cannot be known without following the link by hand: a write name that
// is a link to another user's FIFO in a shared sticky folder is refused,
// and the FIFO's reader, who may be that user, receives nothing. With
// /proc the FIFO's own folder is found and is what refuses it.
TEST_F(SharedFolder, ALinkToAFifoOfAnotherUserIsRefusedWithoutProc) {
  if (!canRunAsAnotherUser()) GTEST_SKIP() << "needs root to mount";
  if (!fs::exists(kUnshare)) GTEST_SKIP() << "no unshare here";
  struct Case {
    const char* label;
    const char* mount;  // what the run's namespace mounts first
    std::string reason;
  };
  std::vector<Case> cases = {
      {"with /proc", "", kRefusedReason},
  };
#if !defined(__SANITIZE_ADDRESS__)  // its runtime reads /proc
  cases.push_back({"without /proc",
                   "mount -t tmpfs none /proc && test ! -e /proc/self ||"
                   " exit 99; ",
                   ": cannot be replaced\r\n"});
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(path("shared"));
    fs::remove(path("link"));
    fs::create_directory(path("shared"));
    ASSERT_EQ(chmod(path("shared").c_str(), 01777), 0);
    const int reader =
        plant(Kind::kFifoWithReader, path("shared/fifo"), kPlanter);
    ASSERT_GE(reader, 0);
    fs::create_symlink("shared/fifo", path("link"));
    const Outcome outcome =
        inNamespace(std::string(c.mount) + "exec \"$EXE\" -r=in -w=link");
    EXPECT_EQ(outcome.status, 252) << outcome.err;
    EXPECT_EQ(outcome.err, kCannotOpenWrite + " link" + c.reason);
    EXPECT_EQ(drain(reader), "");
    close(reader);
  }
}

// The open of the write file never waits for ever: a FIFO that no one
// reads is refused with its reason, after a moment given to a reader that
// is still starting (`cat p & dorvaxel -w=p`), which then gets the result.
// A FIFO with a reader and standard output into a pipe still take the
// whole result as it comes, waiting for a reader that lets the pipe fill
// up first.
TEST_F(SharedFolder, OpeningTheWriteFileNeverWaits) {
  std::string input = "\xEF\xBB\xBF";
  std::string expected;
  while (input.size() < (1U << 20)) {
    input += "<item>value</item>";
    expected += "<item>\r\nvalue</item>\r\n";
  }
  writeAll(path("big.xml"), input);
  const std::string noReader = ": is a pipe that no program reads\r\n";

  {
    SCOPED_TRACE("a FIFO that no one reads");
    ASSERT_EQ(mkfifo(path("unread").c_str(), 0600), 0);
    const Outcome outcome = run(child({"-r=in", "-w=unread"}));
    EXPECT_EQ(outcome.status, 252) << outcome.err;
    EXPECT_EQ(outcome.err, kCannotOpenWrite + " unread" + noReader);
  }
  {
    SCOPED_TRACE("a FIFO whose reader comes a moment after the run");
    ASSERT_EQ(mkfifo(path("late").c_str(), 0600), 0);
    const int pid = startChildProcess(child({"-r=in", "-w=late"}));
    usleep(400000);
    const int reader =
        open(path("late").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    const Outcome outcome = finish(pid);
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(drain(reader), kOutput);
    close(reader);
  }
  {
    SCOPED_TRACE("a FIFO with a reader");
    ASSERT_EQ(mkfifo(path("read").c_str(), 0600), 0);
    const int reader =
        open(path("read").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    const int pid = startChildProcess(child({"-r=big.xml", "-w=read"}));
    const std::string got = readOnceFull(reader, pid);
    close(reader);
    const Outcome outcome = finish(pid);
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_TRUE(got == expected) << got.size() << " of " << expected.size();
  }
  {
    SCOPED_TRACE("standard output into a pipe");
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC | O_NONBLOCK), 0);
    ChildProcess c = child({"-r=big.xml", "-w=/dev/stdout"});
    c.stdoutDescriptor = ends[1];
    const int pid = startChildProcess(c);
    close(ends[1]);
    const std::string got = readOnceFull(ends[0], pid);
    close(ends[0]);
    const Outcome outcome = finish(pid);
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_TRUE(got == expected) << got.size() << " of " << expected.size();
  }
}

// The write name checked, then swapped for another user's FIFO before
// the run opens it for writing: what the open reached is not what was
// checked, so it is looked at again, and refused; the other user's reader
// receives nothing.
TEST_F(SharedFolder, AFileSwappedInAfterTheCheckIsNotWritten) {
  if (!canRunAsAnotherUser()) GTEST_SKIP() << "needs root to give files owners";
  int readers[2] = {-1, -1};
  const auto prepare = [&] {
    for (const int reader : readers) {
      if (reader >= 0) close(reader);
    }
    fs::remove_all(path("shared"));
    fs::create_directory(path("shared"));
    ASSERT_EQ(chmod(path("shared").c_str(), 01777), 0);
    readers[0] = plant(Kind::kFifoWithReader, path("shared/out"), 0);
    readers[1] = plant(Kind::kFifoWithReader, path("shared/planted"), kPlanter);
  };
  prepare();
  ChildProcess traced = child({"-r=in", "-w=shared/out"}, false);
  traced.environment = shimmedEnvironment(
      DORVAXEL_IO_SHIM, {"DORVAXEL_SHIM_TRACE=" + path("trace").string()});
  ASSERT_EQ(run(traced).status, 0);
  EXPECT_EQ(drain(readers[0]), kOutput);
  // The open for writing: the second of the name, after the look at it.
  const std::string trace = readAll(path("trace"));
  const std::string open = " openat shared/out\n";
  const std::size_t look = trace.find(open);
  ASSERT_NE(look, std::string::npos) << trace;
  const std::size_t at = trace.find(open, look + 1);
  ASSERT_NE(at, std::string::npos) << trace;
  const std::size_t line = trace.rfind('\n', at) + 1;
  const std::string number = trace.substr(line, at - line);

  prepare();
  ChildProcess swapped = child({"-r=in", "-w=shared/out"}, false);
  swapped.environment = shimmedEnvironment(
      DORVAXEL_IO_SHIM, {"DORVAXEL_SHIM_RUN_AT=" + number,
                         "DORVAXEL_SHIM_RUN=cd '" + dir_.string() +
                             "' && mv shared/planted shared/out"});
  const Outcome outcome = run(swapped);
  EXPECT_EQ(outcome.status, 252) << outcome.err;
  EXPECT_EQ(outcome.err, kCannotOpenWrite + " shared/out" + kRefusedReason);
  EXPECT_EQ(drain(readers[1]), "");
  for (const int reader : readers) close(reader);
}

// An overlay whose layers lie on two file systems and that unifies their
// numbers (xino) shows a file of the lower layer with a number of its own:
// the lower file's number with the layer's index in its high bits. The
// write file that is the read file beneath such an overlay (a hard link of
// it, or its own name) is refused, and the read file keeps its content;
// another file beneath it is written.
TEST_F(SharedFolder, AnOverlayThatRenumbersTheReadFileDoesNotHideIt) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to mount";
  struct Layers {
    const char* label;
    const char* lower;  // mounts the file system of the lower layer on "a"
    const char* xino;
  };
  const Layers layers[] = {
      {"two tmpfs, xino=on", "mount -t tmpfs none a", "on"},
      {"ext4 beneath a tmpfs, xino=auto",
       "truncate -s 8M image && mkfs.ext4 -q -F image >/dev/null 2>&1 &&"
       " mount -o loop image a",
       "auto"},
  };
  struct Case {
    const char* write;
    bool refused;
  };
  const Case cases[] = {
      {"a/lower/hard.xml", true},
      {"a/lower/f.xml", true},
      {"a/lower/other.xml", false},
  };
  for (const Layers& l : layers) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(l.label) + ", write file " + c.write);
      for (const char* name : {"a", "b", "image", "kept.xml", "other.xml"}) {
        fs::remove_all(path(name));
      }
      fs::create_directory(path("a"));
      fs::create_directory(path("b"));
      const Outcome outcome = inNamespace(
          std::string(l.lower) +
          " && mount -t tmpfs none b || exit 99;"
          " mkdir a/lower b/upper b/work b/merged && cp in a/lower/f.xml &&"
          " ln a/lower/f.xml a/lower/hard.xml && cp in a/lower/other.xml &&"
          " mount -t overlay none -o lowerdir=a/lower,upperdir=b/upper,"
          "workdir=b/work,xino=" +
          l.xino +
          " b/merged || exit 98;"
          " [ \"$(stat -c %i b/merged/f.xml)\" != "
          "\"$(stat -c %i a/lower/f.xml)\" ] || exit 97;"
          " \"$EXE\" -r=b/merged/f.xml -w=" +
          c.write +
          "; s=$?; cp a/lower/f.xml kept.xml; cp a/lower/other.xml other.xml;"
          " exit $s");
      if (outcome.status == 99) {
        GTEST_SKIP() << "cannot mount the layers' file systems here";
      }
      if (outcome.status == 98) GTEST_SKIP() << "no overlay mount here";
      if (outcome.status == 97) {
        GTEST_SKIP() << "the overlay does not renumber its files here";
      }
      EXPECT_EQ(readAll(path("kept.xml")), kInput);
      if (c.refused) {
        EXPECT_EQ(outcome.status, 252) << outcome.err;
        EXPECT_TRUE(outcome.err.ends_with(": is the read file\r\n"))
            << outcome.err;
        EXPECT_EQ(readAll(path("other.xml")), kInput);
      } else {
        EXPECT_EQ(outcome.status, 0) << outcome.err;
        EXPECT_EQ(readAll(path("other.xml")), kOutput);
      }
    }
  }
}

}  // namespace
