// dorvaxel.exe under Wine, started straight from Linux rather than through
// cmd, so that its standard streams are a terminal or pipes as the test
// chooses. Wine gives a program started on a terminal a Windows console
// and shows what it writes there in the terminal's character set (UTF-8
// here): the messages must arrive as Unicode text, the name as typed.
// Redirected to pipes, the same runs must give the stored Shift_JIS bytes,
// the name converted to code page 932.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "child_process.h"
#include "end_to_end_support.h"
#include "iconv_reference.h"
#include "terminal.h"

namespace {

namespace fs = std::filesystem;
using dorvaxel::testing::ChildEnd;
using dorvaxel::testing::ChildProcess;
using dorvaxel::testing::fixture;
using dorvaxel::testing::iconvFromCp932;
using dorvaxel::testing::kCannotOpenRead;
using dorvaxel::testing::kSameFile;
using dorvaxel::testing::startChildProcess;
using dorvaxel::testing::Terminal;
using dorvaxel::testing::terminalsAvailable;
using dorvaxel::testing::waitForChildProcess;
using dorvaxel::testing::writeAll;

struct WineRun {
  bool ran = false;
  int status = -1000;    // the exit status as Linux reports it (0 to 255)
  std::string out;       // standard output, when it was a pipe
  std::string err;       // standard error, when it was a pipe
  std::string terminal;  // what the terminal showed, escape codes and all
};

const std::vector<std::string> kUtf8Locale = {"LANG=C.UTF-8"};

// Wine's Windows locale follows the Unix one: under ja_JP.UTF-8 (made by
// the test setup with localedef) the system's reasons are Japanese.
std::vector<std::string> japaneseLocale() {
  return {"LOCPATH=" DORVAXEL_LOCALES_DIR, "LC_ALL=ja_JP.UTF-8"};
}

// Wine's own settings and the locale come from each run, not from the
// test's environment.
const std::vector<std::string> kReplacedVariables = {
    "LC_", "LANG=", "LANGUAGE=", "WINE"};

// Runs `wine dorvaxel.exe ARGUMENTS` in `folder`, with all three standard
// streams on a terminal (`onTerminal`) or with standard output and
// standard error in pipes. On a terminal, reads until `wanted` shows up:
// Wine's helpers may hold the terminal open after the program ended.
WineRun runInWine(const fs::path& folder,
                  const std::vector<std::string>& arguments, bool onTerminal,
                  const std::string& wanted = {},
                  const std::vector<std::string>& locale = kUtf8Locale) {
  WineRun run;
  Terminal terminal;
  int outPipe[2];
  int errPipe[2];
  if (!terminal.ready() || pipe(outPipe) != 0 || pipe(errPipe) != 0) {
    return run;
  }
  ChildProcess child;
  child.arguments = {DORVAXEL_WINE, DORVAXEL_WINDOWS_EXE};
  child.arguments.insert(child.arguments.end(), arguments.begin(),
                         arguments.end());
  child.folder = folder;
  child.stdinDescriptor = terminal.fd();
  child.stdoutDescriptor = onTerminal ? terminal.fd() : outPipe[1];
  child.stderrDescriptor = onTerminal ? terminal.fd() : errPipe[1];
  child.environment = locale;
  child.environment.emplace_back("WINEDEBUG=-all");
  child.environment.push_back(std::string("WINEPREFIX=") +
                              DORVAXEL_WINE_PREFIX);
  child.withoutPrefixes = kReplacedVariables;
  const int pid = startChildProcess(child);
  close(outPipe[1]);
  close(errPipe[1]);
  if (pid >= 0) {
    // The pipes are read while Wine runs: its helpers may keep them open
    // after the program ended, so reading to their end could wait long.
    if (onTerminal) run.terminal = terminal.readUntil(wanted, 20000);
    const ChildEnd end = waitForChildProcess(pid);
    if (end.status >= 0) {
      run.ran = true;
      run.status = end.status;
    }
    if (!onTerminal) {
      for (const auto& [fd, text] :
           {std::pair{outPipe[0], &run.out}, std::pair{errPipe[0], &run.err}}) {
        const int flags = fcntl(fd, F_GETFL);
        fcntl(fd, F_SETFL, flags | O_NONBLOCK);
        char buffer[4096];
        for (ssize_t n = 0; (n = read(fd, buffer, sizeof buffer)) > 0;) {
          text->append(buffer, static_cast<std::size_t>(n));
        }
      }
    }
  }
  close(outPipe[0]);
  close(errPipe[0]);
  return run;
}

fs::path caseFolder() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  fs::path folder = fs::path(DORVAXEL_CASES_DIR) /
                    (std::string(info->test_suite_name()) + "." + info->name());
  fs::remove_all(folder);
  fs::create_directories(folder);
  return folder;
}

// "データ.xml", a file each case has, and "雨.xml", which none has: in
// UTF-8, as typed on Linux, and in code page 932.
const std::string kJapaneseName = "\xE3\x83\x87\xE3\x83\xBC\xE3\x82\xBF.xml";
const std::string kJapaneseNameCp932 = "\x83\x66\x81\x5B\x83\x5E.xml";
const std::string kMissingName = "\xE9\x9B\xA8.xml";
const std::string kMissingNameCp932 = "\x89J.xml";

struct ConsoleCase {
  const char* label;
  std::vector<std::string> arguments;
  int status;
  bool onError;        // the line goes to standard error
  std::string stored;  // its head as a pipe must receive it
  std::string shown;   // its head in UTF-8, as the terminal shows it
};

std::string utf8(const std::string& shiftJis) {
  return iconvFromCp932(shiftJis, "UTF-8");
}

// Longer than the pieces the console converts at a time, which must end
// between characters.
std::string repeated(const std::string& text, int times) {
  std::string all;
  for (int i = 0; i < times; ++i) all += text;
  return all;
}

class WineConsole : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!terminalsAvailable()) GTEST_SKIP() << "no pseudo-terminals here";
  }
};

std::vector<ConsoleCase> consoleCases() {
  const std::string noRead = fixture("no_read_file_name.stdout");
  const std::string longName = repeated("\xE9\x9B\xA8", 200) + ".xml";
  const std::string longNameCp932 = repeated("\x89J", 200) + ".xml";
  return {
      {"no read name",
       {"-w=out.xml"},
       255,
       false,
       noRead,
       utf8(noRead.substr(0, noRead.size() - 2))},
      {"read file missing",
       {"-r=absent.xml", "-w=out.xml"},
       253,
       true,
       kCannotOpenRead + " absent.xml: ",
       utf8(kCannotOpenRead) + " absent.xml: "},
      {"japanese name",
       {"-r=" + kMissingName, "-w=out.xml"},
       253,
       true,
       kCannotOpenRead + " " + kMissingNameCp932 + ": ",
       utf8(kCannotOpenRead) + " " + kMissingName + ": "},
      // Code page 932 has no "é": a question mark, never a look-alike "e".
      {"name outside code page 932",
       {"-r=caf\xC3\xA9.xml", "-w=out.xml"},
       253,
       true,
       kCannotOpenRead + " caf?.xml: ",
       utf8(kCannotOpenRead) + " caf\xC3\xA9.xml: "},
      {"long name",
       {"-r=" + longName, "-w=out.xml"},
       253,
       true,
       kCannotOpenRead + " " + longNameCp932 + ": ",
       utf8(kCannotOpenRead) + " " + longName + ": "},
      {"same file",
       {"-r=in.xml", "-w=" + kJapaneseName},
       252,
       true,
       kSameFile + " " + kJapaneseNameCp932 + ": is the read file\r\n",
       utf8(kSameFile) + " " + kJapaneseName},
  };
}

TEST_F(WineConsole, MessagesShowAsUnicodeAndArriveAsShiftJisWhenRedirected) {
  for (const ConsoleCase& c : consoleCases()) {
    SCOPED_TRACE(c.label);
    ASSERT_FALSE(c.shown.empty());
    const fs::path folder = caseFolder();
    writeAll(folder / kJapaneseName, "<keep>");
    fs::create_hard_link(folder / kJapaneseName, folder / "in.xml");

    WineRun run = runInWine(folder, c.arguments, true, c.shown);
    ASSERT_TRUE(run.ran);
    EXPECT_EQ(run.status, c.status);
    EXPECT_NE(run.terminal.find(c.shown), std::string::npos)
        << ::testing::PrintToString(run.terminal);
    // No Shift_JIS byte pair reaches the terminal raw.
    EXPECT_EQ(run.terminal.find(c.stored.substr(0, 4)), std::string::npos);

    run = runInWine(folder, c.arguments, false);
    ASSERT_TRUE(run.ran);
    EXPECT_EQ(run.status, c.status);
    const std::string& line = c.onError ? run.err : run.out;
    EXPECT_TRUE(line.starts_with(c.stored)) << ::testing::PrintToString(line);
    ASSERT_GE(line.size(), 2U);
    EXPECT_EQ(line.find("\r\n"), line.size() - 2) << line;
    EXPECT_EQ(c.onError ? run.out : run.err, "");
    EXPECT_EQ(dorvaxel::testing::readAll(folder / kJapaneseName), "<keep>");
  }
}

// A Japanese system gives its reasons in Japanese: in a pipe they are in
// code page 932 like the rest of the line, on the terminal the same words
// show as Unicode.
TEST_F(WineConsole, ReasonsInJapaneseAreConvertedLikeNames) {
  if (!fs::exists(fs::path(DORVAXEL_LOCALES_DIR) / "ja_JP.UTF-8")) {
    GTEST_SKIP() << "no ja_JP.UTF-8 locale made";
  }
  const fs::path folder = caseFolder();
  const std::vector<std::string> arguments = {"-r=" + kMissingName,
                                              "-w=out.xml"};
  WineRun run = runInWine(folder, arguments, false, {}, japaneseLocale());
  ASSERT_TRUE(run.ran);
  EXPECT_EQ(run.status, 253);
  const std::string head = kCannotOpenRead + " " + kMissingNameCp932 + ": ";
  ASSERT_TRUE(run.err.starts_with(head)) << ::testing::PrintToString(run.err);
  ASSERT_TRUE(run.err.ends_with("\r\n"));
  const std::string reason =
      utf8(run.err.substr(head.size(), run.err.size() - head.size() - 2));
  ASSERT_FALSE(reason.empty()) << "not code page 932: " << run.err;
  // Wine's wording is its own; that it is Japanese is what matters here.
  EXPECT_NE(reason.find("\xE3\x83\x95\xE3\x82\xA1\xE3\x82\xA4\xE3\x83\xAB"),
            std::string::npos)  // ファイル
      << reason;

  const std::string shown =
      utf8(kCannotOpenRead) + " " + kMissingName + ": " + reason;
  run = runInWine(folder, arguments, true, shown, japaneseLocale());
  ASSERT_TRUE(run.ran);
  EXPECT_EQ(run.status, 253);
  EXPECT_NE(run.terminal.find(shown), std::string::npos)
      << ::testing::PrintToString(run.terminal);
}

// A missing read file whose name would set the window title and clear the
// screen, with a C1 CSI (U+009B) that would colour the rest: the console
// shows each control as text. Redirected, the line carries the name as it
// is, for scripts: the C0 controls as their bytes, U+009B converted like
// any other character (Wine's code page 932 has none for it: "?"). The
// system refuses control characters in a name.
TEST_F(WineConsole, ANameCannotDriveTheConsole) {
  const fs::path folder = caseFolder();
  const std::string name =
      "x\x1B]0;title\x07\x1B[2J\xC2\x9B"
      "31my.xml";
  const std::vector<std::string> arguments = {"-r=" + name, "-w=out.xml"};
  const std::string shown =
      utf8(kCannotOpenRead) + " x\\x1B]0;title\\x07\\x1B[2J\\u009B31my.xml: ";
  WineRun run = runInWine(folder, arguments, true, shown);
  ASSERT_TRUE(run.ran);
  EXPECT_EQ(run.status, 253);
  EXPECT_NE(run.terminal.find(shown), std::string::npos)
      << ::testing::PrintToString(run.terminal);
  for (const char* control : {"\x1B]0;", "\x07", "\x1B[2J", "\xC2\x9B"}) {
    EXPECT_EQ(run.terminal.find(control), std::string::npos)
        << ::testing::PrintToString(control) << " in "
        << ::testing::PrintToString(run.terminal);
  }

  run = runInWine(folder, arguments, false);
  ASSERT_TRUE(run.ran);
  EXPECT_EQ(run.status, 253);
  EXPECT_EQ(run.err, kCannotOpenRead +
                         " x\x1B]0;title\x07\x1B[2J?31my.xml: "
                         "Invalid name\r\n");
  EXPECT_EQ(run.out, "");
}

// A right-to-left override (U+202E) and an isolate (U+2067) in a name,
// which would make "out<RLO>lmx.exe" read "outexe.xml": the console shows
// each as its code point. Redirected, the name is converted like any
// other (code page 932 has neither: "?").
TEST_F(WineConsole, ANameCannotReadBackwardsOnTheConsole) {
  const fs::path folder = caseFolder();
  // The controls in the name are the test's: how they show is tested.
  // NOLINTNEXTLINE(misc-misleading-bidirectional)
  const std::string name = "out\xE2\x80\xAElmx.exe\xE2\x81\xA7x.xml";
  const std::vector<std::string> arguments = {"-r=" + name, "-w=out.xml"};
  const std::string shown =
      utf8(kCannotOpenRead) + " out\\u202Elmx.exe\\u2067x.xml: ";
  WineRun run = runInWine(folder, arguments, true, shown);
  ASSERT_TRUE(run.ran);
  EXPECT_EQ(run.status, 253);
  EXPECT_NE(run.terminal.find(shown), std::string::npos)
      << ::testing::PrintToString(run.terminal);
  // NOLINTNEXTLINE(misc-misleading-bidirectional)
  for (const char* control : {"\xE2\x80\xAE", "\xE2\x81\xA7"}) {
    EXPECT_EQ(run.terminal.find(control), std::string::npos)
        << ::testing::PrintToString(run.terminal);
  }

  run = runInWine(folder, arguments, false);
  ASSERT_TRUE(run.ran);
  EXPECT_EQ(run.status, 253);
  EXPECT_TRUE(run.err.starts_with(kCannotOpenRead + " out?lmx.exe?x.xml: "))
      << ::testing::PrintToString(run.err);
  EXPECT_EQ(run.out, "");
}

// The help screen is ASCII: the terminal shows it as it is. Wine draws a
// run of blanks as a cursor move, so each line is looked for in its parts
// between such runs.
TEST_F(WineConsole, HelpScreenShowsAsItIs) {
  const fs::path folder = caseFolder();
  const std::string help = fixture("help.stdout");
  const WineRun run =
      runInWine(folder, {"-h"}, true, "-h | -?        display help");
  ASSERT_TRUE(run.ran);
  EXPECT_EQ(run.status, 0);
  std::size_t parts = 0;
  for (std::size_t at = 0; at < help.size();) {
    const std::size_t end =
        std::min(help.find("  ", at), help.find("\r\n", at));
    std::string part = help.substr(at, end - at);
    part.erase(part.find_last_not_of(' ') + 1);  // not drawn at a line end
    if (!part.empty()) {
      ++parts;
      EXPECT_NE(run.terminal.find(part), std::string::npos) << part;
    }
    at = help.find_first_not_of(" \r\n", end);
  }
  EXPECT_GE(parts, 19U);
}

}  // namespace
