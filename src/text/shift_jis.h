#ifndef DORVAXEL_TEXT_SHIFT_JIS_H_
#define DORVAXEL_TEXT_SHIFT_JIS_H_

#include <cstddef>
#include <cwchar>
#include <string_view>

namespace dorvaxel {

// The messages are stored once, as Shift_JIS (code page 932) bytes. A
// terminal or console that wants Unicode gets them decoded from those
// bytes here, so there is no second copy of the texts to keep in step.
//
// The decoder knows ASCII, the half-width katakana, the hiragana and
// katakana rows (computed) and a short list of other characters: the
// punctuation and kanji the messages use. Anything else decodes to
// U+FFFD; the unit tests check every message against a full converter.

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

struct DecodedCharacter {
  char32_t codePoint = kReplacementCharacter;
  std::size_t length = 1;  // bytes of `text` it took, at least 1
};

// Decodes the character at the start of `text`, which must not be empty.
DecodedCharacter decodeShiftJis(std::string_view text);

// Converts as much of `text` as fits into `capacity` units of `out`,
// whole characters only, and returns how many bytes of `text` it took;
// `*produced` is the number of units written. `capacity` must hold one
// character at least (4 bytes of UTF-8, 2 units of UTF-16).
std::size_t shiftJisToUtf8(std::string_view text, char* out,
                           std::size_t capacity, std::size_t* produced);
std::size_t shiftJisToUtf16(std::string_view text, char16_t* out,
                            std::size_t capacity, std::size_t* produced);
#if WCHAR_MAX == 0xFFFF
// The same into wchar_t where it has 16 bits (Windows), for the system's
// wide calls.
std::size_t shiftJisToUtf16(std::string_view text, wchar_t* out,
                            std::size_t capacity, std::size_t* produced);
#endif

// The other way, Unicode to code page 932, is the system's conversion; it
// gives one "?" per UTF-16 unit it cannot map, so a character of two units
// (a surrogate pair: an emoji, say) would show as "??". Code page 932 has
// no character outside the Basic Multilingual Plane and none for a lone
// surrogate, so this replaces, in place, each surrogate pair and each
// surrogate without its partner by one '?' before the conversion, and
// returns the number of units left: one "?" per character.
std::size_t surrogatesToQuestionMarks(char16_t* units, std::size_t count);
#if WCHAR_MAX == 0xFFFF
std::size_t surrogatesToQuestionMarks(wchar_t* units, std::size_t count);
#endif

}  // namespace dorvaxel

#endif  // DORVAXEL_TEXT_SHIFT_JIS_H_
