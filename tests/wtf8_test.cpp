/*
 * Checks the conversion between UTF-16 units and WTF-8, which extends UTF-8 with three-byte forms
 * for surrogates that have no partner. Two helpers size the buffers for the raw conversion calls
 * and cut the results to the length reported. The tests use them to take valid text both ways and
 * to see malformed bytes refused, while the capacity test calls the encoder directly with buffers
 * that are too small.
 */
#include "text/wtf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dorvaxel {
namespace {

std::string toWtf8(const std::u16string& units) {
  // Three bytes a unit is the worst case: a surrogate pair takes four for its two units, so
  // U+1F600 gets 6 bytes here and is cut to 4.
  std::string bytes(3 * units.size(), '\0');
  bytes.resize(
      wtf8FromUtf16(units.data(), units.size(), bytes.data(), bytes.size()));
  return bytes;
}

bool toUtf16(const std::string& bytes, std::u16string* units) {
  // The decoder is told no capacity, so the room must be there beforehand. One unit a byte
  // suffices: even a four-byte character gives only two units.
  units->assign(bytes.size(), u'\0');
  std::size_t count = 0;
  if (!utf16FromWtf8(bytes.data(), bytes.size(), units->data(), &count)) {
    return false;
  }
  units->resize(count);
  return true;
}

std::string hex(const std::string& bytes) {
  std::string text;
  for (const char c : bytes) {
    static const char kDigits[] = "0123456789ABCDEF";
    // Where char is signed, a byte such as C3 would be negative and its shift would index before
    // the digits; unsigned, it gives 12 and 3, "C3 ".
    const auto b = static_cast<unsigned char>(c);
    text += kDigits[b >> 4];
    text += kDigits[b & 15];
    text += ' ';
  }
  return text;
}

// Each row goes both ways: the units give exactly these bytes, and these
// bytes give back exactly these units.
TEST(Wtf8, EveryUnitSequenceRoundTrips) {
  // The literal split before "b" keeps that letter out of the hex escape, which would otherwise
  // take it as another digit.
  const struct {
    const char* label;
    std::u16string units;
    std::string bytes;
  } cases[] = {
      {"empty", u"", ""},
      {"ASCII", u"-r=in.xml", "-r=in.xml"},
      {"two-byte edges", u"\u0080\u00E9\u07FF", "\xC2\x80\xC3\xA9\xDF\xBF"},
      {"three-byte edges", u"\u0800\u96E8\uFFFF",
       "\xE0\xA0\x80\xE9\x9B\xA8\xEF\xBF\xBF"},
      {"Japanese", u"\u96E8\u3068\u6674\u308C.xml",
       "\xE9\x9B\xA8\xE3\x81\xA8\xE6\x99\xB4\xE3\x82\x8C.xml"},
      {"astral pair", u"\U0001F600", "\xF0\x9F\x98\x80"},
      {"first and last astral", u"\U00010000\U0010FFFF",
       "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"},
      {"lone high surrogate", std::u16string{u'a', char16_t{0xD83D}, u'b'},
       "a\xED\xA0\xBD"
       "b"},
      {"high surrogate at the end", std::u16string{u'a', char16_t{0xDBFF}},
       "a\xED\xAF\xBF"},
      {"lone low surrogate", std::u16string{char16_t{0xDC00}, u'.'},
       "\xED\xB0\x80."},
      {"low before high is no pair",
       std::u16string{char16_t{0xDE00}, char16_t{0xD83D}},
       "\xED\xB8\x80\xED\xA0\xBD"},
      {"two high surrogates, then a pair",
       std::u16string{char16_t{0xD83D}, char16_t{0xD83D}, char16_t{0xDE00}},
       "\xED\xA0\xBD\xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(hex(toWtf8(c.units)), hex(c.bytes));
    std::u16string back;
    ASSERT_TRUE(toUtf16(c.bytes, &back));
    EXPECT_EQ(back, c.units);
  }
}

// A surrogate pair has only its four-byte form; accepting two three-byte halves would let
// different bytes give the same units.
TEST(Wtf8, BytesThatAreNotWtf8AreRefused) {
  const struct {
    const char* label;
    std::string bytes;
  } cases[] = {
      {"starts in the middle of a character", "\xA4.xml"},
      {"lone continuation byte", "a\x80"},
      {"lead byte without its continuation", "\xC3"},
      {"three-byte lead cut short", "\xE9\x9B"},
      {"continuation missing before ASCII", "\xC3(x"},
      {"overlong two-byte form", "\xC0\xAF"},
      {"overlong two-byte form of 7F", "\xC1\xBF"},
      {"overlong three-byte form", "\xE0\x9F\xBF"},
      {"overlong four-byte form", "\xF0\x8F\xBF\xBF"},
      {"above 10FFFF", "\xF4\x90\x80\x80"},
      {"lead byte F5", "\xF5\x80\x80\x80"},
      {"byte FF", "\xFF"},
      {"a pair spelt as two surrogates", "\xED\xA0\xBD\xED\xB8\x80"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::u16string units;
    EXPECT_FALSE(toUtf16(c.bytes, &units));
  }
}

TEST(Wtf8, EncodingStopsBeforeACharacterThatDoesNotFit) {
  const std::u16string units = u"a\u00E9\U0001F600";  // 1 + 2 + 4 bytes
  char bytes[8] = {};
  // Capacity and bytes written: with 6, "a" and U+00E9 take 3, and the 3 left cannot hold the
  // four-byte character, so nothing of it is counted.
  const std::vector<std::pair<std::size_t, std::size_t>> cases = {
      {0, 0}, {1, 1}, {2, 1}, {3, 3}, {6, 3}, {7, 7}, {8, 7}};
  for (const auto& [capacity, written] : cases) {
    SCOPED_TRACE(capacity);
    EXPECT_EQ(wtf8FromUtf16(units.data(), units.size(), bytes, capacity),
              written);
  }
  // The buffer is shared by all cases, so this reads what the last, with room to spare, left
  // there.
  EXPECT_EQ(std::string(bytes, 7), "a\xC3\xA9\xF0\x9F\x98\x80");
}

}  // namespace
}  // namespace dorvaxel
