// Interim: the bytes as stored, through the C runtime in text mode.
#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/console.h"

namespace dorvaxel {
namespace {

class StdioConsole final : public Console {
 public:
  StdioConsole() {
    _setmode(_fileno(stdout), _O_TEXT);
    _setmode(_fileno(stderr), _O_TEXT);
  }

  bool writeLine(ConsoleStream stream,
                 std::initializer_list<LinePiece> pieces) override {
    std::FILE* out = fileOf(stream);
    for (const LinePiece& piece : pieces) {
      if (!put(stream, out, piece.bytes)) return false;
    }
    return put(stream, out, "\n");
  }

  IoStatus flush(ConsoleStream stream) override {
    std::FILE* out = fileOf(stream);
    errno = 0;
    if (std::fflush(out) != 0 || std::ferror(out) != 0) remember(stream);
    return IoStatus{firstError(stream)};
  }

 private:
  static std::FILE* fileOf(ConsoleStream stream) {
    return stream == ConsoleStream::kOutput ? stdout : stderr;
  }

  bool put(ConsoleStream stream, std::FILE* out, std::string_view bytes) {
    errno = 0;
    if (std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size()) {
      remember(stream);
      return false;
    }
    return true;
  }

  void remember(ConsoleStream stream) {
    int& error = stream == ConsoleStream::kOutput ? outputError_ : errorError_;
    if (error == 0) error = errno != 0 ? errno : EIO;
  }

  [[nodiscard]] int firstError(ConsoleStream stream) const {
    return stream == ConsoleStream::kOutput ? outputError_ : errorError_;
  }

  int outputError_ = 0;
  int errorError_ = 0;
};

}  // namespace

Console& systemConsole() {
  static StdioConsole console;
  return console;
}

void describeConsoleError(int error, char* text, std::size_t capacity) {
  if (capacity == 0) return;
  (void)std::snprintf(text, capacity, "%s", std::strerror(error));
}

}  // namespace dorvaxel
