#include "text/control_escape.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "text/wtf8.h"

namespace dorvaxel {
namespace {

std::string escaped(std::string_view text, EscapedControls controls,
                    std::size_t capacity = 64) {
  std::string out;
  char buffer[64];
  while (!text.empty()) {
    std::size_t produced = 0;
    const std::size_t taken =
        escapeControls(text, controls, buffer, capacity, &produced);
    EXPECT_LE(produced, capacity);
    if (taken == 0) return out + "(stuck)";
    out.append(buffer, produced);
    text.remove_prefix(taken);
  }
  return out;
}

struct Case {
  const char* label;
  std::string text;
  std::string onShiftJisTerminal;                    // kC0
  std::string onUtf8Terminal;                        // kUtf8
  std::string onAsciiTerminal;                       // kAscii
  std::optional<std::string> onWindowsConsole = {};  // kWtf8, if not kUtf8
};

TEST(ControlEscape, EachControlIsShownAsTextAndEverythingElseAsItIs) {
  const std::string shiftJis = "\x83\x66\x81\x5B\x83\x5E.xml";  // データ.xml
  const Case cases[] = {
      {"plain", "out.xml", "out.xml", "out.xml", "out.xml"},
      {"the name that cleared the screen", "x\x1B]0;title\x07\x1B[2Jy.xml",
       "x\\x1B]0;title\\x07\\x1B[2Jy.xml", "x\\x1B]0;title\\x07\\x1B[2Jy.xml",
       "x\\x1B]0;title\\x07\\x1B[2Jy.xml"},
      {"every C0 kind and DEL", std::string("\0\t\n\r\x1F\x7F", 6),
       "\\x00\\x09\\x0A\\x0D\\x1F\\x7F", "\\x00\\x09\\x0A\\x0D\\x1F\\x7F",
       "\\x00\\x09\\x0A\\x0D\\x1F\\x7F"},
      {"printable ASCII edges", " ~", " ~", " ~", " ~"},
      // C1 as UTF-8 characters: acted on by terminals that read UTF-8.
      {"C1 characters", "a\xC2\x80\xC2\x9B[2J\xC2\x9F",
       "a\xC2\x80\xC2\x9B[2J\xC2\x9F", "a\\u0080\\u009B[2J\\u009F",
       "a\\xC2\\x80\\xC2\\x9B[2J\\xC2\\x9F"},
      {"first characters after C1", "\xC2\xA0\xC3\xA9", "\xC2\xA0\xC3\xA9",
       "\xC2\xA0\xC3\xA9", "\\xC2\\xA0\\xC3\\xA9"},
      // Characters whose last byte is 80-9F are no controls.
      // あ 😀 U+07C0 U+D7FF
      {"characters ending in 80-9F",
       "\xE3\x81\x82\xF0\x9F\x98\x80\xDF\x80\xED\x9F\xBF",
       "\xE3\x81\x82\xF0\x9F\x98\x80\xDF\x80\xED\x9F\xBF",
       "\xE3\x81\x82\xF0\x9F\x98\x80\xDF\x80\xED\x9F\xBF",
       "\\xE3\\x81\\x82\\xF0\\x9F\\x98\\x80\\xDF\\x80\\xED\\x9F\\xBF"},
      // A surrogate is no UTF-8, but a Windows name (WTF-8) may hold one.
      {"lone surrogates", "\xED\xA0\x80\xED\xBF\xBF",
       "\xED\xA0\x80\xED\xBF\xBF", "\\xED\\xA0\\x80\\xED\\xBF\\xBF",
       "\\xED\\xA0\\x80\\xED\\xBF\\xBF", "\xED\xA0\x80\xED\xBF\xBF"},
      // A byte of no character: an 8-bit C1 control to a decoder that falls
      // back to Latin-1; 80-9F ends every overlong form of a control.
      {"stray bytes", "\x9B[2J\x80", "\x9B[2J\x80", "\\x9B[2J\\x80",
       "\\x9B[2J\\x80"},
      {"overlong ESC", "\xC0\x9B\xE0\x80\x9B", "\xC0\x9B\xE0\x80\x9B",
       "\\xC0\\x9B\\xE0\\x80\\x9B", "\\xC0\\x9B\\xE0\\x80\\x9B"},
      {"overlong U+009B", "\xE0\x82\x9B", "\xE0\x82\x9B", "\\xE0\\x82\\x9B",
       "\\xE0\\x82\\x9B"},
      {"cut character",
       "a\xE3\x81"
       "b",
       "a\xE3\x81"
       "b",
       "a\\xE3\\x81"
       "b",
       "a\\xE3\\x81"
       "b"},
      {"Latin-1 name", "caf\xE9.xml", "caf\xE9.xml", "caf\\xE9.xml",
       "caf\\xE9.xml"},
      {"above 10FFFF", "\xF4\x90\x80\x80\xF5", "\xF4\x90\x80\x80\xF5",
       "\\xF4\\x90\\x80\\x80\\xF5", "\\xF4\\x90\\x80\\x80\\xF5"},
      // A terminal in that encoding gets it unchanged, which is why it
      // gets the C0 set: its lead bytes are 81-9F.
      {"Shift_JIS name", shiftJis, shiftJis, "\\x83f\\x81[\\x83^.xml",
       "\\x83f\\x81[\\x83^.xml"},
      // Backslashes: only one that would read as an escape is escaped.
      {"Windows path", "C:\\work\\xml\\users\\out.xml",
       "C:\\work\\xml\\users\\out.xml", "C:\\work\\xml\\users\\out.xml",
       "C:\\work\\xml\\users\\out.xml"},
      {"backslash before x and two hex digits", "dir\\x1B.xml",
       "dir\\x5Cx1B.xml", "dir\\x5Cx1B.xml", "dir\\x5Cx1B.xml"},
      {"backslash before u and four hex digits, lower case", "\\u009b",
       "\\x5Cu009b", "\\x5Cu009b", "\\x5Cu009b"},
      {"too few hex digits", "\\x1\\u009\\xg1\\x", "\\x1\\u009\\xg1\\x",
       "\\x1\\u009\\xg1\\x", "\\x1\\u009\\xg1\\x"},
      {"backslash before a control", "\\\x1B", "\\\\x1B", "\\\\x1B", "\\\\x1B"},
      {"two backslashes before x41", "\\\\x41", "\\\\x5Cx41", "\\\\x5Cx41",
       "\\\\x5Cx41"},
      {"backslash before an escaped C1", "\\\xC2\x9B", "\\\xC2\x9B",
       "\\\\u009B", "\\\\xC2\\x9B"},
      // These names hold bidirectional controls on purpose: how they are
      // escaped is what is tested (the source spells each as escapes).
      // NOLINTBEGIN(misc-misleading-bidirectional)
      // A right-to-left override makes "out<RLO>lmx.exe" read "outexe.xml".
      {"right-to-left override", "out\xE2\x80\xAElmx.exe",
       "out\xE2\x80\xAElmx.exe", "out\\u202Elmx.exe",
       "out\\xE2\\x80\\xAElmx.exe"},
      {"every embedding, override and isolate",
       "\xE2\x80\xAA\xE2\x80\xAB\xE2\x80\xAC\xE2\x80\xAD\xE2\x80\xAE"
       "\xE2\x81\xA6\xE2\x81\xA7\xE2\x81\xA8\xE2\x81\xA9",
       "\xE2\x80\xAA\xE2\x80\xAB\xE2\x80\xAC\xE2\x80\xAD\xE2\x80\xAE"
       "\xE2\x81\xA6\xE2\x81\xA7\xE2\x81\xA8\xE2\x81\xA9",
       "\\u202A\\u202B\\u202C\\u202D\\u202E"
       "\\u2066\\u2067\\u2068\\u2069",
       "\\xE2\\x80\\xAA\\xE2\\x80\\xAB\\xE2\\x80\\xAC"
       "\\xE2\\x80\\xAD\\xE2\\x80\\xAE"
       "\\xE2\\x81\\xA6\\xE2\\x81\\xA7\\xE2\\x81\\xA8"
       "\\xE2\\x81\\xA9"},
      // Their neighbours, U+2029 U+202F U+2065 U+206A, and the marks
      // U+200E U+200F, which reorder nothing after them, stay.
      {"beside the bidirectional controls",
       "\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA\xE2\x80\x8E"
       "\xE2\x80\x8F",
       "\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA\xE2\x80\x8E"
       "\xE2\x80\x8F",
       "\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA\xE2\x80\x8E"
       "\xE2\x80\x8F",
       "\\xE2\\x80\\xA9\\xE2\\x80\\xAF\\xE2\\x81\\xA5\\xE2\\x81\\xAA"
       "\\xE2\\x80\\x8E\\xE2\\x80\\x8F"},
      {"backslash before an escaped override", "\\u\xE2\x80\xAE",
       "\\u\xE2\x80\xAE", "\\u\\u202E", "\\u\\xE2\\x80\\xAE"},
      // NOLINTEND(misc-misleading-bidirectional)
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string onWindows = c.onWindowsConsole.value_or(c.onUtf8Terminal);
    for (std::size_t capacity : {std::size_t{64}, kLongestEscapedCharacter}) {
      // Cut into the smallest pieces the caller may ask for, the bytes are
      // the same: no character is split, no backslash decided differently.
      SCOPED_TRACE(capacity);
      EXPECT_EQ(escaped(c.text, EscapedControls::kC0, capacity),
                c.onShiftJisTerminal);
      EXPECT_EQ(escaped(c.text, EscapedControls::kUtf8, capacity),
                c.onUtf8Terminal);
      EXPECT_EQ(escaped(c.text, EscapedControls::kAscii, capacity),
                c.onAsciiTerminal);
      EXPECT_EQ(escaped(c.text, EscapedControls::kWtf8, capacity), onWindows);
    }
  }
}

bool isHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') ||
         (c >= 'a' && c <= 'f');
}

// What a reader makes of the screen: every "\x" with two hex digits and
// every "\u" with four is an escape, every other byte is itself.
std::string readBack(const std::string& shown) {
  std::string text;
  for (std::size_t i = 0; i < shown.size();) {
    const auto hexRun = [&](std::size_t digits) {
      if (shown.size() - i < 2 + digits) return false;
      for (std::size_t k = 0; k < digits; ++k) {
        if (!isHex(shown[i + 2 + k])) return false;
      }
      return true;
    };
    if (shown[i] == '\\' && shown[i + 1] == 'x' && hexRun(2)) {
      text += static_cast<char>(std::stoi(shown.substr(i + 2, 2), nullptr, 16));
      i += 4;
    } else if (shown[i] == '\\' && shown[i + 1] == 'u' && hexRun(4)) {
      const int code = std::stoi(shown.substr(i + 2, 4), nullptr, 16);
      if (code < 0x80) {
        text += static_cast<char>(code);
      } else if (code < 0x800) {
        text += static_cast<char>(0xC0 | (code >> 6));
        text += static_cast<char>(0x80 | (code & 0x3F));
      } else {
        text += static_cast<char>(0xE0 | (code >> 12));
        text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (code & 0x3F));
      }
      i += 6;
    } else {
      text += shown[i++];
    }
  }
  return text;
}

// Names made of the pieces that could confuse a reader or a terminal: the
// screen shows no control (nor, where it reads UTF-8, any character that
// reorders the text), and reading it back gives the name exactly.
// Where the terminal reads UTF-8, all of what it gets is well formed, so
// no decoder has a byte left to guess at; where its encoding is unknown,
// it gets printable ASCII only.
TEST(ControlEscape, TheNameCanBeReadBackFromTheScreen) {
  // A right-to-left override is among the pieces on purpose: a name that
  // holds one must read back too.
  // NOLINTBEGIN(misc-misleading-bidirectional)
  const std::vector<std::string> pieces = {"\\",
                                           "x",
                                           "u",
                                           "1",
                                           "B",
                                           "b",
                                           "0",
                                           "9",
                                           "g",
                                           "\x1B",
                                           "\x07",
                                           "\x7F",
                                           "\xC2\x9B",
                                           "\xC2\xA0",
                                           "\x9B",
                                           "\xE3\x81\x82",
                                           "\xE3\x81",
                                           "\x83\x5E",
                                           "\xF0\x9F\x98\x80",
                                           "\xE9",
                                           "\xC0",
                                           "\xE2\x80\xAE",
                                           "\xE2\x81\xA9",
                                           "\xE2\x80",
                                           "\xE2\x80\xAF"};
  // NOLINTEND(misc-misleading-bidirectional)
  // A fixed seed: a failing name comes back on every run.
  std::mt19937 random(17);  // NOLINT(cert-msc32-c,cert-msc51-cpp)
  for (int round = 0; round < 20000; ++round) {
    std::string name;
    const std::size_t count = random() % 12;
    for (std::size_t i = 0; i < count; ++i) {
      name += pieces[random() % pieces.size()];
    }
    const std::size_t capacity = kLongestEscapedCharacter + random() % 20;
    for (EscapedControls controls :
         {EscapedControls::kC0, EscapedControls::kUtf8, EscapedControls::kWtf8,
          EscapedControls::kAscii}) {
      const std::string shown = escaped(name, controls, capacity);
      SCOPED_TRACE(::testing::PrintToString(name) + " shown as " +
                   ::testing::PrintToString(shown));
      ASSERT_EQ(readBack(shown), name);
      for (const char c : shown) {
        const auto byte = static_cast<unsigned char>(c);
        ASSERT_TRUE(byte >= 0x20 && byte != 0x7F);
        if (controls == EscapedControls::kAscii) {
          ASSERT_LT(byte, 0x7F);
        }
      }
      if (controls == EscapedControls::kC0) continue;
      std::vector<char16_t> units(shown.size());
      std::size_t decoded = 0;
      ASSERT_TRUE(
          utf16FromWtf8(shown.data(), shown.size(), units.data(), &decoded));
      for (std::size_t i = 0; i < decoded; ++i) {
        ASSERT_FALSE(units[i] >= 0x7F && units[i] <= 0x9F)
            << static_cast<unsigned>(units[i]);
        ASSERT_FALSE((units[i] >= 0x202A && units[i] <= 0x202E) ||
                     (units[i] >= 0x2066 && units[i] <= 0x2069))
            << static_cast<unsigned>(units[i]);
      }
    }
  }
}

}  // namespace
}  // namespace dorvaxel
