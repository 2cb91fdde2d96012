#include "cli/option_scan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dorvaxel {
namespace {

struct ScanCase {
  std::vector<const char*> arguments;  // without the program name
  ScanOutcome outcome;
  std::string read;
  std::string write;
  std::int32_t trimMode;
};

// Settings as the run hands them to the scan: delete mode, empty BOM.
RunSettings scan(const std::vector<const char*>& arguments,
                 ScanOutcome* outcome) {
  std::vector<const char*> argv = {"dorvaxel"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  RunSettings settings;
  settings.trimMode = 1;
  *outcome = scanOptions(settings, static_cast<int>(argv.size()), argv.data());
  return settings;
}

TEST(OptionScan, SecondCharacterSelectsAndValueStartsAtFourth) {
  const ScanOutcome kRun = ScanOutcome::kRun;
  const ScanOutcome kHelp = ScanOutcome::kShowHelp;
  const std::vector<ScanCase> cases = {
      {{}, kRun, "", "", 1},
      {{"-r=in.txt", "-w=out.txt"}, kRun, "in.txt", "out.txt", 1},
      {{"-R=in.txt", "/W=out.txt"}, kRun, "in.txt", "out.txt", 1},
      {{"-W=out.txt"}, kRun, "", "out.txt", 1},
      {{"-T=0", "-R=a"}, kRun, "a", "", 0},
      {{"-r=a", "-H", "-w=b"}, kHelp, "a", "", 1},
      {{"xr=a.txt", "-w:b.txt"}, kRun, "a.txt", "b.txt", 1},
      {{"-r=a.txt", "-r=b.txt"}, kRun, "b.txt", "", 1},
      {{"-r=a.txt", "-r="}, kRun, "", "", 1},
      {{"-rin.txt"}, kRun, "n.txt", "", 1},
      {{"-read=x"}, kRun, "ad=x", "", 1},
      {{"-r", "-w"}, kRun, "", "", 1},
      {{"-r=my file.txt"}, kRun, "my file.txt", "", 1},
      {{"-x=1", "-", "plainword", "", "-r=a"}, kRun, "a", "", 1},
      {{"stop"}, kRun, "", "", 0},
      {{"-help"}, kHelp, "", "", 1},
      {{"-Hx"}, kHelp, "", "", 1},
      {{"-?"}, kHelp, "", "", 1},
      {{"where"}, kHelp, "", "", 1},
      // Nothing after the help letter is looked at.
      {{"-r=a.txt", "-h", "-w=b.txt", "-t=0"}, kHelp, "a.txt", "", 1},
  };
  for (const ScanCase& c : cases) {
    std::string label;
    for (const char* a : c.arguments) label += std::string("[") + a + "]";
    SCOPED_TRACE(label);
    ScanOutcome outcome;
    const RunSettings settings = scan(c.arguments, &outcome);
    EXPECT_EQ(outcome, c.outcome);
    EXPECT_EQ(settings.readFileName, c.read);
    EXPECT_EQ(settings.writeFileName, c.write);
    EXPECT_EQ(settings.trimMode, c.trimMode);
  }
}

// A character of the scan is a byte, on Windows too, where each argument
// arrives as the WTF-8 form of its UTF-16 text: so the same typed argument
// gives the same settings on a UTF-8 POSIX system and on Windows, and no
// Windows row differs. A value that starts inside a character keeps its
// bytes; on Windows they are then no name and its open fails.
TEST(OptionScan, NonAsciiArgumentsAreScannedByteByByte) {
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"-r=\xE9\x9B\xA8\xE3\x81\xA8.xml", "\xE9\x9B\xA8\xE3\x81\xA8.xml"},
      {"-r=\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},  // an emoji
      {"-r=\xED\xA0\xBD.xml", "\xED\xA0\xBD.xml"},  // a lone surrogate
      {"-r\xC3\xA4.xml", "\xA4.xml"},  // the third character is 2 bytes
      {"-R\xE9\x9B\xA8.xml", "\x9B\xA8.xml"},
      {"\xC3\xA9r=a.xml", ""},  // the second byte is no option letter
      {"-\xC3\xA4=a.xml", ""},
  };
  for (const auto& [argument, read] : cases) {
    SCOPED_TRACE(argument);
    ScanOutcome outcome;
    const RunSettings settings = scan({argument}, &outcome);
    EXPECT_EQ(outcome, ScanOutcome::kRun);
    EXPECT_EQ(settings.readFileName, read);
  }
}

TEST(OptionScan, TrimModeIsZeroExactlyWhenTheDecimalValueIsZero) {
  const std::vector<std::pair<const char*, std::int32_t>> cases = {
      {"-t=0", 0},
      {"-t=1", 1},
      {"-t=2", 1},
      {"-t=-1", 1},
      {"-t=+5", 1},
      {"-t= 7x", 1},
      {"-t=abc", 0},
      {"-t=", 0},
      {"-t=-0", 0},
      {"-t=+-5", 0},
      {"-t=0x10", 0},
      {"-t", 0},
      {"-t1", 0},
      {"-t0", 0},
      {"-T=1", 1},
      {"-t=\t\n12", 1},
      {"-T=0", 0},
      {"-t=\r5", 1},
      {"-t=\v\f 5", 1},
      {"-t=\r", 0},
      {"-t=4294967296", 0},  // 2^32 wraps to 0
      {"-t=4294967297", 1},
      {"-t=99999999999999999999999", 1},  // wraps, never undefined
  };
  for (const auto& [argument, expected] : cases) {
    SCOPED_TRACE(argument);
    ScanOutcome outcome;
    EXPECT_EQ(scan({argument}, &outcome).trimMode, expected);
  }
  ScanOutcome outcome;
  EXPECT_EQ(scan({"-t=0", "-t=1"}, &outcome).trimMode, 1);
  EXPECT_EQ(scan({"-t=1", "-t"}, &outcome).trimMode, 0);
}

TEST(OptionScan, DecimalValueWrapsAt32Bits) {
  EXPECT_EQ(parseDecimal("2147483647"), 2147483647);
  EXPECT_EQ(parseDecimal("2147483648"), INT32_MIN);
  EXPECT_EQ(parseDecimal("-2147483648"), INT32_MIN);
  EXPECT_EQ(parseDecimal("4294967295"), -1);
  EXPECT_EQ(parseDecimal("  -12abc"), -12);
  EXPECT_EQ(parseDecimal("\v+7"), 7);
}

TEST(OptionScan, BomOptionKeepsFourDecodedBytesAndReplacesAllOfThem) {
  ScanOutcome outcome;
  RunSettings settings = scan({"-b=aabbccdd", "-b=ee"}, &outcome);
  EXPECT_EQ(bomLength(settings), 1U);
  EXPECT_EQ(settings.bomCode[0], 0xEE);
  EXPECT_EQ(settings.bomCode[1], 0);
  EXPECT_EQ(settings.bomCode[3], 0);

  // Of a longer code only four bytes are taken: the fifth decoded byte
  // (EE) must not land on the terminator behind them.
  settings = scan({"/B:aabbccddeeff"}, &outcome);
  ASSERT_EQ(bomLength(settings), 4U);
  EXPECT_EQ(settings.bomCode[3], 0xDD);
  EXPECT_EQ(settings.bomCode[4], 0);

  // The capital letter on its own, with a code other than the default.
  settings = scan({"-B=fffe"}, &outcome);
  ASSERT_EQ(bomLength(settings), 2U);
  EXPECT_EQ(settings.bomCode[0], 0xFF);
  EXPECT_EQ(settings.bomCode[1], 0xFE);

  settings = scan({"-b"}, &outcome);
  EXPECT_EQ(bomLength(settings), 0U);
}

TEST(OptionScan, ArgumentCountAloneBoundsTheScan) {
  const char* argv[] = {"dorvaxel", "-r=a", "-w=b"};
  RunSettings settings;
  scanOptions(settings, 2, argv);
  EXPECT_STREQ(settings.readFileName, "a");
  EXPECT_STREQ(settings.writeFileName, "");
  scanOptions(settings, 0, argv);
  // The program name is never scanned, whatever it looks like.
  for (const char* programName : {"xt", "-h", "-r=x", "/?"}) {
    SCOPED_TRACE(programName);
    const char* named[] = {programName, "-w=b"};
    RunSettings fresh;
    fresh.trimMode = 1;
    EXPECT_EQ(scanOptions(fresh, 2, named), ScanOutcome::kRun);
    EXPECT_EQ(fresh.trimMode, 1);
    EXPECT_STREQ(fresh.readFileName, "");
    EXPECT_STREQ(fresh.writeFileName, "b");
  }
  scanOptions(settings, 1, argv);
  EXPECT_STREQ(settings.readFileName, "a");
}

}  // namespace
}  // namespace dorvaxel
