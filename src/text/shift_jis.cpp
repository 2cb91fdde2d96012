#include "text/shift_jis.h"

#include <cstdint>

namespace dorvaxel {
namespace {

// `code` holds the lead byte in its high half and the trail byte in its low half. The table is
// searched from front to back, so its order carries no meaning.
struct Mapping {
  std::uint16_t code;
  char32_t codePoint;
};

// The characters of the messages outside the kana rows, with the two
// commonest punctuation marks beside them.
constexpr Mapping kOtherCharacters[] = {
    {0x8140, 0x3000},  // ideographic space
    {0x8141, 0x3001},  // 、
    {0x8142, 0x3002},  // 。
    {0x815B, 0x30FC},  // ー
    {0x88EA, 0x4E00},  // 一
    {0x89CA, 0x679C},  // 果
    {0x8A4A, 0x958B},  // 開
    {0x8AB7, 0x63DB},  // 換
    {0x8C8B, 0x7D50},  // 結
    {0x8D9E, 0x8FBC},  // 込
    {0x8DEC, 0x4F5C},  // 作
    {0x8DED, 0x524A},  // 削
    {0x8E63, 0x6B8B},  // 残
    {0x8E77, 0x6307},  // 指
    {0x8E9E, 0x6642},  // 時
    {0x8F91, 0x66F8},  // 書
    {0x8F9C, 0x9664},  // 除
    {0x90AC, 0x6210},  // 成
    {0x90B6, 0x751F},  // 生
    {0x9286, 0x4E2D},  // 中
    {0x92E8, 0x5B9A},  // 定
    {0x93AF, 0x540C},  // 同
    {0x93C7, 0x8AAD},  // 読
    {0x94AD, 0x767A},  // 発
    {0x95CF, 0x5909},  // 変
};

bool isLeadByte(unsigned char byte) {
  return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
}

// Trail bytes overlap ASCII, the backslash (5C) included, so a byte can be classed only by reading
// from the start of a character.
bool isTrailByte(unsigned char byte) {
  return byte >= 0x40 && byte <= 0xFC && byte != 0x7F;
}

// The kana rows run in the same order in both encodings, so an offset is enough. Katakana needs
// two ranges because 7F is no trail byte: 0x837E gives U+30DF and 0x8380, two codes later, gives
// the next one, U+30E0.
char32_t decodeDoubleByte(std::uint16_t code) {
  if (code >= 0x829F && code <= 0x82F1) return 0x3041 + (code - 0x829F);
  if (code >= 0x8340 && code <= 0x837E) return 0x30A1 + (code - 0x8340);
  if (code >= 0x8380 && code <= 0x8396) return 0x30E0 + (code - 0x8380);
  for (const Mapping& mapping : kOtherCharacters) {
    if (mapping.code == code) return mapping.codePoint;
  }
  return kReplacementCharacter;
}

// Returns the bytes written, at most 4, and does not check the room itself: the caller must have
// made sure of it. U+3042 becomes E3 81 82.
std::size_t encodeUtf8(char32_t c, char* out) {
  if (c < 0x80) {
    out[0] = static_cast<char>(c);
    return 1;
  }
  if (c < 0x800) {
    out[0] = static_cast<char>(0xC0 | (c >> 6));
    out[1] = static_cast<char>(0x80 | (c & 0x3F));
    return 2;
  }
  if (c < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (c >> 12));
    out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (c & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (c >> 18));
  out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (c & 0x3F));
  return 4;
}

template <typename Unit>
std::size_t encodeUtf16(char32_t c, Unit* out) {
  if (c < 0x10000) {
    out[0] = static_cast<Unit>(c);
    return 1;
  }
  const char32_t offset = c - 0x10000;
  out[0] = static_cast<Unit>(0xD800 + (offset >> 10));
  out[1] = static_cast<Unit>(0xDC00 + (offset & 0x3FF));
  return 2;
}

template <typename Unit>
std::size_t toUtf16(std::string_view text, Unit* out, std::size_t capacity,
                    std::size_t* produced) {
  std::size_t taken = 0;
  *produced = 0;
  // Two units are asked for before the character is known, so one unit may stay unused at the end.
  // The check also keeps `*produced` within `capacity`, so the subtraction cannot wrap. With a
  // capacity below 2 nothing is taken and 0 is returned.
  while (taken < text.size() && capacity - *produced >= 2) {
    const DecodedCharacter c = decodeShiftJis(text.substr(taken));
    *produced += encodeUtf16(c.codePoint, out + *produced);
    taken += c.length;
  }
  return taken;
}

template <typename Unit>
std::size_t questionMarks(Unit* units, std::size_t count) {
  const auto value = [&](std::size_t i) {
    return static_cast<std::uint16_t>(units[i]);
  };
  std::size_t kept = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (value(i) >= 0xD800 && value(i) <= 0xDBFF && i + 1 < count &&
        value(i + 1) >= 0xDC00 && value(i + 1) <= 0xDFFF) {
      ++i;  // a pair: one character
      units[kept++] = static_cast<Unit>('?');
    } else if (value(i) >= 0xD800 && value(i) <= 0xDFFF) {
      units[kept++] = static_cast<Unit>('?');
    } else {
      units[kept++] = units[i];
    }
  }
  return kept;
}

}  // namespace

DecodedCharacter decodeShiftJis(std::string_view text) {
  const auto first = static_cast<unsigned char>(text[0]);
  if (first < 0x80) return {first, 1};
  // Half-width katakana are single bytes in one run: B1 gives FF61 + 10 = U+FF71.
  if (first >= 0xA1 && first <= 0xDF) {
    return {static_cast<char32_t>(0xFF61 + (first - 0xA1)), 1};
  }
  // Only the first byte is given up, so a valid byte after a broken lead survives: 81 0A decodes
  // to U+FFFD and then a line feed.
  if (!isLeadByte(first) || text.size() < 2 ||
      !isTrailByte(static_cast<unsigned char>(text[1]))) {
    return {kReplacementCharacter, 1};
  }
  const auto code = static_cast<std::uint16_t>(
      (first << 8) | static_cast<unsigned char>(text[1]));
  // 82 A0 forms 0x82A0 and gives U+3042. A well-formed pair without a mapping takes both bytes
  // too, and so shows as a single U+FFFD.
  return {decodeDoubleByte(code), 2};
}

std::size_t shiftJisToUtf8(std::string_view text, char* out,
                           std::size_t capacity, std::size_t* produced) {
  std::size_t taken = 0;
  *produced = 0;
  // Asks for the longest form each time: with a capacity of 6, one 3-byte kana leaves 3 bytes and
  // the loop stops, though a second would have fitted.
  while (taken < text.size() && capacity - *produced >= 4) {
    const DecodedCharacter c = decodeShiftJis(text.substr(taken));
    *produced += encodeUtf8(c.codePoint, out + *produced);
    taken += c.length;
  }
  return taken;
}

std::size_t shiftJisToUtf16(std::string_view text, char16_t* out,
                            std::size_t capacity, std::size_t* produced) {
  return toUtf16(text, out, capacity, produced);
}

#if WCHAR_MAX == 0xFFFF
std::size_t shiftJisToUtf16(std::string_view text, wchar_t* out,
                            std::size_t capacity, std::size_t* produced) {
  return toUtf16(text, out, capacity, produced);
}
#endif

std::size_t surrogatesToQuestionMarks(char16_t* units, std::size_t count) {
  return questionMarks(units, count);
}

#if WCHAR_MAX == 0xFFFF
std::size_t surrogatesToQuestionMarks(wchar_t* units, std::size_t count) {
  return questionMarks(units, count);
}
#endif

}  // namespace dorvaxel
