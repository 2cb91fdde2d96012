#ifndef DORVAXEL_PLATFORM_CONSOLE_H_
#define DORVAXEL_PLATFORM_CONSOLE_H_

#include <cstddef>
#include <initializer_list>
#include <string_view>

#include "platform/file_system.h"

namespace dorvaxel {

enum class ConsoleStream { kOutput, kError };

// What a piece of a console line holds. The kind decides how the piece is
// encoded for where the line goes.
enum class PieceKind {
  // Shift_JIS bytes of the message table (plain ASCII is Shift_JIS too).
  kMessage,
  // A file name as the platform hands it over: bytes on POSIX, WTF-8 on
  // Windows.
  kName,
  // The system's wording of an error, in the same form as a name.
  kReason,
};

struct LinePiece {
  PieceKind kind = PieceKind::kMessage;
  std::string_view bytes;
};

constexpr LinePiece messageText(std::string_view bytes) {
  return {PieceKind::kMessage, bytes};
}
constexpr LinePiece fileName(std::string_view bytes) {
  return {PieceKind::kName, bytes};
}
constexpr LinePiece systemReason(std::string_view bytes) {
  return {PieceKind::kReason, bytes};
}

// How a stream's lines are encoded, chosen by the platform for where the
// stream leads. On a terminal or console the control characters of names
// and reasons are shown escaped (text/control_escape.h), so that a name
// cannot drive it; in a file or pipe their bytes stay as they are, for
// scripts. The messages themselves are never changed.
enum class ConsoleForm {
  // Files and pipes: the Shift_JIS bytes as stored. On Windows the names
  // and reasons are converted to code page 932 to keep the line in one
  // encoding; on POSIX they are bytes and pass as they are.
  kShiftJis,
  // A POSIX terminal whose locale uses Shift_JIS: the Shift_JIS bytes as
  // stored, the names and reasons as they are but for the controls 00-1F
  // and 7F.
  kShiftJisTerminal,
  // A POSIX terminal whose locale uses neither UTF-8 nor Shift_JIS (C,
  // POSIX, Latin-1, EUC): the Shift_JIS bytes as stored; in the names and
  // reasons every byte but printable ASCII is escaped.
  kAsciiTerminal,
  // A POSIX terminal whose locale uses UTF-8: the messages in UTF-8, the
  // names and reasons as they are but for the controls 00-1F, 7F and
  // U+0080-U+009F and the bytes that belong to no UTF-8 character.
  kUtf8,
  // A Windows console: the whole line as UTF-16, through the console's
  // own wide-character output; in names and reasons the controls 00-1F,
  // 7F and U+0080-U+009F are escaped, and so is a byte that is no
  // character (a name cut inside one by the option scan).
  kUtf16,
};

// Standard output and standard error. Every line ends in CR LF wherever it
// goes (console, file or pipe), on every platform.
class Console {
 public:
  virtual ~Console() = default;

  // Writes the pieces one after another, then the line end. Returns false
  // when the stream already failed or fails now.
  virtual bool writeLine(ConsoleStream stream,
                         std::initializer_list<LinePiece> pieces) = 0;

  // Pushes out what is buffered. Fails, with the first error the stream met,
  // when anything written to it so far may not have arrived.
  virtual IoStatus flush(ConsoleStream stream) = 0;
};

// The process's standard output and standard error.
Console& systemConsole();

}  // namespace dorvaxel

#endif  // DORVAXEL_PLATFORM_CONSOLE_H_
