// The write file under faults that a busy, full or hostile system brings:
// the built executable with a preloaded library (io_shim) that fails,
// delays or interrupts any one of its file calls, or lets another program
// act in the gap before it. Whatever happens, the write file holds its
// earlier content or the whole new one, the read file is never changed,
// a temporary file stays only where a message names it, and the status is
// 0 only when the new content is in place.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "end_to_end_support.h"
#include "replacement_support.h"

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using namespace dorvaxel::testing;

constexpr char kShortEarlier[] = "earlier";

class ReplacementFaults : public FolderTest {
 protected:
  ReplacementFaults() : FolderTest("faults") {}

  // A fresh case folder "case" with in.xml, the system's temporary folder
  // of the run "case/tmp" (TMPDIR) and "case/folder", which holds the
  // write file.
  void freshCase() {
    std::error_code ignored;
    fs::remove_all(path("case"), ignored);
    fs::create_directories(path("case/folder"));
    fs::create_directories(path("case/tmp"));
    fs::permissions(path("case"), fs::perms::all);
    fs::permissions(path("case/tmp"), fs::perms::all);
    writeAll(path("case/in.xml"), kInput);
  }

  // A lock of `type` on all of the write file, set by `command` through
  // its second name, as another program holds it: the descriptor is not
  // inherited by the run (it would keep an open-file-description lock
  // alive, and be taken for a stream the run was started with).
  void lockWriteFile(int command, short type, int* fd) {
    *fd = open(path("case/folder/second.xml").c_str(),
               (type == F_RDLCK ? O_RDONLY : O_RDWR) | O_CLOEXEC);
    ASSERT_GE(*fd, 0);
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    ASSERT_EQ(fcntl(*fd, command, &lock), 0);
  }

  // `script` run by bash in "case", with EXE the tool `exe`.
  ChildProcess inCase(const char* exe, const std::string& script) const {
    ChildProcess child;
    child.arguments = {"/bin/bash", "-c", script};
    child.folder = path("case");
    child.stdoutPath = path(".stdout");
    child.stderrPath = path(".stderr");
    child.environment = {"EXE="s + exe, "TMPDIR=" + path("case/tmp").string()};
    return child;
  }

  // "folder/out.xml" of the case holding `earlier`, with a second name
  // "folder/second.xml", so that a replacement must copy into it.
  void linkedWriteFile(const char* earlier = kEarlier) {
    writeAll(path("case/folder/out.xml"), earlier);
    fs::create_hard_link(path("case/folder/out.xml"),
                         path("case/folder/second.xml"));
  }

  // The tool run in "case" with the shim and `settings` in its
  // environment.
  ChildProcess shimmed(const char* exe, const std::string& writeName,
                       const std::vector<std::string>& settings) const {
    ChildProcess c = childInFolder({exe, "-r=in.xml", "-w=" + writeName});
    c.folder = path("case");
    c.environment = shimmedEnvironment(DORVAXEL_IO_SHIM, settings);
    c.environment.push_back("TMPDIR=" + path("case/tmp").string());
    return c;
  }

  // The counted calls of an undisturbed run of `c`.
  [[nodiscard]] std::vector<Call> trace(ChildProcess c) const {
    // In the case folder, where a run as another user may write it too.
    const fs::path file = path("case/trace");
    fs::remove(file);
    c.environment.push_back("DORVAXEL_SHIM_TRACE=" + file.string());
    const Outcome outcome = run(c);
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    return callsIn(file);
  }

  // The number of the first traced call `name` on `what` (any when empty)
  // at or after call `from`; 0 when there is none.
  static int callOf(const std::vector<Call>& calls, const std::string& name,
                    const std::string& what = "", int from = 0) {
    for (const Call& call : calls) {
      if (call.number >= from && call.name == name &&
          (what.empty() || call.what == what)) {
        return call.number;
      }
    }
    return 0;
  }

  std::string keptInMovedFolder(const char* exe, bool withoutProc,
                                std::string* leaf);

  // The number of the last write of data into a file; 0 when none is.
  static int lastWriteCall(const std::vector<Call>& calls) {
    int last = 0;
    for (const Call& call : calls) {
      if (call.name == "write" || call.name == "writev") last = call.number;
    }
    return last;
  }

  // The number of the first call that writes into the write file in
  // place (the system's copy, or a write at an offset); 0 when none does.
  static int firstCopyCall(const std::vector<Call>& calls) {
    for (const Call& call : calls) {
      if (call.name == "pwrite" || call.name == "copy_file_range") {
        return call.number;
      }
    }
    return 0;
  }

  // Checks the promise of every run: `earlier` is the write file's content
  // before it ("" and `existed` false for a new one).
  void expectWholeOrEarlier(const Outcome& outcome, bool existed,
                            const std::string& writeName) {
    SCOPED_TRACE(outcome.err);
    EXPECT_EQ(readAll(path("case/in.xml")), kInput);
    const fs::path write = path("case") / writeName;
    const bool isNew = fs::exists(write) && readAll(write) == kOutput;
    const bool isEarlier = existed
                               ? fs::exists(write) && readAll(write) == kEarlier
                               : !fs::exists(write);
    const std::string kept = keptName(outcome.err);
    EXPECT_TRUE(isNew || isEarlier || !kept.empty())
        << "write file: " << readAll(write);
    // A file that could not be removed, said whatever the outcome, in the
    // last line.
    std::string reason;
    const std::string named = leftName(outcome.err, &reason);
    const std::string said =
        outcome.err.substr(0, outcome.err.find(kTemporaryLeft + " "));
    std::vector<std::string> left = temporaryFilesIn(path("case/folder"));
    for (const std::string& name : temporaryFilesIn(path("case/tmp"))) {
      left.push_back("tmp/" + name);
    }
    EXPECT_EQ(left.size(),
              (kept.empty() ? 0U : 1U) + (named.empty() ? 0U : 1U));
    if (!kept.empty()) {
      EXPECT_EQ(readAll(path("case") / kept), kOutput) << kept;
    }
    if (!named.empty()) {
      EXPECT_TRUE(fs::exists(path("case") / named)) << named;
    }
    if (outcome.signal == 0) {
      EXPECT_EQ(outcome.status == 0, said.empty());
      // 0 exactly when the result is in place; after a copy into the write
      // file that broke off, its content may be anything, and the kept
      // file holds the result.
      if (outcome.status == 0) {
        EXPECT_TRUE(isNew);
      } else if (kept.empty()) {
        EXPECT_TRUE(isEarlier);
      }
    } else {
      EXPECT_TRUE(isEarlier) << "killed after the result was in place";
    }
  }
};

// One write file situation of the every-call tests.
struct Situation {
  const char* label;
  bool existing;
  bool hardLinked;     // a second name: copied into
  bool folderRefuses;  // run as another user in a folder it may not write
  bool othersFile;     // another user's, with an ACL and an attribute,
                       // which root's run gives the replacement
};

// Every counted call of a run fails in turn, once with an I/O error and
// once with a refusal (EACCES), is made and then reported failed, and in a
// last pass the run is sent SIGTERM just before each call: for a new write
// file, an existing one, a hard linked one, one whose folder refuses new
// entries and another user's, in both builds.
// The tests of ReplacementFaults that run once for each POSIX build.
class ReplacementFaultsEachBuild : public ReplacementFaults,
                                   public ::testing::WithParamInterface<Build> {
};

TEST_P(ReplacementFaultsEachBuild,
       EveryFailingCallLeavesTheEarlierOrTheWholeResult) {
  const std::vector<Situation> situations = {
      {"new write file", false, false, false, false},
      {"existing write file", true, false, false, false},
      {"hard-linked write file", true, true, false, false},
      {"folder refuses new entries", true, false, true, false},
      {"another user's file with an ACL", true, false, false, true},
  };
  // The situations this machine cannot make: the others run, and the test
  // then reports itself skipped, naming these.
  std::map<std::string, const char*> skipped;
  const Build& build = GetParam();
  for (const Situation& situation : situations) {
    if ((situation.folderRefuses || situation.othersFile) &&
        !canRunAsAnotherUser()) {
      skipped[situation.label] = "needs root to become or give to another user";
      continue;
    }
    if (situation.othersFile &&
        std::system("command -v setfacl >/dev/null &&"
                    " command -v setfattr >/dev/null") != 0) {
      skipped[situation.label] = "setfacl and setfattr are missing";
      continue;
    }
    const auto prepare = [&] {
      freshCase();
      if (situation.existing) {
        writeAll(path("case/folder/out.xml"), kEarlier);
        fs::permissions(path("case/folder/out.xml"), fs::perms::all);
      }
      if (situation.hardLinked) {
        fs::create_hard_link(path("case/folder/out.xml"),
                             path("case/folder/second.xml"));
      }
      if (situation.othersFile) {
        const fs::path out = path("case/folder/out.xml");
        ASSERT_EQ(chown(out.c_str(), kOtherUser, kOtherGroup), 0);
        ASSERT_EQ(std::system(("setfacl -m u:1234:rw '" + out.string() +
                               "' && setfattr -n user.note -v kept '" +
                               out.string() + "'")
                                  .c_str()),
                  0);
      }
      if (situation.folderRefuses) {
        fs::permissions(path("case/folder"), fs::perms::owner_all |
                                                 fs::perms::others_read |
                                                 fs::perms::others_exec);
      }
    };
    const auto as = [&](ChildProcess c) {
      if (situation.folderRefuses) {
        c.userId = kOtherUser;
        c.groupId = kOtherGroup;
      }
      return c;
    };
    prepare();
    if (HasFatalFailure()) return;
    const std::vector<Call> calls =
        trace(as(shimmed(build.exe, "folder/out.xml", {})));
    ASSERT_GT(calls.size(), 10U) << build.label << ", " << situation.label;
    // Each pass: its settings, and what befalls each call in turn.
    const std::vector<std::pair<std::vector<std::string>, std::string>> passes =
        {
            {{"DORVAXEL_SHIM_ERRNO=5"}, "FAIL_AT"},   // EIO
            {{"DORVAXEL_SHIM_ERRNO=13"}, "FAIL_AT"},  // EACCES
            // Made, then reported failed (a network file system that
            // retried it).
            {{"DORVAXEL_SHIM_ERRNO=5"}, "LIE_AT"},
            {{}, "SIGNAL_AT"},  // SIGTERM
        };
#if defined(__SANITIZE_ADDRESS__)
    // Under the sanitizers every run starts slowly: the I/O errors
    // alone take every failure path, the default build the rest.
    const std::size_t passCount = 1;
#else
    const std::size_t passCount = passes.size();
#endif
    for (std::size_t pass = 0; pass < passCount; ++pass) {
      for (const Call& call : calls) {
        SCOPED_TRACE(std::string(build.label) + ", " + situation.label +
                     ", pass " + std::to_string(pass) + ", call " +
                     std::to_string(call.number) + " " + call.name + " " +
                     call.what);
        prepare();
        std::vector<std::string> settings = passes[pass].first;
        settings.push_back("DORVAXEL_SHIM_" + passes[pass].second + "=" +
                           std::to_string(call.number));
        if (passes[pass].second == "SIGNAL_AT") {
          settings.back() += ":" + std::to_string(SIGTERM);
        }
        const Outcome outcome =
            run(as(shimmed(build.exe, "folder/out.xml", settings)));
        expectWholeOrEarlier(outcome, situation.existing, "folder/out.xml");
        if (situation.hardLinked) {
          EXPECT_EQ(readAll(path("case/folder/second.xml")),
                    readAll(path("case/folder/out.xml")));
        }
        if (HasFailure()) return;  // one case shows it; the rest repeat it
      }
    }
  }
  if (!skipped.empty()) {
    std::string list;
    for (const auto& [label, reason] : skipped) {
      list += "\n  " + label + " (" + reason + ")";
    }
    GTEST_SKIP() << "not run here:" << list;
  }
}

// Another program acts between the open of the write name and the check
// of its folder: it removes the file, puts another file, a link or a
// folder under the name. The run opens the name again and writes what it
// leads to now; never into a file that no name leads to.
TEST_P(ReplacementFaultsEachBuild,
       ANameThatChangesBeforeTheCheckIsOpenedAgain) {
  struct Case {
    const char* label;
    const char* command;  // run in "case"
    int status;
    const char* resultAt;  // where the result is, when status is 0
  };
  const std::vector<Case> cases = {
      {"removed", "rm folder/out.xml", 0, "folder/out.xml"},
      {"another file put there",
       "echo other > other.xml && mv other.xml folder/out.xml", 0,
       "folder/out.xml"},
      {"a link put there",
       "echo other > folder/target.xml && ln -sfn target.xml folder/out.xml", 0,
       "folder/target.xml"},
      {"a folder put there", "rm folder/out.xml && mkdir folder/out.xml", 252,
       nullptr},
  };
  const Build& build = GetParam();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(build.label) + ", " + c.label);
    freshCase();
    writeAll(path("case/folder/out.xml"), kEarlier);
    const std::vector<Call> calls =
        trace(shimmed(build.exe, "folder/out.xml", {}));
    // The first look at the write name in its folder, after its open.
    const int open = callOf(calls, "openat", "folder/out.xml");
    const int check = callOf(calls, "fstatat", "out.xml", open);
    ASSERT_GT(check, 0);
    freshCase();
    writeAll(path("case/folder/out.xml"), kEarlier);
    const Outcome outcome =
        run(shimmed(build.exe, "folder/out.xml",
                    {"DORVAXEL_SHIM_RUN_AT=" + std::to_string(check),
                     "DORVAXEL_SHIM_RUN=cd '" + path("case").string() +
                         "' && " + c.command}));
    EXPECT_EQ(outcome.status, c.status) << outcome.err;
    if (c.resultAt != nullptr) {
      EXPECT_EQ(readAll(path("case") / c.resultAt), kOutput);
    }
    EXPECT_EQ(temporaryFilesIn(path("case/folder")),
              std::vector<std::string>{});
    EXPECT_EQ(readAll(path("case/in.xml")), kInput);
  }
}

// Once the result is in place, by the rename or by the copy into a file
// with a second name, a signal that arrived meanwhile does not end the run
// with a status that says it failed; a rename that happened although the
// system reported a failure counts as done; one that failed, with a
// temporary file that cannot be removed, names that file.
TEST_P(ReplacementFaultsEachBuild, TheStatusSaysWhatTheWriteFileHolds) {
  struct Case {
    const char* label;
    bool hardLinked;
    const char* call;     // the call the setting is aimed at ("copy": the
                          // first write into the write file in place)
    const char* setting;  // "...=N", N the call's number, or a whole setting
    int status;
    bool newContent;
    bool kept;
    // Where set, the call aimed at is the first `call` after the first
    // call of this name that follows the last write of the data.
    const char* after = nullptr;
  };
  const std::vector<Case> cases = {
      {"signal at the rename", false, "renameat",
       "DORVAXEL_SHIM_SIGNAL_AT=%:15", 0, true, false},
      {"signal at the copy into a linked file", true, "copy",
       "DORVAXEL_SHIM_SIGNAL_AT=%:15", 0, true, false},
      {"signal at the cut after the copy", true, "ftruncate",
       "DORVAXEL_SHIM_SIGNAL_AT=%:1", 0, true, false},
      {"rename done but reported failed", false, "renameat",
       "DORVAXEL_SHIM_LIE_AT=%", 0, true, false},
      {"rename and removal refused", false, nullptr,
       "DORVAXEL_SHIM_FAIL_CALL=renameat,unlinkat", 251, false, true},
      // A file system that reports a failed write-out only as the file is
      // closed (NFS): the temporary file is written out before the rename,
      // by closing a second descriptor of it.
      {"write-out before the rename fails", false, "close",
       "DORVAXEL_SHIM_FAIL_AT=%", 251, false, false, "fcntl"},
  };
  const Build& build = GetParam();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(build.label) + ", " + c.label);
    const auto prepare = [&] {
      freshCase();
      writeAll(path("case/folder/out.xml"), kEarlier);
      if (c.hardLinked) {
        fs::create_hard_link(path("case/folder/out.xml"),
                             path("case/folder/second.xml"));
      }
    };
    prepare();
    std::string setting = c.setting;
    if (c.call != nullptr) {
      const std::vector<Call> calls =
          trace(shimmed(build.exe, "folder/out.xml", {}));
      int from = 0;
      if (c.after != nullptr) {
        for (const Call& call : calls) {
          if (call.name == "write") from = call.number;
        }
        from = callOf(calls, c.after, "", from);
        ASSERT_GT(from, 0);
      }
      const int number = c.call == "copy"s ? firstCopyCall(calls)
                                           : callOf(calls, c.call, "", from);
      ASSERT_GT(number, 0);
      setting.replace(setting.find('%'), 1, std::to_string(number));
    }
    prepare();
    const Outcome outcome =
        run(shimmed(build.exe, "folder/out.xml", {setting}));
    EXPECT_EQ(outcome.signal, 0);
    EXPECT_EQ(outcome.status, c.status) << outcome.err;
    EXPECT_EQ(readAll(path("case/folder/out.xml")),
              c.newContent ? kOutput : kEarlier);
    const std::string kept = keptName(outcome.err);
    if (c.kept) {
      ASSERT_FALSE(kept.empty()) << outcome.err;
      EXPECT_EQ(readAll(path("case") / kept), kOutput);
    } else {
      EXPECT_EQ(kept, "");
      EXPECT_EQ(temporaryFilesIn(path("case/folder")),
                std::vector<std::string>{});
    }
  }
}

// A run that failed removes its temporary file; where the name cannot be
// removed, the file stays and a line of its own names it, since it holds
// no whole result. Without a name (O_TMPFILE) nothing stays to be said.
TEST_P(ReplacementFaultsEachBuild, ATemporaryFileThatCannotBeRemovedIsNamed) {
  // 一時ファイルを削除できません。
  const std::string leftLine =
      "\x88\xEA\x8E\x9E\x83t\x83@\x83"
      "C\x83\x8B\x82\xF0\x8D\xED\x8F\x9C\x82\xC5\x82\xAB\x82\xDC\x82\xB9"
      "\x82\xF1\x81"
      "B ";
  const Build& build = GetParam();
  SCOPED_TRACE(build.label);
  const bool named = build.exe == kBuilds[1].exe;
  freshCase();
  writeAll(path("case/folder/out.xml"), kEarlier);
  const Outcome outcome = run(shimmed(
      build.exe, "folder/out.xml", {"DORVAXEL_SHIM_FAIL_CALL=read,unlinkat"}));
  EXPECT_EQ(outcome.status, 251) << outcome.err;
  EXPECT_EQ(readAll(path("case/folder/out.xml")), kEarlier);
  EXPECT_EQ(keptName(outcome.err), "");
  const std::vector<std::string> left = temporaryFilesIn(path("case/folder"));
  const std::size_t at = outcome.err.find(leftLine);
  if (!named) {
    EXPECT_EQ(left, std::vector<std::string>{});
    EXPECT_EQ(at, std::string::npos) << outcome.err;
    return;
  }
  ASSERT_EQ(left.size(), 1U);
  ASSERT_NE(at, std::string::npos) << outcome.err;
  // The name, then the removal's reason.
  EXPECT_EQ(outcome.err.substr(at + leftLine.size()),
            "folder/" + left[0] + ": Input/output error\r\n");
}

// The messages of a run whose rename over "folder/out.xml", and then the
// removal of its result, fail, the folder being moved to "moved" just
// before the rename: the whole result stays there, named. Where
// `withoutProc`, /proc is covered in a mount namespace of the run's own;
// the shim is loaded into the tool alone. `*leaf` is the kept file's name.
std::string ReplacementFaults::keptInMovedFolder(const char* exe,
                                                 bool withoutProc,
                                                 std::string* leaf) {
  const auto child = [&](const std::vector<std::string>& settings) {
    ChildProcess c = shimmed(exe, "folder/out.xml", settings);
    if (!withoutProc) return c;
    std::vector<std::string> environment;
    for (const std::string& entry : c.environment) {
      if (!entry.starts_with("LD_PRELOAD=")) environment.push_back(entry);
    }
    c.environment = environment;
    c.arguments.insert(
        c.arguments.begin(),
        {kUnshare, "-m", "--propagation", "private", "/bin/sh", "-c",
         "mount -t tmpfs none /proc && exec /usr/bin/env LD_PRELOAD="s +
             DORVAXEL_IO_SHIM + " \"$@\"",
         "sh"});
    return c;
  };
  freshCase();
  writeAll(path("case/folder/out.xml"), kEarlier);
  const int rename = callOf(trace(child({})), "renameat");
  EXPECT_GT(rename, 0);
  freshCase();
  writeAll(path("case/folder/out.xml"), kEarlier);
  const Outcome outcome =
      run(child({"DORVAXEL_SHIM_FAIL_CALL=renameat,unlinkat",
                 "DORVAXEL_SHIM_RUN_AT=" + std::to_string(rename),
                 "DORVAXEL_SHIM_RUN=mv '" + path("case/folder").string() +
                     "' '" + path("case/moved").string() + "'"}));
  EXPECT_EQ(outcome.status, 251) << outcome.err;
  EXPECT_EQ(readAll(path("case/moved/out.xml")), kEarlier);
  const std::vector<std::string> left = temporaryFilesIn(path("case/moved"));
  EXPECT_EQ(left.size(), 1U) << outcome.err;
  *leaf = left.empty() ? "" : left[0];
  EXPECT_EQ(readAll(path("case/moved") / *leaf), kOutput);
  return outcome.err;
}

// A kept result is named where it is when the run ends: a folder moved
// during the run is named by the path the kernel has for it now.
TEST_P(ReplacementFaultsEachBuild, AKeptResultIsNamedWhereItsFolderIsNow) {
  const Build& build = GetParam();
  SCOPED_TRACE(build.label);
  std::string leaf;
  const std::string err = keptInMovedFolder(build.exe, false, &leaf);
  EXPECT_EQ(err, kWriteError + " folder/out.xml: Input/output error\r\n" +
                     kResultKept + " " + path("case/moved").string() + "/" +
                     leaf + "\r\n");
}

// Without /proc, where the folder's path now cannot be read, the kept
// result is named by its former path, with the reason that its folder
// moved away from there.
TEST_F(ReplacementFaults, WithoutProcAKeptResultsMovedFolderIsSaid) {
  if (geteuid() != 0 || !fs::exists(kUnshare) ||
      std::system("/usr/bin/unshare -m /bin/true 2>/dev/null") != 0) {
    GTEST_SKIP() << "no private mount namespace here";
  }
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's runtime reads /proc";
#endif
  std::string leaf;
  const std::string err = keptInMovedFolder(DORVAXEL_EXE, true, &leaf);
  EXPECT_EQ(err, kWriteError + " folder/out.xml: Input/output error\r\n" +
                     kResultKept + " folder/" + leaf +
                     ": its folder was moved away from this path during the "
                     "run\r\n");
}

// A run that may not give a new file the write file's owner (another
// user's file, in a folder anyone may write) makes a private one for a
// copy in instead. Where the first file cannot be removed then, it holds
// nothing: the run goes on, converts, and names the file that stays, with
// the removal's own reason. Where giving the owner fails for another
// reason, the run ends with that failure, and names the file that stays
// too. Where the removal fails without leaving a name (the close of the
// usual build's unnamed file), no file is named.
TEST_P(ReplacementFaultsEachBuild, AFirstTemporaryFileThatStaysIsNamed) {
  if (!canRunAsAnotherUser()) {
    GTEST_SKIP() << "needs root to become another user";
  }
  struct Case {
    const char* label;
    std::vector<std::string> settings;  // besides the failed removal
    int status;
    std::string first;  // the first line of standard error
  };
  const std::vector<Case> cases = {
      {"the owner refused", {}, 0, ""},
      {"giving the owner failed",
       {"DORVAXEL_SHIM_FAIL_CALL=fchown"},
       252,
       kCannotOpenWrite + " folder/out.xml: Input/output error\r\n"},
  };
  const Build& build = GetParam();
  const bool named = build.exe == kBuilds[1].exe;
  const auto prepare = [&] {
    freshCase();
    fs::permissions(path("case/folder"), fs::perms::all);
    writeAll(path("case/folder/out.xml"), kEarlier);
    fs::permissions(path("case/folder/out.xml"),
                    fs::perms::owner_read | fs::perms::owner_write |
                        fs::perms::group_read | fs::perms::group_write |
                        fs::perms::others_read | fs::perms::others_write);
  };
  const auto asOther = [&](ChildProcess c) {
    c.userId = kOtherUser;
    c.groupId = kOtherGroup;
    return c;
  };
  prepare();
  const std::vector<Call> calls =
      trace(asOther(shimmed(build.exe, "folder/out.xml", {})));
  // The owner, then the first file's removal.
  const int owner = callOf(calls, "fchown");
  ASSERT_GT(owner, 0);
  const int removal = callOf(calls, named ? "unlinkat" : "close", "", owner);
  ASSERT_GT(removal, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(build.label) + ", " + c.label);
    prepare();
    const ino_t inode = inodeOf(path("case/folder/out.xml"));
    std::vector<std::string> settings = c.settings;
    settings.push_back("DORVAXEL_SHIM_FAIL_AT=" + std::to_string(removal));
    const Outcome outcome =
        run(asOther(shimmed(build.exe, "folder/out.xml", settings)));
    EXPECT_EQ(outcome.status, c.status) << outcome.err;
    EXPECT_EQ(readAll(path("case/folder/out.xml")),
              c.status == 0 ? kOutput : kEarlier);
    EXPECT_EQ(inodeOf(path("case/folder/out.xml")), inode);
    const std::vector<std::string> left = temporaryFilesIn(path("case/folder"));
    if (!named) {
      EXPECT_EQ(outcome.err, c.first);
      EXPECT_EQ(left, std::vector<std::string>{});
      continue;
    }
    ASSERT_EQ(left.size(), 1U) << outcome.err;
    EXPECT_EQ(readAll(path("case/folder") / left[0]), "");
    EXPECT_EQ(outcome.err, c.first + kTemporaryLeft + " folder/" + left[0] +
                               ": Input/output error\r\n");
  }
}

// A write file that is also the run's standard output or standard error
// stays the file the stream writes to: the result is copied into it, never
// renamed over it.
TEST_F(ReplacementFaults, AStandardStreamAsTheWriteFileKeepsItsIdentity) {
  for (const bool error : {false, true}) {
    SCOPED_TRACE(error ? "standard error" : "standard output");
    freshCase();
    writeAll(path("case/folder/out.xml"), kEarlier);
    struct stat before {};
    ASSERT_EQ(stat(path("case/folder/out.xml").c_str(), &before), 0);
    ChildProcess c = shimmed(DORVAXEL_EXE, "folder/out.xml", {});
    c.environment.clear();
    (error ? c.stderrPath : c.stdoutPath) = path("case/folder/out.xml");
    const Outcome outcome = run(c);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(readAll(path("case/folder/out.xml")), kOutput);
    struct stat after {};
    ASSERT_EQ(stat(path("case/folder/out.xml").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
  }
}

// A run that cannot tell whether its standard output is the write file
// (fstat of the stream fails) takes the safe route: the file is written in
// place, not replaced behind the stream.
TEST_F(ReplacementFaults, AStreamThatCannotBeLookedAtIsNotReplaced) {
  freshCase();
  writeAll(path("case/folder/out.xml"), kEarlier);
  struct stat before {};
  ASSERT_EQ(stat(path("case/folder/out.xml").c_str(), &before), 0);
  ChildProcess c = shimmed(DORVAXEL_EXE, "folder/out.xml",
                           {"DORVAXEL_SHIM_FAIL_STREAM_FSTAT=1"});
  const Outcome outcome = run(c);
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(readAll(path("case/folder/out.xml")), kOutput);
  struct stat after {};
  ASSERT_EQ(stat(path("case/folder/out.xml").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(temporaryFilesIn(path("case/folder")), std::vector<std::string>{});
}

// While the result is copied into a write file with a second name, the
// run holds all of it with an open-file-description lock, so that a
// second run's copy waits instead of mixing its bytes in.
TEST_F(ReplacementFaults, TheCopyIntoTheWriteFileHoldsItWhole) {
  freshCase();
  linkedWriteFile();
  const int number =
      firstCopyCall(trace(shimmed(DORVAXEL_EXE, "folder/out.xml", {})));
  ASSERT_GT(number, 0);
  writeAll(path("case/folder/out.xml"), kEarlier);
  const std::string held = path("case/held").string();
  const std::string go = path("case/go").string();
  const int pid = startChildProcess(
      shimmed(DORVAXEL_EXE, "folder/out.xml",
              {"DORVAXEL_SHIM_RUN_AT=" + std::to_string(number),
               "DORVAXEL_SHIM_RUN=touch '" + held + "'; while [ ! -e '" + go +
                   "' ]; do sleep 0.01; done"}));
  ASSERT_GT(pid, 0);
  for (int waited = 0; waited < 1000 && !fs::exists(held); ++waited) {
    usleep(10000);
  }
  ASSERT_TRUE(fs::exists(held)) << "the run never reached its copy";
  const int fd = open(path("case/folder/second.xml").c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  struct flock probe {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  EXPECT_EQ(fcntl(fd, F_OFD_GETLK, &probe), 0);
  EXPECT_EQ(probe.l_type, F_WRLCK) << "the write file is not held";
  EXPECT_EQ(probe.l_start, 0);
  EXPECT_EQ(probe.l_len, 0);  // to the end and past it
  close(fd);
  writeAll(go, "");
  const ChildEnd end = waitForChildProcess(pid);
  EXPECT_EQ(end.status, 0);
  EXPECT_EQ(readAll(path("case/folder/second.xml")), kOutput);
}

// A copy into a hard-linked write file that breaks off, for whatever
// reason, leaves the whole result named; one that cannot even begin leaves
// the write file as it was. A signal that arrives during the copy waits
// for the run to say so; a write reported failed may have written all the
// same; a write file whose every name went away meanwhile is not written
// into in vain.
TEST_P(ReplacementFaultsEachBuild,
       ACopyInThatBreaksOffKeepsTheWholeResultNamed) {
  struct Case {
    const char* label;
    // Settings; "%" stands for the number of the first call that writes
    // into the write file, "@" for the first write at an offset, "#" for
    // the call just after the last write of the data into the temporary
    // file.
    std::vector<std::string> settings;
    bool lost = false;  // the result's name is removed: the run says so
    // Settings of the undisturbed run that numbers the calls too.
    std::vector<std::string> traced = {};
  };
  const std::vector<Case> cases = {
      {"signal during the copy, then a failure",
       {"DORVAXEL_SHIM_SIGNAL_AT=%:15", "DORVAXEL_SHIM_FAIL_CALL=ftruncate"}},
      {"first write reported failed after it wrote",
       {"DORVAXEL_SHIM_LIE_AT=%"}},
      {"no system copy, and the first write reported failed after it wrote",
       {"DORVAXEL_SHIM_FAIL_CALL=copy_file_range", "DORVAXEL_SHIM_ERRNO=18",
        "DORVAXEL_SHIM_LIE_AT=@"},
       false,
       {"DORVAXEL_SHIM_FAIL_CALL=copy_file_range", "DORVAXEL_SHIM_ERRNO=18"}},
      {"the result cannot be named, and the cut fails",
       {"DORVAXEL_SHIM_FAIL_CALL=linkat,ftruncate"}},
      {"every name of the write file removed",
       {"DORVAXEL_SHIM_RUN_AT=#",
        "DORVAXEL_SHIM_RUN=rm folder/out.xml folder/second.xml"}},
      {"the result's name removed, then the cut fails",
       {"DORVAXEL_SHIM_RUN_AT=%", "DORVAXEL_SHIM_RUN=rm folder/.dorvaxel-*",
        "DORVAXEL_SHIM_FAIL_CALL=ftruncate"},
       true},
  };
  const Build& build = GetParam();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(build.label) + ", " + c.label);
    // Shorter than the result, so that the cut follows the copy.
    const auto prepare = [&] {
      freshCase();
      linkedWriteFile(kShortEarlier);
    };
    prepare();
    const std::vector<Call> calls =
        trace(shimmed(build.exe, "folder/out.xml", c.traced));
    const int lastWrite = lastWriteCall(calls);
    const int firstCopy = firstCopyCall(calls);
    ASSERT_GT(firstCopy, 0);
    std::vector<std::string> settings = c.settings;
    for (std::string& setting : settings) {
      if (const std::size_t at = setting.find('%'); at != std::string::npos) {
        setting.replace(at, 1, std::to_string(firstCopy));
      }
      if (const std::size_t at = setting.find('#'); at != std::string::npos) {
        setting.replace(at, 1, std::to_string(lastWrite + 1));
      }
      if (const std::size_t at = setting.find('@'); at != std::string::npos) {
        const int write = callOf(calls, "pwrite");
        ASSERT_GT(write, 0);
        setting.replace(at, 1, std::to_string(write));
      }
    }
    prepare();
    ChildProcess child = shimmed(build.exe, "folder/out.xml", settings);
    // The removal runs in the case folder.
    for (std::string& setting : child.environment) {
      if (setting.starts_with("DORVAXEL_SHIM_RUN=")) {
        setting = "DORVAXEL_SHIM_RUN=cd '" + path("case").string() + "' && " +
                  setting.substr(18);
      }
    }
    const Outcome outcome = run(child);
    EXPECT_EQ(outcome.signal, 0);
    EXPECT_EQ(outcome.status, 251) << outcome.err;
    EXPECT_EQ(readAll(path("case/in.xml")), kInput);
    const std::string kept = keptName(outcome.err);
    const bool earlier = fs::exists(path("case/folder/out.xml")) &&
                         readAll(path("case/folder/out.xml")) == kShortEarlier;
    if (c.lost) {
      EXPECT_TRUE(outcome.err.ends_with(
          ": the result was lost with its temporary file or folder\r\n"))
          << outcome.err;
    } else if (!earlier) {
      EXPECT_FALSE(kept.empty()) << outcome.err;
      if (!kept.empty()) {
        EXPECT_EQ(readAll(path("case") / kept), kOutput) << kept;
      }
    }
    // Nothing is left but a named result.
    std::size_t left = temporaryFilesIn(path("case/folder")).size() +
                       temporaryFilesIn(path("case/tmp")).size();
    EXPECT_EQ(left, kept.empty() ? 0U : 1U) << outcome.err;
  }
}

// A copy in that fails before it can have changed the write file (its
// lock refused for a reason that does not pass, its status unreadable)
// leaves it exactly as it was, keeps no temporary file and names none:
// there is nothing to keep. Where the temporary file cannot be removed
// then, it holds the whole result and is named, not left unsaid.
TEST_P(ReplacementFaultsEachBuild, ACopyInThatCannotBeginLeavesNothing) {
  struct Case {
    const char* label;
    const char* call;  // the first such call after the data is written
  };
  const std::vector<Case> cases = {
      {"lock refused", "fcntl"},
      {"the write file's status refused", "fstat"},
  };
  const Build& build = GetParam();
  for (const Case& c : cases) {
    for (const bool removalFails : {false, true}) {
      SCOPED_TRACE(std::string(build.label) + ", " + c.label +
                   (removalFails ? ", the removal fails" : ""));
      const auto prepare = [&] {
        freshCase();
        linkedWriteFile();
      };
      prepare();
      const std::vector<Call> calls =
          trace(shimmed(build.exe, "folder/out.xml", {}));
      const int number = callOf(calls, c.call, "", lastWriteCall(calls));
      ASSERT_GT(number, 0);
      ASSERT_LT(number, firstCopyCall(calls));
      prepare();
      std::vector<std::string> settings = {"DORVAXEL_SHIM_FAIL_AT=" +
                                           std::to_string(number)};
      if (removalFails) {
        settings.emplace_back("DORVAXEL_SHIM_FAIL_CALL=unlinkat");
      }
      const Outcome outcome =
          run(shimmed(build.exe, "folder/out.xml", settings));
      EXPECT_EQ(outcome.status, 251) << outcome.err;
      EXPECT_EQ(readAll(path("case/folder/out.xml")), kEarlier);
      EXPECT_EQ(temporaryFilesIn(path("case/tmp")), std::vector<std::string>{});
      const std::string kept = keptName(outcome.err);
      const std::vector<std::string> left =
          temporaryFilesIn(path("case/folder"));
      if (!removalFails) {
        EXPECT_EQ(kept, "") << outcome.err;
        EXPECT_EQ(left, std::vector<std::string>{});
        continue;
      }
      ASSERT_EQ(left.size(), 1U) << outcome.err;
      EXPECT_EQ(kept, "folder/" + left[0]) << outcome.err;
      EXPECT_EQ(readAll(path("case/folder") / left[0]), kOutput);
    }
  }
}

// Another program's lock on the write file (a reader that may not write
// it, holding a read lock) is waited for about a second, not for ever: the
// run then ends with the write file as it was and the whole result named,
// and says that another program holds the write file.
TEST_F(ReplacementFaults, ALockHeldByAnotherHolderEndsTheWaitInTime) {
  struct Holder {
    const char* label;
    int command;
    short type;
  };
  const std::vector<Holder> holders = {
      {"open-file-description read lock", F_OFD_SETLK, F_RDLCK},
      {"process write lock", F_SETLK, F_WRLCK},
  };
  for (const Holder& holder : holders) {
    SCOPED_TRACE(holder.label);
    freshCase();
    linkedWriteFile();
    int fd = -1;
    ASSERT_NO_FATAL_FAILURE(lockWriteFile(holder.command, holder.type, &fd));
    const int pid =
        startChildProcess(shimmed(DORVAXEL_EXE, "folder/out.xml", {}));
    ASSERT_GT(pid, 0);
    int raw = 0;
    const int waited = waitAtMost15Seconds(pid, &raw);
    const bool ended = waited < 150;
    close(fd);
    ASSERT_TRUE(ended) << "the run still waited after 15 seconds";
    ASSERT_TRUE(WIFEXITED(raw));
    const std::string err = readAll(path(".stderr"));
    EXPECT_EQ(WEXITSTATUS(raw), 251) << err;
    EXPECT_LT(waited, 50) << "a wait of about a second took longer";
    EXPECT_EQ(readAll(path("case/folder/out.xml")), kEarlier);
    const std::string kept = keptName(err);
    ASSERT_FALSE(kept.empty()) << err;
    EXPECT_EQ(readAll(path("case") / kept), kOutput);
    EXPECT_EQ(err, kWriteError +
                       " folder/out.xml: is held by another program\r\n" +
                       kResultKept + " " + kept + "\r\n");
  }
}

// A reader that lets go of its lock within the wait is waited for: the
// copy then goes in as if no one had held the file.
TEST_F(ReplacementFaults, ALockLetGoWithinTheWaitIsWaitedFor) {
  freshCase();
  linkedWriteFile();
  int fd = -1;
  ASSERT_NO_FATAL_FAILURE(lockWriteFile(F_OFD_SETLK, F_RDLCK, &fd));
  // Let go a little later than a small run reaches its copy, well within
  // the second it waits.
  std::thread holder([fd] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    close(fd);
  });
  const Outcome outcome = run(shimmed(DORVAXEL_EXE, "folder/out.xml", {}));
  holder.join();
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(readAll(path("case/folder/out.xml")), kOutput);
  EXPECT_EQ(readAll(path("case/folder/second.xml")), kOutput);
  EXPECT_EQ(temporaryFilesIn(path("case/folder")), std::vector<std::string>{});
  EXPECT_EQ(temporaryFilesIn(path("case/tmp")), std::vector<std::string>{});
}

// The run's own standard stream as the write file, a regular file that a
// shell opened (to append, or with other output before or after the
// run's): the whole result goes in at the stream's own offset, the offset
// moves past it, and nothing else of the file is touched.
TEST_P(ReplacementFaultsEachBuild, AStandardStreamGetsTheResultAtItsOwnOffset) {
  struct Case {
    const char* label;
    const char* script;  // run in "case", EXE the tool
    const char* before;  // what the log holds before the result
    const char* after;   // and after it
  };
  const std::vector<Case> cases = {
      {"standard output appended to",
       "echo earlier > log; \"$EXE\" -r=in.xml -w=/dev/stdout >> log",
       "earlier\n", ""},
      {"the write name of the log, appended to",
       "echo earlier > log; \"$EXE\" -r=in.xml -w=log >> log", "earlier\n", ""},
      {"standard error appended to",
       "echo earlier > log; \"$EXE\" -r=in.xml -w=/dev/stderr 2>> log",
       "earlier\n", ""},
      {"another descriptor of the run's caller, appended to",
       "echo earlier > log; \"$EXE\" -r=in.xml -w=/dev/fd/5 5>> log",
       "earlier\n", ""},
      {"a descriptor numbered past 255",
       "echo earlier > log; \"$EXE\" -r=in.xml -w=/dev/fd/300 300>> log",
       "earlier\n", ""},
      {"a descriptor the shell numbered itself",
       "echo earlier > log; exec {L}>> log; \"$EXE\" -r=in.xml -w=/dev/fd/$L",
       "earlier\n", ""},
      // More than the run keeps room for without an array of their own;
      // the log is opened last, so that only a note of every one finds it.
      {"the log after a hundred other open files",
       "for i in $(seq 10 109); do eval \"exec $i>> f$i\"; done;"
       " echo earlier > log; exec 110>> log; \"$EXE\" -r=in.xml -w=log",
       "earlier\n", ""},
      {"a header before the run",
       "{ echo header; \"$EXE\" -r=in.xml -w=/dev/stdout; } > log", "header\n",
       ""},
      {"a trailer after the run",
       "{ \"$EXE\" -r=in.xml -w=/dev/stdout; echo trailer; } > log", "",
       "trailer\n"},
      // The caller keeps the stream open after the run: the run's lock on
      // it must not stay with it, or a later copy into the same file by
      // another name would find it held. That copy starts at the file's
      // beginning and cuts it to the result.
      {"the stream's lock let go while its caller keeps the stream",
       "exec 5>> log; echo earlier >&5; \"$EXE\" -r=in.xml -w=/dev/fd/5 && "
       "ln log second && \"$EXE\" -r=in.xml -w=second 5>&-",
       "", ""},
  };
  const Build& build = GetParam();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(build.label) + ", " + c.label);
    freshCase();
    const Outcome outcome = run(inCase(build.exe, c.script));
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(readAll(path("case/log")),
              c.before + std::string(kOutput) + c.after);
    EXPECT_EQ(temporaryFilesIn(path("case")), std::vector<std::string>{});
    EXPECT_EQ(temporaryFilesIn(path("case/tmp")), std::vector<std::string>{});
  }
}

// The write file on a descriptor that the run's caller reads from (its
// standard input, or another one it reads only): the caller goes on
// reading it, so it stays the very file. Such a stream is not written
// through, nor is standard input open for writing too: the result goes in
// from the start, the file is cut to it, and the caller, still at the
// start, reads the result.
TEST_P(ReplacementFaultsEachBuild,
       AStreamTheCallerReadsIsCopiedIntoFromTheStart) {
  struct Case {
    const char* label;
    const char* script;  // run in "case", EXE the tool
  };
  const std::vector<Case> cases = {
      {"standard input, read-only",
       "{ \"$EXE\" -r=in.xml -w=out.xml; s=$?; cat > seen; exit $s; }"
       " < out.xml"},
      {"standard input, open for reading and writing",
       "{ \"$EXE\" -r=in.xml -w=out.xml; s=$?; cat > seen; exit $s; }"
       " <> out.xml"},
      {"another descriptor, read-only",
       "{ \"$EXE\" -r=in.xml -w=out.xml; s=$?; cat <&5 > seen; exit $s; }"
       " 5< out.xml"},
  };
  const Build& build = GetParam();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(build.label) + ", " + c.label);
    freshCase();
    writeAll(path("case/out.xml"), kEarlier);
    const ino_t inode = inodeOf(path("case/out.xml"));
    const Outcome outcome = run(inCase(build.exe, c.script));
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(readAll(path("case/out.xml")), kOutput);
    EXPECT_EQ(readAll(path("case/seen")), kOutput);
    EXPECT_EQ(inodeOf(path("case/out.xml")), inode);
    EXPECT_EQ(temporaryFilesIn(path("case")), std::vector<std::string>{});
    EXPECT_EQ(temporaryFilesIn(path("case/tmp")), std::vector<std::string>{});
  }
}

// What a log holds, for a failure message: its runs of one byte, each
// with its length ("earlier\n" is 8 runs), at most the first 40.
std::string runsIn(const std::string& log) {
  std::string shown;
  std::size_t runs = 0;
  for (std::size_t at = 0; at < log.size() && runs < 40; ++runs) {
    const std::size_t end = log.find_first_not_of(log[at], at);
    const std::size_t length =
        (end == std::string::npos ? log.size() : end) - at;
    shown += (log[at] == '\n' ? "\\n"s : std::string(1, log[at])) +
             (length > 1 ? " x" + std::to_string(length) : "") + " ";
    at += length;
  }
  return shown;
}

// Two runs that their caller started with one stream (one open file that
// both share) each hold the other off their copy: each result lands whole
// at the end of the log, one after the other. A run that found the other's
// copy still going after its wait of about a second says so and adds
// nothing; at least one try must have both copy in.
TEST_F(ReplacementFaults, TwoRunsThroughOneInheritedStreamLandWhole) {
  const std::string a(std::size_t{1} << 20, 'a');
  const std::string b(std::size_t{1} << 20, 'b');
  constexpr int kTries = 10;
  int bothCopied = 0;
  for (int attempt = 0; attempt < kTries; ++attempt) {
    SCOPED_TRACE("try " + std::to_string(attempt));
    freshCase();
    writeAll(path("case/a.xml"), a);
    writeAll(path("case/b.xml"), b);
    const Outcome outcome =
        run(inCase(DORVAXEL_EXE,
                   "echo earlier > log; { \"$EXE\" -r=a.xml -w=/dev/stdout &"
                   " \"$EXE\" -r=b.xml -w=/dev/stdout; echo $? > b.status;"
                   " wait $!; echo $? > a.status; } >> log"));
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    const std::string aStatus = readAll(path("case/a.status"));
    const std::string bStatus = readAll(path("case/b.status"));
    for (const std::string* status : {&aStatus, &bStatus}) {
      EXPECT_TRUE(*status == "0\n" || *status == "251\n") << *status;
    }
    std::vector<std::string> whole = {"earlier\n"};
    if (aStatus == "0\n" && bStatus == "0\n") {
      whole = {"earlier\n" + a + b, "earlier\n" + b + a};
      ++bothCopied;
    } else if (aStatus == "0\n") {
      whole = {"earlier\n" + a};
    } else if (bStatus == "0\n") {
      whole = {"earlier\n" + b};
    }
    const std::string log = readAll(path("case/log"));
    EXPECT_TRUE(std::find(whole.begin(), whole.end(), log) != whole.end())
        << "the log holds " << runsIn(log) << outcome.err;
  }
  EXPECT_GT(bothCopied, 0) << "no try had both runs copy in";
}

// A lock that the caller holds on the stream it hands the run is the
// caller's, not the run's: the run finds the file held by another program
// (after its wait, the log as it was and the result named), and the lock
// is still there after it.
TEST_F(ReplacementFaults, ACallersLockOnItsStreamStaysTheCallers) {
  struct Holder {
    const char* label;
    int command;
  };
  const std::vector<Holder> holders = {
      {"open-file-description lock", F_OFD_SETLK},
      {"process lock", F_SETLK},
  };
  for (const Holder& holder : holders) {
    SCOPED_TRACE(holder.label);
    freshCase();
    writeAll(path("case/log"), "earlier\n");
    const int fd =
        open(path("case/log").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    ASSERT_EQ(fcntl(fd, holder.command, &lock), 0);
    ChildProcess c =
        childInFolder({DORVAXEL_EXE, "-r=in.xml", "-w=/dev/stdout"});
    c.folder = path("case");
    c.stdoutDescriptor = fd;
    c.environment = {"TMPDIR=" + path("case/tmp").string()};
    const int pid = startChildProcess(c);
    ASSERT_GT(pid, 0);
    int raw = 0;
    const bool ended = waitAtMost15Seconds(pid, &raw) < 150;
    // Seen from an open file of the test's own, which the caller's lock,
    // of either kind, holds off.
    const int other = open(path("case/log").c_str(), O_RDWR | O_CLOEXEC);
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    const int asked = other >= 0 ? fcntl(other, F_OFD_GETLK, &probe) : -1;
    if (other >= 0) close(other);
    close(fd);
    ASSERT_TRUE(ended) << "the run still waited after 15 seconds";
    ASSERT_TRUE(WIFEXITED(raw));
    ASSERT_EQ(asked, 0);
    EXPECT_NE(probe.l_type, F_UNLCK) << "the caller's lock is gone";
    const std::string err = readAll(path(".stderr"));
    EXPECT_EQ(WEXITSTATUS(raw), 251) << err;
    EXPECT_EQ(readAll(path("case/log")), "earlier\n");
    const std::string kept = keptName(err);
    ASSERT_FALSE(kept.empty()) << err;
    EXPECT_EQ(readAll(path("case") / kept), kOutput);
  }
}

// The reason a failed rename gives is the rename's own, not that of a
// check made after it.
TEST_P(ReplacementFaultsEachBuild, AFailedRenameGivesItsOwnReason) {
  const Build& build = GetParam();
  SCOPED_TRACE(build.label);
  freshCase();
  const Outcome outcome = run(
      shimmed(build.exe, "folder/out.xml",
              {"DORVAXEL_SHIM_FAIL_CALL=renameat", "DORVAXEL_SHIM_ERRNO=1"}));
  EXPECT_EQ(outcome.status, 251);
  EXPECT_TRUE(outcome.err.ends_with(": "s + std::strerror(EPERM) + "\r\n"))
      << outcome.err;
  EXPECT_FALSE(fs::exists(path("case/folder/out.xml")));
  EXPECT_EQ(temporaryFilesIn(path("case/folder")), std::vector<std::string>{});
}

// Where the result goes through the system's temporary folder (a hard
// linked write file in a folder its user may not write), a failure of that
// folder is said of it, as the temporary folder's, with its own reason,
// not of the write file.
TEST_P(ReplacementFaultsEachBuild, AFailingTemporaryFolderIsNamedInTheMessage) {
  if (!canRunAsAnotherUser()) {
    GTEST_SKIP() << "needs root to become another user";
  }
  struct Case {
    const char* label;
    const char* make;  // what TMPDIR is, made in "case" ("": nothing)
    int error;
  };
  const std::vector<Case> cases = {
      {"missing", "", ENOENT},
      {"not a folder", "echo > gone", ENOTDIR},
  };
  const Build& build = GetParam();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(build.label) + ", " + c.label);
    freshCase();
    writeAll(path("case/folder/out.xml"), kEarlier);
    fs::permissions(path("case/folder/out.xml"), fs::perms::all);
    fs::create_hard_link(path("case/folder/out.xml"),
                         path("case/folder/second.xml"));
    fs::permissions(path("case/folder"), fs::perms::owner_all |
                                             fs::perms::others_read |
                                             fs::perms::others_exec);
    ASSERT_EQ(std::system(("cd '" + path("case").string() + "' && " +
                           (c.make[0] != '\0' ? c.make : "true"))
                              .c_str()),
              0);
    ChildProcess child = shimmed(build.exe, "folder/out.xml", {});
    for (std::string& setting : child.environment) {
      if (setting.starts_with("TMPDIR=")) {
        setting = "TMPDIR=" + path("case/gone").string();
      }
    }
    child.userId = kOtherUser;
    child.groupId = kOtherGroup;
    const Outcome outcome = run(child);
    EXPECT_EQ(outcome.status, 252);
    EXPECT_EQ(outcome.err, kCannotCreateTemporary + " " +
                               path("case/gone").string() + ": " +
                               std::strerror(c.error) + "\r\n");
    EXPECT_EQ(readAll(path("case/folder/out.xml")), kEarlier);
  }
}

// Started with standard streams closed (as cron jobs and daemons may be),
// the run must not take its read or write file for one of them: the write
// file is replaced as usual, and a failure or a signal midway leaves it as
// it was.
TEST_F(ReplacementFaults, ClosedStandardStreamsAreNotTakenForTheFiles) {
  struct Ending {
    const char* label;
    const char* readName;
    std::vector<std::string> settings;
    int status;  // -1: ended by SIGTERM
  };
  const std::vector<Ending> endings = {
      {"success", "in.xml", {}, 0},
      {"read error", "/proc/self/mem", {}, 251},
      {"SIGTERM midway", "in.xml", {"DORVAXEL_SHIM_SIGNAL_AT=%:15"}, -1},
  };
  for (int closed = 1; closed <= 7; ++closed) {
    std::string redirections;
    for (int stream = 0; stream <= 2; ++stream) {
      if ((closed & (1 << stream)) != 0) {
        redirections += " " + std::to_string(stream) + "<&-";
      }
    }
    for (const Ending& ending : endings) {
      SCOPED_TRACE("closed:" + redirections + ", " + ending.label);
      freshCase();
      writeAll(path("case/folder/out.xml"), kEarlier);
      std::vector<std::string> settings = ending.settings;
      for (std::string& setting : settings) {
        // The first write into the temporary file.
        const std::size_t at = setting.find('%');
        if (at == std::string::npos) continue;
        const int number =
            callOf(trace(shimmed(DORVAXEL_EXE, "folder/out.xml", {})), "write");
        ASSERT_GT(number, 0);
        setting.replace(at, 1, std::to_string(number));
      }
      freshCase();
      writeAll(path("case/folder/out.xml"), kEarlier);
      struct stat before {};
      ASSERT_EQ(stat(path("case/folder/out.xml").c_str(), &before), 0);
      ChildProcess c = shimmed(DORVAXEL_EXE, "folder/out.xml", settings);
      c.arguments[1] = "-r="s + ending.readName;
      c.arguments.insert(c.arguments.begin(),
                         {"/bin/sh", "-c", "exec \"$@\"" + redirections, "sh"});
      const Outcome outcome = run(c);
      if (ending.status < 0) {
        EXPECT_EQ(outcome.signal, SIGTERM);
      } else {
        EXPECT_EQ(outcome.status, ending.status);
      }
      EXPECT_EQ(readAll(path("case/folder/out.xml")),
                ending.status == 0 ? kOutput : kEarlier);
      struct stat after {};
      ASSERT_EQ(stat(path("case/folder/out.xml").c_str(), &after), 0);
      // Replaced, not copied into as a standard stream would be.
      EXPECT_EQ(after.st_ino != before.st_ino, ending.status == 0);
      EXPECT_EQ(temporaryFilesIn(path("case/folder")),
                std::vector<std::string>{});
      EXPECT_EQ(temporaryFilesIn(path("case/tmp")), std::vector<std::string>{});
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EachBuild, ReplacementFaultsEachBuild,
                         ::testing::ValuesIn(kBuilds));

}  // namespace
