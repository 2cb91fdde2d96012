// The copy of a result into the write file in place (a file with a second
// name, the run's own standard stream, a folder that refuses the rename):
// through each way of copying, with results of several blocks, shorter
// and longer than what the file held; broken off once the write file
// changed; and on file systems that cannot hold the copy. The built
// executables on real files, with the preloaded test I/O library
// (io_shim) where a call must fail, and small file systems of the test's
// own in a private mount namespace (root only, skipped elsewhere; CI runs
// the suite as root).
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "child_process.h"
#include "end_to_end_support.h"
#include "reference_conversion.h"
#include "replacement_support.h"

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using namespace dorvaxel::testing;

// A read file whose result spans several of the copy's 64 KiB blocks and
// ends within one, every element numbered, so that a block written at
// another place shows.
std::string numberedElements() {
  std::string in;
  char element[16];
  for (int i = 0; i < 23000; ++i) {
    (void)std::snprintf(element, sizeof element, "<%06d>", i);
    in += element;
  }
  return in;
}

class CopyIn : public FolderTest {
 protected:
  CopyIn() : FolderTest("copyin") {}

  void TearDown() override {
    unlockAll();
    FolderTest::TearDown();
  }

  // A fresh "folder" holding the write file "out.xml" with `earlier` and
  // its second name "second.xml", so that the result is copied into it;
  // "in.xml" holding `in`; and the runs' TMPDIR "tmp".
  void freshCase(const std::string& in, const std::string& earlier) {
    for (const char* name : {"folder", "tmp"}) {
      fs::remove_all(path(name));
      fs::create_directory(path(name));
    }
    writeAll(path("in.xml"), in);
    writeAll(path("folder/out.xml"), earlier);
    fs::create_hard_link(path("folder/out.xml"), path("folder/second.xml"));
  }

  // The tool converting "in.xml" into "folder/out.xml" with the shim and
  // its `settings`.
  [[nodiscard]] ChildProcess shimmed(
      const char* exe, const std::vector<std::string>& settings) const {
    ChildProcess c = childInFolder({exe, "-r=in.xml", "-w=folder/out.xml"});
    c.environment = shimmedEnvironment(DORVAXEL_IO_SHIM, settings);
    c.environment.push_back("TMPDIR=" + path("tmp").string());
    return c;
  }

  // The calls of a run of `c` that succeeds.
  [[nodiscard]] std::vector<Call> trace(ChildProcess c) const {
    fs::remove(path("trace"));
    c.environment.push_back("DORVAXEL_SHIM_TRACE=" + path("trace").string());
    const Outcome outcome = run(c);
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    return callsIn(path("trace"));
  }

  // Temporary files left in the write file's folder or in TMPDIR.
  [[nodiscard]] std::vector<std::string> leftBehind() const {
    std::vector<std::string> left = temporaryFilesIn(path("folder"));
    for (const std::string& name : temporaryFilesIn(path("tmp"))) {
      left.push_back("tmp/" + name);
    }
    return left;
  }

  // Why a small file system of the test's own, made by `maker` of
  // `package`, cannot be mounted here, or "".
  static std::string mountMissing(const char* maker, const char* package) {
    if (geteuid() != 0) return "needs root to mount a file system";
    if (!fs::exists(kUnshare)) return "no unshare here";
    if (!shell("command -v "s + maker + " >/dev/null")) {
      return maker + " is missing (package "s + package + ")";
    }
    return shell(std::string(kUnshare) + " -m /bin/true")
               ? ""
               : "no private mount namespace here";
  }
};

// Calls of `name` in `calls`.
std::size_t countOf(const std::vector<Call>& calls, const std::string& name) {
  std::size_t count = 0;
  for (const Call& call : calls) count += call.name == name ? 1 : 0;
  return count;
}

// The whole result lands in the write file, nothing of the earlier content
// stays past it and nothing else of the file is touched: through the
// system's own copy, through the plain read-and-write copy where the
// system declines its own (a temporary file on another file system, or a
// file system without it), into a write file with a second name, shorter
// and longer than the result, and through a standard stream that the
// caller opened at an offset, where the rest of the file stays.
TEST_F(CopyIn, EachWayOfCopyingPutsTheWholeResultInPlace) {
  const std::string in = numberedElements();
  const std::string result = referenceBreakLines(in);
  ASSERT_GT(result.size(), std::size_t{3} << 16);
  const std::vector<std::string> earliers = {std::string(100000, 'e'),
                                             std::string(400000, 'e')};
  struct Way {
    const char* label;
    std::string decline;  // how copy_file_range answers; "": as it does
  };
  const std::vector<Way> ways = {
      {"the system's copy", ""},
      {"the plain copy: another file system", "18"},  // EXDEV
      {"the plain copy: not supported", "95"},        // EOPNOTSUPP
      {"the plain copy: not for these files", "22"},  // EINVAL
  };
  for (const std::string& earlier : earliers) {
    const std::string length = earlier.size() < result.size()
                                   ? "shorter write file"
                                   : "longer write file";
    for (const Way& way : ways) {
      SCOPED_TRACE(length + ", " + way.label);
      freshCase(in, earlier);
      std::vector<std::string> settings;
      if (!way.decline.empty()) {
        settings.push_back("DORVAXEL_SHIM_FAIL_CALL=copy_file_range=" +
                           way.decline);
      }
      const std::vector<Call> calls = trace(shimmed(DORVAXEL_EXE, settings));
      // The way asked for was the one taken.
      EXPECT_EQ(countOf(calls, "pwrite") > 0, !way.decline.empty());
      EXPECT_GT(countOf(calls, "copy_file_range"), 0U);
      EXPECT_TRUE(readAll(path("folder/out.xml")) == result)
          << readAll(path("folder/out.xml")).size() << " bytes";
      EXPECT_TRUE(readAll(path("folder/second.xml")) == result);
      EXPECT_EQ(leftBehind(), std::vector<std::string>{});
    }
    // The caller's stream, opened for reading and writing without a cut,
    // has written a header first: the result goes after it, the rest of
    // the earlier content stays.
    SCOPED_TRACE(length + ", a standard stream at an offset");
    freshCase(in, earlier);
    writeAll(path("log"), earlier);
    ChildProcess c;
    c.arguments = {"/bin/sh", "-c",
                   "{ printf header; \"$EXE\" -r=in.xml -w=/dev/stdout; }"
                   " 1<> log"};
    c.folder = dir_;
    c.stdoutPath = path(".stdout");
    c.stderrPath = path(".stderr");
    c.environment = {"EXE="s + DORVAXEL_EXE, "TMPDIR=" + path("tmp").string()};
    const Outcome outcome = run(c);
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    const std::string head = "header" + result;
    const std::string expected =
        head + (earlier.size() > head.size() ? earlier.substr(head.size())
                                             : std::string());
    EXPECT_TRUE(readAll(path("log")) == expected)
        << readAll(path("log")).size() << " bytes, expected "
        << expected.size();
    EXPECT_EQ(leftBehind(), std::vector<std::string>{});
  }
}

// Once the write file may have changed (cut to the result's length, or
// written into), any failure that follows keeps the whole result and names
// it: a read of the temporary file that fails after the system declined
// its own copy for the plain one, and a close of the write file that
// reports a failed write-out after the copy (NFS reports such failures
// only then).
// The tests of CopyIn that run once for each POSIX build.
class CopyInEachBuild : public CopyIn,
                        public ::testing::WithParamInterface<Build> {};

TEST_P(CopyInEachBuild, AFailureOnceTheWriteFileChangedKeepsTheResultNamed) {
  struct Case {
    const char* label;
    std::vector<std::string> settings;
    bool closeFails;  // the close of the write file after its copy fails
  };
  const std::vector<Case> cases = {
      {"cut, another file system, then the read fails",
       {"DORVAXEL_SHIM_FAIL_CALL=copy_file_range=18,pread=5"},
       false},
      {"cut, the system's copy not supported, then the read fails",
       {"DORVAXEL_SHIM_FAIL_CALL=copy_file_range=95,pread=5"},
       false},
      {"cut, the system's copy not for these files, then the read fails",
       {"DORVAXEL_SHIM_FAIL_CALL=copy_file_range=22,pread=5"},
       false},
      {"the close after the system's copy fails", {}, true},
      {"the close after the plain copy fails",
       {"DORVAXEL_SHIM_FAIL_CALL=copy_file_range=18"},
       true},
  };
  const Build& build = GetParam();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(build.label) + ", " + c.label);
    // Longer than the result, so that the cut comes first.
    freshCase(kInput, kEarlier);
    std::vector<std::string> settings = c.settings;
    if (c.closeFails) {
      const std::vector<Call> calls = trace(shimmed(build.exe, settings));
      // The last write into the write file, then the close of its
      // descriptor.
      const Call* copy = nullptr;
      for (const Call& call : calls) {
        if (call.name == "pwrite" || call.name == "copy_file_range") {
          copy = &call;
        }
      }
      ASSERT_NE(copy, nullptr);
      int close = 0;
      for (const Call& call : calls) {
        if (call.number > copy->number && call.name == "close" &&
            call.what == copy->what) {
          close = call.number;
          break;
        }
      }
      ASSERT_GT(close, 0);
      settings.push_back("DORVAXEL_SHIM_FAIL_AT=" + std::to_string(close));
      settings.emplace_back("DORVAXEL_SHIM_ERRNO=5");
      freshCase(kInput, kEarlier);
    }
    const Outcome outcome = run(shimmed(build.exe, settings));
    EXPECT_EQ(outcome.signal, 0);
    EXPECT_EQ(outcome.status, 251) << outcome.err;
    EXPECT_TRUE(outcome.err.starts_with(kWriteError)) << outcome.err;
    EXPECT_NE(outcome.err.find(": "s + std::strerror(EIO) + "\r\n"),
              std::string::npos)
        << outcome.err;
    const std::string kept = keptName(outcome.err);
    EXPECT_FALSE(kept.empty()) << outcome.err;
    if (!kept.empty()) {
      EXPECT_EQ(readAll(path(kept)), kOutput);
    }
    EXPECT_EQ(leftBehind().size(), 1U);
    EXPECT_EQ(readAll(path("folder/second.xml")),
              readAll(path("folder/out.xml")));
    EXPECT_EQ(readAll(path("in.xml")), kInput);
  }
}

// Before the write file changes, the run knows that the result fits: on a
// file system that writes every block anew (btrfs), where the reservation
// covers nothing of what the file holds, all of the result must fit in
// what is free; where the reservation is refused (a file system without
// one), all that lies past the file's end must. Where it does not fit, the
// write file stays as it was and the result is kept and named; where it
// does, the copy goes in. The folder on the btrfs takes new names but
// lets none be renamed or removed (append-only), so that the result comes
// from TMPDIR, another file system, through the plain copy; the tmpfs
// holds both, and its reservation is refused by the shim.
TEST_P(CopyInEachBuild, AResultThatCannotFitLeavesTheWriteFileAsItWas) {
  struct Case {
    const char* label;
    const char* maker;    // the program that makes the file system, and
    const char* package;  // the package that has it
    const char* mount;    // makes and mounts it on "disk", folder "disk/folder"
    std::size_t earlier;  // bytes 'e' of the write file
    std::size_t elements;   // ">" in the read file, each 3 bytes of result
    const char* fill;       // fills the file system, or "true"
    const char* shimCalls;  // DORVAXEL_SHIM_FAIL_CALL, or ""
    int status;
  };
  const char* btrfs =
      "truncate -s 120M image && mkfs.btrfs -q -f image >/dev/null 2>&1 &&"
      " mount -o loop image disk && mkdir disk/folder";
  const char* fillAll = "dd if=/dev/zero of=disk/fill bs=64k 2>/dev/null";
  const std::vector<Case> cases = {
      {"a full btrfs, a shorter result", "mkfs.btrfs", "btrfs-progs", btrfs,
       3000000, 700000, fillAll, "", 251},
      {"a btrfs with room, a shorter result", "mkfs.btrfs", "btrfs-progs",
       btrfs, 3000000, 700000, "true", "", 0},
      {"a tmpfs without a reservation, a longer result that does not fit",
       "mount", "util-linux",
       "mount -t tmpfs -o size=1m none disk && mkdir disk/folder", 100000,
       200000, "true", "fallocate=95", 251},
      {"a tmpfs without a reservation, a longer result that fits", "mount",
       "util-linux", "mount -t tmpfs -o size=2m none disk && mkdir disk/folder",
       100000, 200000, "true", "fallocate=95", 0},
  };
  std::vector<std::string> skipped;
  const Build& build = GetParam();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(build.label) + ", " + c.label);
    const std::string missing = mountMissing(c.maker, c.package);
    if (!missing.empty()) {
      skipped.push_back(c.label + " ("s + missing + ")");
      continue;
    }
    for (const char* name : {"disk", "tmp", "kept"}) {
      fs::remove_all(path(name));
    }
    fs::create_directory(path("disk"));
    fs::create_directory(path("tmp"));
    fs::remove(path("image"));
    const std::string earlier(c.earlier, 'e');
    writeAll(path("out"), earlier);
    writeAll(path("in"), std::string(c.elements, '>'));
    // What the run leaves on the file system is copied out of it before
    // it goes with the namespace.
    const std::string script =
        c.mount + " && cp out disk/folder/out &&"s +
        " ln disk/folder/out disk/folder/second &&"
        " { [ $MAKER = mount ] || chattr +a disk/folder; } &&"
        " sync -f disk && " +
        c.fill +
        "; sync -f disk; [ -n \"$CALLS\" ] && export LD_PRELOAD=\"$SHIM\";"
        " \"$EXE\" -r=in -w=disk/folder/out; s=$?; unset LD_PRELOAD;"
        " cp disk/folder/out out; mkdir kept;"
        " for f in disk/folder/.dorvaxel-* tmp/.dorvaxel-*; do"
        " [ -e \"$f\" ] && cp \"$f\" kept/; done; exit $s";
    std::vector<std::string> environment = {
        "EXE="s + build.exe,
        "MAKER="s + c.maker,
        "SHIM="s + DORVAXEL_IO_SHIM,
        "CALLS="s + c.shimCalls,
        "DORVAXEL_SHIM_FAIL_CALL="s + c.shimCalls,
        "TMPDIR=" + path("tmp").string()};
    for (const std::string& entry : shimmedEnvironment(DORVAXEL_IO_SHIM, {})) {
      if (!entry.starts_with("LD_PRELOAD=")) environment.push_back(entry);
    }
    const Outcome outcome = inMountNamespace(script, environment);
    EXPECT_EQ(outcome.status, c.status) << outcome.err;
    const std::string result = referenceBreakLines(readAll(path("in")));
    const std::vector<std::string> kept = temporaryFilesIn(path("kept"));
    if (c.status == 0) {
      EXPECT_EQ(outcome.err, "");
      EXPECT_TRUE(readAll(path("out")) == result)
          << readAll(path("out")).size() << " bytes";
      EXPECT_EQ(kept, std::vector<std::string>{});
      continue;
    }
    EXPECT_TRUE(outcome.err.starts_with(
        kWriteError + " disk/folder/out: " + std::strerror(ENOSPC) + "\r\n"))
        << outcome.err;
    EXPECT_TRUE(readAll(path("out")) == earlier)
        << readAll(path("out")).size() << " bytes";
    ASSERT_EQ(kept.size(), 1U) << outcome.err;
    EXPECT_NE(outcome.err.find(kResultKept + " "), std::string::npos);
    EXPECT_TRUE(outcome.err.ends_with(kept[0] + "\r\n")) << outcome.err;
    EXPECT_TRUE(readAll(path("kept") / kept[0]) == result);
  }
  if (!skipped.empty()) {
    std::string list;
    for (const std::string& label : skipped) list += "\n  " + label;
    GTEST_SKIP() << "not run here:" << list;
  }
}

INSTANTIATE_TEST_SUITE_P(EachBuild, CopyInEachBuild,
                         ::testing::ValuesIn(kBuilds));

}  // namespace
