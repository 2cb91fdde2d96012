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
      // The C locale's character set is ASCII: every other byte of a name
      // is escaped there.
      {"C", nullptr, "C.UTF-8", ConsoleForm::kAsciiTerminal},
      {"POSIX", nullptr, nullptr, ConsoleForm::kAsciiTerminal},
      {nullptr, nullptr, nullptr, ConsoleForm::kAsciiTerminal},
      // A locale that is not installed is judged by the codeset its name
      // gives after the dot, in any case, with or without its hyphen.
      {"xx_XX.UTF-8", nullptr, nullptr, ConsoleForm::kUtf8},
      {nullptr, nullptr, "xx_XX.utf8", ConsoleForm::kUtf8},
      {nullptr, "xx_XX.Utf-8@euro", "C", ConsoleForm::kUtf8},
      {"", "xx_XX.UTF-8", nullptr, ConsoleForm::kUtf8},  // empty is unset
      {"xx_XX.SJIS", nullptr, nullptr, ConsoleForm::kShiftJisTerminal},
      {nullptr, nullptr, "xx_XX.Shift_JIS", ConsoleForm::kShiftJisTerminal},
      {"xx_XX.cp932", nullptr, nullptr, ConsoleForm::kShiftJisTerminal},
      {"xx_XX.ISO-8859-1", nullptr, "C.UTF-8", ConsoleForm::kAsciiTerminal},
      {"xx_XX.eucJP", nullptr, nullptr, ConsoleForm::kAsciiTerminal},
      {"xx_XX", nullptr, "C.UTF-8", ConsoleForm::kAsciiTerminal},
      {"xx_XX.UTF-8x", nullptr, nullptr, ConsoleForm::kAsciiTerminal},
      {"xx_XX.UTF", nullptr, nullptr, ConsoleForm::kAsciiTerminal},
      {"xx_XX.UTF-8.UTF-16", nullptr, nullptr, ConsoleForm::kAsciiTerminal},
      {"UTF-8", nullptr, nullptr, ConsoleForm::kAsciiTerminal},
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
enum class Target {
  kFile,
  kPipe,
  kUtf8Terminal,
  kShiftJisTerminal,
  kCTerminal
};
constexpr Target kAllTargets[] = {
    Target::kFile, Target::kPipe, Target::kUtf8Terminal,
    Target::kShiftJisTerminal, Target::kCTerminal};

const char* targetName(Target target) {
  switch (target) {
    case Target::kFile:
      return "file";
    case Target::kPipe:
      return "pipe";
    case Target::kUtf8Terminal:
      return "terminal, C.UTF-8";
    case Target::kShiftJisTerminal:
      return "terminal, ja_JP.SJIS";
    case Target::kCTerminal:
      return "terminal, C";
  }
  return "?";
}

// The locale of a target: a Shift_JIS one is judged by its name where it
// is not installed, which is the case almost everywhere.
const char* localeOf(Target target) {
  switch (target) {
    case Target::kUtf8Terminal:
      return "C.UTF-8";
    case Target::kShiftJisTerminal:
      return "ja_JP.SJIS";
    default:
      return "C";
  }
}

// Writes `pieces` as one line to standard output and to standard error of a
// console whose two streams both lead to `target`, and returns the bytes
// that arrived there.
std::string bytesAt(Target target, std::initializer_list<LinePiece> pieces) {
  const LocaleEnvironment environment(localeOf(target), nullptr, nullptr);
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
    case Target::kShiftJisTerminal:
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
// are bytes on POSIX and arrive unchanged in files and pipes. A terminal
// shows escaped each byte it would not show as a character of its locale:
// a UTF-8 one each byte that is in no UTF-8 character, a Shift_JIS one
// none, one in the C locale every byte above 7F.
const std::string kUtf8Name = "\xE3\x83\x87\xE3\x83\xBC\xE3\x82\xBF.xml";
const std::string kUtf8NameEscaped =
    "\\xE3\\x83\\x87\\xE3\\x83\\xBC\\xE3\\x82\\xBF.xml";
const std::string kShiftJisName = "\x83\x66\x81\x5B\x83\x5E.xml";
const std::string kShiftJisNameEscaped = "\\x83f\\x81[\\x83^.xml";
const std::string kReason = "No such file or directory";

TEST(ConsoleLines, EachMessageArrivesInTheFormOfItsTarget) {
  if (!utf8LocaleInstalled()) GTEST_SKIP() << "no C.UTF-8 locale here";
  if (!terminalsAvailable()) GTEST_SKIP() << "no pseudo-terminals here";
  for (Target target : kAllTargets) {
    SCOPED_TRACE(targetName(target));
    const bool unicode = target == Target::kUtf8Terminal;
    const bool ascii = target == Target::kCTerminal;
    for (std::string_view message : kAllMessages) {
      SCOPED_TRACE(::testing::PrintToString(std::string(message)));
      const std::string text =
          unicode ? iconvFromCp932(message, "UTF-8") : std::string(message);
      ASSERT_FALSE(text.empty());
      std::string line = text + "\r\n";
      EXPECT_EQ(bytesAt(target, {messageText(message)}), line + line);

      line = text + " " + (ascii ? kUtf8NameEscaped : kUtf8Name) + ": " +
             kReason + "\r\n";
      EXPECT_EQ(bytesAt(target, {messageText(message), messageText(" "),
                                 fileName(kUtf8Name), messageText(": "),
                                 systemReason(kReason)}),
                line + line);

      line = text + " " +
             (unicode || ascii ? kShiftJisNameEscaped : kShiftJisName) + "\r\n";
      EXPECT_EQ(bytesAt(target, {messageText(message), messageText(" "),
                                 fileName(kShiftJisName)}),
                line + line);
    }
  }
}

// A name or reason cannot drive a terminal: its control characters are
// shown as text there, C1 ones too where the terminal reads UTF-8, and in
// the C locale every byte above 7F, which such a terminal may read in any
// encoding. A file or pipe gets the bytes as they are, for scripts; the
// message is never changed.
TEST(ConsoleLines, ControlCharactersAreEscapedOnTerminalsOnly) {
  if (!utf8LocaleInstalled()) GTEST_SKIP() << "no C.UTF-8 locale here";
  if (!terminalsAvailable()) GTEST_SKIP() << "no pseudo-terminals here";
  const std::string name =
      "x\x1B]0;title\x07\x1B[2J\xC2\x9B"
      "31m\x9By.xml";
  const std::string reason = "bad\r\nnews\x7F\xE9";
  const std::string shiftJisShown =
      "x\\x1B]0;title\\x07\\x1B[2J\xC2\x9B"
      "31m\x9By.xml";
  const std::string utf8Shown =
      "x\\x1B]0;title\\x07\\x1B[2J\\u009B31m\\x9By.xml";
  const std::string asciiShown =
      "x\\x1B]0;title\\x07\\x1B[2J\\xC2\\x9B31m\\x9By.xml";
  const std::string reasonShown = "bad\\x0D\\x0Anews\\x7F";
  const std::string message(kMessageCannotOpenReadFile);
  for (Target target : kAllTargets) {
    SCOPED_TRACE(targetName(target));
    std::string line;
    switch (target) {
      case Target::kFile:
      case Target::kPipe:
        line = message + " " + name + ": " + reason;
        break;
      case Target::kUtf8Terminal:
        line = iconvFromCp932(message, "UTF-8") + " " + utf8Shown + ": " +
               reasonShown + "\\xE9";
        break;
      case Target::kShiftJisTerminal:
        line = message + " " + shiftJisShown + ": " + reasonShown + "\xE9";
        break;
      case Target::kCTerminal:
        line = message + " " + asciiShown + ": " + reasonShown + "\\xE9";
        break;
    }
    line += "\r\n";
    EXPECT_EQ(
        bytesAt(target, {messageText(message), messageText(" "), fileName(name),
                         messageText(": "), systemReason(reason)}),
        line + line);
  }
}

TEST(ConsoleLines, HelpScreenIsTheSameBytesEverywhere) {
  if (!utf8LocaleInstalled()) GTEST_SKIP() << "no C.UTF-8 locale here";
  if (!terminalsAvailable()) GTEST_SKIP() << "no pseudo-terminals here";
  for (Target target : kAllTargets) {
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
