// Fuzzes the escaping of names for terminals. The first byte picks the set
// of controls and the size of the output pieces, the rest is the name.
// Whatever the name: no control byte reaches the screen; what a terminal
// that reads UTF-8 gets is well formed and holds no C1 control and no
// bidirectional embedding, override or isolate; a terminal
// of an unknown encoding gets printable ASCII only; reading
// the screen back (every "\x" with two hex digits and every "\u" with four
// an escape, every other byte itself) gives the name exactly; and small
// pieces join to the same bytes as one large piece.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "reference.h"
#include "text/control_escape.h"
#include "text/wtf8.h"

namespace {

std::string escaped(std::string_view text, dorvaxel::EscapedControls controls,
                    std::size_t capacity) {
  std::string out;
  std::vector<char> buffer(capacity);
  while (!text.empty()) {
    std::size_t produced = 0;
    const std::size_t taken = dorvaxel::escapeControls(
        text, controls, buffer.data(), capacity, &produced);
    DORVAXEL_FUZZ_CHECK(taken > 0 && produced <= capacity);
    out.append(buffer.data(), produced);
    text.remove_prefix(taken);
  }
  return out;
}

// U+202A-202E and U+2066-2069, which reorder what a terminal shows.
bool isBidirectionalControl(unsigned point) {
  return (point >= 0x202A && point <= 0x202E) ||
         (point >= 0x2066 && point <= 0x2069);
}

bool isHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') ||
         (c >= 'a' && c <= 'f');
}

std::string readBack(std::string_view shown) {
  std::string text;
  for (std::size_t i = 0; i < shown.size();) {
    std::size_t digits = 0;
    if (shown[i] == '\\' && i + 1 < shown.size()) {
      digits = shown[i + 1] == 'x' ? 2 : shown[i + 1] == 'u' ? 4 : 0;
    }
    for (std::size_t k = 0; k < digits; ++k) {
      if (i + 2 + k >= shown.size() || !isHex(shown[i + 2 + k])) digits = 0;
    }
    if (digits == 0) {
      text += shown[i++];
      continue;
    }
    unsigned value = 0;
    for (std::size_t k = 0; k < digits; ++k) {
      value = value * 16 + dorvaxel::fuzz::referenceHexDigit(shown[i + 2 + k]);
    }
    if (value < 0x80 || digits == 2) {
      text += static_cast<char>(value);
    } else if (value < 0x800) {
      text += static_cast<char>(0xC0 | (value >> 6));
      text += static_cast<char>(0x80 | (value & 0x3F));
    } else {
      text += static_cast<char>(0xE0 | (value >> 12));
      text += static_cast<char>(0x80 | ((value >> 6) & 0x3F));
      text += static_cast<char>(0x80 | (value & 0x3F));
    }
    i += 2 + digits;
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size == 0) return 0;
  using dorvaxel::EscapedControls;
  const EscapedControls controls = data[0] % 4 == 0   ? EscapedControls::kC0
                                   : data[0] % 4 == 1 ? EscapedControls::kUtf8
                                   : data[0] % 4 == 2 ? EscapedControls::kWtf8
                                                      : EscapedControls::kAscii;
  const std::size_t capacity =
      dorvaxel::kLongestEscapedCharacter + data[0] / 4 % 16;
  const std::string_view name(reinterpret_cast<const char*>(data) + 1,
                              size - 1);

  const std::string shown = escaped(name, controls, capacity);
  DORVAXEL_FUZZ_CHECK(shown == escaped(name, controls, 4096));
  DORVAXEL_FUZZ_CHECK(readBack(shown) == name);
  for (const char c : shown) {
    const auto byte = static_cast<unsigned char>(c);
    DORVAXEL_FUZZ_CHECK(byte >= 0x20 && byte != 0x7F);
    if (controls == EscapedControls::kAscii) DORVAXEL_FUZZ_CHECK(byte < 0x7F);
  }
  if (controls == EscapedControls::kUtf8) {
    std::vector<char16_t> units(shown.size());
    std::size_t count = 0;
    DORVAXEL_FUZZ_CHECK(dorvaxel::utf16FromWtf8(shown.data(), shown.size(),
                                                units.data(), &count));
    for (std::size_t i = 0; i < count; ++i) {
      const char16_t unit = units[i];
      if (unit >= 0xD800 && unit <= 0xDFFF) {
        // A surrogate only as one half of a pair: no lone surrogate,
        // which UTF-8 cannot hold.
        const bool paired = (unit <= 0xDBFF && i + 1 < count &&
                             units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF);
        DORVAXEL_FUZZ_CHECK(paired);
        ++i;
        continue;
      }
      DORVAXEL_FUZZ_CHECK(unit < 0x7F || unit > 0x9F);
      DORVAXEL_FUZZ_CHECK(!isBidirectionalControl(unit));
    }
  }
  if (controls == EscapedControls::kWtf8) {
    for (std::size_t i = 0; i + 1 < shown.size(); ++i) {
      const auto next = static_cast<unsigned char>(shown[i + 1]);
      DORVAXEL_FUZZ_CHECK(!(shown[i] == '\xC2' && next <= 0x9F));
      if (i + 2 < shown.size() && shown[i] == '\xE2') {
        const auto last = static_cast<unsigned char>(shown[i + 2]);
        DORVAXEL_FUZZ_CHECK(!isBidirectionalControl(
            0x2000U | (next & 0x3FU) << 6 | (last & 0x3FU)));
      }
    }
  }
  return 0;
}
