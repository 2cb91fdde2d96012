#include "platform/console_posix.h"

#include <langinfo.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/system_calls_posix.h"
#include "text/control_escape.h"
#include "text/shift_jis.h"

namespace dorvaxel {
namespace {

// The character sets a terminal's form depends on.
enum class Charset { kUtf8, kShiftJis, kOther };

// The character set a codeset name stands for. Names are compared as the C
// library compares them in locale names: in any case, and without the
// hyphens and underscores ("UTF-8", "utf8", "Shift_JIS", "SJIS").
Charset charsetNamed(std::string_view codeset) {
  char name[16];
  std::size_t length = 0;
  for (char c : codeset) {
    if (c == '-' || c == '_') continue;
    if (length == sizeof name) return Charset::kOther;
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    name[length++] = c;
  }
  const std::string_view normalized(name, length);
  if (normalized == "utf8") return Charset::kUtf8;
  if (normalized == "shiftjis" || normalized == "sjis" ||
      normalized == "cp932" || normalized == "windows31j") {
    return Charset::kShiftJis;
  }
  return Charset::kOther;
}

// The locale name the environment selects for character handling, as the
// C library picks it; empty when none is set (the C locale).
std::string_view selectedLocaleName() {
  for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && value[0] != '\0') return value;
  }
  return {};
}

// The codeset part of a locale name: "UTF-8" in "en_US.UTF-8@euro".
std::string_view codesetOfLocaleName(std::string_view locale) {
  const std::size_t dot = locale.find('.');
  if (dot == std::string_view::npos) return {};
  locale.remove_prefix(dot + 1);
  return locale.substr(0, locale.find('@'));
}

// Only the character set is asked for, and the process's locale is put
// back: nothing else of the tool depends on a locale, and the system's
// reasons stay in their untranslated wording. A locale that is not
// installed is judged by its name: containers often name en_US.UTF-8
// without having it, and the terminal they run in reads UTF-8 all the
// same.
Charset localeCharset() {
  char saved[128] = "C";
  const char* current = std::setlocale(LC_CTYPE, nullptr);
  if (current != nullptr && std::strlen(current) < sizeof saved) {
    std::memcpy(saved, current, std::strlen(current) + 1);
  }
  if (std::setlocale(LC_CTYPE, "") == nullptr) {
    return charsetNamed(codesetOfLocaleName(selectedLocaleName()));
  }
  const Charset charset = charsetNamed(nl_langinfo(CODESET));
  (void)std::setlocale(LC_CTYPE, saved);
  return charset;
}

}  // namespace

ConsoleForm consoleFormFor(int fd) {
  if (posixCalls().isatty(fd) != 1) return ConsoleForm::kShiftJis;
  switch (localeCharset()) {
    case Charset::kUtf8:
      return ConsoleForm::kUtf8;
    case Charset::kShiftJis:
      return ConsoleForm::kShiftJisTerminal;
    case Charset::kOther:
      break;
  }
  return ConsoleForm::kAsciiTerminal;
}

namespace {

// How the names and reasons of a line are escaped on a terminal.
EscapedControls escapedControlsOf(ConsoleForm form) {
  switch (form) {
    case ConsoleForm::kUtf8:
      return EscapedControls::kUtf8;
    case ConsoleForm::kShiftJisTerminal:
      return EscapedControls::kC0;
    default:
      return EscapedControls::kAscii;
  }
}

}  // namespace

StdioConsole::StdioConsole(std::FILE* output, ConsoleForm outputForm,
                           std::FILE* error, ConsoleForm errorForm)
    : output_{output, outputForm, 0}, error_{error, errorForm, 0} {}

bool StdioConsole::writeLine(ConsoleStream stream,
                             std::initializer_list<LinePiece> pieces) {
  Stream& target = streamOf(stream);
  for (const LinePiece& piece : pieces) {
    // Names and reasons are bytes here, in whatever encoding they came.
    bool written = false;
    if (piece.kind == PieceKind::kMessage) {
      written = target.form == ConsoleForm::kUtf8
                    ? putAsUtf8(target, piece.bytes)
                    : put(target, piece.bytes);
    } else if (target.form == ConsoleForm::kShiftJis) {
      written = put(target, piece.bytes);  // a file or pipe: as they are
    } else {
      written = putEscaped(target, piece.bytes, escapedControlsOf(target.form));
    }
    if (!written) return false;
  }
  return put(target, "\r\n");
}

IoStatus StdioConsole::flush(ConsoleStream stream) {
  Stream& target = streamOf(stream);
  errno = 0;
  if ((std::fflush(target.file) != 0 || std::ferror(target.file) != 0) &&
      target.firstError == 0) {
    target.firstError = errno != 0 ? errno : EIO;
  }
  return IoStatus{target.firstError};
}

bool StdioConsole::put(Stream& stream, std::string_view bytes) {
  errno = 0;
  if (std::fwrite(bytes.data(), 1, bytes.size(), stream.file) != bytes.size()) {
    if (stream.firstError == 0) stream.firstError = errno != 0 ? errno : EIO;
    return false;
  }
  return true;
}

bool StdioConsole::putAsUtf8(Stream& stream, std::string_view shiftJis) {
  char buffer[256];
  while (!shiftJis.empty()) {
    std::size_t produced = 0;
    const std::size_t taken =
        shiftJisToUtf8(shiftJis, buffer, sizeof buffer, &produced);
    if (!put(stream, std::string_view(buffer, produced))) return false;
    shiftJis.remove_prefix(taken);
  }
  return true;
}

bool StdioConsole::putEscaped(Stream& stream, std::string_view text,
                              EscapedControls controls) {
  char buffer[256];
  while (!text.empty()) {
    std::size_t produced = 0;
    const std::size_t taken =
        escapeControls(text, controls, buffer, sizeof buffer, &produced);
    if (!put(stream, std::string_view(buffer, produced))) return false;
    text.remove_prefix(taken);
  }
  return true;
}

Console& systemConsole() {
  static StdioConsole console(stdout, consoleFormFor(STDOUT_FILENO), stderr,
                              consoleFormFor(STDERR_FILENO));
  return console;
}

}  // namespace dorvaxel
