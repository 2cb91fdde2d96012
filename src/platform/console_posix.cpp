#include "platform/console_posix.h"

#include <langinfo.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstring>
#include <string_view>

#include "text/control_escape.h"
#include "text/shift_jis.h"

namespace dorvaxel {
namespace {

bool isUtf8Name(std::string_view codeset) {
  if (codeset.size() != 5 && codeset.size() != 4) return false;
  std::string_view expected = codeset.size() == 5 ? "utf-8" : "utf8";
  for (std::size_t i = 0; i < codeset.size(); ++i) {
    char c = codeset[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != expected[i]) return false;
  }
  return true;
}

// Only the character set is asked for, and the process's locale is put
// back: nothing else of the tool depends on a locale, and the system's
// reasons stay in their untranslated wording.
bool localeUsesUtf8() {
  char saved[128] = "C";
  const char* current = std::setlocale(LC_CTYPE, nullptr);
  if (current != nullptr && std::strlen(current) < sizeof saved) {
    std::memcpy(saved, current, std::strlen(current) + 1);
  }
  if (std::setlocale(LC_CTYPE, "") == nullptr) return false;  // not installed
  const bool utf8 = isUtf8Name(nl_langinfo(CODESET));
  (void)std::setlocale(LC_CTYPE, saved);
  return utf8;
}

}  // namespace

ConsoleForm consoleFormFor(int fd) {
  if (isatty(fd) != 1) return ConsoleForm::kShiftJis;
  return localeUsesUtf8() ? ConsoleForm::kUtf8 : ConsoleForm::kShiftJisTerminal;
}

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
      written = putEscaped(target, piece.bytes,
                           target.form == ConsoleForm::kUtf8
                               ? EscapedControls::kUtf8
                               : EscapedControls::kC0);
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
  if (std::fwrite(bytes.data(), 1, bytes.size(), stream.file) !=
      bytes.size()) {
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

void describeConsoleError(int error, char* text, std::size_t capacity) {
  if (capacity == 0) return;
  // Cut to fit by design; how much did not fit is of no use here.
  (void)std::snprintf(text, capacity, "%s", std::strerror(error));
}

}  // namespace dorvaxel
