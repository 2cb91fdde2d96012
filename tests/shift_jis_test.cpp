#include "text/shift_jis.h"

#include <gtest/gtest.h>

#include <string>

#include "convert/messages.h"
#include "iconv_reference.h"

namespace dorvaxel {
namespace {

using testing::iconvFromCp932;

std::string toUtf8(std::string_view text, std::size_t capacity = 256) {
  std::string out;
  char buffer[256];
  while (!text.empty()) {
    std::size_t produced = 0;
    const std::size_t taken = shiftJisToUtf8(text, buffer, capacity, &produced);
    out.append(buffer, produced);
    text.remove_prefix(taken);
  }
  return out;
}

std::u16string toUtf16(std::string_view text, std::size_t capacity = 256) {
  std::u16string out;
  char16_t buffer[256];
  while (!text.empty()) {
    std::size_t produced = 0;
    const std::size_t taken =
        shiftJisToUtf16(text, buffer, capacity, &produced);
    out.append(buffer, produced);
    text.remove_prefix(taken);
  }
  return out;
}

// The decoded messages are what a full code page 932 converter makes of
// the stored bytes, in UTF-8 and in UTF-16, also when converted in the
// smallest pieces the callers may ask for.
TEST(ShiftJis, EveryMessageDecodesAsAFullConverterDoes) {
  for (std::string_view message : kAllMessages) {
    const std::string utf8 = iconvFromCp932(message, "UTF-8");
    ASSERT_FALSE(utf8.empty()) << "iconv could not convert " << message;
    EXPECT_EQ(toUtf8(message), utf8);
    EXPECT_EQ(toUtf8(message, 4), utf8);
    const std::string utf16 = iconvFromCp932(message, "UTF-16LE");
    const std::u16string units = toUtf16(message);
    EXPECT_EQ(toUtf16(message, 2), units);
    ASSERT_EQ(units.size() * 2, utf16.size());
    for (std::size_t i = 0; i < units.size(); ++i) {
      EXPECT_EQ(units[i],
                static_cast<char16_t>(
                    static_cast<unsigned char>(utf16[2 * i]) |
                    static_cast<unsigned char>(utf16[2 * i + 1]) << 8))
          << "unit " << i;
    }
    EXPECT_EQ(utf8.find("\xEF\xBF\xBD"), std::string::npos);
  }
}

// Every character the decoder claims to know, over the whole double-byte
// range and the single bytes, agrees with the full converter.
TEST(ShiftJis, EveryKnownCharacterAgreesWithAFullConverter) {
  int known = 0;
  for (int lead = 0x81; lead <= 0xFC; ++lead) {
    if (lead > 0x9F && lead < 0xE0) continue;
    for (int trail = 0x40; trail <= 0xFC; ++trail) {
      if (trail == 0x7F) continue;
      const std::string code = {static_cast<char>(lead),
                                static_cast<char>(trail)};
      const DecodedCharacter c = decodeShiftJis(code);
      EXPECT_EQ(c.length, 2U) << std::hex << lead << trail;
      if (c.codePoint == kReplacementCharacter) continue;
      ++known;
      EXPECT_EQ(toUtf8(code), iconvFromCp932(code, "UTF-8"))
          << std::hex << lead << trail;
    }
  }
  EXPECT_GE(known, 83 + 86 + 14);  // hiragana, katakana, the others
  for (int byte = 0x00; byte <= 0xDF; ++byte) {
    if (byte >= 0x80 && byte <= 0xA0) continue;
    const std::string code(1, static_cast<char>(byte));
    EXPECT_EQ(toUtf8(code), iconvFromCp932(code, "UTF-8")) << byte;
  }
}

TEST(ShiftJis, BrokenBytesBecomeReplacementCharacters) {
  struct Case {
    std::string bytes;
    std::string utf8;
  };
  const std::string r = "\xEF\xBF\xBD";
  const Case cases[] = {
      {"\x82", r},            // a lead byte at the end
      {"\x82\x20", r + " "},  // a trail byte out of range
      {"\x82\x7F"
       "A",
       r + "\x7F"
           "A"},  // 7F is never a trail byte
      {"\x80"
       "A",
       r + "A"},  // not a lead byte
      {"\xFD\xFE\xFF", r + r + r},
      {"\x88\x9F", r},  // a kanji the decoder does not know
      {"A\x82\xA0"
       "B",
       "A\xE3\x81\x82"
       "B"},  // あ between letters
  };
  for (const Case& c : cases) {
    EXPECT_EQ(toUtf8(c.bytes), c.utf8) << ::testing::PrintToString(c.bytes);
  }
}

// Before names go to code page 932, which has no character outside the
// Basic Multilingual Plane: one "?" per character, a pair being one.
TEST(ShiftJis, EachSurrogateCharacterBecomesOneQuestionMark) {
  struct Case {
    const char* label;
    std::u16string units;
    std::u16string expected;
  };
  const Case cases[] = {
      {"emoji between letters", u"a\U0001F600b", u"a?b"},
      {"two pairs", u"\U0001F600\U0001F389", u"??"},
      {"lone high before a letter", {0xD800, u'x'}, u"?x"},
      {"lone high at the end", {u'a', 0xD83D}, u"a?"},
      {"low before high: two lone", {0xDE00, 0xD83D}, u"??"},
      {"pair then lone low", {0xD83D, 0xDE00, 0xDC00}, u"??"},
      {"lone high then pair", {0xD800, 0xD83D, 0xDE00}, u"??"},
      {"characters of the plane stay", u"\u96E8\u00E9\uFFFD.xml",
       u"\u96E8\u00E9\uFFFD.xml"},
      {"empty", u"", u""},
  };
  for (const Case& c : cases) {
    std::u16string units = c.units;
    units.resize(surrogatesToQuestionMarks(units.data(), units.size()));
    EXPECT_EQ(units, c.expected) << c.label;
  }
}

}  // namespace
}  // namespace dorvaxel
