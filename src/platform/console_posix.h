#ifndef DORVAXEL_PLATFORM_CONSOLE_POSIX_H_
#define DORVAXEL_PLATFORM_CONSOLE_POSIX_H_

#include <cstdio>

#include "platform/console.h"
#include "text/control_escape.h"

namespace dorvaxel {

// The form of the lines written to descriptor `fd`: the Shift_JIS bytes
// for a file or pipe; for a terminal, the form that suits the character set
// of the locale the environment selects (LC_ALL, LC_CTYPE, LANG, the first
// that is set): UTF-8, Shift_JIS, or any other. A locale that is not
// installed is judged by its name, the codeset after the dot
// ("en_US.UTF-8"). The process's own locale is left as it was.
ConsoleForm consoleFormFor(int fd);

// The console over two stdio streams, each written in its form. The
// process's console is one of these over stdout and stderr; the tests aim
// one at files, pipes and terminals.
class StdioConsole final : public Console {
 public:
  StdioConsole(std::FILE* output, ConsoleForm outputForm, std::FILE* error,
               ConsoleForm errorForm);

  bool writeLine(ConsoleStream stream,
                 std::initializer_list<LinePiece> pieces) override;
  IoStatus flush(ConsoleStream stream) override;

 private:
  struct Stream {
    std::FILE* file = nullptr;
    ConsoleForm form = ConsoleForm::kShiftJis;
    int firstError = 0;  // kept: later errors only follow from it
  };
  Stream& streamOf(ConsoleStream stream) {
    return stream == ConsoleStream::kOutput ? output_ : error_;
  }
  static bool put(Stream& stream, std::string_view bytes);
  static bool putAsUtf8(Stream& stream, std::string_view shiftJis);
  static bool putEscaped(Stream& stream, std::string_view text,
                         EscapedControls controls);

  Stream output_;
  Stream error_;
};

}  // namespace dorvaxel

#endif  // DORVAXEL_PLATFORM_CONSOLE_POSIX_H_
