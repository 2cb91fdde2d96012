#include "platform/console.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace dorvaxel {
namespace {

// Windows C runtimes open standard output and standard error in text mode,
// which turns "\n" into CR LF. POSIX streams pass bytes unchanged, so the
// CR is written here to give the same bytes.
#if defined(_WIN32)
constexpr std::string_view kLineEnd = "\n";
#else
constexpr std::string_view kLineEnd = "\r\n";
#endif

class StdioConsole final : public Console {
 public:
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

  int firstError(ConsoleStream stream) const {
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
  std::snprintf(text, capacity, "%s", std::strerror(error));
}

}  // namespace dorvaxel
