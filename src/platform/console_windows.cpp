// Standard output and standard error of Windows, written with the system's
// own calls: a console gets the whole line as UTF-16 through
// WriteConsoleW, whatever its code page, with the control characters of
// names and reasons escaped; a file, a pipe or a device gets Shift_JIS
// bytes, each line in that one encoding, names and reasons unescaped.
#include "platform/windows_api.h"

#include <algorithm>
#include <cstring>

#include "platform/console.h"
#include "platform/handles_windows.h"
#include "text/control_escape.h"
#include "text/shift_jis.h"
#include "text/wtf8.h"

namespace dorvaxel {
namespace {

constexpr UINT kShiftJisCodePage = 932;
// The units or bytes converted and written at a time; a line longer than
// this (a long name) is written in several calls.
constexpr std::size_t kChunk = 512;

bool isContinuation(char byte) {
  return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

// The longest head of `text` of at most `limit` bytes that ends between
// two characters, so that each chunk converts on its own.
std::size_t wholeCharacters(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text.size();
  std::size_t end = limit;
  while (end > 0 && isContinuation(text[end])) --end;
  return end > 0 ? end : limit;
}

// A name or reason (WTF-8) as UTF-16 units, at most one per byte. A
// sequence that is not WTF-8 becomes U+FFFD (a name cut inside a character
// by the option scan's byte count, say), which code page 932 writes as "?".
std::size_t unitsOf(std::string_view chunk, wchar_t* units) {
  std::size_t count = 0;
  if (utf16FromWtf8(chunk.data(), chunk.size(), units, &count)) return count;
  count = 0;
  std::size_t at = 0;
  while (at < chunk.size()) {
    std::size_t length = 1;
    while (at + length < chunk.size() && length < 4 &&
           isContinuation(chunk[at + length])) {
      ++length;
    }
    std::size_t made = 0;
    if (utf16FromWtf8(chunk.data() + at, length, units + count, &made)) {
      count += made;
    } else {
      units[count++] = 0xFFFD;
    }
    at += length;
  }
  return count;
}

class WindowsConsole final : public Console {
 public:
  WindowsConsole()
      : output_{GetStdHandle(STD_OUTPUT_HANDLE)},
        error_{GetStdHandle(STD_ERROR_HANDLE)} {
    for (Stream* stream : {&output_, &error_}) {
      DWORD mode = 0;
      if (GetConsoleMode(stream->handle, &mode) != 0) {
        stream->form = ConsoleForm::kUtf16;
      }
    }
  }

  bool writeLine(ConsoleStream stream,
                 std::initializer_list<LinePiece> pieces) override {
    Stream& target = stream == ConsoleStream::kOutput ? output_ : error_;
    LineBuffer line{target};
    for (const LinePiece& piece : pieces) {
      if (target.form == ConsoleForm::kUtf16) {
        addAsUnits(line, piece);
      } else {
        addAsShiftJis(line, piece);
      }
    }
    if (target.form == ConsoleForm::kUtf16) {
      line.addUnits(L"\r\n", 2);
    } else {
      line.addBytes("\r\n", 2);
    }
    return line.finish();
  }

  // Nothing is held back: every line went out whole in `writeLine`.
  IoStatus flush(ConsoleStream stream) override {
    const Stream& target = stream == ConsoleStream::kOutput ? output_ : error_;
    return IoStatus{target.firstError};
  }

 private:
  struct Stream {
    HANDLE handle = nullptr;
    ConsoleForm form = ConsoleForm::kShiftJis;  // or kUtf16 on a console
    int firstError = 0;  // kept: later errors only follow from it
  };

  // Collects a line and writes it in as few calls as its length allows, so
  // that a line from this process and one from another rarely interleave.
  class LineBuffer {
   public:
    explicit LineBuffer(Stream& stream) : stream_(stream) {}

    void addBytes(const char* bytes, std::size_t size) {
      while (size > 0) {
        if (used_ == sizeof bytes_) send();
        const std::size_t n = std::min(size, sizeof bytes_ - used_);
        std::memcpy(bytes_ + used_, bytes, n);
        used_ += n;
        bytes += n;
        size -= n;
      }
    }

    void addUnits(const wchar_t* units, std::size_t count) {
      while (count > 0) {
        if (used_ == kUnits) send();
        const std::size_t n = std::min(count, kUnits - used_);
        std::memcpy(units_ + used_, units, n * sizeof(wchar_t));
        used_ += n;
        units += n;
        count -= n;
      }
    }

    bool finish() {
      send();
      return ok_;
    }

   private:
    static constexpr std::size_t kUnits = 2 * kChunk;

    void send() {
      if (ok_ && used_ != 0) {
        const IoStatus status = writeWhole(used_, [&](std::size_t done,
                                                      std::size_t left,
                                                      std::size_t* written) {
          DWORD put = 0;
          const auto request = static_cast<DWORD>(left);
          const BOOL sent = stream_.form == ConsoleForm::kUtf16
                                ? WriteConsoleW(stream_.handle, units_ + done,
                                                request, &put, nullptr)
                                : WriteFile(stream_.handle, bytes_ + done,
                                            request, &put, nullptr);
          if (sent == FALSE) return lastError();
          *written = put;
          return IoStatus{};
        });
        if (!status.ok()) fail(status.error);
      }
      used_ = 0;
    }

    // Later errors only follow from the first, which the stream keeps.
    void fail(int error) {
      ok_ = false;
      if (stream_.firstError == 0) stream_.firstError = error;
    }

    Stream& stream_;
    bool ok_ = true;
    std::size_t used_ = 0;  // units on a console, bytes elsewhere
    char bytes_[2 * kChunk] = {};
    wchar_t units_[kUnits] = {};
  };

  // On the console a name or reason cannot drive it: its control
  // characters are written as text (escaped in WTF-8, which keeps the
  // characters whole, then converted like any name).
  static void addAsUnits(LineBuffer& line, const LinePiece& piece) {
    std::string_view text = piece.bytes;
    wchar_t units[kChunk];
    char escaped[kChunk];
    while (!text.empty()) {
      std::size_t count = 0;
      if (piece.kind == PieceKind::kMessage) {
        text.remove_prefix(shiftJisToUtf16(text, units, kChunk, &count));
      } else {
        std::size_t size = 0;
        text.remove_prefix(escapeControls(text, EscapedControls::kWtf8, escaped,
                                          sizeof escaped, &size));
        count = unitsOf(std::string_view(escaped, size), units);
      }
      line.addUnits(units, count);
    }
  }

  // Messages are Shift_JIS already. Names and reasons go through UTF-16 to
  // code page 932: a character it lacks becomes one "?", never a look-alike
  // (no best-fit mapping: "café.xml" must not be shown as "cafe.xml", the
  // name of another file), and never two for the two units of a surrogate
  // pair. Control characters stay as they are: this is a file or a pipe.
  static void addAsShiftJis(LineBuffer& line, const LinePiece& piece) {
    if (piece.kind == PieceKind::kMessage) {
      line.addBytes(piece.bytes.data(), piece.bytes.size());
      return;
    }
    std::string_view text = piece.bytes;
    wchar_t units[kChunk];
    char bytes[2 * kChunk];
    while (!text.empty()) {
      const std::size_t size = wholeCharacters(text, kChunk);
      const std::size_t count = surrogatesToQuestionMarks(
          units, unitsOf(text.substr(0, size), units));
      text.remove_prefix(size);
      const int n =
          WideCharToMultiByte(kShiftJisCodePage, WC_NO_BEST_FIT_CHARS, units,
                              static_cast<int>(count), bytes,
                              static_cast<int>(sizeof bytes), "?", nullptr);
      if (n > 0) {
        line.addBytes(bytes, static_cast<std::size_t>(n));
      } else {
        line.addBytes("?", 1);  // no code page 932 on this system
      }
    }
  }

  Stream output_;
  Stream error_;
};

}  // namespace

Console& systemConsole() {
  static WindowsConsole console;
  return console;
}

}  // namespace dorvaxel
