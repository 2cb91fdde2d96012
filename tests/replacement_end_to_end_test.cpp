// The replacement of the write file as a hostile second user, a busy
// system or a signal sees it: the built executables on real files, some
// runs as another user, some in a private mount namespace. What needs root
// (another user, a mount namespace, a kernel setting) is skipped with the
// reason shown where it is missing; CI runs the suite as root.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <csignal>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <climits>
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

// What decides who may read and write a file.
struct Permissions {
  mode_t mode = 0;
  uid_t owner = 0;
  gid_t group = 0;
  std::string acl;   // the bytes of system.posix_acl_access; "-": none
  std::string note;  // the value of user.note; "-": none
  bool operator==(const Permissions&) const = default;
};

Permissions permissionsOf(const fs::path& file) {
  struct stat info {};
  EXPECT_EQ(lstat(file.c_str(), &info), 0) << file;
  return {info.st_mode & 07777, info.st_uid, info.st_gid,
          attribute(file, "system.posix_acl_access"),
          attribute(file, "user.note")};
}

void PrintTo(const Permissions& p, std::ostream* out) {
  *out << std::oct << p.mode << std::dec << " " << p.owner << ":" << p.group
       << " acl " << p.acl.size() << " bytes, note " << p.note;
}

class Replacement : public FolderTest {
 protected:
  Replacement() : FolderTest("replace") {}

  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(FolderTest::SetUp());
    writeAll(path("in"), kInput);
  }
  void TearDown() override {
    unlockAll();
    FolderTest::TearDown();
  }

  void giveTo(const std::string& name, uid_t user, gid_t group) {
    ASSERT_EQ(lchown(path(name).c_str(), user, group), 0) << name;
  }

  ChildProcess child(const std::vector<std::string>& arguments,
                     const char* exe = DORVAXEL_EXE) const {
    ChildProcess c = childInFolder({exe});
    c.arguments.insert(c.arguments.end(), arguments.begin(), arguments.end());
    return c;
  }

  using FolderTest::run;

  Outcome run(const std::vector<std::string>& arguments,
              const char* exe = DORVAXEL_EXE) {
    return run(child(arguments, exe));
  }

  // Runs `script` with /bin/sh in a private mount namespace, in the test's
  // folder, with EXE the tool and DIR the folder; what it mounts there is
  // gone when it ends.
  Outcome inNamespace(const std::string& script, const char* exe) {
    return inMountNamespace(script, {"EXE="s + exe, "DIR=" + dir_.string()});
  }

  // Why mount namespaces cannot be had here, or "".
  static std::string namespaceMissing() {
    if (!fs::exists(kUnshare)) return "no unshare here";
    ChildProcess c;
    c.arguments = {kUnshare, "-m", "/bin/true"};
    c.stdoutPath = "/dev/null";
    c.stderrPath = "/dev/null";
    return runChildProcess(c) == 0 ? "" : "no private mount namespace here";
  }
};

// Another user writes a file: the whole result copied into it where the
// folder refuses that user a new entry (a folder the user may not write)
// or where a new file could not get the file's owner; refused where the
// file is read-only, and where it is a third user's in a sticky folder
// that others (anyone, or its group) may write; replaced keeping the
// file's group where the user is a member of it, and keeping the
// set-user-ID bit that the user's writes clear.
TEST_F(Replacement, AnotherUsersRunKeepsWhatItMay) {
  if (!canRunAsAnotherUser())
    GTEST_SKIP() << "needs root to become another user";
  constexpr gid_t kSharedGroup = 4321;  // the other user's second group
  struct Case {
    const char* label;
    mode_t folderMode;
    uid_t folderOwner;
    mode_t fileMode;
    uid_t fileOwner;
    gid_t fileGroup;
    int status;
    bool replaced;  // a new file (else the same one, or untouched)
  };
  const uid_t other = kOtherUser;
  const std::vector<Case> cases = {
      {"shared sticky folder, file of a third user", 01777, 0, 0666, 1234, 1234,
       252, false},
      {"sticky folder of a third user that its group may write, file of a "
       "fourth",
       01775, 1234, 0666, 1235, kOtherGroup, 252, false},
      {"file of another owner, written through a shared group", 0777, 0, 0660,
       1234, kSharedGroup, 0, false},
      {"folder the user may not write", 0755, 0, 0644, other, kOtherGroup, 0,
       false},
      {"read-only write file", 0755, other, 0444, other, kOtherGroup, 252,
       false},
      {"member of the file's group", 0755, other, 0664, other, kSharedGroup, 0,
       true},
      {"set-user-ID file of the user", 0755, other, 04755, other, kOtherGroup,
       0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(path("folder"));
    fs::create_directory(path("folder"));
    writeAll(path("folder/out"), "a longer earlier content");
    giveTo("folder/out", c.fileOwner, c.fileGroup);
    ASSERT_EQ(chmod(path("folder/out").c_str(), c.fileMode), 0);
    giveTo("folder", c.folderOwner, c.folderOwner);
    ASSERT_EQ(chmod(path("folder").c_str(), c.folderMode), 0);
    const Permissions before = permissionsOf(path("folder/out"));
    const ino_t inode = inodeOf(path("folder/out"));
    ChildProcess c2 = child({"-r=in", "-w=folder/out"});
    c2.userId = kOtherUser;
    c2.groupId = kOtherGroup;
    c2.groups = {kOtherGroup, kSharedGroup};
    const Outcome outcome = run(c2);
    EXPECT_EQ(outcome.status, c.status) << outcome.err;
    EXPECT_EQ(readAll(path("folder/out")),
              c.status == 0 ? kOutput : "a longer earlier content");
    EXPECT_EQ(inodeOf(path("folder/out")) != inode, c.replaced);
    EXPECT_EQ(permissionsOf(path("folder/out")), before);
    EXPECT_EQ(temporaryFilesIn(path("folder")), std::vector<std::string>{});
  }
}

// A replaced file keeps its mode bits, owner and group, its ACL (and has
// none when it had none, whatever default ACL its folder has), and its
// `user.` attributes.
// The tests of Replacement that run once for each POSIX build.
class ReplacementEachBuild : public Replacement,
                             public ::testing::WithParamInterface<Build> {};

TEST_P(ReplacementEachBuild, KeepsWhoMayReadAndWrite) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to set owners";
  if (!shell(
          "command -v setfacl >/dev/null && command -v setfattr >/dev/null")) {
    GTEST_SKIP() << "setfacl and setfattr are missing (packages acl, attr)";
  }
  struct Case {
    const char* label;
    mode_t mode;
    gid_t group;
    const char* command;  // run on the file "F" in the folder "D", or null
  };
  const std::vector<Case> cases = {
      {"set-user-ID", 04755, 0, nullptr},
      {"set-group-ID and sticky", 03750, 5678, nullptr},
      {"only the group differs", 0640, 5678, nullptr},
      {"ACL entry for another user", 0640, 0, "setfacl -m u:65534:rw \"$F\""},
      {"no ACL in a folder with a default ACL", 0640, 0,
       "setfacl -d -m u:65534:rwx,g::rwx,o::rwx \"$D\""},
      {"user attribute", 0600, 0, "setfattr -n user.note -v kept \"$F\""},
  };
  const Build& build = GetParam();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(build.label) + ", " + c.label);
    fs::remove_all(path("folder"));
    fs::create_directory(path("folder"));
    writeAll(path("folder/out"), "earlier");
    giveTo("folder/out", 1234, c.group);
    ASSERT_EQ(chmod(path("folder/out").c_str(), c.mode), 0);
    if (c.command != nullptr) {
      ASSERT_TRUE(shell("F='" + path("folder/out").string() + "' D='" +
                        path("folder").string() + "'; " + c.command));
    }
    const Permissions before = permissionsOf(path("folder/out"));
    const ino_t inode = inodeOf(path("folder/out"));
    const Outcome outcome = run({"-r=in", "-w=folder/out"}, build.exe);
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(readAll(path("folder/out")), kOutput);
    EXPECT_NE(inodeOf(path("folder/out")), inode);
    EXPECT_EQ(permissionsOf(path("folder/out")), before);
  }
}

// Root converts into a folder another user controls. While the run reads
// its input, that user swaps the folder (or the write name) for a link to
// a folder of root's: the result stays in the folder that was checked, and
// root's file is never touched.
TEST_P(ReplacementEachBuild, SwappingFoldersDuringARunCannotSteerIt) {
  ASSERT_EQ(mkfifo(path("pipe").c_str(), 0600), 0);
  struct Case {
    const char* label;
    bool earlier;     // a write file exists
    bool swapFolder;  // else the write name is swapped for a link
  };
  const std::vector<Case> cases = {
      {"folder swapped, existing write file", true, true},
      {"folder swapped, new write file", false, true},
      {"write name swapped for a link", true, false},
  };
  const Build& build = GetParam();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(build.label) + ", " + c.label);
    for (const char* name : {"home", "victim"}) fs::remove_all(path(name));
    fs::create_directories(path("home/sub"));
    fs::create_directory(path("victim"));
    writeAll(path("victim/out.xml"), "root's own file");
    if (c.earlier) writeAll(path("home/sub/out.xml"), "the user's file");
    const int pid =
        startChildProcess(child({"-r=pipe", "-w=home/sub/out.xml"}, build.exe));
    ASSERT_GT(pid, 0);
    int pipe = -1;
    for (int waited = 0; pipe < 0 && waited < 10000; ++waited) {
      pipe = open(path("pipe").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (pipe < 0) usleep(1000);
    }
    ASSERT_GE(pipe, 0) << "the tool did not open the pipe";
    ASSERT_EQ(fcntl(pipe, F_SETFL, 0), 0);
    const std::string head = "<head>";
    ASSERT_EQ(write(pipe, head.data(), head.size()),
              static_cast<ssize_t>(head.size()));
    for (int waited = 0; waited < 10000; ++waited) {
      int pending = 0;
      ASSERT_EQ(ioctl(pipe, FIONREAD, &pending), 0);
      if (pending == 0) break;
      usleep(1000);
    }
    if (c.swapFolder) {
      fs::rename(path("home/sub"), path("home/moved"));
      fs::create_directory_symlink(path("victim"), path("home/sub"));
    } else {
      fs::rename(path("home/sub/out.xml"), path("home/sub/kept.xml"));
      fs::create_symlink(path("victim/out.xml"), path("home/sub/out.xml"));
    }
    const std::string tail = "<tail/>";
    ASSERT_EQ(write(pipe, tail.data(), tail.size()),
              static_cast<ssize_t>(tail.size()));
    close(pipe);
    const Outcome outcome = finish(pid);
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(readAll(path("victim/out.xml")), "root's own file");
    EXPECT_EQ(temporaryFilesIn(path("victim")), std::vector<std::string>{});
    const std::string folder = c.swapFolder ? "home/moved" : "home/sub";
    EXPECT_EQ(readAll(path(folder + "/out.xml")), "<head>\r\n<tail/>\r\n");
    EXPECT_FALSE(fs::is_symlink(path(folder + "/out.xml")));
    EXPECT_EQ(temporaryFilesIn(path(folder)), std::vector<std::string>{});
  }
}

// A symbolic link put under the write name just after the kernel found no
// file there (the shim plays another user winning that race) is not
// followed: creating or replacing through it would write wherever the
// link leads. The reason says what happened: a link that leads to a file
// came while the name was opened, one that leads to none is said as such,
// and in a shared sticky folder another user's link is refused as every
// other user's file there is. (One there before the run is in
// shared_folder_test.cpp.)
TEST_P(ReplacementEachBuild, ALinkPutThereJustAfterTheOpenIsNotFollowed) {
  if (!canRunAsAnotherUser()) GTEST_SKIP() << "needs root to give links owners";
  fs::create_directory(path("public"));
  ASSERT_EQ(chmod(path("public").c_str(), 01777), 0);
  fs::create_directory(path("plain"));
  fs::create_directory(path("private"));
  const std::string shared =
      "belongs to another user in a shared sticky folder";
  struct Case {
    const char* folder;
    const char* target;  // in the folder "private"
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"plain", "victim.xml",
       "became a symbolic link to a file while it was opened"},
      {"plain", "new.xml", "is a symbolic link to no file"},
      {"public", "victim.xml", shared},
      {"public", "new.xml", shared},
  };
  const Build& build = GetParam();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(build.label) + ", in " + c.folder + ", to " +
                 c.target);
    const std::string name = c.folder + "/out.xml"s;
    fs::remove(path(name));
    fs::remove(path("private/new.xml"));
    writeAll(path("private/victim.xml"), "root's own file");
    ChildProcess run1 = child({"-r=in", "-w=" + name}, build.exe);
    run1.environment = shimmedEnvironment(
        DORVAXEL_IO_SHIM, {"DORVAXEL_SHIM_LINK_AFTER_MISS=" + name + ":" +
                           path("private/"s + c.target).string()});
    const Outcome outcome = run(run1);
    EXPECT_EQ(outcome.status, 252);
    EXPECT_EQ(outcome.err,
              kCannotOpenWrite + " " + name + ": " + c.reason + "\r\n");
    EXPECT_EQ(readAll(path("private/victim.xml")), "root's own file");
    EXPECT_FALSE(fs::exists(path("private/new.xml")));
    EXPECT_TRUE(fs::is_symlink(path(name)));
    EXPECT_EQ(temporaryFilesIn(path("private")), std::vector<std::string>{});
    EXPECT_EQ(temporaryFilesIn(path(c.folder)), std::vector<std::string>{});
  }
}

// Faults while the replacement is prepared or finished end the run with
// its reason; the write file stays exactly as it was, and no temporary
// file is left: no inode left, no space left midway, no descriptor left,
// a rename the system refuses (the write file is a mount point), a read
// failure after the temporary file was made.
TEST_P(ReplacementEachBuild, FaultsLeaveTheWriteFileAsItWas) {
  const std::string missing = namespaceMissing();
  if (!missing.empty()) GTEST_SKIP() << missing;
  const std::string earlier(19000, 'e');
  struct Case {
    const char* label;
    const char* script;
    int status;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"inodes exhausted",
       "mount -t tmpfs -o nr_inodes=8,size=1m none small && cp out small/out &&"
       " i=0; while { true > small/f$i; } 2>/dev/null; do i=$((i+1)); done;"
       " \"$EXE\" -r=in -w=small/out; s=$?; cp small/out out; exit $s",
       252, std::strerror(ENOSPC)},
      {"space exhausted midway",
       "mount -t tmpfs -o size=64k none small && cp out small/out &&"
       " head -c 200000 /dev/zero | tr '\\0' '>' > big &&"
       " \"$EXE\" -r=big -w=small/out; s=$?; cp small/out out; exit $s",
       251, std::strerror(ENOSPC)},
      {"descriptors exhausted", "ulimit -n 6 && exec \"$EXE\" -r=in -w=out",
       252, std::strerror(EMFILE)},
      {"descriptors exhausted, one more inherited",
       "ulimit -n 6 && exec \"$EXE\" -r=in -w=out 3</dev/null", 252,
       std::strerror(EMFILE)},
      {"rename refused: the write file is a mount point",
       ": > other && mount --bind other out && \"$EXE\" -r=in -w=out", 251,
       std::strerror(EBUSY)},
      {"read fails after the temporary file was made",
       "exec \"$EXE\" -r=/proc/self/mem -w=out", 251, std::strerror(EIO)},
  };
  const Build& build = GetParam();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(build.label) + ", " + c.label);
    fs::remove_all(path("small"));
    fs::create_directory(path("small"));
    writeAll(path("out"), earlier);
    const Outcome outcome = inNamespace(c.script, build.exe);
    EXPECT_EQ(outcome.status, c.status) << outcome.err;
    EXPECT_TRUE(outcome.err.ends_with(": " + c.reason + "\r\n")) << outcome.err;
    EXPECT_TRUE(readAll(path("out")) == earlier)
        << readAll(path("out")).size() << " bytes";
    EXPECT_EQ(temporaryFilesIn(path(".")), std::vector<std::string>{});
  }
}

// A hard-linked write file on a file system that holds the whole result
// once but not a second time: the space for the copy is asked for before
// the write file is touched, so the write file keeps its earlier content,
// and the message names the whole result.
TEST_P(ReplacementEachBuild, ACopyInThatFindsNoSpaceLeavesTheWriteFileAsItWas) {
  const std::string missing = namespaceMissing();
  if (!missing.empty()) GTEST_SKIP() << missing;
  const std::string earlier(100000, 'e');
  const Build& build = GetParam();
  SCOPED_TRACE(build.label);
  fs::remove_all(path("small"));
  fs::remove(path("kept"));
  fs::create_directory(path("small"));
  writeAll(path("out"), earlier);
  // 200,000 characters '>' become 600,000 bytes: the temporary file fits
  // beside the write file in 1 MiB, a second copy does not.
  const Outcome outcome = inNamespace(
      "mount -t tmpfs -o size=1m none small && cp out small/out &&"
      " ln small/out small/second &&"
      " head -c 200000 /dev/zero | tr '\\0' '>' > big &&"
      " \"$EXE\" -r=big -w=small/out; s=$?; cp small/out out;"
      " for f in small/.dorvaxel-*; do [ -e \"$f\" ] && cp \"$f\" kept;"
      " done; exit $s",
      build.exe);
  EXPECT_EQ(outcome.status, 251) << outcome.err;
  EXPECT_TRUE(readAll(path("out")) == earlier)
      << readAll(path("out")).size() << " bytes";
  EXPECT_NE(outcome.err.find(kResultKept + " small/.dorvaxel-"),
            std::string::npos)
      << outcome.err;
  EXPECT_EQ(readAll(path("kept")).size(), 600000U);
  EXPECT_EQ(readAll(path("kept")).find_first_not_of(">\r\n"),
            std::string::npos);
}

// Without /proc, an anonymous temporary file cannot be given a name and
// the kernel's name of an opened file is not known: the usual build makes
// a named temporary file instead, and a write name that is a symbolic
// link is refused rather than followed by hand.
TEST_F(Replacement, WithoutProcTheNamedTemporaryFileIsUsed) {
  const std::string missing = namespaceMissing();
  if (!missing.empty()) GTEST_SKIP() << missing;
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's runtime reads /proc";
#endif
  writeAll(path("out"), "earlier");
  writeAll(path("target"), "earlier");
  fs::create_symlink("target", path("link"));
  const ino_t inode = inodeOf(path("out"));
  const Outcome outcome = inNamespace(
      "mount -t tmpfs none /proc && \"$EXE\" -r=in -w=out &&"
      " \"$EXE\" -r=in -w=new && test ! -e /proc/self &&"
      " { \"$EXE\" -r=in -w=link; echo $? > link-status; }",
      DORVAXEL_EXE);
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(readAll(path("out")), kOutput);
  EXPECT_NE(inodeOf(path("out")), inode);
  EXPECT_EQ(readAll(path("new")), kOutput);
  EXPECT_EQ(readAll(path("link-status")), "252\n");
  EXPECT_EQ(outcome.err, kCannotOpenWrite + " link: cannot be replaced\r\n");
  EXPECT_EQ(readAll(path("target")), "earlier");
  EXPECT_TRUE(fs::is_symlink(path("link")));
  EXPECT_EQ(temporaryFilesIn(path(".")), std::vector<std::string>{});
}

// Without a /proc that lists the run's descriptors (none mounted, or one
// that is not the kernel's and lists none), those it was started with are
// all noted all the same: a log on a high descriptor, after a hundred
// other open files, gets the result at its end.
TEST_P(ReplacementEachBuild, WithoutProcTheCallersDescriptorsAreNoted) {
  const std::string missing = namespaceMissing();
  if (!missing.empty()) GTEST_SKIP() << missing;
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's runtime reads /proc";
#endif
  struct Case {
    const char* label;
    const char* mount;
  };
  const std::vector<Case> cases = {
      {"no /proc", "mount -t tmpfs none /proc"},
      {"a /proc that lists nothing",
       "mount -t tmpfs none /proc && mkdir -p /proc/self/fd"},
  };
  const Build& build = GetParam();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(build.label) + ", " + c.label);
    writeAll(path("log"), "earlier\n");
    const Outcome outcome =
        inNamespace(c.mount +
                        " && exec /bin/bash -c 'for i in $(seq 10 109); do"
                        " eval \"exec $i>> f$i\"; done;"
                        " \"$EXE\" -r=in -w=log 300>> log'"s,
                    build.exe);
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(readAll(path("log")), "earlier\n"s + kOutput);
    EXPECT_EQ(temporaryFilesIn(path(".")), std::vector<std::string>{});
  }
}

// The first temporary name the tool picks is taken, by a link to another
// file or by a file: it is passed over, and neither is written through.
TEST_P(ReplacementEachBuild, ATakenTemporaryNameIsPassedOver) {
  // Bytes all 0 make the letters all "a" (see the shim).
  const std::string taken = std::string(dorvaxel::kTemporaryPrefix) +
                            std::string(16, 'a') +
                            std::string(dorvaxel::kTemporarySuffix);
  const Build& build = GetParam();
  for (const bool link : {true, false}) {
    SCOPED_TRACE(std::string(build.label) + (link ? ", link" : ", file"));
    fs::remove(path(taken));
    writeAll(path("victim"), "someone else's");
    if (link) {
      fs::create_symlink("victim", path(taken));
    } else {
      writeAll(path(taken), "someone else's");
    }
    writeAll(path("out"), "earlier");
    ChildProcess c = child({"-r=in", "-w=out"}, build.exe);
    c.environment = shimmedEnvironment(
        DORVAXEL_IO_SHIM, {"DORVAXEL_SHIM_FIXED_RANDOM=1",
                           "DORVAXEL_SHIM_REPORT=" + path("report").string()});
    const Outcome outcome = run(c);
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(readAll(path("out")), kOutput);
    EXPECT_EQ(readAll(path("victim")), "someone else's");
    EXPECT_EQ(fs::is_symlink(path(taken)), link);
    EXPECT_EQ(readAll(path(taken)), "someone else's");
    // The shim handed out the names, the taken one first.
    const std::string report = readAll(path("report"));
    const std::size_t at = report.find("random ");
    ASSERT_NE(at, std::string::npos) << report;
    EXPECT_GE(std::strtol(report.c_str() + at + 7, nullptr, 10), 2) << report;
    fs::remove(path(taken));
    EXPECT_EQ(temporaryFilesIn(path(".")), std::vector<std::string>{});
  }
}

// A write file in a folder whose path is near the system's limit: the
// temporary file's name is relative to the folder, so it fits.
TEST_P(ReplacementEachBuild, FoldersNearThePathLimitTakeTheResult) {
  std::string folder = dir_.string();
  constexpr std::size_t kFolderLength = PATH_MAX - 16;
  while (folder.size() < kFolderLength) {
    folder.push_back('/');
    folder.append(std::min<std::size_t>(200, kFolderLength - folder.size()),
                  'f');
  }
  fs::create_directories(folder);
  const std::string out = folder + "/out";
  ASSERT_GT(out.size(), static_cast<std::size_t>(PATH_MAX) - 20);
  const Build& build = GetParam();
  for (const bool earlier : {true, false}) {
    SCOPED_TRACE(std::string(build.label) + (earlier ? ", existing" : ", new"));
    fs::remove(out);
    if (earlier) writeAll(out, "earlier");
    const Outcome outcome = run({"-r=in", "-w=" + out}, build.exe);
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(readAll(out), kOutput);
  }
}

// A file shown again through an overlay mount carries the overlay's device
// with the number of the file beneath: the same-file check must see
// through it, or the run would write over the file it reads. Whatever the
// status, the read file keeps its content.
TEST_F(Replacement, AWriteFileBeneathAnOverlayOfTheReadFileIsRefused) {
  const std::string missing = namespaceMissing();
  if (!missing.empty()) GTEST_SKIP() << missing;
  struct Case {
    const char* label;
    const char* run;
  };
  const std::vector<Case> cases = {
      {"a second name of the read file beneath the overlay",
       "\"$EXE\" -r=t/merged/f.xml -w=t/lower/hard.xml"},
      {"standard output appending to the read file beneath it",
       "\"$EXE\" -r=t/merged/f.xml -w=/dev/stdout >> t/lower/f.xml"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(path("t"));
    fs::create_directory(path("t"));
    // On a tmpfs of its own, since the test's folder may itself be an
    // overlay, which cannot hold another's upper folder.
    const Outcome outcome = inNamespace(
        "mount -t tmpfs none t && mkdir t/lower t/upper t/work t/merged &&"
        " cp in t/lower/f.xml && ln t/lower/f.xml t/lower/hard.xml &&"
        " mount -t overlay none -o lowerdir=t/lower,upperdir=t/upper,"
        "workdir=t/work t/merged || exit 99; " +
            std::string(c.run) + "; s=$?; cp t/lower/f.xml kept.xml; exit $s",
        DORVAXEL_EXE);
    if (outcome.status == 99) GTEST_SKIP() << "no overlay mount here";
    EXPECT_EQ(outcome.status, 252) << outcome.err;
    EXPECT_TRUE(outcome.err.ends_with(": is the read file\r\n")) << outcome.err;
    EXPECT_EQ(readAll(path("kept.xml")), kInput);
  }
}

// A folder that takes new names but lets none be renamed or removed
// (append-only, on ext4): the result is made in the system's temporary
// folder and copied into the write file, and nothing is left in either;
// where the write file is the run's standard output, appended to, the
// result goes after what the file held.
TEST_P(ReplacementEachBuild, AFolderThatRefusesTheRenameLeavesNothingUnnamed) {
  const std::string missing = namespaceMissing();
  if (!missing.empty()) GTEST_SKIP() << missing;
  if (!shell(
          "command -v mkfs.ext4 >/dev/null && command -v chattr >/dev/null")) {
    GTEST_SKIP() << "mkfs.ext4 or chattr is missing (package e2fsprogs)";
  }
  struct Case {
    const char* label;
    const char* redirect;  // of the run's standard output
    std::string out;
  };
  const std::vector<Case> cases = {
      {"the write name alone", "", kOutput},
      {"the standard output appended to", " >> disk/folder/out",
       "earlier" + std::string(kOutput)},
  };
  const Build& build = GetParam();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(build.label) + ", " + c.label);
    fs::remove_all(path("disk"));
    fs::remove_all(path("tmp"));
    fs::create_directory(path("disk"));
    fs::create_directory(path("tmp"));
    const Outcome outcome = inNamespace(
        "truncate -s 8M image && mkfs.ext4 -q -F image >/dev/null 2>&1 &&"
        " mount -o loop image disk || exit 99;"
        " mkdir disk/folder && printf earlier > disk/folder/out &&"
        " chattr +a disk/folder || exit 99;"
        " TMPDIR=\"$DIR/tmp\" \"$EXE\" -r=in -w=disk/folder/out" +
            std::string(c.redirect) +
            "; s=$?;"
            " cp disk/folder/out out; ls -a disk/folder > listing; exit $s",
        build.exe);
    if (outcome.status == 99)
      GTEST_SKIP() << "no ext4 image on a loop device here";
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(readAll(path("out")), c.out);
    EXPECT_EQ(readAll(path("listing")), ".\n..\nout\n");
    EXPECT_EQ(temporaryFilesIn(path("tmp")), std::vector<std::string>{});
  }
  // A remount read-only just before the rename is refused by the kernel
  // now that the temporary file stays open for writing until after the
  // rename; a rename and a removal that both fail are shown through the
  // preloaded library (ReplacementFaults).
}

// In an append-only folder that its user may write but not read, a write
// file with a second name gets the whole result copied in; the temporary
// file cannot be removed there, and is only a copy of a result that is in
// place: the run ends with 0, and names it as left, with the reason.
TEST_P(ReplacementEachBuild, AResultInPlaceIsNotSaidToHaveFailed) {
  const std::string missing = namespaceMissing();
  if (!missing.empty()) GTEST_SKIP() << missing;
  if (!canRunAsAnotherUser())
    GTEST_SKIP() << "needs root to become another user";
  if (!shell("command -v mkfs.ext4 >/dev/null && command -v chattr "
             ">/dev/null && command -v setpriv >/dev/null")) {
    GTEST_SKIP() << "mkfs.ext4, chattr or setpriv is missing";
  }
  const Build& build = GetParam();
  SCOPED_TRACE(build.label);
  fs::remove_all(path("disk"));
  fs::create_directory(path("disk"));
  const Outcome outcome = inNamespace(
      "truncate -s 8M image && mkfs.ext4 -q -F image >/dev/null 2>&1 &&"
      " mount -o loop image disk || exit 99;"
      " mkdir disk/folder && printf earlier > disk/folder/out &&"
      " ln disk/folder/out disk/folder/second && chmod 666 disk/folder/out"
      " && chmod 0333 disk/folder && chattr +a disk/folder || exit 99;"
      " setpriv --reuid=65534 --regid=65534 --clear-groups"
      " \"$EXE\" -r=in -w=disk/folder/out; s=$?;"
      " cp disk/folder/out out; cp disk/folder/second second;"
      " ls -A disk/folder > listing; cat disk/folder/.dorvaxel-* > left;"
      " exit $s",
      build.exe);
  if (outcome.status == 99)
    GTEST_SKIP() << "no ext4 image on a loop device here";
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(readAll(path("out")), kOutput);
  EXPECT_EQ(readAll(path("second")), kOutput);
  EXPECT_EQ(readAll(path("left")), kOutput);
  std::istringstream listing(readAll(path("listing")));
  std::string leaf;
  while (std::getline(listing, leaf) &&
         !leaf.starts_with(dorvaxel::kTemporaryPrefix)) {
  }
  ASSERT_TRUE(leaf.starts_with(dorvaxel::kTemporaryPrefix))
      << readAll(path("listing"));
  EXPECT_EQ(outcome.err, kTemporaryLeft + " disk/folder/" + leaf + ": " +
                             std::strerror(EPERM) + "\r\n");
}

// Where the system refuses this run to give a new file the write file's
// owner, ACL or attributes (or to read or list them), the write file is
// not replaced by one that lacks them: the whole result is copied into it,
// and it keeps all of them. A refusal is EACCES or EPERM, or EINVAL where
// an id cannot be mapped into a user namespace.
TEST_F(Replacement, PermissionsThatCannotBeCarriedAreKeptByCopyingIn) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to set owners";
  if (!shell(
          "command -v setfacl >/dev/null && command -v setfattr >/dev/null")) {
    GTEST_SKIP() << "setfacl and setfattr are missing (packages acl, attr)";
  }
  struct Refusal {
    const char* call;
    int error;
  };
  for (const Refusal& refusal : std::vector<Refusal>{
           {"fchown", EACCES},
           {"fchown", EPERM},
           {"fchown", EINVAL},
           {"fsetxattr:system.posix_acl_access", EACCES},
           {"fsetxattr:system.posix_acl_access", EINVAL},
           {"fsetxattr:user.note", EACCES},
           {"fgetxattr:system.posix_acl_access", EACCES},
           {"fgetxattr:user.note", EACCES},
           {"flistxattr", EACCES},
       }) {
    const char* call = refusal.call;
    SCOPED_TRACE(std::string(call) + ", " + std::strerror(refusal.error));
    writeAll(path("out"), "a longer earlier content");
    giveTo("out", kOtherUser, kOtherGroup);
    ASSERT_EQ(chmod(path("out").c_str(), 0640), 0);
    if (!shell(
            "cd '" + dir_.string() +
            "' && setfacl -m u:1234:rw out && setfattr -n user.note -v kept out")) {
      GTEST_SKIP() << "this file system takes no ACL or user attribute";
    }
    const Permissions before = permissionsOf(path("out"));
    const ino_t inode = inodeOf(path("out"));
    ChildProcess c = child({"-r=in", "-w=out"});
    c.environment = shimmedEnvironment(
        DORVAXEL_IO_SHIM,
        {"DORVAXEL_SHIM_FAIL_CALL="s + call,
         "DORVAXEL_SHIM_ERRNO=" + std::to_string(refusal.error)});
    const Outcome outcome = run(c);
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(readAll(path("out")), kOutput);
    EXPECT_EQ(inodeOf(path("out")), inode);
    EXPECT_EQ(permissionsOf(path("out")), before);
    EXPECT_EQ(temporaryFilesIn(path(".")), std::vector<std::string>{});
  }
}

// The mode of a replaced file is exactly the write file's, the bits that a
// user's own writes clear (set-user-ID, set-group-ID) and the sticky bit
// included, for its owner as for root.
TEST_F(Replacement, ModesAreKeptExactly) {
  if (!canRunAsAnotherUser())
    GTEST_SKIP() << "needs root to become another user";
  constexpr gid_t kSharedGroup = 4321;  // the other user's second group
  struct Case {
    const char* label;
    int runAs;  // -1: root
    mode_t mode;
    uid_t owner;
    gid_t group;
  };
  const std::vector<Case> cases = {
      {"set-user-ID, its owner", kOtherUser, 04755, kOtherUser, kOtherGroup},
      {"set-group-ID, its owner in that group", kOtherUser, 02755, kOtherUser,
       kSharedGroup},
      {"set-user-ID and set-group-ID, root", -1, 06755, 0, 0},
      {"sticky, root", -1, 01644, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(path("folder"));
    fs::create_directory(path("folder"));
    giveTo("folder", kOtherUser, kOtherGroup);
    writeAll(path("folder/out"), "a longer earlier content");
    giveTo("folder/out", c.owner, c.group);
    ASSERT_EQ(chmod(path("folder/out").c_str(), c.mode), 0);
    const Permissions before = permissionsOf(path("folder/out"));
    const ino_t inode = inodeOf(path("folder/out"));
    ChildProcess run2 = child({"-r=in", "-w=folder/out"});
    if (c.runAs >= 0) {
      run2.userId = c.runAs;
      run2.groupId = kOtherGroup;
      run2.groups = {kOtherGroup, kSharedGroup};
    }
    const Outcome outcome = run(run2);
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(readAll(path("folder/out")), kOutput);
    EXPECT_NE(inodeOf(path("folder/out")), inode);
    EXPECT_EQ(permissionsOf(path("folder/out")), before);
  }
}

// While it is written, the temporary file that is to replace an existing
// write file is the run's alone: no other user can open it, from the
// moment it is made to the end of the data, whatever the write file (here
// readable by all, and by the other user through its ACL too) lets others
// do.
TEST_F(Replacement, TheTemporaryFileIsPrivateWhileWritten) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to try as another user";
  if (!shell(
          "command -v setpriv >/dev/null && command -v setfacl >/dev/null")) {
    GTEST_SKIP() << "setpriv or setfacl is missing";
  }
  fs::create_directory(path("folder"));
  const auto prepare = [&] {
    writeAll(path("folder/out"), "a longer earlier content");
    ASSERT_EQ(chmod(path("folder/out").c_str(), 0666), 0);
    ASSERT_TRUE(shell("setfacl -m u:" + std::to_string(kOtherUser) + ":rw '" +
                      path("folder/out").string() + "'"));
  };
  prepare();
  ChildProcess traced =
      child({"-r=in", "-w=folder/out"}, DORVAXEL_NAMED_TEMPORARIES_EXE);
  traced.environment = shimmedEnvironment(
      DORVAXEL_IO_SHIM, {"DORVAXEL_SHIM_TRACE=" + path("trace").string()});
  ASSERT_EQ(run(traced).status, 0);
  const std::string trace = readAll(path("trace"));
  const auto numberBefore = [&](std::size_t at) {
    const std::size_t line = trace.rfind('\n', at) + 1;
    return std::stoi(trace.substr(line, at - line));
  };
  // Right after the file is made, and at the first write of the data.
  const std::size_t made =
      trace.find(" openat " + std::string(dorvaxel::kTemporaryPrefix));
  const std::size_t written = trace.find(" write ");
  ASSERT_NE(made, std::string::npos) << trace;
  ASSERT_NE(written, std::string::npos) << trace;
  for (const int number : {numberBefore(made) + 1, numberBefore(written)}) {
    SCOPED_TRACE("held before call " + std::to_string(number));
    prepare();
    fs::remove(path("listed"));
    fs::remove(path("opened"));
    ChildProcess held =
        child({"-r=in", "-w=folder/out"}, DORVAXEL_NAMED_TEMPORARIES_EXE);
    held.environment = shimmedEnvironment(
        DORVAXEL_IO_SHIM, {"DORVAXEL_SHIM_RUN_AT=" + std::to_string(number),
                           "DORVAXEL_SHIM_RUN=cd '" + dir_.string() +
                               "' && ls -a folder | grep -c -F '" +
                               std::string(dorvaxel::kTemporaryPrefix) +
                               "' > listed;"
                               " setpriv --reuid=" +
                               std::to_string(kOtherUser) +
                               " --regid=" + std::to_string(kOtherGroup) +
                               " --clear-groups cat folder/" +
                               std::string(dorvaxel::kTemporaryPrefix) +
                               "* >/dev/null 2>&1 &&"
                               " touch opened"});
    EXPECT_EQ(run(held).status, 0);
    EXPECT_EQ(readAll(path("listed")), "1\n");
    EXPECT_FALSE(fs::exists(path("opened")));
    EXPECT_EQ(readAll(path("folder/out")), kOutput);
  }
}

// The owner of a sticky folder that only it writes may rename in it, even
// over another user's file: its run makes the temporary file there (it
// cannot give the file's owner to a new one, so the result is copied in),
// and needs no other folder for it.
TEST_F(Replacement, AStickyFolderOwnerKeepsItsTemporaryFileInItsFolder) {
  if (!canRunAsAnotherUser())
    GTEST_SKIP() << "needs root to become another user";
  fs::create_directory(path("folder"));
  giveTo("folder", kOtherUser, kOtherGroup);
  ASSERT_EQ(chmod(path("folder").c_str(), 01755), 0);
  writeAll(path("folder/out"), "a longer earlier content");
  giveTo("folder/out", 1234, 1234);
  ASSERT_EQ(chmod(path("folder/out").c_str(), 0666), 0);
  const Permissions before = permissionsOf(path("folder/out"));
  ChildProcess c = child({"-r=in", "-w=folder/out"});
  c.userId = kOtherUser;
  c.groupId = kOtherGroup;
  c.environment = {"TMPDIR=" + path("no-such-folder").string()};
  const Outcome outcome = run(c);
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(readAll(path("folder/out")), kOutput);
  EXPECT_EQ(permissionsOf(path("folder/out")), before);
  EXPECT_EQ(temporaryFilesIn(path("folder")), std::vector<std::string>{});
}

// A write name that is a symbolic link: the folder of the file the kernel
// opened is checked to hold that very file before anything is made in it.
// Swapped for an empty folder between the open and that check, the link
// leads to no file any more, and the run refuses rather than creating one
// where the link now points.
TEST_P(ReplacementEachBuild,
       ALinkedWriteFileWhoseFolderIsSwappedIsNotFollowedByHand) {
  const Build& build = GetParam();
  SCOPED_TRACE(build.label);
  fs::remove_all(path("real"));
  fs::remove_all(path("real-old"));
  fs::remove(path("link"));
  fs::create_directory(path("real"));
  writeAll(path("real/out"), "a longer earlier content");
  fs::create_symlink("real/out", path("link"));
  ChildProcess traced = child({"-r=in", "-w=link"}, build.exe);
  fs::remove(path("trace"));
  traced.environment = shimmedEnvironment(
      DORVAXEL_IO_SHIM, {"DORVAXEL_SHIM_TRACE=" + path("trace").string()});
  ASSERT_EQ(run(traced).status, 0);
  // The open of the folder named by the kernel's name of the opened file.
  const std::string trace = readAll(path("trace"));
  const std::string folder = " openat " + path("real").string() + "\n";
  const std::size_t at = trace.find(folder);
  ASSERT_NE(at, std::string::npos) << trace;
  const std::size_t line = trace.rfind('\n', at) + 1;
  const std::string number = trace.substr(line, at - line);
  writeAll(path("real/out"), "a longer earlier content");
  ChildProcess swapped = child({"-r=in", "-w=link"}, build.exe);
  swapped.environment = shimmedEnvironment(
      DORVAXEL_IO_SHIM, {"DORVAXEL_SHIM_RUN_AT=" + number,
                         "DORVAXEL_SHIM_RUN=cd '" + dir_.string() +
                             "' && mv real real-old && mkdir real"});
  const Outcome outcome = run(swapped);
  EXPECT_EQ(outcome.status, 252) << outcome.err;
  EXPECT_EQ(readAll(path("real-old/out")), "a longer earlier content");
  EXPECT_TRUE(fs::is_empty(path("real")));
  EXPECT_EQ(temporaryFilesIn(path("real-old")), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(EachBuild, ReplacementEachBuild,
                         ::testing::ValuesIn(kBuilds));

}  // namespace
