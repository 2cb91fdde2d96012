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
#include "convert/line_breaking_copy.h"
#include "end_to_end_support.h"
#include "reference_conversion.h"
#include "windows/cmd_harness.h"

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
// The shared file helpers, message bytes, spawn helper and yardstick.
using namespace dorvaxel::testing;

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
  const CmdOutcome outcome = runInCmd(folder, CmdRun(c.arguments));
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
  const CmdOutcome outcome = runInCmd(folder, CmdRun(c.arguments));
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
  const CmdOutcome outcome = runInCmd(folder, CmdRun(c.arguments));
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
  const CmdOutcome outcome =
      runInCmd(folder, CmdRun(c.arguments).stdoutTo(c.stdoutTarget));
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
  return runInCmd(folder, CmdRun("-r=\"%READ_NAME%\" -w=\"%WRITE_NAME%\"")
                              .withEnvironment(environment));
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
      runInCmd(folder, CmdRun(c.arguments).withEnvironment(environment));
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
  const CmdOutcome outcome =
      runInCmd(folder, CmdRun(command)
                           .withEnvironment(kDefaultLocale)
                           .withProgram(DORVAXEL_WIDE_LAUNCHER));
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

}  // namespace
