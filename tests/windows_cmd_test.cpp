// Runs dorvaxel.exe, cross-built for Windows, the way a user of the Windows
// NT command prompt does: each case writes a batch file holding the command
// line as it would be typed, runs it in Wine's cmd, and compares ERRORLEVEL
// (as cmd prints it), standard output, standard error and the files byte
// for byte.
//
// The tool's output is redirected to files inside cmd and compared as files:
// what Wine's own console passes on may carry extra CR bytes or terminal
// codes, so it is never compared.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <set>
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

// Wine shows the whole Unix file system as drive Z:. The path must exist.
std::string windowsPath(const fs::path& path) {
  std::string text = "Z:" + fs::canonical(path).string();
  for (char& c : text) {
    if (c == '/') c = '\\';
  }
  return text;
}

struct CmdOutcome {
  bool ran = false;         // cmd ran the batch file and wrote ERRORLEVEL
  int errorLevel = 12345;   // as cmd printed it: the full 32-bit status
  std::string out;          // the tool's standard output, unless redirected
  std::string err;          // the tool's standard error
  std::string wineOutput;   // what cmd and Wine said, for failure messages
};

// One folder per case under the build folder, emptied first and kept
// afterwards so that a failing case can be looked at.
fs::path caseFolder() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(info->test_suite_name()) + "." + info->name();
  for (char& c : name) {
    if (c == '/') c = '-';
  }
  const fs::path folder = fs::path(DORVAXEL_CASES_DIR) / name;
  fs::remove_all(folder);
  fs::create_directories(folder);
  return folder;
}

// Wine's cmd running `folder`/case.bat in that folder; what Wine and cmd
// say themselves goes to a log, never into the tool's output files.
ChildProcess caseBatchInWine(const fs::path& folder) {
  setenv("WINEPREFIX", DORVAXEL_WINE_PREFIX, 1);
  setenv("WINEDEBUG", "-all", 1);
  ChildProcess wine;
  wine.arguments = {DORVAXEL_WINE, "cmd", "/c", "case.bat"};
  wine.folder = folder;
  wine.stdoutPath = folder / "wine.log";
  return wine;
}

// Runs `PROGRAM ARGUMENTS` (dorvaxel.exe unless said otherwise) in cmd, in
// `folder`, with standard output going to `stdoutTarget` (a name as cmd
// reads it) and `environment` ("NAME=value" entries) in front of the
// test's own. The batch file is what
// a user would type, so ARGUMENTS are batch text: %CD% expands to the
// folder. ERRORLEVEL is written first thing after the run; a batch file,
// unlike `cmd /c "... & echo %ERRORLEVEL%"`, expands it only then on a real
// Windows cmd as well.
// `before` and `after` are batch lines (each ending in CR LF) run before
// the program and after ERRORLEVEL was written.
CmdOutcome runInCmdOnce(const fs::path& folder, const std::string& arguments,
                        const std::string& stdoutTarget,
                        const std::vector<std::string>& environment,
                        const char* program, const std::string& before,
                        const std::string& after) {
  fs::remove(folder / "errorlevel.txt");
  std::string batch = "@echo off\r\n";
  batch += before;
  batch += '"';
  batch += windowsPath(program);
  batch += "\" " + arguments + " > " + stdoutTarget + " 2> stderr.bin\r\n";
  batch += ">errorlevel.txt echo %ERRORLEVEL%\r\n";
  batch += after;
  writeAll(folder / "case.bat", batch);

  // cmd starts in the folder Wine was started in.
  ChildProcess wine = caseBatchInWine(folder);
  wine.environment = environment;
  CmdOutcome outcome;
  if (runChildProcess(wine) < 0) return outcome;
  outcome.wineOutput = readAll(wine.stdoutPath);
  const std::string level = readAll(folder / "errorlevel.txt");
  if (level.empty()) return outcome;
  char* end = nullptr;
  const long value = std::strtol(level.c_str(), &end, 10);
  // "echo" ends its line with CR LF; anything else is not a number.
  if (end == level.c_str() || std::string(end) != "\r\n") return outcome;
  outcome.ran = true;
  outcome.errorLevel = static_cast<int>(value);
  outcome.out = readAll(folder / "stdout.bin");
  outcome.err = readAll(folder / "stderr.bin");
  return outcome;
}

// Wine itself now and then fails to start cmd on a loaded machine (seen
// once in a few hundred runs), and then no ERRORLEVEL is written at all;
// or cmd runs but cannot start the program and says it knows no such
// command (ERRORLEVEL 9009, seen once in parallel runs). Neither is a
// result of the tool's, which never ran, so such a run is tried once more;
// a run in which the tool ran is never repeated.
CmdOutcome runInCmd(const fs::path& folder, const std::string& arguments,
                    const std::string& stdoutTarget = "stdout.bin",
                    const std::vector<std::string>& environment = {},
                    const char* program = DORVAXEL_WINDOWS_EXE,
                    const std::string& before = "",
                    const std::string& after = "") {
  CmdOutcome outcome = runInCmdOnce(folder, arguments, stdoutTarget,
                                    environment, program, before, after);
  constexpr int kCommandNotFound = 9009;
  if (!outcome.ran || outcome.errorLevel == kCommandNotFound) {
    outcome = runInCmdOnce(folder, arguments, stdoutTarget, environment,
                           program, before, after);
  }
  return outcome;
}

// Temporary files of the tool left in `folder`.
std::vector<std::string> temporaryFiles(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(".dorvaxel-")) names.push_back(name);
  }
  return names;
}

// One console line: CR LF at the end and no CR or LF before it. Text mode
// on a stream that was already given CR LF would make it CR CR LF; binary
// mode would leave a bare LF.
void expectOneConsoleLine(const std::string& text) {
  ASSERT_GE(text.size(), 2u) << text;
  EXPECT_EQ(text.substr(text.size() - 2), "\r\n") << text;
  EXPECT_EQ(text.find_first_of("\r\n"), text.size() - 2) << text;
}

// --- Help screen and the two missing-name messages --------------------------

struct ConsoleCase {
  const char* name;
  std::string arguments;
  int errorLevel;
  const char* expectedStdout;  // a file in tests/data
};

class ConsoleTexts : public ::testing::TestWithParam<ConsoleCase> {};

TEST_P(ConsoleTexts, ArriveByteForByteWithTheirErrorLevel) {
  const ConsoleCase& c = GetParam();
  const fs::path folder = caseFolder();
  const CmdOutcome outcome = runInCmd(folder, c.arguments);
  ASSERT_TRUE(outcome.ran) << outcome.wineOutput;
  EXPECT_EQ(outcome.errorLevel, c.errorLevel);
  EXPECT_EQ(outcome.out, fixture(c.expectedStdout));
  EXPECT_EQ(outcome.err, "");
  // Neither help nor a missing name creates the write file.
  EXPECT_FALSE(fs::exists(folder / "out.xml"));
}

INSTANTIATE_TEST_SUITE_P(
    Cmd, ConsoleTexts,
    ::testing::Values(
        ConsoleCase{"help", "-h", 0, "help.stdout"},
        ConsoleCase{"help_among_names", "-r=in.xml /? -w=out.xml", 0,
                    "help.stdout"},
        ConsoleCase{"no_names", "", -1, "no_read_file_name.stdout"},
        ConsoleCase{"no_read_name", "-w=out.xml", -1,
                    "no_read_file_name.stdout"},
        ConsoleCase{"no_write_name", "-r=in.xml -t=0", -2,
                    "no_write_file_name.stdout"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Conversions -----------------------------------------------------------

struct ConversionCase {
  const char* name;
  std::string arguments;
  const char* readName;   // as on disk
  std::string input;
  const char* writeName;  // as on disk
  std::string expected;
  std::string oldContent = {};  // of the write file before the run, if any
};

class Conversions : public ::testing::TestWithParam<ConversionCase> {};

TEST_P(Conversions, WriteTheFileByteForByte) {
  const ConversionCase& c = GetParam();
  const fs::path folder = caseFolder();
  writeAll(folder / c.readName, c.input);
  if (!c.oldContent.empty()) writeAll(folder / c.writeName, c.oldContent);
  const CmdOutcome outcome = runInCmd(folder, c.arguments);
  ASSERT_TRUE(outcome.ran) << outcome.wineOutput;
  EXPECT_EQ(outcome.errorLevel, 0);
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(readAll(folder / c.writeName), c.expected);
  EXPECT_EQ(readAll(folder / c.readName), c.input);
}

// A ">" as the last byte of the first copy block and one as the first byte
// of the next: the line break must follow each, across the seam.
ConversionCase blockBoundaryCase() {
  std::string in(2 * dorvaxel::kCopyBlockSize + 10, 'x');
  in[dorvaxel::kCopyBlockSize - 1] = '>';
  in[dorvaxel::kCopyBlockSize] = '>';
  return {"block_boundary", "-r=in.xml -w=out.xml", "in.xml", in, "out.xml",
          referenceBreakLines(in)};
}

INSTANTIATE_TEST_SUITE_P(
    Cmd, Conversions,
    ::testing::Values(
        ConversionCase{"bom_removed", "-r=in.xml -w=out.xml", "in.xml",
                       "\xEF\xBB\xBF<a><b>x</b></a>", "out.xml",
                       "<a>\r\n<b>\r\nx</b>\r\n</a>\r\n"},
        ConversionCase{"bom_added", "-r=in.xml -w=out.xml -t=0", "in.xml",
                       "<a>", "out.xml", "\xEF\xBB\xBF<a>\r\n"},
        ConversionCase{"utf16_bom_removed", "-r=in.xml -w=out.xml -b=fffe",
                       "in.xml", "\xFF\xFE<\0a\0>\0"s, "out.xml",
                       "<\0a\0>\r\n\0"s},
        ConversionCase{"zero_bytes_kept", "-r=in.xml -w=out.xml", "in.xml",
                       "\0\0>\0\n"s, "out.xml", "\0\0>\r\n\0\n"s},
        // Text mode would turn LF into CR LF, drop CR before LF and end the
        // data at Ctrl-Z (1A); binary files do none of that.
        ConversionCase{"binary_bytes_untranslated", "-r=in.xml -w=out.xml",
                       "in.xml", "a\x1A>b\r\nc\n\r\0>\x1A"s, "out.xml",
                       "a\x1A>\r\nb\r\nc\n\r\0>\r\n\x1A"s},
        blockBoundaryCase(),
        ConversionCase{"quoted_names_with_blanks",
                       "-r=\"my file.txt\" -w=\"out put.txt\"", "my file.txt",
                       "<x>", "out put.txt", "<x>\r\n"},
        ConversionCase{"names_and_letters_in_other_case",
                       "/R=IN.XML /W:out.xml", "in.xml", "<x>", "out.xml",
                       "<x>\r\n"},
        ConversionCase{"existing_write_file_emptied", "-r=in.xml -w=out.xml",
                       "in.xml", "ab", "out.xml", "ab",
                       "a much longer old content"},
        // NUL is a device with no file identity; reading it gives no data.
        ConversionCase{"read_from_nul_device", "-r=NUL -w=out.xml -t=0",
                       "in.xml", "<unread>", "out.xml", "\xEF\xBB\xBF",
                       "old content"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Failures ----------------------------------------------------------------

struct FailureCase {
  const char* name;
  std::string arguments;
  int errorLevel;
  std::string stderrHead;   // the message and the name, up to the reason;
                            // "%CD%" stands for the case's folder
  bool wholeLine;           // stderrHead + CR LF is all of standard error
  const char* mustNotExist;  // nullptr: nothing to check
};

std::string withFolder(std::string text, const fs::path& folder) {
  const std::string marker = "%CD%";
  const std::size_t at = text.find(marker);
  if (at != std::string::npos) text.replace(at, marker.size(), windowsPath(folder));
  return text;
}

class Failures : public ::testing::TestWithParam<FailureCase> {};

// Every failure leaves the read file as it was; in.xml begins with a BOM so
// that a run that wrongly went ahead would change it.
TEST_P(Failures, SayWhyWithTheirErrorLevel) {
  const FailureCase& c = GetParam();
  const fs::path folder = caseFolder();
  const std::string data = "\xEF\xBB\xBF<keep>every byte</keep>";
  writeAll(folder / "in.xml", data);
  fs::create_directory(folder / "folder");
  const CmdOutcome outcome = runInCmd(folder, c.arguments);
  ASSERT_TRUE(outcome.ran) << outcome.wineOutput;
  EXPECT_EQ(outcome.errorLevel, c.errorLevel);
  EXPECT_EQ(outcome.out, "");
  const std::string head = withFolder(c.stderrHead, folder);
  if (c.wholeLine) {
    EXPECT_EQ(outcome.err, head + "\r\n");
  } else {
    EXPECT_TRUE(outcome.err.starts_with(head + ": ")) << outcome.err;
  }
  expectOneConsoleLine(outcome.err);
  if (c.mustNotExist != nullptr) {
    EXPECT_FALSE(fs::exists(folder / c.mustNotExist));
  }
  EXPECT_EQ(readAll(folder / "in.xml"), data);
}

INSTANTIATE_TEST_SUITE_P(
    Cmd, Failures,
    ::testing::Values(
        FailureCase{"read_file_missing", "-r=absent.xml -w=out.xml", -3,
                    kCannotOpenRead + " absent.xml", false, "out.xml"},
        FailureCase{"read_file_is_a_folder", "-r=folder -w=out.xml", -3,
                    kCannotOpenRead + " folder", false, "out.xml"},
        FailureCase{"write_folder_missing", "-r=in.xml -w=nowhere\\out.xml",
                    -4, kCannotOpenWrite + " nowhere\\out.xml", false,
                    nullptr},
        FailureCase{"write_file_is_a_folder", "-r=in.xml -w=folder", -4,
                    kCannotOpenWrite + " folder", false, nullptr},
        // Windows names ignore case: these all name in.xml.
        FailureCase{"same_file_in_other_case", "-r=IN.XML -w=in.xml", -4,
                    kSameFile + " in.xml: is the read file", true, nullptr},
        FailureCase{"same_file_by_relative_path", "-r=in.xml -w=.\\In.Xml",
                    -4, kSameFile + " .\\In.Xml: is the read file", true,
                    nullptr},
        FailureCase{"same_file_by_full_path", "-r=in.xml \"-w=%CD%\\IN.xml\"",
                    -4, kSameFile + " %CD%\\IN.xml: is the read file", true,
                    nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Replacing the write file ------------------------------------------------

// An existing write file is replaced whole and keeps its attributes (set
// and read back with attrib, as a user would).
TEST(Replacement, KeepsTheWriteFileAttributes) {
  const fs::path folder = caseFolder();
  writeAll(folder / "in.xml", "\xEF\xBB\xBF<a><b>");
  writeAll(folder / "out.xml", "a longer earlier content");
  const CmdOutcome outcome = runInCmd(
      folder, "-r=in.xml -w=out.xml", "stdout.bin", {}, DORVAXEL_WINDOWS_EXE,
      "attrib +h out.xml\r\nattrib +s out.xml\r\n",
      "attrib out.xml > attributes.txt\r\n");
  ASSERT_TRUE(outcome.ran) << outcome.wineOutput;
  EXPECT_EQ(outcome.errorLevel, 0);
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(readAll(folder / "out.xml"), "<a>\r\n<b>\r\n");
  // "A   SH       Z:\...\out.xml": the flags before the name.
  const std::string attributes = readAll(folder / "attributes.txt");
  const std::string flags = attributes.substr(0, attributes.find("Z:"));
  EXPECT_NE(flags.find('H'), std::string::npos) << attributes;
  EXPECT_NE(flags.find('S'), std::string::npos) << attributes;
  EXPECT_EQ(temporaryFiles(folder), std::vector<std::string>{});
}

// A write file that another program holds open without letting it be
// deleted cannot be replaced: the finished result is copied into it in
// place, and nothing else is left in the folder.
TEST(Replacement, AHeldWriteFileIsWrittenInPlace) {
  const fs::path folder = caseFolder();
  writeAll(folder / "in.xml", "\xEF\xBB\xBF<a><b>");
  writeAll(folder / "out.xml", "a longer earlier content");
  struct stat before {};
  ASSERT_EQ(stat((folder / "out.xml").c_str(), &before), 0);
  std::string hold = "start \"\" /b \"";
  hold += windowsPath(DORVAXEL_FILE_HOLDER);
  hold += "\" out.xml held.txt release.txt\r\n"
          ":wait\r\n"
          "if not exist held.txt goto wait\r\n";
  const CmdOutcome outcome =
      runInCmd(folder, "-r=in.xml -w=out.xml", "stdout.bin", {},
               DORVAXEL_WINDOWS_EXE, hold, "echo.>release.txt\r\n");
  ASSERT_TRUE(outcome.ran) << outcome.wineOutput;
  EXPECT_EQ(outcome.errorLevel, 0);
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(readAll(folder / "out.xml"), "<a>\r\n<b>\r\n");
  struct stat after {};
  ASSERT_EQ(stat((folder / "out.xml").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{
                       "case.bat", "errorlevel.txt", "held.txt", "in.xml",
                       "out.xml", "release.txt", "stderr.bin", "stdout.bin",
                       "wine.log"}));
}

// A read that fails (Linux's /proc/self/mem refuses reads at offset 0)
// after the temporary file was made: the earlier write file stays as it
// was, a new one does not appear, and no temporary file is left.
TEST(Replacement, AReadErrorLeavesTheWriteFileAsItWas) {
  if (!fs::exists("/proc/self/mem")) GTEST_SKIP() << "no /proc/self/mem here";
  const fs::path folder = caseFolder();
  writeAll(folder / "out.xml", "earlier content");
  // The same for a new write file, as a second command of the batch file.
  std::string newFile = "\"";
  newFile += windowsPath(DORVAXEL_WINDOWS_EXE);
  newFile += "\" -r=Z:\\proc\\self\\mem -w=new.xml 2> new-stderr.bin\r\n";
  const CmdOutcome outcome =
      runInCmd(folder, "-r=Z:\\proc\\self\\mem -w=out.xml", "stdout.bin", {},
               DORVAXEL_WINDOWS_EXE, "", newFile);
  ASSERT_TRUE(outcome.ran) << outcome.wineOutput;
  EXPECT_EQ(outcome.errorLevel, -5);
  EXPECT_TRUE(outcome.err.starts_with(kReadError + " Z:\\proc\\self\\mem: "))
      << outcome.err;
  expectOneConsoleLine(outcome.err);
  EXPECT_EQ(readAll(folder / "out.xml"), "earlier content");
  EXPECT_TRUE(readAll(folder / "new-stderr.bin").starts_with(kReadError));
  EXPECT_FALSE(fs::exists(folder / "new.xml"));
  EXPECT_EQ(temporaryFiles(folder), std::vector<std::string>{});
}

// --- A full disk -------------------------------------------------------------

// Wine maps Unix devices into Z:, so Linux's /dev/full is a device on which
// every write fails with "disk full": the one way to make writing fail
// under Wine without filling a real disk. The write file or standard output
// goes there; the data, the help screen or the message is lost, and the
// ERRORLEVEL and standard error say so.
struct FullDeviceCase {
  const char* name;
  std::string arguments;
  std::string stdoutTarget;
  int errorLevel;
  std::string stderrHead;
};

class FullDevice : public ::testing::TestWithParam<FullDeviceCase> {};

TEST_P(FullDevice, IsReportedWithItsErrorLevel) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
  const FullDeviceCase& c = GetParam();
  const fs::path folder = caseFolder();
  writeAll(folder / "in.xml", "<a>");
  const CmdOutcome outcome = runInCmd(folder, c.arguments, c.stdoutTarget);
  ASSERT_TRUE(outcome.ran) << outcome.wineOutput;
  EXPECT_EQ(outcome.errorLevel, c.errorLevel);
  EXPECT_EQ(outcome.out, "");
  EXPECT_TRUE(outcome.err.starts_with(c.stderrHead)) << outcome.err;
  expectOneConsoleLine(outcome.err);
}

INSTANTIATE_TEST_SUITE_P(
    Cmd, FullDevice,
    ::testing::Values(
        FullDeviceCase{"write_file", "-r=in.xml -w=Z:\\dev\\full",
                       "stdout.bin", -5, kWriteError + " Z:\\dev\\full: "},
        FullDeviceCase{"lost_help_screen", "-h", "Z:\\dev\\full", -5,
                       kWriteError + " (standard output): "},
        // The status of the missing name stays.
        FullDeviceCase{"lost_message", "-w=out.xml", "Z:\\dev\\full", -1,
                       kWriteError + " (standard output): "}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Names in any script, look-alikes and long paths -------------------------

// Wine hands the Unix environment, and so the names in it, to Windows
// programs through the Unix locale's character set; with C.UTF-8 every
// name arrives whole, and the Windows locale is Wine's default (en-US,
// ANSI code page 1252). The Japanese locale (ANSI code page 932) is made
// by the test setup with localedef, and its cases are skipped without it.
const std::vector<std::string> kDefaultLocale = {"LC_ALL=C.UTF-8"};

bool haveJapaneseLocale() {
  return fs::exists(fs::path(DORVAXEL_LOCALES_DIR) / "ja_JP.UTF-8" /
                    "LC_CTYPE");
}

std::vector<std::string> japaneseLocale() {
  return {"LOCPATH=" DORVAXEL_LOCALES_DIR, "LC_ALL=ja_JP.UTF-8"};
}

// A name with '/' between folders, as cmd is given it.
std::string windowsName(std::string name) {
  for (char& c : name) {
    if (c == '/') c = '\\';
  }
  return name;
}

// Every file under `folder`, by its path relative to it.
std::set<std::string> filesIn(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) {
      names.insert(fs::relative(entry.path(), folder).string());
    }
  }
  return names;
}

// The files each case leaves besides those it names.
const std::set<std::string> kCaseFiles = {"case.bat", "errorlevel.txt",
                                          "stdout.bin", "stderr.bin",
                                          "wine.log"};

struct NameCase {
  const char* name;
  bool japanese;          // under ANSI code page 932 instead of 1252
  std::string readName;   // '/' between folders
  std::string writeName;
  // Files whose names a code page conversion would turn the names above
  // into (best fit); they must keep their content.
  std::vector<std::string> lookAlikes = {};
};

// Runs the tool on two names handed over in environment variables,
// expanded in an ASCII batch file: a batch file's own bytes are read in
// the console's code page.
CmdOutcome runOnNames(const fs::path& folder,
                      std::vector<std::string> environment,
                      const std::string& readName,
                      const std::string& writeName) {
  environment.push_back("READ_NAME=" + readName);
  environment.push_back("WRITE_NAME=" + writeName);
  return runInCmd(folder, "-r=\"%READ_NAME%\" -w=\"%WRITE_NAME%\"",
                  "stdout.bin", environment);
}

class UnicodeNames : public ::testing::TestWithParam<NameCase> {};

// Names arrive through environment variables expanded in an ASCII batch
// file: a batch file's own bytes are read in the console's code page.
TEST_P(UnicodeNames, OpenExactlyTheFilesTheyName) {
  const NameCase& c = GetParam();
  std::vector<std::string> environment = kDefaultLocale;
  if (c.japanese) {
    if (!haveJapaneseLocale()) GTEST_SKIP() << "no ja_JP.UTF-8 locale made";
    environment = japaneseLocale();
  }
  const fs::path folder = caseFolder();
  const std::string input = "\xEF\xBB\xBF<" + std::string(c.name) + "/>";
  fs::create_directories((folder / c.readName).parent_path());
  fs::create_directories((folder / c.writeName).parent_path());
  writeAll(folder / c.readName, input);
  std::set<std::string> expectedFiles = kCaseFiles;
  expectedFiles.insert({c.readName, c.writeName});
  for (const std::string& lookAlike : c.lookAlikes) {
    writeAll(folder / lookAlike, "look-alike " + lookAlike);
    expectedFiles.insert(lookAlike);
  }
  const CmdOutcome outcome = runOnNames(folder, environment,
                                        windowsName(c.readName),
                                        windowsName(c.writeName));
  ASSERT_TRUE(outcome.ran) << outcome.wineOutput;
  EXPECT_EQ(outcome.errorLevel, 0) << outcome.err;
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(readAll(folder / c.writeName),
            "<" + std::string(c.name) + "/>\r\n");
  EXPECT_EQ(readAll(folder / c.readName), input);
  for (const std::string& lookAlike : c.lookAlikes) {
    EXPECT_EQ(readAll(folder / lookAlike), "look-alike " + lookAlike);
  }
  // No file was made under a name the system made up.
  EXPECT_EQ(filesIn(folder), expectedFiles);
}

INSTANTIATE_TEST_SUITE_P(
    Cmd, UnicodeNames,
    ::testing::Values(
        NameCase{"japanese", false, "\xE9\x9B\xA8\xE3\x81\xA8\xE6\x99\xB4"
                 "\xE3\x82\x8C.xml",  // 雨と晴れ.xml
                 "\xE5\x87\xBA\xE5\x8A\x9B.xml"},  // 出力.xml
        NameCase{"cyrillic", false,
                 "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82.xml",
                 // Привет.xml, вывод.xml
                 "\xD0\xB2\xD1\x8B\xD0\xB2\xD0\xBE\xD0\xB4.xml"},
        NameCase{"greek", false,
                 "\xCE\x9A\xCE\xB1\xCE\xBB\xCE\xB7\xCE\xBC\xCE\xAD\xCF\x81"
                 "\xCE\xB1.xml",  // Καλημέρα.xml
                 "\xCE\xAD\xCE\xBE\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82.xml"},
                 // έξοδος.xml
        NameCase{"emoji", false, "\xF0\x9F\x98\x80 smile.xml",  // 😀
                 "\xF0\x9F\x8E\x89 out.xml"},                    // 🎉
        NameCase{"macron_beside_ascii", false, "\xC4\x81.xml",  // ā.xml
                 "\xC5\x8D.xml", {"a.xml", "o.xml"}},           // ō.xml
        NameCase{"accent_beside_ascii", false, "caf\xC3\xA9.xml",  // café
                 "na\xC3\xAFve.xml", {"cafe.xml", "naive.xml"}},   // naïve
        NameCase{"japanese_folders", false,
                 "\xE6\x97\xA5\xE6\x9C\xAC/\xE9\x9B\xA8.xml",  // 日本/雨.xml
                 "\xE6\x97\xA5\xE6\x9C\xAC/\xE5\x87\xBA\xE5\x8A\x9B.xml"},
        NameCase{"code_page_932_accent_beside_ascii", true,
                 "caf\xC3\xA9.xml", "na\xC3\xAFve.xml",
                 {"cafe.xml", "naive.xml"}},
        NameCase{"code_page_932_macron_beside_ascii", true, "\xC4\x81.xml",
                 "\xC5\x8D.xml", {"a.xml", "o.xml"}},
        NameCase{"code_page_932_emoji_and_cyrillic", true,
                 "\xE9\x9B\xA8\xF0\x9F\x98\x80.xml",  // 雨😀.xml
                 "\xD0\xB2\xD1\x8B\xD0\xB2\xD0\xBE\xD0\xB4.xml"}),
    [](const auto& info) { return std::string(info.param.name); });

// The number of UTF-16 units of a UTF-8 name: what Windows counts.
std::size_t utf16Length(const std::string& name) {
  std::size_t units = 0;
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte & 0xC0) != 0x80) units += byte >= 0xF0 ? 2 : 1;
  }
  return units;
}

struct LongPathCase {
  const char* name;
  bool absolute;
  std::string folder;  // repeated, numbered, until the path is long enough
};

class LongPaths : public ::testing::TestWithParam<LongPathCase> {};

// Longer than MAX_PATH (260 characters) as given, and so also in full.
TEST_P(LongPaths, OpenLikeAnyOther) {
  const LongPathCase& c = GetParam();
  const fs::path folder = caseFolder();
  std::string deep = "long";
  for (int i = 10; utf16Length(deep) < 280; ++i) {
    deep += "/" + c.folder + std::to_string(i);
  }
  fs::create_directories(folder / deep);
  writeAll(folder / deep / "in.xml", "\xEF\xBB\xBF<long>");
  const std::string prefix =
      c.absolute ? windowsPath(folder / deep) : windowsName(deep);
  const std::string readName = prefix + "\\in.xml";
  const std::string writeName = prefix + "\\out.xml";
  ASSERT_GT(utf16Length(readName), 260u);
  const CmdOutcome outcome =
      runOnNames(folder, kDefaultLocale, readName, writeName);
  ASSERT_TRUE(outcome.ran) << outcome.wineOutput;
  EXPECT_EQ(outcome.errorLevel, 0) << outcome.err;
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(readAll(folder / deep / "out.xml"), "<long>\r\n");
}

INSTANTIATE_TEST_SUITE_P(
    Cmd, LongPaths,
    ::testing::Values(
        LongPathCase{"relative", false, "folder"},
        LongPathCase{"absolute", true, "folder"},
        // 雨と晴れのフォルダ, numbered: such a path was refused before
        LongPathCase{"relative_japanese", false,
                     "\xE9\x9B\xA8\xE3\x81\xA8\xE6\x99\xB4\xE3\x82\x8C\xE3\x81"
                     "\xAE\xE3\x83\x95\xE3\x82\xA9\xE3\x83\xAB\xE3\x83\x80"},
        LongPathCase{"absolute_japanese", true,
                     "\xE9\x9B\xA8\xE3\x81\xA8\xE6\x99\xB4\xE3\x82\x8C\xE3\x81"
                     "\xAE\xE3\x83\x95\xE3\x82\xA9\xE3\x83\xAB\xE3\x83\x80"}),
    [](const auto& info) { return std::string(info.param.name); });

struct NameFailureCase {
  const char* name;
  std::string arguments;  // batch text: %NAME% is the name below
  std::string nameValue;
  int errorLevel;
  std::string stderrHead;  // up to the reason
  std::string reason;      // Wine's wording
  std::vector<std::string> lookAlikes;
};

class NameFailures : public ::testing::TestWithParam<NameFailureCase> {};

// Names the system does not take fail like any other open, with the
// system's reason, and nothing is guessed in their place.
TEST_P(NameFailures, FailWithTheSystemsReason) {
  const NameFailureCase& c = GetParam();
  const fs::path folder = caseFolder();
  writeAll(folder / "in.xml", "\xEF\xBB\xBF<keep/>");
  for (const std::string& lookAlike : c.lookAlikes) {
    writeAll(folder / lookAlike, "look-alike");
  }
  std::vector<std::string> environment = kDefaultLocale;
  environment.push_back("NAME=" + c.nameValue);
  const CmdOutcome outcome =
      runInCmd(folder, c.arguments, "stdout.bin", environment);
  ASSERT_TRUE(outcome.ran) << outcome.wineOutput;
  EXPECT_EQ(outcome.errorLevel, c.errorLevel);
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.err, c.stderrHead + ": " + c.reason + "\r\n");
  std::set<std::string> expectedFiles = kCaseFiles;
  expectedFiles.insert("in.xml");
  for (const std::string& lookAlike : c.lookAlikes) {
    EXPECT_EQ(readAll(folder / lookAlike), "look-alike");
    expectedFiles.insert(lookAlike);
  }
  EXPECT_EQ(filesIn(folder), expectedFiles);
  EXPECT_EQ(readAll(folder / "in.xml"), "\xEF\xBB\xBF<keep/>");
}

INSTANTIATE_TEST_SUITE_P(
    Cmd, NameFailures,
    ::testing::Values(
        // The third character is skipped and the value starts at the fourth
        // byte, inside the "ä" (C3 A4): A4 starts no character, so the name
        // is refused as ERROR_INVALID_NAME. In code page 1252 it would read
        // as the "¤" of the look-alike. The message shows the stray byte as
        // "?", like any character code page 932 lacks.
        NameFailureCase{"read_value_inside_a_character",
                        "\"%NAME%\" -w=out.xml", "-r\xC3\xA4.xml", -3,
                        kCannotOpenRead + " ?.xml", "Invalid name",
                        {"\xC2\xA4.xml", "\xC3\xA4.xml"}},
        NameFailureCase{"write_value_inside_a_character",
                        "-r=in.xml \"%NAME%\"", "-w\xC3\xA4.xml", -4,
                        kCannotOpenWrite + " ?.xml", "Invalid name",
                        {"\xC2\xA4.xml", "\xC3\xA4.xml"}},
        // Wine reports a component over 255 characters as not found where
        // Windows says that the name is too long; either way it is the
        // system's refusal, and the whole name is shown.
        NameFailureCase{"read_name_over_255_characters",
                        "\"-r=%NAME%\" -w=out.xml", std::string(300, 'n'), -3,
                        kCannotOpenRead + " " + std::string(300, 'n'),
                        "File not found", {}},
        NameFailureCase{"write_name_over_255_characters",
                        "-r=in.xml \"-w=%NAME%\"", std::string(300, 'n'), -4,
                        kCannotOpenWrite + " " + std::string(300, 'n'),
                        "File not found", {}},
        // Code page 932 has no emoji: one "?" for the character, though
        // it takes two UTF-16 units (D83D DE00).
        NameFailureCase{"read_name_with_an_emoji", "\"-r=%NAME%\" -w=out.xml",
                        "\xF0\x9F\x98\x80x.xml", -3,
                        kCannotOpenRead + " ?x.xml", "File not found", {}}),
    [](const auto& info) { return std::string(info.param.name); });

// --- A surrogate without its partner ----------------------------------------

struct SurrogateCase {
  const char* name;
  std::string arguments;  // after dorvaxel.exe's path; {XXXX} is a unit
  int errorLevel;
  std::string stderrText;  // all of it
  const char* written;     // the file written, or nullptr
};

class Surrogates : public ::testing::TestWithParam<SurrogateCase> {};

// NTFS takes any 16-bit units in a name, valid Unicode or not, and such a
// name must reach the system unchanged. No batch file can type one, so the
// launcher puts it into dorvaxel.exe's command line. Wine can make no file
// with such a name (its Unix names are UTF-8), so what shows that the name
// arrived whole is the system's own refusal of it, "File not found" rather
// than a refusal of ours ("Invalid name"). Standard error is a file here,
// so the message is in code page 932, which has no character for a lone
// surrogate: each shows as "?".
TEST_P(Surrogates, ReachTheFileSystemUnchanged) {
  const SurrogateCase& c = GetParam();
  const fs::path folder = caseFolder();
  writeAll(folder / "in.xml", "<in>");
  writeAll(folder / "\xF0\x9F\x98\x80.xml", "<smile>");  // D83D DE00
  // Appended piece by piece: GCC 12 misreads the one-expression form as
  // an overlapping copy (-Wrestrict).
  std::string command = "\"";
  command += windowsPath(DORVAXEL_WINDOWS_EXE);
  command += "\" ";
  command += c.arguments;
  const CmdOutcome outcome = runInCmd(folder, command, "stdout.bin",
                                      kDefaultLocale, DORVAXEL_WIDE_LAUNCHER);
  ASSERT_TRUE(outcome.ran) << outcome.wineOutput;
  EXPECT_EQ(outcome.errorLevel, c.errorLevel);
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.err, c.stderrText);
  std::set<std::string> expectedFiles = kCaseFiles;
  expectedFiles.insert({"in.xml", "\xF0\x9F\x98\x80.xml"});
  if (c.written != nullptr) {
    expectedFiles.insert(c.written);
    EXPECT_EQ(readAll(folder / c.written), "<smile>\r\n");
  }
  EXPECT_EQ(filesIn(folder), expectedFiles);
}

INSTANTIATE_TEST_SUITE_P(
    Cmd, Surrogates,
    ::testing::Values(
        // The launcher itself at work: a pair is the emoji of the file.
        SurrogateCase{"pair", "-r={D83D}{DE00}.xml -w=out.xml", 0, "",
                      "out.xml"},
        SurrogateCase{"lone_high_in_read_name", "-r=s{D800}.xml -w=out.xml",
                      -3,
                      kCannotOpenRead + " s?.xml: File not found\r\n",
                      nullptr},
        SurrogateCase{"lone_low_in_write_name",
                      "-r={D83D}{DE00}.xml -w={DE00}{D83D}.xml", -4,
                      kCannotOpenWrite + " ??.xml: File not found\r\n",
                      nullptr},
        // A pair is one character, one "?"; the lone surrogate after it
        // is one more.
        SurrogateCase{"pair_then_lone_low",
                      "-r=a{D83D}{DE01}{DC00}.xml -w=out.xml", -3, kCannotOpenRead + " a??.xml: File not found\r\n",
                      nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// --- The replacement under failing calls, signals and other runs -----------

// Every state of the replacement that only a failing system call brings
// about (a scanner's brief hold, a holder for good, the states of a
// replacement in several steps, a copy in place that breaks off), and a
// 300-character name opened in the \\?\ form: the table of rows in
// tests/windows/file_layer_test.cpp, run whole in one Wine process.
TEST(FileLayer, EveryRowOfTheFailingCallsTable) {
  const fs::path folder = caseFolder();
  setenv("WINEPREFIX", DORVAXEL_WINE_PREFIX, 1);
  setenv("WINEDEBUG", "-all", 1);
  ChildProcess wine;
  wine.arguments = {DORVAXEL_WINE, DORVAXEL_FILE_LAYER_TESTS};
  wine.folder = folder;
  wine.stdoutPath = folder / "rows.txt";
  const int status = runChildProcess(wine);
  const std::string rows = readAll(folder / "rows.txt");
  EXPECT_EQ(status, 0) << rows;
  EXPECT_NE(rows.find("\n0 failed"), std::string::npos) << rows;
  // A row that Wine cannot show (its access rights are made up from the
  // Unix mode) says so.
  std::size_t at = 0;
  while ((at = rows.find("skipped", at)) != std::string::npos) {
    const std::size_t end = rows.find('\n', at);
    std::cout << rows.substr(at, end - at) << "\n";
    at = end;
  }
}

// Distinct data for each of several runs, so that any mixture of two
// results shows: run `index` writes its own letter, with a ">" now and
// then (at places that differ between runs).
std::string runData(int index, std::size_t size) {
  std::string data(size, static_cast<char>('a' + index));
  for (std::size_t at = 100 + static_cast<std::size_t>(index) * 7; at < size;
       at += 997) {
    data[at] = '>';
  }
  return data;
}

// Files of `folder` whose names start with one of `heads`.
std::vector<std::string> namesStartingWith(
    const fs::path& folder, const std::vector<std::string>& heads) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    for (const std::string& head : heads) {
      if (name.starts_with(head)) names.push_back(name);
    }
  }
  return names;
}

struct ConcurrentCase {
  const char* name;
  int runs;
  int rounds;
  // Another program holds the write file open all along, without letting
  // it be deleted: every run then copies into it in place.
  bool held;
};

class ConcurrentRuns : public ::testing::TestWithParam<ConcurrentCase> {};

// Several runs started at the same moment into one write file, round after
// round: after each round the write file is one run's whole result, every
// run says it succeeded, and no run leaves a file behind (its own
// temporary file, or one the system made on its behalf).
TEST_P(ConcurrentRuns, LeaveOneWholeResult) {
  const ConcurrentCase& c = GetParam();
  const fs::path folder = caseFolder();
  std::set<std::string> results;
  std::string command = "\"" + windowsPath(DORVAXEL_CONCURRENT_RUNS) +
                        "\" " + std::to_string(c.rounds) + " out.xml";
  for (int i = 0; i < c.runs; ++i) {
    const std::string data = runData(i, (std::size_t{4} << 20) >> (i % 2));
    const std::string name = "in" + std::to_string(i) + ".xml";
    writeAll(folder / name, data);
    results.insert(referenceBreakLines(data));
    command += " \"\\\"" + windowsPath(DORVAXEL_WINDOWS_EXE) + "\\\" -r=" +
               name + " -w=out.xml\"";
  }
  writeAll(folder / "out.xml", "earlier content");
  struct stat before {};
  ASSERT_EQ(stat((folder / "out.xml").c_str(), &before), 0);
  std::string batch = "@echo off\r\n";
  if (c.held) {
    batch += "start \"\" /b \"" + windowsPath(DORVAXEL_FILE_HOLDER) +
             "\" out.xml held.txt release.txt\r\n"
             ":wait\r\n"
             "if not exist held.txt goto wait\r\n";
  }
  batch += command + "\r\n>errorlevel.txt echo %ERRORLEVEL%\r\n";
  if (c.held) batch += "echo.>release.txt\r\n";
  writeAll(folder / "case.bat", batch);
  ChildProcess wine = caseBatchInWine(folder);
  ASSERT_EQ(runChildProcess(wine), 0) << readAll(folder / "wine.log");
  ASSERT_EQ(readAll(folder / "errorlevel.txt"), "0\r\n")
      << readAll(folder / "wine.log");
  for (int round = 0; round < c.rounds; ++round) {
    const std::string name = "round-" + std::to_string(round);
    EXPECT_TRUE(results.contains(readAll(folder / (name + ".xml"))))
        << name << ": not one run's whole result";
    std::string zeros;
    std::string messages;
    for (int i = 0; i < c.runs; ++i) {
      zeros += "0\n";
      messages += readAll(folder / (name + "-" + std::to_string(i) + ".txt"));
    }
    EXPECT_EQ(readAll(folder / (name + ".status")), zeros)
        << name << ":\n" << messages;
  }
  EXPECT_EQ(namesStartingWith(folder, {".dorvaxel-", "rf"}),
            std::vector<std::string>{});
  // A held file was written in place, a free one replaced.
  struct stat after {};
  ASSERT_EQ(stat((folder / "out.xml").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino == before.st_ino, c.held);
}

INSTANTIATE_TEST_SUITE_P(
    Cmd, ConcurrentRuns,
    ::testing::Values(ConcurrentCase{"2_runs", 2, 20, false},
                      ConcurrentCase{"4_runs", 4, 20, false},
                      // Each run first waits out the holder for a second.
                      ConcurrentCase{"2_runs_file_held", 2, 5, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The process id of the Wine process of `program` (dorvaxel_faults.exe,
// say) that runs with `marker` in its environment (each case gives its
// own), or -1.
int wineProcess(const std::string& program, const std::string& marker) {
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string command = readAll(entry.path() / "cmdline");
    if (command.find(program) == std::string::npos) continue;
    std::string environment = readAll(entry.path() / "environ");
    std::replace(environment.begin(), environment.end(), '\0', '\n');
    if (("\n" + environment).find("\n" + marker + "\n") != std::string::npos) {
      return std::stoi(pid);
    }
  }
  return -1;
}

// "変換結果はこのファイルに残っています。" and a blank: the head of the
// line that names the file holding the result of a failed replacement.
const std::string kResultKept =
    "\x95\xCF\x8A\xB7\x8C\x8B\x89\xCA\x82\xCD\x82\xB1\x82\xCC\x83t\x83@\x83"
    "C\x83\x8B\x82\xC9\x8E" "c\x82\xC1\x82\xC4\x82\xA2\x82\xDC\x82\xB7"
    "\x81" "B ";

// The status cmd shows for a run that was killed: not looked at.
constexpr int kKilled = 12345;

struct InterruptionCase {
  const char* name;
  const char* plan;    // DORVAXEL_FAULTS; "": dorvaxel.exe as shipped
  int signal;          // sent once "replacing.flag" appears; 0: none
  const char* holder;  // file_holder's mode, holding out.xml all along;
                       // nullptr: no holder
  const char* events;  // the console events the run got
  int errorLevel;      // or kKilled
  bool newContent;     // out.xml holds the new content, else the earlier
  bool keepsTemporary; // the whole result stays in the temporary file
  bool named;          // ... and a second line on standard error says so
};

class Interruptions : public ::testing::TestWithParam<InterruptionCase> {};

// A run ended, interrupted or kept waiting in the middle of the
// replacement. A console event (Ctrl-C, a closed console; Wine turns
// SIGINT into one) ends any wait at once and lets the run end itself, with
// its own status and messages; SIGKILL (and under Wine SIGTERM and SIGHUP)
// ends the process at once. Another program that holds the write file
// keeps it from being replaced for about two seconds at most. Either way
// the write file's name holds the earlier content or the whole new one,
// and a result that stays in the temporary file is named.
TEST_P(Interruptions, LeaveTheWriteFileWholeUnderItsName) {
  const InterruptionCase& c = GetParam();
  const fs::path folder = caseFolder();
  const std::string data = runData(0, std::size_t{1} << 20);
  // Longer than the result, so that a mapped write file cannot take it.
  const std::string earlier(std::size_t{2} << 20, 'e');
  writeAll(folder / "in.xml", data);
  writeAll(folder / "out.xml", earlier);
  std::string batch = "@echo off\r\n";
  if (c.holder != nullptr) {
    batch += "start \"\" /b \"" + windowsPath(DORVAXEL_FILE_HOLDER) +
             "\" out.xml held.txt release.txt " + c.holder +
             "\r\n:wait\r\nif not exist held.txt goto wait\r\n";
  }
  const char* program =
      *c.plan == '\0' ? DORVAXEL_WINDOWS_EXE : DORVAXEL_FAULTS_EXE;
  batch += "\"" + windowsPath(program) +
           "\" -r=in.xml -w=out.xml > stdout.bin 2> stderr.bin\r\n"
           ">errorlevel.txt echo %ERRORLEVEL%\r\n";
  if (c.holder != nullptr) batch += "echo.>release.txt\r\n";
  writeAll(folder / "case.bat", batch);
  const std::string marker = "DORVAXEL_CASE=" + folder.string();
  ChildProcess wine = caseBatchInWine(folder);
  wine.environment = {"DORVAXEL_FAULTS=" + std::string(c.plan), marker};
  const int pid = startChildProcess(wine);
  ASSERT_GT(pid, 0);
  if (c.signal != 0) {
    int target = -1;
    for (int waited = 0; waited < 600 && target < 0; ++waited) {
      if (fs::exists(folder / "replacing.flag")) {
        target = wineProcess("dorvaxel_faults.exe", marker);
      }
      if (target < 0) usleep(50000);
    }
    EXPECT_GT(target, 0) << "the run never reached its replacement";
    if (target > 0) kill(target, c.signal);
  }
  const ChildEnd end = waitForChildProcess(pid);
  EXPECT_EQ(end.signal, 0) << readAll(folder / "wine.log");
  // A console event reached the tool's handler; the other signals reach
  // no handler.
  EXPECT_EQ(readAll(folder / "console-events.txt"), c.events);
  const std::string err = readAll(folder / "stderr.bin");
  if (c.errorLevel != kKilled) {
    EXPECT_EQ(readAll(folder / "errorlevel.txt"),
              std::to_string(c.errorLevel) + "\r\n")
        << err;
  }
  const std::vector<std::string> kept = temporaryFiles(folder);
  // Compared whole, and said short: the contents are megabytes.
  EXPECT_TRUE(readAll(folder / "out.xml") ==
              (c.newContent ? referenceBreakLines(data) : earlier))
      << "out.xml does not hold the "
      << (c.newContent ? "new" : "earlier") << " content";
  if (c.keepsTemporary) {
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_TRUE(readAll(folder / kept[0]) == referenceBreakLines(data))
        << kept[0] << " does not hold the whole result";
  } else {
    EXPECT_EQ(kept, std::vector<std::string>{});
  }
  if (c.named) {
    // The failure, then the file that holds the result, as typed.
    const std::size_t second = err.find("\r\n") + 2;
    EXPECT_TRUE(err.starts_with(kWriteError + " out.xml: ")) << err;
    ASSERT_FALSE(kept.empty());
    EXPECT_EQ(err.substr(second),
              kResultKept + windowsPath(folder) + "\\" + kept[0] + "\r\n");
  } else if (c.errorLevel != 0 && c.errorLevel != kKilled) {
    expectOneConsoleLine(err);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cmd, Interruptions,
    ::testing::Values(
        // The console handler's own thread, started by the call table at
        // the rename: deterministic. The rename is the step the run is in:
        // it is done, and the run ends with 0.
        InterruptionCase{"console_event_at_the_rename", "rename:ctrlc", 0,
                         nullptr, "event 0\n", 0, true, false, false},
        InterruptionCase{"sigint_at_the_rename", "rename:pause", SIGINT,
                         nullptr, "event 0\n", 0, true, false, false},
        // Killed before its rename: the earlier content, and the result in
        // the temporary file, which no one removes any more.
        InterruptionCase{"sigkill_at_the_rename", "rename:pause", SIGKILL,
                         nullptr, "", kKilled, false, true, false},
        // Wine 8 ends the process at once on these too, with no console
        // event.
        InterruptionCase{"sigterm_at_the_rename", "rename:pause", SIGTERM,
                         nullptr, "", kKilled, false, true, false},
        InterruptionCase{"sighup_at_the_rename", "rename:pause", SIGHUP,
                         nullptr, "", kKilled, false, true, false},
        // Another program holds the write file open, without letting it be
        // replaced, and locks one byte of it far past its end: the rename
        // is tried for about a second, then the lock the copy into it needs
        // for about a second more; the run then ends, the write file as it
        // was, the result named.
        InterruptionCase{"write_file_locked_by_another_program", "", 0,
                         "lock", "", -5, false, true, true},
        // Ctrl-C or a closed console during that wait ends it at once.
        InterruptionCase{"sigint_during_the_wait_for_the_lock", "lock:pause",
                         SIGINT, "lock", "event 0\n", -5, false, true, true},
        InterruptionCase{"console_closed_during_the_wait_for_the_lock",
                         "lock:close", 0, "lock", "event 2\n", -5, false,
                         true, true},
        // A program that maps the write file: it cannot shrink to the
        // result, so it is left as it was, and the temporary file removed.
        InterruptionCase{"write_file_mapped_by_another_program", "", 0, "map",
                         "", -5, false, false, false},
        // Ctrl-C while the rename is tried: the tries end, the run says
        // where its result is, and ends with its own status.
        InterruptionCase{"sigint_while_a_mapped_write_file_is_tried",
                         "rename:pause", SIGINT, "map", "event 0\n", -5,
                         false, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The Windows form of a path that a message names (Z:\...), as Linux
// reaches it.
fs::path linuxPath(std::string windows) {
  if (windows.starts_with("Z:")) windows.erase(0, 2);
  std::replace(windows.begin(), windows.end(), '\\', '/');
  return windows;
}

// `argument` quoted for a Windows command line, as the C runtime splits
// it: backslashes before a quote doubled, quotes escaped.
std::string quoted(const std::string& argument) {
  std::string text = "\"";
  std::size_t backslashes = 0;
  for (const char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    text.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
    text += c;
    backslashes = 0;
  }
  text.append(2 * backslashes, '\\');
  text += '"';
  return text;
}

// A run that reads a file while another run writes that file, again and
// again: the reader (held back by a slow consumer of its output, so that
// it reads for seconds; the writer starts once the reader has the file
// open) gets the file it opened, whole, never the head of one file and
// the tail of the other. The writer
// either replaces the file or, where the system refuses while the reader
// holds it (Wine does), copies its result in only once the reader has
// read to the end; a writer that waited in vain says where its result is.
TEST(ReadersAndWriters, NeverReadAMixture) {
  const fs::path folder = caseFolder();
  constexpr int kRounds = 20;
  const std::string earlier = runData(0, std::size_t{2} << 20);
  const std::string newer = runData(1, std::size_t{2} << 20);
  writeAll(folder / "old.xml", earlier);
  writeAll(folder / "new.xml", newer);
  const std::string exe = quoted(windowsPath(DORVAXEL_WINDOWS_EXE));
  const std::string reader =
      quoted(windowsPath(DORVAXEL_PIPE_READER)) +
      " dorvaxel-slow-reader read.xml " +
      quoted(exe + " -r=shared.xml -w=\\\\.\\pipe\\dorvaxel-slow-reader") +
      " reading.flag";
  const std::string command =
      quoted(windowsPath(DORVAXEL_CONCURRENT_RUNS)) +
      " -restore old.xml shared.xml -after reading.flag " +
      std::to_string(kRounds) +
      " read.xml " + quoted(reader) + " " +
      quoted(exe + " -r=new.xml -w=shared.xml");
  writeAll(folder / "case.bat",
           "@echo off\r\n" + command +
               "\r\n>errorlevel.txt echo %ERRORLEVEL%\r\n");
  ChildProcess wine = caseBatchInWine(folder);
  ASSERT_EQ(runChildProcess(wine), 0) << readAll(folder / "wine.log");
  ASSERT_EQ(readAll(folder / "errorlevel.txt"), "0\r\n")
      << readAll(folder / "wine.log");
  // The writer's result, which the shared file holds in the end.
  const std::string written = referenceBreakLines(newer);
  std::set<std::string> named;
  for (int round = 0; round < kRounds; ++round) {
    const std::string name = "round-" + std::to_string(round);
    const std::string reader = readAll(folder / (name + "-0.txt"));
    const std::string writer = readAll(folder / (name + "-1.txt"));
    EXPECT_TRUE(readAll(folder / (name + ".xml")) ==
                referenceBreakLines(earlier))
        << name << ": the reader's output is not the file it opened";
    const std::string codes = readAll(folder / (name + ".status"));
    EXPECT_TRUE(codes == "0\n0\n" || codes == "0\n-5\n")
        << name << ":\n" << codes << reader << writer;
    if (codes == "0\n-5\n") {
      const std::size_t at = writer.find(kResultKept);
      ASSERT_NE(at, std::string::npos) << name << ": " << writer;
      const std::string kept = writer.substr(
          at + kResultKept.size(),
          writer.size() - 2 - at - kResultKept.size());
      EXPECT_TRUE(readAll(linuxPath(kept)) == written)
          << name << ": " << kept << " does not hold the whole result";
      named.insert(linuxPath(kept).filename().string());
    }
  }
  std::vector<std::string> left = temporaryFiles(folder);
  std::erase_if(left, [&](const std::string& n) { return named.contains(n); });
  EXPECT_EQ(left, std::vector<std::string>{});
}

// The write file's folder removed (with the temporary file in it) while
// the run was converting: the run cannot name a file that is gone; it says
// that the result was lost with it.
TEST(Replacement, AResultGoneWithItsFolderIsSaidToBeLost) {
  const fs::path folder = caseFolder();
  fs::create_directory(folder / "sub");
  writeAll(folder / "in.xml", runData(0, std::size_t{1} << 20));
  writeAll(folder / "sub" / "out.xml", "earlier content");
  writeAll(folder / "case.bat",
           "@echo off\r\n\"" + windowsPath(DORVAXEL_FAULTS_EXE) +
               "\" -r=in.xml -w=sub\\out.xml > stdout.bin 2> stderr.bin\r\n"
               ">errorlevel.txt echo %ERRORLEVEL%\r\n");
  ChildProcess wine = caseBatchInWine(folder);
  wine.environment = {"DORVAXEL_FAULTS=rename:pause"};
  const int pid = startChildProcess(wine);
  ASSERT_GT(pid, 0);
  for (int waited = 0; waited < 600; ++waited) {
    if (fs::exists(folder / "replacing.flag")) break;
    usleep(50000);
  }
  ASSERT_TRUE(fs::exists(folder / "replacing.flag"))
      << "the run never reached its replacement";
  fs::remove_all(folder / "sub");
  waitForChildProcess(pid);
  EXPECT_EQ(readAll(folder / "errorlevel.txt"), "-5\r\n");
  EXPECT_EQ(readAll(folder / "stderr.bin"),
            kWriteError + " sub\\out.xml: the result was lost with its "
                          "temporary file or folder\r\n");
}

// Makes a folder refuse new files, as a folder the user may not write
// does, until the end of the scope: root, whom no mode stops, gets an
// immutable folder instead. `ready` is false where neither can be had.
class FolderWithoutNewFiles {
 public:
  explicit FolderWithoutNewFiles(const fs::path& folder) : folder_(folder) {
    if (geteuid() == 0) {
      immutable_ = std::system(("chattr +i '" + folder.string() +
                                "' 2>/dev/null").c_str()) == 0;
      ready_ = immutable_;
    } else {
      fs::permissions(folder, fs::perms::owner_write | fs::perms::group_write |
                                  fs::perms::others_write,
                      fs::perm_options::remove);
      ready_ = true;
    }
  }
  ~FolderWithoutNewFiles() {
    if (immutable_) {
      (void)std::system(("chattr -i '" + folder_.string() + "'").c_str());
    } else {
      fs::permissions(folder_, fs::perms::owner_write,
                      fs::perm_options::add);
    }
  }
  FolderWithoutNewFiles(const FolderWithoutNewFiles&) = delete;
  FolderWithoutNewFiles& operator=(const FolderWithoutNewFiles&) = delete;
  [[nodiscard]] bool ready() const { return ready_; }

 private:
  fs::path folder_;
  bool immutable_ = false;
  bool ready_ = false;
};

// A folder that refuses this user a new file, though its write file may be
// written: the result is made whole in the system's temporary folder, then
// copied into the write file, which stays the same file; nothing is left
// in either folder. A new write file there is refused in the manual page's
// words.
TEST(Replacement, AFolderThatRefusesNewFilesGetsTheResultCopiedIn) {
  const fs::path folder = caseFolder();
  fs::create_directory(folder / "tmp");
  fs::create_directory(folder / "locked");
  const std::string data = runData(2, std::size_t{1} << 20);
  writeAll(folder / "in.xml", data);
  writeAll(folder / "locked" / "out.xml", "earlier content");
  struct stat before {};
  ASSERT_EQ(stat((folder / "locked" / "out.xml").c_str(), &before), 0);
  std::string newFile = "\"";
  newFile += windowsPath(DORVAXEL_WINDOWS_EXE);
  newFile += "\" -r=in.xml -w=locked\\new.xml 2> new-stderr.bin\r\n"
             ">new-level.txt echo %ERRORLEVEL%\r\n";
  CmdOutcome outcome;
  {
    const FolderWithoutNewFiles locked(folder / "locked");
    if (!locked.ready()) GTEST_SKIP() << "no folder can refuse root a file";
    outcome = runInCmd(folder, "-r=in.xml -w=locked\\out.xml", "stdout.bin",
                       {}, DORVAXEL_WINDOWS_EXE,
                       "set TMP=%CD%\\tmp\r\nset TEMP=%CD%\\tmp\r\n", newFile);
  }
  ASSERT_TRUE(outcome.ran) << outcome.wineOutput;
  EXPECT_EQ(outcome.errorLevel, 0) << outcome.err;
  EXPECT_EQ(outcome.err, "");
  EXPECT_TRUE(readAll(folder / "locked" / "out.xml") ==
              referenceBreakLines(data))
      << "out.xml does not hold the new content";
  struct stat after {};
  ASSERT_EQ(stat((folder / "locked" / "out.xml").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(readAll(folder / "new-level.txt"), "-4\r\n");
  EXPECT_EQ(readAll(folder / "new-stderr.bin"),
            kCannotOpenWrite +
                " locked\\new.xml: its folder does not allow a new file\r\n");
  EXPECT_EQ(filesIn(folder / "locked"), std::set<std::string>{"out.xml"});
  EXPECT_EQ(filesIn(folder / "tmp"), std::set<std::string>{});
}

// A run killed while it converts (its read file, a pipe, stops midway):
// the temporary file was marked for deletion as it was made, so the
// system removes it as the process ends, and the write file keeps its
// earlier content.
TEST(Replacement, ARunKilledMidwayLeavesNothing) {
  const fs::path folder = caseFolder();
  writeAll(folder / "data.xml", runData(1, 300000));
  writeAll(folder / "out.xml", "earlier content");
  std::string batch = "@echo off\r\nstart \"\" /b \"";
  batch += windowsPath(DORVAXEL_PIPE_WRITER);
  batch += "\" dorvaxel-killed data.xml ready.txt hold.txt\r\n"
           ":wait\r\n"
           "if not exist ready.txt goto wait\r\n\"";
  batch += windowsPath(DORVAXEL_WINDOWS_EXE);
  batch += "\" -r=\\\\.\\pipe\\dorvaxel-killed -w=out.xml 2> stderr.bin\r\n"
           "echo.>hold.txt\r\n";
  writeAll(folder / "case.bat", batch);
  const std::string marker = "DORVAXEL_CASE=" + folder.string();
  ChildProcess wine = caseBatchInWine(folder);
  wine.environment = {marker};
  const int pid = startChildProcess(wine);
  ASSERT_GT(pid, 0);
  int target = -1;
  for (int waited = 0; waited < 600 && target < 0; ++waited) {
    if (!temporaryFiles(folder).empty()) {
      target = wineProcess("dorvaxel.exe", marker);
    }
    if (target < 0) usleep(50000);
  }
  EXPECT_GT(target, 0) << "the run never made its temporary file";
  if (target > 0) kill(target, SIGKILL);
  waitForChildProcess(pid);
  // The system removes it as it closes the killed process's handles.
  for (int waited = 0; waited < 100 && !temporaryFiles(folder).empty();
       ++waited) {
    usleep(50000);
  }
  EXPECT_EQ(temporaryFiles(folder), std::vector<std::string>{});
  EXPECT_EQ(readAll(folder / "out.xml"), "earlier content");
}

// A write file with a second name (a hard link) is written in place, so
// that both names show the result; replacing it would part them.
TEST(Replacement, AHardLinkedWriteFileIsWrittenInPlace) {
  const fs::path folder = caseFolder();
  writeAll(folder / "in.xml", "\xEF\xBB\xBF<a><b>");
  writeAll(folder / "out.xml", "a longer earlier content");
  fs::create_hard_link(folder / "out.xml", folder / "other.xml");
  const CmdOutcome outcome = runInCmd(folder, "-r=in.xml -w=out.xml");
  ASSERT_TRUE(outcome.ran) << outcome.wineOutput;
  EXPECT_EQ(outcome.errorLevel, 0);
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(readAll(folder / "out.xml"), "<a>\r\n<b>\r\n");
  EXPECT_EQ(readAll(folder / "other.xml"), "<a>\r\n<b>\r\n");
  EXPECT_EQ(fs::hard_link_count(folder / "out.xml"), 2u);
  EXPECT_EQ(temporaryFiles(folder), std::vector<std::string>{});
}

// A Windows named pipe as the read file: the writer's closing of its end
// (ERROR_BROKEN_PIPE for the reader) is the end of the data, not an error.
TEST(Replacement, ANamedPipeEndsTheDataWhenItsWriterCloses) {
  const fs::path folder = caseFolder();
  std::string data = "\xEF\xBB\xBF";
  data += runData(1, 300000);
  writeAll(folder / "data.xml", data);
  std::string serve = "start \"\" /b \"";
  serve += windowsPath(DORVAXEL_PIPE_WRITER);
  serve += "\" dorvaxel-case data.xml ready.txt\r\n"
           ":wait\r\n"
           "if not exist ready.txt goto wait\r\n";
  const CmdOutcome outcome =
      runInCmd(folder, "-r=\\\\.\\pipe\\dorvaxel-case -w=out.xml",
               "stdout.bin", {}, DORVAXEL_WINDOWS_EXE, serve);
  ASSERT_TRUE(outcome.ran) << outcome.wineOutput;
  EXPECT_EQ(outcome.errorLevel, 0) << outcome.err;
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(readAll(folder / "out.xml"), referenceBreakLines(data.substr(3)));
}

// A write name that is a symbolic link leading to no file is refused: the
// result would land where the link points. Wine shows a dangling link of
// the Unix file system as a name that is taken though no file opens (its
// CreateSymbolicLinkW makes no link, so a Windows link cannot be shown).
// The link may lead into a folder that does not exist either.
TEST(Replacement, ADanglingLinkAsTheWriteNameIsRefused) {
  const fs::path folder = caseFolder();
  writeAll(folder / "in.xml", "<a>");
  fs::create_symlink("nowhere.xml", folder / "out.xml");
  fs::create_symlink("missing/nowhere.xml", folder / "deep.xml");
  std::string deep = "\"";
  deep += windowsPath(DORVAXEL_WINDOWS_EXE);
  deep += "\" -r=in.xml -w=deep.xml 2> deep-stderr.bin\r\n"
          ">deep-level.txt echo %ERRORLEVEL%\r\n";
  const CmdOutcome outcome =
      runInCmd(folder, "-r=in.xml -w=out.xml", "stdout.bin", {},
               DORVAXEL_WINDOWS_EXE, "", deep);
  ASSERT_TRUE(outcome.ran) << outcome.wineOutput;
  EXPECT_EQ(outcome.errorLevel, -4);
  EXPECT_EQ(outcome.err,
            kCannotOpenWrite + " out.xml: is a symbolic link to no file\r\n");
  EXPECT_EQ(readAll(folder / "deep-level.txt"), "-4\r\n");
  EXPECT_EQ(readAll(folder / "deep-stderr.bin"),
            kCannotOpenWrite + " deep.xml: is a symbolic link to no file\r\n");
  EXPECT_EQ(fs::read_symlink(folder / "out.xml"), "nowhere.xml");
  EXPECT_EQ(fs::read_symlink(folder / "deep.xml"), "missing/nowhere.xml");
  EXPECT_FALSE(fs::exists(folder / "nowhere.xml"));
  EXPECT_FALSE(fs::exists(folder / "missing"));
  EXPECT_EQ(temporaryFiles(folder), std::vector<std::string>{});
}

}  // namespace
