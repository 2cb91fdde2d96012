// The copy in through the system's temporary folder (TMPDIR): a write file
// with a second name, in a folder that refuses its user a new entry, gets
// its result through a temporary file made there. Where that folder fails
// the run, the message names it with the system's reason; where another
// program holds the write file, the run waits for it a bounded time, and a
// signal that cuts a try short does not end that wait. Runs as another
// user need root (CI runs the suite as root); they are skipped elsewhere.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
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

class TemporaryFolder : public FolderTest {
 protected:
  TemporaryFolder() : FolderTest("temporary") {}

  // A fresh "case" with in.xml, the run's TMPDIR "case/tmp" that anyone
  // may write, and "case/folder", root's, that others may not write,
  // holding "out.xml" with the earlier content and a second name
  // "second.xml"; anyone may write the file.
  void freshCase() {
    std::error_code ignored;
    fs::remove_all(path("case"), ignored);
    fs::create_directories(path("case/folder"));
    fs::create_directories(path("case/tmp"));
    ASSERT_EQ(chmod(path("case").c_str(), 0777), 0);
    ASSERT_EQ(chmod(path("case/tmp").c_str(), 01777), 0);
    ASSERT_EQ(chmod(path("case/folder").c_str(), 0755), 0);
    writeAll(path("case/in.xml"), kInput);
    ASSERT_EQ(chmod(path("case/in.xml").c_str(), 0644), 0);
    writeAll(path("case/folder/out.xml"), kEarlier);
    ASSERT_EQ(chmod(path("case/folder/out.xml").c_str(), 0666), 0);
    fs::create_hard_link(path("case/folder/out.xml"),
                         path("case/folder/second.xml"));
  }

  // The tool run in "case" as another user, into "folder/out.xml", with
  // the shim and `settings` in its environment where there are any.
  [[nodiscard]] ChildProcess asOtherUser(
      const char* exe, const std::vector<std::string>& settings) const {
    ChildProcess c = childInFolder({exe, "-r=in.xml", "-w=folder/out.xml"});
    c.folder = path("case");
    if (!settings.empty()) {
      c.environment = shimmedEnvironment(DORVAXEL_IO_SHIM, settings);
    }
    c.environment.push_back("TMPDIR=" + path("case/tmp").string());
    c.userId = kOtherUser;
    c.groupId = kOtherGroup;
    return c;
  }

  // A holder of a read lock on all of the write file, a child of the
  // test, which lets go once kGo exists and says so with kReleased; -1 if
  // it holds none.
  [[nodiscard]] pid_t holdReadLock() const {
    const std::string file = path("case/folder/second.xml").string();
    const std::string go = path(kGo).string();
    const std::string released = path(kReleased).string();
    int ready[2];
    if (pipe(ready) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
      const int fd = open(file.c_str(), O_RDONLY);
      struct flock lock {};
      lock.l_type = F_RDLCK;
      lock.l_whence = SEEK_SET;
      const char held = fd >= 0 && fcntl(fd, F_OFD_SETLK, &lock) == 0 ? 1 : 0;
      (void)write(ready[1], &held, 1);
      while (access(go.c_str(), F_OK) != 0) usleep(1000);
      close(fd);
      close(open(released.c_str(), O_WRONLY | O_CREAT, 0644));
      _exit(0);
    }
    close(ready[1]);
    char held = 0;
    const bool ok = read(ready[0], &held, 1) == 1 && held != 0;
    close(ready[0]);
    if (!ok && pid > 0) letGo(pid);
    return ok ? pid : -1;
  }

  static void letGo(pid_t holder) {
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
  }

  static constexpr char kGo[] = "case/go";
  static constexpr char kReleased[] = "case/released";
};

// The tries of the lock in a run that waits for a holder in vain: the
// longest row of fcntl calls on one descriptor, with nothing between
// them but the pauses.
struct LockTries {
  int first = 0;  // the number of the first
  std::string fd;
  std::size_t count = 0;
};

LockTries lockTriesIn(const std::vector<Call>& calls) {
  LockTries tries;
  for (std::size_t at = 0; at < calls.size();) {
    std::size_t end = at;
    while (end < calls.size() && calls[end].name == "fcntl" &&
           calls[end].what == calls[at].what) {
      ++end;
    }
    if (end - at > tries.count) {
      tries = {calls[at].number, calls[at].what, end - at};
    }
    at = end > at ? end : at + 1;
  }
  return tries;
}

// How many calls `name` on `what` follow call `number`.
std::size_t callsAfter(const std::vector<Call>& calls, int number,
                       const std::string& name, const std::string& what) {
  std::size_t count = 0;
  for (const Call& call : calls) {
    if (call.number > number && call.name == name && call.what == what) {
      ++count;
    }
  }
  return count;
}

// A TMPDIR that the run's user may not enter (no rights at all, or only
// to read its list) or that is full (no room left for data, or no inode
// left for a new file): the message names TMPDIR, not the write file,
// with the system's reason; the write file keeps its earlier content, and
// neither folder keeps a temporary file. The full ones are small file
// systems of their own, mounted in a private mount namespace; the run
// there drops to the other user with setpriv. (A missing TMPDIR, and one
// that is not a folder, are in replacement_faults_test.cpp.)
// The tests of TemporaryFolder that run once for each POSIX build.
class TemporaryFolderEachBuild : public TemporaryFolder,
                                 public ::testing::WithParamInterface<Build> {};

TEST_P(TemporaryFolderEachBuild,
       AnUnusableTemporaryFolderIsNamedWithItsReason) {
  if (!canRunAsAnotherUser()) {
    GTEST_SKIP() << "needs root to become another user";
  }
  struct Case {
    const char* label;
    const char* make;   // run in "case" before the run, as root
    const char* mount;  // run in "case" in the run's mount namespace
    int status;
    const std::string* message;
    int error;
  };
  const std::vector<Case> cases = {
      {"not enterable, no rights", "chmod 0 tmp", nullptr, 252,
       &kCannotCreateTemporary, EACCES},
      {"not enterable, the user's own with read and write only",
       "chown 65534:65534 tmp && chmod 0600 tmp", nullptr, 252,
       &kCannotCreateTemporary, EACCES},
      {"full: no room for data", nullptr,
       "mount -t tmpfs -o size=4k,mode=1777 none tmp &&"
       " head -c 4096 /dev/zero > tmp/filler",
       251, &kWriteError, ENOSPC},
      {"full: no inode for a new file", nullptr,
       "mount -t tmpfs -o nr_inodes=2,mode=1777 none tmp &&"
       " : > tmp/filler",
       252, &kCannotCreateTemporary, ENOSPC},
  };
  const bool canMount = fs::exists("/usr/bin/unshare") &&
                        fs::exists("/usr/bin/setpriv") &&
                        std::system("/usr/bin/unshare -m /bin/true") == 0;
  std::vector<std::string> skipped;
  const Build& build = GetParam();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(build.label) + ", " + c.label);
    if (c.mount != nullptr && !canMount) {
      skipped.emplace_back(c.label);
      continue;
    }
    freshCase();
    if (HasFatalFailure()) return;
    if (c.make != nullptr) {
      ASSERT_EQ(
          std::system(
              ("cd '" + path("case").string() + "' && " + c.make).c_str()),
          0);
    }
    ChildProcess child = asOtherUser(build.exe, {});
    if (c.mount != nullptr) {
      // The temporary files left in the mounted TMPDIR are listed
      // before it goes with the namespace.
      child.arguments.insert(
          child.arguments.begin(),
          {"/usr/bin/unshare", "-m", "--propagation", "private", "/bin/sh",
           "-c",
           c.mount + " && { /usr/bin/setpriv --reuid=65534 --regid=65534"
                     " --clear-groups \"$@\"; status=$?; ls -A tmp > listed;"
                     " exit $status; }"s,
           "sh"});
      child.userId = -1;
      child.groupId = -1;
    }
    const Outcome outcome = run(child);
    EXPECT_EQ(outcome.signal, 0);
    EXPECT_EQ(outcome.status, c.status) << outcome.err;
    EXPECT_EQ(outcome.err, *c.message + " " + path("case/tmp").string() + ": " +
                               std::strerror(c.error) + "\r\n");
    EXPECT_EQ(readAll(path("case/folder/out.xml")), kEarlier);
    EXPECT_EQ(readAll(path("case/folder/second.xml")), kEarlier);
    EXPECT_EQ(readAll(path("case/in.xml")), kInput);
    EXPECT_EQ(temporaryFilesIn(path("case/folder")),
              std::vector<std::string>{});
    if (c.mount != nullptr) {
      EXPECT_EQ(readAll(path("case/listed")), "filler\n");
    } else {
      EXPECT_EQ(temporaryFilesIn(path("case/tmp")), std::vector<std::string>{});
    }
  }
  if (!skipped.empty()) {
    std::string list;
    for (const std::string& label : skipped) list += "\n  " + label;
    GTEST_SKIP() << "no private mount namespace or setpriv here for:" << list;
  }
}

// TMPDIR removed during the run, with the whole result in it: the usual
// build's result, which has no name until just before the copy in, cannot
// get one there any more and is lost with the folder, which the message
// names; the write file is as it was. The other build's result had its
// name from the start, and is still open: it is copied in.
TEST_F(TemporaryFolder, ATemporaryFolderRemovedDuringTheRunIsNamed) {
  if (!canRunAsAnotherUser()) {
    GTEST_SKIP() << "needs root to become another user";
  }
  struct Case {
    const Build& build;
    const char* call;  // the first such call after the data is written
    int status;
    bool lost;
  };
  const std::vector<Case> cases = {
      {kBuilds[0], "linkat", 251, true},
      {kBuilds[1], "fcntl", 0, false},
  };
  const fs::path traceFile = path("case/trace");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.build.label);
    freshCase();
    if (HasFatalFailure()) return;
    ASSERT_EQ(run(asOtherUser(c.build.exe,
                              {"DORVAXEL_SHIM_TRACE=" + traceFile.string()}))
                  .status,
              0);
    const std::vector<Call> calls = callsIn(traceFile);
    int lastWrite = 0;
    int number = 0;
    for (const Call& call : calls) {
      if (call.name == "write") lastWrite = call.number;
      if (call.name == c.call && lastWrite > 0 && number == 0) {
        number = call.number;
      }
    }
    ASSERT_GT(number, lastWrite);
    freshCase();
    const Outcome outcome = run(asOtherUser(
        c.build.exe,
        {"DORVAXEL_SHIM_RUN_AT=" + std::to_string(number),
         "DORVAXEL_SHIM_RUN=rm -rf '" + path("case/tmp").string() + "'"}));
    EXPECT_FALSE(fs::exists(path("case/tmp")));
    EXPECT_EQ(outcome.status, c.status) << outcome.err;
    EXPECT_EQ(readAll(path("case/folder/out.xml")),
              c.lost ? kEarlier : kOutput);
    EXPECT_EQ(readAll(path("case/folder/second.xml")),
              readAll(path("case/folder/out.xml")));
    EXPECT_EQ(outcome.err,
              c.lost ? kWriteError + " " + path("case/tmp").string() +
                           ": was removed during the run, and the result in "
                           "it was lost\r\n"
                     : "");
    EXPECT_EQ(temporaryFilesIn(path("case/folder")),
              std::vector<std::string>{});
  }
}

// Another holder's read lock on the write file (a reader that may not
// write it) is waited for a bounded time; a try of the lock that a signal
// cuts short (EINTR) is made again, not taken for the end of the wait.
// While the holder keeps its lock, the run still ends after about a
// second with the write file as it was and the whole result named; where
// the holder lets go during the wait, the result is copied in.
TEST_P(TemporaryFolderEachBuild, AnInterruptedTryOfTheLockIsMadeAgain) {
  if (!canRunAsAnotherUser()) {
    GTEST_SKIP() << "needs root to become another user";
  }
  struct Case {
    const char* label;
    int interrupted;  // the try of the lock that fails with EINTR, from 1
    bool letsGo;      // the holder lets go just before that try
  };
  const std::vector<Case> cases = {
      {"the first try interrupted, the lock kept", 1, false},
      {"a later try interrupted, the lock kept", 4, false},
      {"the holder lets go, the next try interrupted", 3, true},
  };
  // Where the other user may write it.
  const fs::path traceFile = path("case/trace");
  const Build& build = GetParam();
  SCOPED_TRACE(build.label);
  // The tries of the lock: the longest run of fcntl calls in a row on
  // one descriptor, in a run that waits for the holder in vain.
  freshCase();
  if (HasFatalFailure()) return;
  pid_t holder = holdReadLock();
  ASSERT_GT(holder, 0);
  const Outcome waited = run(
      asOtherUser(build.exe, {"DORVAXEL_SHIM_TRACE=" + traceFile.string()}));
  letGo(holder);
  ASSERT_EQ(waited.status, 251) << waited.err;
  const std::vector<Call> calls = callsIn(traceFile);
  const LockTries tries = lockTriesIn(calls);
  // One try, and one after each pause.
  ASSERT_GE(tries.count, 5U) << "no wait for the lock in the trace";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const int number = tries.first + c.interrupted - 1;
    freshCase();
    holder = holdReadLock();
    ASSERT_GT(holder, 0);
    fs::remove(traceFile);
    std::vector<std::string> settings = {
        "DORVAXEL_SHIM_FAIL_AT=" + std::to_string(number),
        "DORVAXEL_SHIM_ERRNO=" + std::to_string(EINTR),
        "DORVAXEL_SHIM_TRACE=" + traceFile.string()};
    if (c.letsGo) {
      settings.push_back("DORVAXEL_SHIM_RUN_AT=" + std::to_string(number));
      settings.push_back("DORVAXEL_SHIM_RUN=touch '" + path(kGo).string() +
                         "'; while [ ! -e '" + path(kReleased).string() +
                         "' ]; do sleep 0.01; done");
    }
    const int pid = startChildProcess(asOtherUser(build.exe, settings));
    ASSERT_GT(pid, 0);
    int raw = 0;
    const bool ended = waitAtMost15Seconds(pid, &raw) < 150;
    letGo(holder);
    ASSERT_TRUE(ended) << "the run still waited after 15 seconds";
    ASSERT_TRUE(WIFEXITED(raw));
    const std::string err = readAll(path(".stderr"));
    const std::string kept = keptName(err);
    if (c.letsGo) {
      EXPECT_EQ(WEXITSTATUS(raw), 0) << err;
      EXPECT_EQ(readAll(path("case/folder/out.xml")), kOutput);
      EXPECT_EQ(kept, "");
    } else {
      EXPECT_EQ(WEXITSTATUS(raw), 251) << err;
      EXPECT_EQ(readAll(path("case/folder/out.xml")), kEarlier);
      EXPECT_FALSE(kept.empty()) << err;
      if (!kept.empty()) {
        EXPECT_EQ(readAll(path("case") / kept), kOutput);
      }
      // The interrupted try was made again, and so was every later try
      // of the undisturbed wait.
      const std::size_t after =
          callsAfter(callsIn(traceFile), number, "fcntl", tries.fd);
      EXPECT_GE(after,
                tries.count - static_cast<std::size_t>(c.interrupted) + 1);
    }
    EXPECT_EQ(readAll(path("case/folder/second.xml")),
              readAll(path("case/folder/out.xml")));
    std::size_t left = temporaryFilesIn(path("case/folder")).size() +
                       temporaryFilesIn(path("case/tmp")).size();
    EXPECT_EQ(left, kept.empty() ? 0U : 1U) << err;
  }
}

INSTANTIATE_TEST_SUITE_P(EachBuild, TemporaryFolderEachBuild,
                         ::testing::ValuesIn(kBuilds));

}  // namespace
