// The POSIX console aimed at a file, a pipe and a terminal, with the
// locale a user's environment would select: the bytes each receives.
#include "platform/console_posix.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "cli/help_screen.h"
#include "convert/messages.h"
#include "iconv_reference.h"
#include "terminal.h"

namespace dorvaxel {
namespace {

using testing::iconvFromCp932;
using testing::Terminal;
using testing::terminalsAvailable;

// Sets the locale variables for one case and puts the old ones back.
class LocaleEnvironment {
 public:
  LocaleEnvironment(const char* lcAll, const char* lcCtype, const char* lang) {
    for (std::size_t i = 0; i < 3; ++i) {
      const char* old = std::getenv(kNames[i]);
      if (old != nullptr) saved_[i] = old;
    }
    set(0, lcAll);
    set(1, lcCtype);
    set(2, lang);
  }
  ~LocaleEnvironment() {
    for (std::size_t i = 0; i < 3; ++i) {
      set(i, saved_[i] ? saved_[i]->c_str() : nullptr);
    }
  }
  LocaleEnvironment(const LocaleEnvironment&) = delete;
  LocaleEnvironment& operator=(const LocaleEnvironment&) = delete;

 private:
  static void set(std::size_t i, const char* value) {
    if (value != nullptr) {
      setenv(kNames[i], value, 1);
    } else {
      unsetenv(kNames[i]);
    }
  }
  static constexpr const char* kNames[3] = {"LC_ALL", "LC_CTYPE", "LANG"};
  std::optional<std::string> saved_[3];
};

bool utf8LocaleInstalled() {
  const LocaleEnvironment utf8("C.UTF-8", nullptr, nullptr);
  char saved[128];
  std::snprintf(saved, sizeof saved, "%s", std::setlocale(LC_CTYPE, nullptr));
  const bool installed = std::setlocale(LC_CTYPE, "") != nullptr;
  std::setlocale(LC_CTYPE, saved);
  return installed;
}

TEST(ConsoleForm, UnicodeOnlyOnATerminalWhoseLocaleUsesUtf8) {
  if (!utf8LocaleInstalled()) GTEST_SKIP() << "no C.UTF-8 locale here";
  if (!terminalsAvailable()) GTEST_SKIP() << "no pseudo-terminals here";
  Terminal terminal;
  ASSERT_TRUE(terminal.ready());
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  struct Case {
    const char* lcAll;
    const char* lcCtype;
    const char* lang;
    ConsoleForm onTerminal;
  };
  const Case cases[] = {
      {nullptr, nullptr, "C.UTF-8", ConsoleForm::kUtf8},
      {nullptr, "C.utf8", "C", ConsoleForm::kUtf8},
      {"C.UTF-8", "C", "C", ConsoleForm::kUtf8},
      {"C", nullptr, "C.UTF-8", ConsoleForm::kShiftJisTerminal},
      {"POSIX", nullptr, nullptr, ConsoleForm::kShiftJisTerminal},
      {nullptr, nullptr, nullptr, ConsoleForm::kShiftJisTerminal},
      // A locale that is not installed cannot say what the terminal reads.
      {"xx_XX.UTF-8", nullptr, nullptr, ConsoleForm::kShiftJisTerminal},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("LC_ALL=") + (c.lcAll ? c.lcAll : "-") +
                 " LC_CTYPE=" + (c.lcCtype ? c.lcCtype : "-") +
                 " LANG=" + (c.lang ? c.lang : "-"));
    const LocaleEnvironment environment(c.lcAll, c.lcCtype, c.lang);
    EXPECT_EQ(consoleFormFor(terminal.fd()), c.onTerminal);
    EXPECT_EQ(consoleFormFor(ends[1]), ConsoleForm::kShiftJis);
    EXPECT_EQ(consoleFormFor(fileno(file)), ConsoleForm::kShiftJis);
    // The question leaves the process's own locale as it was.
    EXPECT_STREQ(std::setlocale(LC_CTYPE, nullptr), "C");
  }
  std::fclose(file);
  close(ends[0]);
  close(ends[1]);
}

// Where a console's lines go, and the locale in force there.
enum class Target { kFile, kPipe, kUtf8Terminal, kCTerminal };

const char* targetName(Target target) {
  switch (target) {
    case Target::kFile:
      return "file";
    case Target::kPipe:
      return "pipe";
    case Target::kUtf8Terminal:
      return "terminal, C.UTF-8";
    case Target::kCTerminal:
      return "terminal, C";
  }
  return "?";
}

// Writes `pieces` as one line to standard output and to standard error of a
// console whose two streams both lead to `target`, and returns the bytes
// that arrived there.
std::string bytesAt(Target target, std::initializer_list<LinePiece> pieces) {
  const LocaleEnvironment environment(
      target == Target::kUtf8Terminal ? "C.UTF-8" : "C", nullptr, nullptr);
  Terminal terminal;
  int ends[2] = {-1, -1};
  std::FILE* stream = nullptr;
  switch (target) {
    case Target::kFile:
      stream = std::tmpfile();
      break;
    case Target::kPipe:
      if (pipe(ends) == 0) stream = fdopen(ends[1], "w");
      break;
    case Target::kUtf8Terminal:
    case Target::kCTerminal:
      if (terminal.ready()) stream = fdopen(dup(terminal.fd()), "w");
      break;
  }
  if (stream == nullptr) return "(no stream)";
  const ConsoleForm form = consoleFormFor(fileno(stream));
  StdioConsole console(stream, form, stream, form);
  const bool written = console.writeLine(ConsoleStream::kOutput, pieces) &&
                       console.writeLine(ConsoleStream::kError, pieces) &&
                       console.flush(ConsoleStream::kOutput).ok() &&
                       console.flush(ConsoleStream::kError).ok();
  std::string bytes;
  if (target == Target::kFile) {
    std::rewind(stream);
    for (int c = std::fgetc(stream); c != EOF; c = std::fgetc(stream)) {
      bytes += static_cast<char>(c);
    }
    std::fclose(stream);
  } else if (target == Target::kPipe) {
    std::fclose(stream);
    char buffer[4096];
    for (ssize_t n = 0; (n = read(ends[0], buffer, sizeof buffer)) > 0;) {
      bytes.append(buffer, static_cast<std::size_t>(n));
    }
    close(ends[0]);
  } else {
    std::fclose(stream);
    bytes = terminal.closeAndRead();
  }
  return written ? bytes : "(write failed) " + bytes;
}

// A name that is UTF-8 and one whose bytes happen to be Shift_JIS: names
// are bytes on POSIX and arrive unchanged, except on a UTF-8 terminal,
// which shows each byte that is in no UTF-8 character escaped.
const std::string kUtf8Name = "\xE3\x83\x87\xE3\x83\xBC\xE3\x82\xBF.xml";
const std::string kShiftJisName = "\x83\x66\x81\x5B\x83\x5E.xml";
const std::string kReason = "No such file or directory";

TEST(ConsoleLines, EachMessageArrivesInTheFormOfItsTarget) {
  if (!utf8LocaleInstalled()) GTEST_SKIP() << "no C.UTF-8 locale here";
  if (!terminalsAvailable()) GTEST_SKIP() << "no pseudo-terminals here";
  for (Target target : {Target::kFile, Target::kPipe, Target::kUtf8Terminal,
                        Target::kCTerminal}) {
    SCOPED_TRACE(targetName(target));
    const bool unicode = target == Target::kUtf8Terminal;
    for (std::string_view message : kAllMessages) {
      SCOPED_TRACE(::testing::PrintToString(std::string(message)));
      const std::string text =
          unicode ? iconvFromCp932(message, "UTF-8") : std::string(message);
      ASSERT_FALSE(text.empty());
      std::string line = text + "\r\n";
      EXPECT_EQ(bytesAt(target, {messageText(message)}), line + line);

      line = text + " " + kUtf8Name + ": " + kReason + "\r\n";
      EXPECT_EQ(bytesAt(target, {messageText(message), messageText(" "),
                                 fileName(kUtf8Name), messageText(": "),
                                 systemReason(kReason)}),
                line + line);

      line = text + " " +
             (unicode ? "\\x83f\\x81[\\x83^.xml" : kShiftJisName) + "\r\n";
      EXPECT_EQ(bytesAt(target, {messageText(message), messageText(" "),
                                 fileName(kShiftJisName)}),
                line + line);
    }
  }
}

// A name or reason cannot drive a terminal: its control characters are
// shown as text there, C1 ones too where the terminal reads UTF-8. A file
// or pipe gets the bytes as they are, for scripts; the message is never
// changed.
TEST(ConsoleLines, ControlCharactersAreEscapedOnTerminalsOnly) {
  if (!utf8LocaleInstalled()) GTEST_SKIP() << "no C.UTF-8 locale here";
  if (!terminalsAvailable()) GTEST_SKIP() << "no pseudo-terminals here";
  const std::string name = "x\x1B]0;title\x07\x1B[2J\xC2\x9B" "31m\x9By.xml";
  const std::string reason = "bad\r\nnews\x7F";
  const std::string asciiShown =
      "x\\x1B]0;title\\x07\\x1B[2J\xC2\x9B" "31m\x9By.xml";
  const std::string utf8Shown =
      "x\\x1B]0;title\\x07\\x1B[2J\\u009B31m\\x9By.xml";
  const std::string reasonShown = "bad\\x0D\\x0Anews\\x7F";
  const std::string message(kMessageCannotOpenReadFile);
  for (Target target : {Target::kFile, Target::kPipe, Target::kUtf8Terminal,
                        Target::kCTerminal}) {
    SCOPED_TRACE(targetName(target));
    std::string line;
    switch (target) {
      case Target::kFile:
      case Target::kPipe:
        line = message + " " + name + ": " + reason;
        break;
      case Target::kUtf8Terminal:
        line = iconvFromCp932(message, "UTF-8") + " " + utf8Shown + ": " +
               reasonShown;
        break;
      case Target::kCTerminal:
        line = message + " " + asciiShown + ": " + reasonShown;
        break;
    }
    line += "\r\n";
    EXPECT_EQ(bytesAt(target, {messageText(message), messageText(" "),
                               fileName(name), messageText(": "),
                               systemReason(reason)}),
              line + line);
  }
}

TEST(ConsoleLines, HelpScreenIsTheSameBytesEverywhere) {
  if (!utf8LocaleInstalled()) GTEST_SKIP() << "no C.UTF-8 locale here";
  if (!terminalsAvailable()) GTEST_SKIP() << "no pseudo-terminals here";
  for (Target target : {Target::kFile, Target::kPipe, Target::kUtf8Terminal,
                        Target::kCTerminal}) {
    SCOPED_TRACE(targetName(target));
    for (std::string_view line : kHelpLines) {
      const std::string expected = std::string(line) + "\r\n";
      EXPECT_EQ(bytesAt(target, {messageText(line)}), expected + expected);
    }
  }
}

// The first error of a stream is the one reported, also after later
// writes and flushes; the other stream is not affected.
TEST(ConsoleLines, AFullDeviceIsReportedWithItsFirstError) {
  std::FILE* full = std::fopen("/dev/full", "w");
  if (full == nullptr) GTEST_SKIP() << "no /dev/full here";
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  StdioConsole console(full, ConsoleForm::kUtf8, file, ConsoleForm::kUtf8);
  console.writeLine(ConsoleStream::kOutput,
                    {messageText(kMessageNoReadFileName)});
  EXPECT_EQ(console.flush(ConsoleStream::kOutput).error, ENOSPC);
  EXPECT_FALSE(console.writeLine(ConsoleStream::kOutput,
                                 {messageText(std::string(8192, 'x'))}));
  EXPECT_EQ(console.flush(ConsoleStream::kOutput).error, ENOSPC);
  EXPECT_TRUE(console.writeLine(ConsoleStream::kError, {messageText("x")}));
  EXPECT_TRUE(console.flush(ConsoleStream::kError).ok());
  std::fclose(full);
  std::fclose(file);
}

}  // namespace
}  // namespace dorvaxel
