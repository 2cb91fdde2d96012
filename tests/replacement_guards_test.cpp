// The routes of the write file's replacement that only some users, some
// rights or some moments take: a user's own file in a shared folder, a
// folder that refuses the user, a run that may give a file away but not
// act on it, attributes that are not the run's to carry, signals that land
// between two steps. The built executables on real files, as another user
// or with fewer rights where a case needs it (root only, skipped
// elsewhere; CI runs the suite as root).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <csignal>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "end_to_end_support.h"
#include "replacement_support.h"

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using namespace dorvaxel::testing;

// What decides who may read and write a file, as text to compare.
std::string permissionsOf(const fs::path& file) {
  struct stat info {};
  if (lstat(file.c_str(), &info) != 0) return "missing";
  std::ostringstream text;
  text << std::oct << (info.st_mode & 07777) << std::dec << " " << info.st_uid
       << ":" << info.st_gid << " acl "
       << attribute(file, "system.posix_acl_access").size() << " bytes, note "
       << attribute(file, "user.note");
  return text.str();
}

class ReplacementGuards : public FolderTest {
 protected:
  ReplacementGuards() : FolderTest("guards") {}

  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(FolderTest::SetUp());
    writeAll(path("in"), kInput);
    ASSERT_EQ(chmod(path("in").c_str(), 0644), 0);
  }
  void TearDown() override {
    unlockAll();
    FolderTest::TearDown();
  }

  // A fresh folder "folder" of `owner` with `mode` for the write file, and
  // a fresh "tmp" that anyone may write, the runs' TMPDIR.
  void freshFolders(mode_t mode, uid_t owner) {
    for (const char* name : {"folder", "tmp"}) {
      (void)shell("chattr -i '" + path(name).string() + "' 2>/dev/null");
      fs::remove_all(path(name));
      fs::create_directory(path(name));
    }
    ASSERT_EQ(chmod(path("tmp").c_str(), 01777), 0);
    ASSERT_EQ(chown(path("folder").c_str(), owner, owner), 0);
    ASSERT_EQ(chmod(path("folder").c_str(), mode), 0);
  }

  // The file "folder/out" with the earlier content, of `owner`.
  void earlierWriteFile(uid_t owner, mode_t mode) {
    writeAll(path("folder/out"), kEarlier);
    ASSERT_EQ(chown(path("folder/out").c_str(), owner, owner), 0);
    ASSERT_EQ(chmod(path("folder/out").c_str(), mode), 0);
  }

  ChildProcess child(const char* exe, const std::string& writeName) const {
    ChildProcess c = childInFolder({exe, "-r=in", "-w=" + writeName});
    c.environment = {"TMPDIR=" + path("tmp").string()};
    return c;
  }

  [[nodiscard]] static ChildProcess asOtherUser(ChildProcess c) {
    c.userId = kOtherUser;
    c.groupId = kOtherGroup;
    return c;
  }

  // Temporary files left in the write file's folder or in TMPDIR.
  [[nodiscard]] std::vector<std::string> leftBehind() const {
    std::vector<std::string> left = temporaryFilesIn(path("folder"));
    for (const std::string& name : temporaryFilesIn(path("tmp"))) {
      left.push_back("tmp/" + name);
    }
    return left;
  }
};

// A user converts its own file by the route its folder allows: replaced
// in a folder that anyone may write and only owners rename in (as /tmp),
// where the file is the user's; copied in, through a temporary file in
// TMPDIR, where the file has a second name or is the run's own standard
// output and its folder refuses the user a new entry; a standard output
// opened for appending then gets the result at its end, after the earlier
// content.
// The tests of ReplacementGuards that run once for each POSIX build.
class ReplacementGuardsEachBuild : public ReplacementGuards,
                                   public ::testing::WithParamInterface<Build> {
};

TEST_P(ReplacementGuardsEachBuild, AUsersOwnFileTakesTheRouteItsFolderAllows) {
  if (!canRunAsAnotherUser())
    GTEST_SKIP() << "needs root to become another user";
  struct Case {
    const char* label;
    mode_t folderMode;  // the folder is root's
    bool secondName;
    bool standardOutput;
    bool appended;  // the standard output opened for appending
    bool replaced;  // a new file, else the same one written
  };
  const std::vector<Case> cases = {
      {"in a shared sticky folder", 01777, false, false, false, true},
      {"with a second name, in a folder the user may not write", 0755, true,
       false, false, false},
      {"as the run's standard output, in a folder the user may not write", 0755,
       false, true, false, false},
      {"as the run's standard output appended to, in a folder the user may "
       "not write",
       0755, false, true, true, false},
  };
  const Build& build = GetParam();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(build.label) + ", " + c.label);
    freshFolders(c.folderMode, 0);
    earlierWriteFile(kOtherUser, 0644);
    if (c.secondName) {
      fs::create_hard_link(path("folder/out"), path("folder/second"));
    }
    const std::string before = permissionsOf(path("folder/out"));
    const ino_t inode = inodeOf(path("folder/out"));
    ChildProcess run1 = asOtherUser(child(build.exe, "folder/out"));
    if (c.standardOutput) run1.stdoutPath = path("folder/out");
    const int appending =
        c.appended ? open(path("folder/out").c_str(), O_WRONLY | O_APPEND) : -1;
    if (c.appended) {
      ASSERT_GE(appending, 0) << std::strerror(errno);
      run1.stdoutDescriptor = appending;
    }
    const Outcome outcome = run(run1);
    if (appending >= 0) {
      EXPECT_EQ(close(appending), 0);
    }
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(readAll(path("folder/out")),
              c.appended ? kEarlier + std::string(kOutput) : kOutput);
    if (c.secondName) {
      EXPECT_EQ(readAll(path("folder/second")), kOutput);
    }
    EXPECT_EQ(inodeOf(path("folder/out")) != inode, c.replaced);
    EXPECT_EQ(permissionsOf(path("folder/out")), before);
    EXPECT_EQ(leftBehind(), std::vector<std::string>{});
  }
}

// A folder that says little of itself is not taken for one that refuses
// the rename: one whose user may write and enter it but not read it
// (0333), whose flags cannot be read, and a file system that keeps no
// such flags (ramfs). The write file is replaced by a new file there,
// keeping its permissions, with nothing left behind.
TEST_P(ReplacementGuardsEachBuild, AFolderThatShowsNoFlagsTakesTheRenameRoute) {
  if (!canRunAsAnotherUser()) {
    GTEST_SKIP() << "needs root to become another user and to mount";
  }
  const Build& build = GetParam();
  {
    SCOPED_TRACE(std::string(build.label) +
                 ", a folder its user may write but not read");
    freshFolders(0333, kOtherUser);
    earlierWriteFile(kOtherUser, 0640);
    const std::string before = permissionsOf(path("folder/out"));
    const ino_t inode = inodeOf(path("folder/out"));
    const Outcome outcome = run(asOtherUser(child(build.exe, "folder/out")));
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(readAll(path("folder/out")), kOutput);
    EXPECT_NE(inodeOf(path("folder/out")), inode);
    EXPECT_EQ(permissionsOf(path("folder/out")), before);
    EXPECT_EQ(leftBehind(), std::vector<std::string>{});
  }
  {
    SCOPED_TRACE(std::string(build.label) + ", a folder on ramfs");
    freshFolders(0755, 0);
    writeAll(path("earlier"), kEarlier);
    for (const char* name : {"before", "after", "result", "listed"}) {
      fs::remove(path(name));
    }
    const Outcome outcome = inMountNamespace(
        "mount -t ramfs none folder || exit 99;"
        " cp earlier folder/out && stat -c %i folder/out > before &&"
        " \"$EXE\" -r=in -w=folder/out; s=$?; stat -c %i folder/out > after;"
        " cp folder/out result; ls -A folder > listed; exit $s",
        {"EXE="s + build.exe, "TMPDIR=" + path("tmp").string()});
    if (outcome.status == 99) GTEST_SKIP() << "cannot mount ramfs here";
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(readAll(path("result")), kOutput);
    EXPECT_NE(readAll(path("after")), readAll(path("before")));
    EXPECT_EQ(readAll(path("listed")), "out\n");
    EXPECT_EQ(leftBehind(), std::vector<std::string>{});
  }
}

// An ACL or an attribute that the file system cannot set on the new file
// (EOPNOTSUPP, as a file system without ACLs answers) is the system's
// refusal to give it what the write file has, not a failure of the run:
// the result is copied into the write file, which keeps them all.
TEST_P(ReplacementGuardsEachBuild,
       AnAttributeTheSystemCannotSetSendsTheResultToACopy) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a file an ACL";
  if (!shell("command -v setfacl >/dev/null && command -v setfattr "
             ">/dev/null")) {
    GTEST_SKIP() << "setfacl or setfattr is missing (packages acl, attr)";
  }
  struct Case {
    const char* label;
    const char* set;      // gives folder/out what is to be carried
    const char* refused;  // the attribute whose setting fails
  };
  const Case cases[] = {
      {"an ACL", "setfacl -m u:1234:r folder/out", "system.posix_acl_access"},
      {"a user attribute", "setfattr -n user.note -v kept folder/out",
       "user.note"},
  };
  const Build& build = GetParam();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(build.label) + ", " + c.label);
    freshFolders(0755, 0);
    earlierWriteFile(0, 0640);
    if (!shell("cd '" + dir_.string() + "' && " + c.set)) {
      GTEST_SKIP() << "this file system takes no " << c.label;
    }
    const std::string before = permissionsOf(path("folder/out"));
    const ino_t inode = inodeOf(path("folder/out"));
    ChildProcess refused = child(build.exe, "folder/out");
    refused.environment = shimmedEnvironment(
        DORVAXEL_IO_SHIM, {"DORVAXEL_SHIM_FAIL_CALL=fsetxattr:"s + c.refused,
                           "DORVAXEL_SHIM_ERRNO=" + std::to_string(EOPNOTSUPP),
                           "TMPDIR=" + path("tmp").string()});
    const Outcome outcome = run(refused);
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(readAll(path("folder/out")), kOutput);
    EXPECT_EQ(inodeOf(path("folder/out")), inode);
    EXPECT_EQ(permissionsOf(path("folder/out")), before);
    EXPECT_EQ(leftBehind(), std::vector<std::string>{});
  }
}

// A write file with a second name, whose folder has no inode left for the
// private file of the copy in: that is the failure said, with the system's
// reason, and the run does not take the result elsewhere (TMPDIR) as it
// does where the folder refuses the user. Both names keep the earlier
// content. The folder is a small tmpfs of the run's own mount namespace.
TEST_P(ReplacementGuardsEachBuild, NoInodeLeftForTheCopysFileIsThatFailure) {
  if (!canRunAsAnotherUser()) GTEST_SKIP() << "needs root to mount";
  const Build& build = GetParam();
  SCOPED_TRACE(build.label);
  freshFolders(0755, 0);
  writeAll(path("earlier"), kEarlier);
  for (const char* name : {"out", "second", "listed"}) fs::remove(path(name));
  const Outcome outcome = inMountNamespace(
      "mount -t tmpfs -o nr_inodes=8,size=1m none folder || exit 99;"
      " cp earlier folder/out && ln folder/out folder/second &&"
      " i=0; while { true > folder/f$i; } 2>/dev/null; do i=$((i+1)); done;"
      " \"$EXE\" -r=in -w=folder/out; s=$?; cp folder/out out;"
      " cp folder/second second; ls -A folder | grep -v '^f' > listed;"
      " exit $s",
      {"EXE="s + build.exe, "TMPDIR=" + path("tmp").string()});
  if (outcome.status == 99) GTEST_SKIP() << "cannot mount a tmpfs here";
  EXPECT_EQ(outcome.status, 252) << outcome.err;
  EXPECT_EQ(outcome.err, kCannotOpenWrite +
                             " folder/out: " + std::strerror(ENOSPC) + "\r\n");
  EXPECT_EQ(readAll(path("out")), kEarlier);
  EXPECT_EQ(readAll(path("second")), kEarlier);
  EXPECT_EQ(readAll(path("listed")), "out\nsecond\n");
  EXPECT_EQ(leftBehind(), std::vector<std::string>{});
}

// A new write file in a folder that refuses it: the reason shown is the
// system's refusal of the new file, whole, and nothing is made. The folder
// refuses another user by its mode, and root by the immutable flag, which
// only some file systems keep.
class RefusingFolder : public ReplacementGuards,
                       public ::testing::WithParamInterface<Build> {
 protected:
  void runRefused(bool otherUser, bool immutable, int error) {
    const Build& build = GetParam();
    SCOPED_TRACE(build.label);
    freshFolders(0755, 0);
    if (immutable) {
      ASSERT_TRUE(
          shell("chattr +i '" + path("folder").string() + "' 2>/dev/null"));
    }
    ChildProcess run1 = child(build.exe, "folder/new");
    const Outcome outcome = run(otherUser ? asOtherUser(run1) : run1);
    EXPECT_EQ(outcome.status, 252);
    EXPECT_EQ(outcome.err, kCannotOpenWrite +
                               " folder/new: " + std::strerror(error) + "\r\n");
    EXPECT_FALSE(fs::exists(path("folder/new")));
    EXPECT_EQ(leftBehind(), std::vector<std::string>{});
  }
};

TEST_P(RefusingFolder, AFolderTheUserMayNotWriteShowsTheSystemsReason) {
  if (!canRunAsAnotherUser())
    GTEST_SKIP() << "needs root to become another user";
  runRefused(true, false, EACCES);
}

TEST_P(RefusingFolder, AnImmutableFolderRefusesRootWithTheSystemsReason) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to set the immutable flag";
  freshFolders(0755, 0);
  if (!shell("chattr +i '" + path("folder").string() + "' 2>/dev/null"))
    GTEST_SKIP() << "no chattr +i here (package e2fsprogs, a file system "
                    "that keeps the immutable flag)";
  runRefused(false, true, EPERM);
}

// Of the extended attributes, only those of the `user.` namespace (and the
// ACL) are the write file's to hand on: `trusted.` and `security.` ones are
// left as the system makes them for a new file.
TEST_P(ReplacementGuardsEachBuild, OnlyUserAttributesAreCarriedToTheNewFile) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to set trusted attributes";
  if (!shell("command -v setfattr >/dev/null")) {
    GTEST_SKIP() << "setfattr is missing (package attr)";
  }
  const Build& build = GetParam();
  SCOPED_TRACE(build.label);
  freshFolders(0755, 0);
  earlierWriteFile(0, 0644);
  const std::string out = path("folder/out").string();
  if (!shell("setfattr -n user.note -v kept '" + out +
             "' && setfattr -n trusted.note -v not-carried '" + out +
             "' && setfattr -n security.note -v not-carried '" + out + "'")) {
    GTEST_SKIP() << "this file system takes no such attributes";
  }
  const ino_t inode = inodeOf(out);
  const Outcome outcome = run(child(build.exe, "folder/out"));
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(readAll(out), kOutput);
  EXPECT_NE(inodeOf(out), inode);
  EXPECT_EQ(attribute(out, "user.note"), "kept");
  EXPECT_EQ(attribute(out, "trusted.note"), "-");
  EXPECT_EQ(attribute(out, "security.note"), "-");
}

// A run that may give a file to another user but may not act on a file
// that is not its own (CAP_CHOWN without CAP_FOWNER: a service account, or
// root in a restricted container) converts another user's file in a
// sticky folder that is not its own: it cannot make a new file the write
// file's without also losing the right to finish or remove it, so it
// copies the result in, and leaves nothing behind, also when a signal
// lands just as it gave the new file away. Where the file system takes no
// ACL, the refusal first shows at the new file's mode. (A third user's
// sticky folder is one that only its owner may write: where others may,
// another user's file there is refused before anything is made.)
TEST_P(ReplacementGuardsEachBuild,
       ARunThatMayGiveAFileAwayButNotActOnItLeavesNothing) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to drop a capability";
  if (!shell("command -v setpriv >/dev/null")) {
    GTEST_SKIP() << "setpriv is missing (package util-linux)";
  }
  if (!shell("setpriv --bounding-set=-fowner true 2>/dev/null")) {
    GTEST_SKIP() << "cannot drop CAP_FOWNER here";
  }
  constexpr uid_t kFileOwner = 1234;
  const std::string noAcls =
      "DORVAXEL_SHIM_FAIL_CALL=fgetxattr:system.posix_acl_access,"
      "fremovexattr:system.posix_acl_access";
  // The run without CAP_FOWNER, with the shim and its `settings`; the
  // shim is loaded into the tool alone, not into the programs that start
  // it.
  const auto limited = [&](const char* exe,
                           const std::vector<std::string>& settings) {
    ChildProcess c = child(exe, "folder/out");
    c.arguments.insert(c.arguments.begin(),
                       {"/usr/bin/env", "setpriv", "--bounding-set=-fowner",
                        "/usr/bin/env", "LD_PRELOAD="s + DORVAXEL_IO_SHIM});
    for (const std::string& entry :
         shimmedEnvironment(DORVAXEL_IO_SHIM, settings)) {
      if (!entry.starts_with("LD_PRELOAD=")) c.environment.push_back(entry);
    }
    return c;
  };
  struct Case {
    const char* label;
    uid_t folderOwner;
    mode_t folderMode;
    std::vector<std::string> settings;
    bool signalAsPassedOn = false;
  };
  const std::vector<Case> cases = {
      {"the file owner's sticky folder", kFileOwner, 01777, {}},
      {"a third user's sticky folder", 1235, 01755, {}},
      {"the file owner's sticky folder, no ACLs",
       kFileOwner,
       01777,
       {noAcls, "DORVAXEL_SHIM_ERRNO=" + std::to_string(EOPNOTSUPP)}},
      {"a third user's sticky folder, signal as the file is given away",
       1235,
       01755,
       {},
       true},
  };
  const Build& build = GetParam();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(build.label) + ", " + c.label);
    std::vector<std::string> settings = c.settings;
    if (c.signalAsPassedOn) {
      freshFolders(c.folderMode, c.folderOwner);
      earlierWriteFile(kFileOwner, 0640);
      fs::remove(path("trace"));
      ASSERT_EQ(run(limited(build.exe,
                            {"DORVAXEL_SHIM_TRACE=" + path("trace").string()}))
                    .status,
                0);
      const std::string trace = readAll(path("trace"));
      const std::size_t at = trace.find(" fchown ");
      ASSERT_NE(at, std::string::npos) << trace;
      const std::size_t line = trace.rfind('\n', at) + 1;
      settings.push_back(
          "DORVAXEL_SHIM_SIGNAL_AFTER=" + trace.substr(line, at - line) + ":" +
          std::to_string(SIGTERM));
    }
    freshFolders(c.folderMode, c.folderOwner);
    earlierWriteFile(kFileOwner, 0640);
    const std::string before = permissionsOf(path("folder/out"));
    const ino_t inode = inodeOf(path("folder/out"));
    const Outcome outcome = run(limited(build.exe, settings));
    if (c.signalAsPassedOn) {
      EXPECT_EQ(outcome.signal, SIGTERM) << outcome.err;
      EXPECT_EQ(readAll(path("folder/out")), kEarlier);
    } else {
      EXPECT_EQ(outcome.status, 0) << outcome.err;
      EXPECT_EQ(readAll(path("folder/out")), kOutput);
    }
    EXPECT_EQ(inodeOf(path("folder/out")), inode);
    EXPECT_EQ(permissionsOf(path("folder/out")), before);
    EXPECT_EQ(leftBehind(), std::vector<std::string>{});
  }
}

// A terminating signal that lands right as the temporary file gets its
// name (its exclusive creation in the build that names it from the start,
// the link that names an anonymous one) removes it; one that arrives once
// the run has kept the result in it leaves that result.
TEST_P(ReplacementGuardsEachBuild,
       SignalsBetweenStepsLeaveNothingUnnamedAndKeepTheKept) {
  // The counted calls of a run of `exe` with the shim's `settings`.
  const auto trace = [&](const char* exe, std::vector<std::string> settings) {
    freshFolders(0755, 0);
    earlierWriteFile(0, 0644);
    ChildProcess traced = child(exe, "folder/out");
    settings.push_back("DORVAXEL_SHIM_TRACE=" + path("trace").string());
    settings.push_back("TMPDIR=" + path("tmp").string());
    traced.environment = shimmedEnvironment(DORVAXEL_IO_SHIM, settings);
    fs::remove(path("trace"));
    (void)run(traced);
    return callsIn(path("trace"));
  };
  // The first call `name` after call `from`, on the temporary file where
  // `temporary` says so; 0 when there is none.
  const auto numberOf = [](const std::vector<Call>& calls,
                           const std::string& name, bool temporary,
                           int from = 0) {
    for (const Call& call : calls) {
      if (call.number > from && call.name == name &&
          (!temporary || call.what.starts_with(dorvaxel::kTemporaryPrefix))) {
        return call.number;
      }
    }
    return 0;
  };
  struct Case {
    const char* label;
    const char* exe;
    const char* call;  // the call that names the temporary file
  };
  const std::vector<Case> named = {
      {"named temporary files, signal as the creation returns",
       DORVAXEL_NAMED_TEMPORARIES_EXE, "openat"},
      {"usual, signal as the link that names the file returns", DORVAXEL_EXE,
       "linkat"},
  };
  for (const Case& c : named) {
    SCOPED_TRACE(c.label);
    const int number = numberOf(trace(c.exe, {}), c.call, true);
    ASSERT_GT(number, 0);
    freshFolders(0755, 0);
    earlierWriteFile(0, 0644);
    ChildProcess signalled = child(c.exe, "folder/out");
    signalled.environment = shimmedEnvironment(
        DORVAXEL_IO_SHIM,
        {"DORVAXEL_SHIM_SIGNAL_AFTER=" + std::to_string(number) + ":" +
             std::to_string(SIGTERM),
         "TMPDIR=" + path("tmp").string()});
    const Outcome outcome = run(signalled);
    EXPECT_EQ(outcome.signal, SIGTERM) << outcome.err;
    EXPECT_EQ(readAll(path("folder/out")), kEarlier);
    EXPECT_EQ(leftBehind(), std::vector<std::string>{});
  }
  // The rename and then the removal of the temporary file fail: the file
  // holds the only whole result and stays. A signal at the first call
  // after the run kept it and fixed the name its message is to show ends
  // the run before the message but leaves the result.
  const Build& build = GetParam();
  SCOPED_TRACE(std::string(build.label) + ", signal once the result is kept");
  const std::string failedRename = "DORVAXEL_SHIM_FAIL_CALL=renameat";
  const std::vector<Call> failing = trace(build.exe, {failedRename});
  const int removal =
      numberOf(failing, "unlinkat", true, numberOf(failing, "renameat", false));
  ASSERT_GT(removal, 0);
  const std::string removalFails =
      "DORVAXEL_SHIM_FAIL_AT=" + std::to_string(removal);
  const std::vector<Call> kept = trace(build.exe, {failedRename, removalFails});
  // The run looks again whether a removal reported failed was made;
  // the result is kept only once it has seen the name still there.
  int keptAt = 0;
  for (const Call& call : kept) {
    if (call.number > removal &&
        !call.what.starts_with(dorvaxel::kTemporaryPrefix)) {
      keptAt = call.number;
      break;
    }
  }
  ASSERT_GT(keptAt, 0);
  freshFolders(0755, 0);
  earlierWriteFile(0, 0644);
  ChildProcess signalled = child(build.exe, "folder/out");
  signalled.environment = shimmedEnvironment(
      DORVAXEL_IO_SHIM, {failedRename, removalFails,
                         "DORVAXEL_SHIM_SIGNAL_AT=" + std::to_string(keptAt) +
                             ":" + std::to_string(SIGTERM),
                         "TMPDIR=" + path("tmp").string()});
  const Outcome outcome = run(signalled);
  EXPECT_EQ(outcome.signal, SIGTERM) << outcome.err;
  EXPECT_EQ(readAll(path("folder/out")), kEarlier);
  const std::vector<std::string> left = leftBehind();
  ASSERT_EQ(left.size(), 1U);
  EXPECT_EQ(readAll(path("folder") / left[0]), kOutput);
}

INSTANTIATE_TEST_SUITE_P(EachBuild, RefusingFolder,
                         ::testing::ValuesIn(kBuilds));
INSTANTIATE_TEST_SUITE_P(EachBuild, ReplacementGuardsEachBuild,
                         ::testing::ValuesIn(kBuilds));

}  // namespace
