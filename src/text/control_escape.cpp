#include "text/control_escape.h"

namespace dorvaxel {
namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

bool isHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') ||
         (c >= 'a' && c <= 'f');
}

// Whether `rest` starts with what follows the backslash of an escape.
bool readsAsEscape(std::string_view rest) {
  std::size_t digits = 0;
  if (!rest.empty() && rest[0] == 'x') digits = 2;
  if (!rest.empty() && rest[0] == 'u') digits = 4;
  if (digits == 0 || rest.size() < 1 + digits) return false;
  for (std::size_t i = 1; i <= digits; ++i) {
    if (!isHexDigit(rest[i])) return false;
  }
  return true;
}

bool inRange(unsigned char byte, unsigned char low, unsigned char high) {
  return byte >= low && byte <= high;
}

// The length of the well-formed character at the start of `text` (lead
// byte 80 or above), or 0. Surrogate code points count as characters only
// in WTF-8.
std::size_t characterLength(std::string_view text, bool surrogates) {
  const auto byte = [&](std::size_t i) {
    return static_cast<unsigned char>(text[i]);
  };
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  unsigned char low = 0x80;  // the range of the second byte
  unsigned char high = 0xBF;
  if (inRange(lead, 0xC2, 0xDF)) {
    length = 2;
  } else if (inRange(lead, 0xE0, 0xEF)) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;  // no overlong form
    if (lead == 0xED && !surrogates) high = 0x9F;
  } else if (inRange(lead, 0xF0, 0xF4)) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // no overlong form
    if (lead == 0xF4) high = 0x8F;  // nothing above 10FFFF
  } else {
    return 0;
  }
  if (text.size() < length || !inRange(byte(1), low, high)) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (!inRange(byte(i), 0x80, 0xBF)) return 0;
  }
  return length;
}

// The embeddings, overrides and isolates (U+202A-202E, U+2066-2069):
// they reorder what the terminal shows after them, so that a name can
// read backwards ("out\u202Elmx.exe" shows as "outexe.xml").
bool isBidirectionalControl(unsigned point) {
  return (point >= 0x202A && point <= 0x202E) ||
         (point >= 0x2066 && point <= 0x2069);
}

// How the character at the start of `text` is shown: copied as its
// `length` bytes, or, when `digits` is not 0, written as "\x" or "\u"
// and that many hex digits of `value`.
struct Shown {
  std::size_t length = 1;
  unsigned value = 0;
  std::size_t digits = 0;

  [[nodiscard]] std::size_t size() const {
    return digits != 0 ? 2 + digits : length;
  }
};

Shown showCharacter(std::string_view text, EscapedControls controls) {
  const auto byte = static_cast<unsigned char>(text[0]);
  if (byte < 0x20 || byte == 0x7F ||
      (byte == '\\' && readsAsEscape(text.substr(1)))) {
    return {1, byte, 2};
  }
  if (byte < 0x80 || controls == EscapedControls::kC0) return {1, byte, 0};
  if (controls == EscapedControls::kAscii) return {1, byte, 2};
  const std::size_t length =
      characterLength(text, controls == EscapedControls::kWtf8);
  if (length == 0) return {1, byte, 2};  // a byte of no character
  const auto second = static_cast<unsigned char>(text[1]);
  if (byte == 0xC2 && second <= 0x9F) return {2, second, 4};  // U+0080-009F
  if (length == 3) {
    const unsigned point = (byte & 0x0FU) << 12 | (second & 0x3FU) << 6 |
                           (static_cast<unsigned char>(text[2]) & 0x3FU);
    if (isBidirectionalControl(point)) return {3, point, 4};
  }
  return {length, byte, 0};
}

}  // namespace

std::size_t escapeControls(std::string_view text, EscapedControls controls,
                           char* out, std::size_t capacity,
                           std::size_t* produced) {
  std::size_t taken = 0;
  std::size_t written = 0;
  while (taken < text.size()) {
    const Shown shown = showCharacter(text.substr(taken), controls);
    if (capacity - written < shown.size()) break;
    if (shown.digits == 0) {
      text.copy(out + written, shown.length, taken);
    } else {
      out[written] = '\\';
      out[written + 1] = shown.digits == 2 ? 'x' : 'u';
      for (std::size_t i = 0; i < shown.digits; ++i) {
        const auto shift = static_cast<unsigned>(4 * (shown.digits - 1 - i));
        out[written + 2 + i] = kHexDigits[(shown.value >> shift) & 0xFU];
      }
    }
    written += shown.size();
    taken += shown.length;
  }
  *produced = written;
  return taken;
}

}  // namespace dorvaxel
