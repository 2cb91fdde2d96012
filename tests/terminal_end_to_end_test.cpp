// Runs the built executable the way a user does, with its output on a
// terminal, and the way a script does, with it in a pipe: a terminal whose
// locale uses UTF-8 (installed or only named) shows the messages in UTF-8,
// everything else receives the stored Shift_JIS bytes.
#include <unistd.h>

#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <string>
#include <vector>

#include "child_process.h"
#include "end_to_end_support.h"
#include "iconv_reference.h"
#include "terminal.h"

namespace {

using dorvaxel::testing::ChildEnd;
using dorvaxel::testing::ChildProcess;
using dorvaxel::testing::fixture;
using dorvaxel::testing::iconvFromCp932;
using dorvaxel::testing::kCannotOpenRead;
using dorvaxel::testing::startChildProcess;
using dorvaxel::testing::Terminal;
using dorvaxel::testing::terminalsAvailable;
using dorvaxel::testing::waitForChildProcess;

enum class Sink { kTerminal, kPipe };

struct Outcome {
  int status = -1000;
  std::string out;
  std::string err;
};

// The locale variables of this process, which each run replaces.
const std::vector<std::string> kLocaleVariables = {"LC_", "LANG=", "LANGUAGE="};

// Runs the tool with standard output and standard error each on a terminal
// or in a pipe, in the locale `locale` ("NAME=value" entries).
Outcome run(const std::vector<std::string>& arguments,
            const std::vector<std::string>& locale, Sink out, Sink err) {
  Outcome outcome;
  Terminal terminal;
  int outPipe[2];
  int errPipe[2];
  if (!terminal.ready() || pipe(outPipe) != 0 || pipe(errPipe) != 0) {
    return outcome;
  }
  ChildProcess child;
  child.arguments = {DORVAXEL_EXE};
  child.arguments.insert(child.arguments.end(), arguments.begin(),
                         arguments.end());
  child.stdoutDescriptor = out == Sink::kTerminal ? terminal.fd() : outPipe[1];
  child.stderrDescriptor = err == Sink::kTerminal ? terminal.fd() : errPipe[1];
  child.environment = locale;
  child.withoutPrefixes = kLocaleVariables;
  const int pid = startChildProcess(child);
  close(outPipe[1]);
  close(errPipe[1]);
  const ChildEnd end = waitForChildProcess(pid);
  if (end.status >= 0) {
    outcome.status = end.status;
    // The output is small: it fits the pipes whole while the tool runs.
    for (const auto& [fd, text] : {std::pair{outPipe[0], &outcome.out},
                                   std::pair{errPipe[0], &outcome.err}}) {
      char buffer[4096];
      for (ssize_t n = 0; (n = read(fd, buffer, sizeof buffer)) > 0;) {
        text->append(buffer, static_cast<std::size_t>(n));
      }
    }
    const std::string onTerminal = terminal.closeAndRead();
    (out == Sink::kTerminal ? outcome.out : outcome.err) += onTerminal;
  }
  close(outPipe[0]);
  close(errPipe[0]);
  return outcome;
}

const std::vector<std::string> kUtf8Locale = {"LANG=C.UTF-8"};
const std::vector<std::string> kCLocale = {"LANG=C.UTF-8", "LC_ALL=C"};
// As in many containers: a UTF-8 locale named that is not installed there.
const std::vector<std::string> kMissingUtf8Locale = {"LANG=en_US.UTF-8"};

// What a terminal in `locale` shows of a failure line that names a file.
struct ShownName {
  std::vector<std::string> locale;
  std::string expected;
};

// A run of `arguments` that cannot open its read file: with standard error
// on a terminal, the line each of `cases` expects in its locale; with it in
// a pipe under `pipeLocale`, the line `asTyped`, whatever the locale.
void expectNameShown(const std::vector<std::string>& arguments,
                     const std::vector<ShownName>& cases,
                     const std::vector<std::string>& pipeLocale,
                     const std::string& asTyped) {
  for (const ShownName& c : cases) {
    SCOPED_TRACE(c.locale.back());
    const Outcome outcome =
        run(arguments, c.locale, Sink::kPipe, Sink::kTerminal);
    EXPECT_EQ(outcome.status, 253);
    EXPECT_EQ(outcome.err, c.expected);
  }

  const Outcome outcome =
      run(arguments, pipeLocale, Sink::kTerminal, Sink::kPipe);
  EXPECT_EQ(outcome.status, 253);
  EXPECT_EQ(outcome.err, asTyped);
  EXPECT_EQ(outcome.out, "");
}

class TerminalEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!terminalsAvailable()) GTEST_SKIP() << "no pseudo-terminals here";
    const bool utf8 = std::setlocale(LC_CTYPE, "C.UTF-8") != nullptr;
    std::setlocale(LC_CTYPE, "C");
    if (!utf8) GTEST_SKIP() << "no C.UTF-8 locale here";
  }
};

TEST_F(TerminalEndToEnd, MessagesInUtf8OnlyOnAUtf8Terminal) {
  struct Case {
    const char* label;
    std::vector<std::string> arguments;
    int status;
    const char* expected;  // a file in tests/data, as stored
  };
  const Case cases[] = {
      {"no read name", {"-w=out"}, 255, "no_read_file_name.stdout"},
      {"no write name", {"-r=in"}, 254, "no_write_file_name.stdout"},
      {"help", {"-h"}, 0, "help.stdout"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string stored = fixture(c.expected);
    const std::string utf8 = iconvFromCp932(stored, "UTF-8");
    ASSERT_FALSE(utf8.empty());

    for (const auto& locale : {kUtf8Locale, kMissingUtf8Locale}) {
      SCOPED_TRACE(locale[0]);
      const Outcome outcome =
          run(c.arguments, locale, Sink::kTerminal, Sink::kPipe);
      EXPECT_EQ(outcome.status, c.status);
      EXPECT_EQ(outcome.out, utf8);
      EXPECT_EQ(outcome.err, "");
    }

    Outcome outcome = run(c.arguments, kCLocale, Sink::kTerminal, Sink::kPipe);
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.out, stored);

    outcome = run(c.arguments, kUtf8Locale, Sink::kPipe, Sink::kTerminal);
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.out, stored);
    EXPECT_EQ(outcome.err, "");
  }
}

// The name is bytes on POSIX: as typed on a UTF-8 terminal and in a pipe
// alike; only the message around it changes. A terminal in the C locale
// gets its bytes above 7F escaped, since what it would make of them
// cannot be known.
TEST_F(TerminalEndToEnd, FailureLinesKeepTheNameAsTyped) {
  const std::string name =
      "/nonexistent/\xE3\x83\x87\xE3\x83\xBC\xE3\x82\xBF.xml";
  const std::string reason = ": No such file or directory\r\n";
  const std::string tail = " " + name + reason;
  const std::vector<std::string> arguments = {"-r=" + name, "-w=out"};

  Outcome outcome = run(arguments, kUtf8Locale, Sink::kPipe, Sink::kTerminal);
  EXPECT_EQ(outcome.status, 253);
  EXPECT_EQ(outcome.err, iconvFromCp932(kCannotOpenRead, "UTF-8") + tail);
  EXPECT_EQ(outcome.out, "");

  outcome = run(arguments, kCLocale, Sink::kPipe, Sink::kTerminal);
  EXPECT_EQ(
      outcome.err,
      kCannotOpenRead +
          " /nonexistent/\\xE3\\x83\\x87\\xE3\\x83\\xBC\\xE3\\x82\\xBF.xml" +
          reason);

  outcome = run(arguments, kUtf8Locale, Sink::kTerminal, Sink::kPipe);
  EXPECT_EQ(outcome.err, kCannotOpenRead + tail);
  EXPECT_EQ(outcome.out, "");
}

// A missing read file whose name would set the window title and clear the
// screen, with a C1 CSI (U+009B, and the lone byte 9B that a terminal
// falling back to Latin-1 takes for one) that would clear it again: on a
// terminal each control shows as text; U+009B where the terminal reads
// UTF-8 and every byte above 7F in the C locale and in a Latin-1 one,
// where the terminal may read them in any encoding; in a Shift_JIS one
// the bytes 80-9F are lead bytes of characters and stay. In a pipe the
// bytes are as typed, for scripts.
TEST_F(TerminalEndToEnd, ANameCannotDriveTheTerminal) {
  const std::string name =
      "/nonexistent/x\x1B]0;title\x07\x1B[2J\xC2\x9B"
      "2J\x9B"
      "2Jy.xml";
  const std::string reason = ": No such file or directory\r\n";
  const std::vector<std::string> arguments = {"-r=" + name, "-w=out"};
  const std::string controlsShown = " /nonexistent/x\\x1B]0;title\\x07\\x1B[2J";
  const std::vector<ShownName> cases = {
      {kUtf8Locale, iconvFromCp932(kCannotOpenRead, "UTF-8") + controlsShown +
                        "\\u009B2J\\x9B2Jy.xml" + reason},
      {kCLocale,
       kCannotOpenRead + controlsShown + "\\xC2\\x9B2J\\x9B2Jy.xml" + reason},
      {{"LC_ALL=xx_XX.ISO-8859-1"},
       kCannotOpenRead + controlsShown + "\\xC2\\x9B2J\\x9B2Jy.xml" + reason},
      {{"LC_ALL=xx_XX.SJIS"},
       kCannotOpenRead + controlsShown +
           "\xC2\x9B"
           "2J\x9B"
           "2Jy.xml" +
           reason},
  };
  expectNameShown(arguments, cases, kCLocale,
                  kCannotOpenRead + " " + name + reason);
}

// A right-to-left override in a name makes "out<RLO>lmx.exe" read
// "outexe.xml", and an isolate left open reorders the reason after it: a
// terminal that reads UTF-8 shows each as its code point. Shift_JIS has
// no such character, and in the C locale every byte above 7F shows. In a
// pipe the bytes are as typed, for scripts.
TEST_F(TerminalEndToEnd, ANameCannotReadBackwards) {
  // The controls in the name are the test's: how they show is tested.
  // NOLINTBEGIN(misc-misleading-bidirectional)
  const std::string name =
      "/nonexistent/out\xE2\x80\xAElmx.exe\xE2\x81\xA7x.xml";
  // NOLINTEND(misc-misleading-bidirectional)
  const std::string reason = ": No such file or directory\r\n";
  const std::vector<std::string> arguments = {"-r=" + name, "-w=out"};
  const std::vector<ShownName> cases = {
      {kUtf8Locale, iconvFromCp932(kCannotOpenRead, "UTF-8") +
                        " /nonexistent/out\\u202Elmx.exe\\u2067x.xml" + reason},
      {kMissingUtf8Locale, iconvFromCp932(kCannotOpenRead, "UTF-8") +
                               " /nonexistent/out\\u202Elmx.exe\\u2067x.xml" +
                               reason},
      {kCLocale, kCannotOpenRead +
                     " /nonexistent/out\\xE2\\x80\\xAElmx.exe"
                     "\\xE2\\x81\\xA7x.xml" +
                     reason},
      {{"LC_ALL=xx_XX.SJIS"}, kCannotOpenRead + " " + name + reason},
  };
  expectNameShown(arguments, cases, kUtf8Locale,
                  kCannotOpenRead + " " + name + reason);
}

}  // namespace
