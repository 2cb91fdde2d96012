// dorvaxel.exe in Wine's cmd, given names in any script, names that a code
// page would turn into other files' names, long paths, names the system
// refuses, and UTF-16 names with a surrogate that lacks its partner: each
// must open exactly the file it names, or fail with the system's reason.
// The harness and the way cases are compared are those of
// windows_cmd_test.cpp.

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "end_to_end_support.h"
#include "windows/cmd_harness.h"

namespace {

namespace fs = std::filesystem;
// The shared file helpers, the harness and the message bytes.
using namespace dorvaxel::testing;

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
const std::set<std::string> kCaseFiles = {
    "case.bat", "errorlevel.txt", "stdout.bin", "stderr.bin", "wine.log"};

struct NameCase {
  const char* name;
  bool japanese;         // under ANSI code page 932 instead of 1252
  std::string readName;  // '/' between folders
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
  const CmdOutcome outcome = runOnNames(
      folder, environment, windowsName(c.readName), windowsName(c.writeName));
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
        NameCase{"japanese", false,
                 "\xE9\x9B\xA8\xE3\x81\xA8\xE6\x99\xB4"
                 "\xE3\x82\x8C.xml",               // 雨と晴れ.xml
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
                 "\xF0\x9F\x8E\x89 out.xml"},                   // 🎉
        NameCase{"macron_beside_ascii",
                 false,
                 "\xC4\x81.xml",  // ā.xml
                 "\xC5\x8D.xml",
                 {"a.xml", "o.xml"}},  // ō.xml
        NameCase{"accent_beside_ascii",
                 false,
                 "caf\xC3\xA9.xml",  // café
                 "na\xC3\xAFve.xml",
                 {"cafe.xml", "naive.xml"}},  // naïve
        NameCase{"japanese_folders", false,
                 "\xE6\x97\xA5\xE6\x9C\xAC/\xE9\x9B\xA8.xml",  // 日本/雨.xml
                 "\xE6\x97\xA5\xE6\x9C\xAC/\xE5\x87\xBA\xE5\x8A\x9B.xml"},
        NameCase{"code_page_932_accent_beside_ascii",
                 true,
                 "caf\xC3\xA9.xml",
                 "na\xC3\xAFve.xml",
                 {"cafe.xml", "naive.xml"}},
        NameCase{"code_page_932_macron_beside_ascii",
                 true,
                 "\xC4\x81.xml",
                 "\xC5\x8D.xml",
                 {"a.xml", "o.xml"}},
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
  ASSERT_GT(utf16Length(readName), 260U);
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
                        "\"%NAME%\" -w=out.xml",
                        "-r\xC3\xA4.xml",
                        -3,
                        kCannotOpenRead + " ?.xml",
                        "Invalid name",
                        {"\xC2\xA4.xml", "\xC3\xA4.xml"}},
        NameFailureCase{"write_value_inside_a_character",
                        "-r=in.xml \"%NAME%\"",
                        "-w\xC3\xA4.xml",
                        -4,
                        kCannotOpenWrite + " ?.xml",
                        "Invalid name",
                        {"\xC2\xA4.xml", "\xC3\xA4.xml"}},
        // Wine reports a component over 255 characters as not found where
        // Windows says that the name is too long; either way it is the
        // system's refusal, and the whole name is shown.
        NameFailureCase{"read_name_over_255_characters",
                        "\"-r=%NAME%\" -w=out.xml",
                        std::string(300, 'n'),
                        -3,
                        kCannotOpenRead + " " + std::string(300, 'n'),
                        "File not found",
                        {}},
        NameFailureCase{"write_name_over_255_characters",
                        "-r=in.xml \"-w=%NAME%\"",
                        std::string(300, 'n'),
                        -4,
                        kCannotOpenWrite + " " + std::string(300, 'n'),
                        "File not found",
                        {}},
        // Code page 932 has no emoji: one "?" for the character, though
        // it takes two UTF-16 units (D83D DE00).
        NameFailureCase{"read_name_with_an_emoji",
                        "\"-r=%NAME%\" -w=out.xml",
                        "\xF0\x9F\x98\x80x.xml",
                        -3,
                        kCannotOpenRead + " ?x.xml",
                        "File not found",
                        {}}),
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
        SurrogateCase{"lone_high_in_read_name", "-r=s{D800}.xml -w=out.xml", -3,
                      kCannotOpenRead + " s?.xml: File not found\r\n", nullptr},
        SurrogateCase{
            "lone_low_in_write_name", "-r={D83D}{DE00}.xml -w={DE00}{D83D}.xml",
            -4, kCannotOpenWrite + " ??.xml: File not found\r\n", nullptr},
        // A pair is one character, one "?"; the lone surrogate after it
        // is one more.
        SurrogateCase{
            "pair_then_lone_low", "-r=a{D83D}{DE01}{DC00}.xml -w=out.xml", -3,
            kCannotOpenRead + " a??.xml: File not found\r\n", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
