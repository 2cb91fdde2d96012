#include "platform/console.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

namespace dorvaxel {
namespace {

// On Windows standard output and standard error are in text mode (made
// sure of below), which turns "\n" into CR LF. POSIX streams pass bytes
// unchanged, so the CR is written here to give the same bytes.
#if defined(_WIN32)
constexpr std::string_view kLineEnd = "\n";
#else
constexpr std::string_view kLineEnd = "\r\n";
#endif

class StdioConsole final : public Console {
 public:
#if defined(_WIN32)
  // Text mode is what makes "\n" arrive as CR LF. The runtime starts the
  // standard streams in it unless the parent process started this one
  // through its own C runtime, which hands down its streams' modes, binary
  // ones included; so the mode is set here rather than trusted. Only "\n"
  // is translated; the messages and file names contain no 0A byte. A
  // failure here means the stream is not open, and its first write says so.
  StdioConsole() {
    _setmode(_fileno(stdout), _O_TEXT);
    _setmode(_fileno(stderr), _O_TEXT);
  }
#endif

  bool writeLine(ConsoleStream stream,
                 std::initializer_list<std::string_view> pieces) override {
    std::FILE* out = fileOf(stream);
    for (std::string_view piece : pieces) {
      if (!put(stream, out, piece)) return false;
    }
    return put(stream, out, kLineEnd);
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

  // Keeps the first error of each stream: a full disk shows up at the first
  // failing write, later ones only repeat it.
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
  // Cut to fit by design; how much did not fit is of no use here.
  (void)std::snprintf(text, capacity, "%s", std::strerror(error));
}

}  // namespace dorvaxel
