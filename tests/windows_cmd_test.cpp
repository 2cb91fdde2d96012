// Runs dorvaxel.exe, cross-built for Windows, the way a user of the Windows
// NT command prompt does: each case writes a batch file holding the command
// line as it would be typed, runs it in Wine's cmd, and compares ERRORLEVEL
// (as cmd prints it), standard output, standard error and the files byte
// for byte. Names are tested in windows_names_cmd_test.cpp, the write
// file's replacement in windows_replacement_cmd_test.cpp.
//
// The tool's output is redirected to files inside cmd and compared as files:
// what Wine's own console passes on may carry extra CR bytes or terminal
// codes, so it is never compared.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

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
    ::testing::Values(ConsoleCase{"help", "-h", 0, "help.stdout"},
                      ConsoleCase{"help_among_names", "-r=in.xml /? -w=out.xml",
                                  0, "help.stdout"},
                      ConsoleCase{"no_names", "", -1,
                                  "no_read_file_name.stdout"},
                      ConsoleCase{"no_read_name", "-w=out.xml", -1,
                                  "no_read_file_name.stdout"},
                      ConsoleCase{"no_write_name", "-r=in.xml -t=0", -2,
                                  "no_write_file_name.stdout"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Conversions -----------------------------------------------------------

struct ConversionCase {
  const char* name;
  std::string arguments;
  const char* readName;  // as on disk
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
  return {"block_boundary", "-r=in.xml -w=out.xml", "in.xml", in,
          "out.xml",        referenceBreakLines(in)};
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
  std::string stderrHead;    // the message and the name, up to the reason;
                             // "%CD%" stands for the case's folder
  bool wholeLine;            // stderrHead + CR LF is all of standard error
  const char* mustNotExist;  // nullptr: nothing to check
};

std::string withFolder(std::string text, const fs::path& folder) {
  const std::string marker = "%CD%";
  const std::size_t at = text.find(marker);
  if (at != std::string::npos)
    text.replace(at, marker.size(), windowsPath(folder));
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
        FailureCase{"write_folder_missing", "-r=in.xml -w=nowhere\\out.xml", -4,
                    kCannotOpenWrite + " nowhere\\out.xml", false, nullptr},
        // The reason of the read side, not the system's "access denied".
        FailureCase{"write_file_is_a_folder", "-r=in.xml -w=folder", -4,
                    kCannotOpenWrite + " folder: is a folder", true, nullptr},
        FailureCase{"write_file_is_a_folder_named_with_a_backslash",
                    "-r=in.xml -w=folder\\", -4,
                    kCannotOpenWrite + " folder\\: is a folder", true, nullptr},
        // Windows names ignore case: these all name in.xml.
        FailureCase{"same_file_in_other_case", "-r=IN.XML -w=in.xml", -4,
                    kSameFile + " in.xml: is the read file", true, nullptr},
        FailureCase{"same_file_by_relative_path", "-r=in.xml -w=.\\In.Xml", -4,
                    kSameFile + " .\\In.Xml: is the read file", true, nullptr},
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
    ::testing::Values(FullDeviceCase{"write_file", "-r=in.xml -w=Z:\\dev\\full",
                                     "stdout.bin", -5,
                                     kWriteError + " Z:\\dev\\full: "},
                      FullDeviceCase{"lost_help_screen", "-h", "Z:\\dev\\full",
                                     -5, kWriteError + " (standard output): "},
                      // The status of the missing name stays.
                      FullDeviceCase{"lost_message", "-w=out.xml",
                                     "Z:\\dev\\full", -1,
                                     kWriteError + " (standard output): "}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
