#ifndef DORVAXEL_PLATFORM_CONSOLE_POSIX_H_
#define DORVAXEL_PLATFORM_CONSOLE_POSIX_H_

#include <cstdio>

#include "platform/console.h"
#include "text/control_escape.h"

namespace dorvaxel {

// The form of the lines written to descriptor `fd`: UTF-8 when it is a
// terminal and the locale the environment selects (LC_ALL, LC_CTYPE, LANG)
// uses UTF-8; the Shift_JIS bytes otherwise, marked as for a terminal when
// it is one. The process's own locale is left as it was.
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
