#ifndef DORVAXEL_PLATFORM_CONSOLE_H_
#define DORVAXEL_PLATFORM_CONSOLE_H_

#include <cstddef>
#include <initializer_list>
#include <string_view>

#include "platform/file_system.h"

namespace dorvaxel {

enum class ConsoleStream { kOutput, kError };

// Standard output and standard error as text streams: every line ends in
// CR LF wherever it goes (console, file or pipe), on every platform, so the
// tool's console bytes are the same everywhere. Texts are written as
// stored; no code page conversion happens.
class Console {
 public:
  virtual ~Console() = default;

  // Writes the pieces one after another, then the line end. Returns false
  // when the stream already failed or fails now.
  virtual bool writeLine(ConsoleStream stream,
                         std::initializer_list<std::string_view> pieces) = 0;

  // Pushes out what is buffered. Fails, with the first error the stream met,
  // when anything written to it so far may not have arrived.
  virtual IoStatus flush(ConsoleStream stream) = 0;
};

// The process's standard output and standard error.
Console& systemConsole();

// The reason for a console error (a C runtime errno value, on every
// platform), NUL-terminated and cut to fit.
void describeConsoleError(int error, char* text, std::size_t capacity);

}  // namespace dorvaxel

#endif  // DORVAXEL_PLATFORM_CONSOLE_H_
