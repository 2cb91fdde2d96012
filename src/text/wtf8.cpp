/*
 * Converts UTF-16 units to WTF-8 bytes and back, with no allocation and no state between calls.
 * The public overloads only forward to two templates. Encoding joins surrogate pairs first and
 * stops at the first character that does not fit, while decoding refuses the whole input at the
 * first malformed sequence. Both sides must keep to one spelling per sequence of units, or the
 * round trip would no longer be exact.
 */
#include "text/wtf8.h"

#include <cstdint>

namespace dorvaxel {
namespace {

bool isHighSurrogate(std::uint32_t unit) {
  return unit >= 0xD800 && unit <= 0xDBFF;
}

bool isLowSurrogate(std::uint32_t unit) {
  return unit >= 0xDC00 && unit <= 0xDFFF;
}

bool isContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Both conversions are written once for any 16-bit unit type.
template <typename Unit>
std::size_t encode(const Unit* units, std::size_t count, char* bytes,
                   std::size_t capacity) {
  std::size_t written = 0;
  for (std::size_t i = 0; i < count; ++i) {
    std::uint32_t value = static_cast<std::uint16_t>(units[i]);
    std::size_t used = 1;
    // The bound is tested before the next unit is read. A high surrogate in last place is
    // therefore encoded alone, so input split inside a pair gives two 3-byte sequences, which
    // `decode` refuses once they are joined.
    if (isHighSurrogate(value) && i + 1 < count &&
        isLowSurrogate(static_cast<std::uint16_t>(units[i + 1]))) {
      // D83D DE00 gives 10000 + (3D << 10) + 200 = U+1F600, written below as F0 9F 98 80.
      value = 0x10000 + ((value - 0xD800) << 10) +
              (static_cast<std::uint16_t>(units[i + 1]) - 0xDC00U);
      used = 2;
    }
    unsigned char sequence[4];
    std::size_t length;
    if (value < 0x80) {
      sequence[0] = static_cast<unsigned char>(value);
      length = 1;
    } else if (value < 0x800) {
      sequence[0] = static_cast<unsigned char>(0xC0 | (value >> 6));
      sequence[1] = static_cast<unsigned char>(0x80 | (value & 0x3F));
      length = 2;
    } else if (value < 0x10000) {  // lone surrogates included
      sequence[0] = static_cast<unsigned char>(0xE0 | (value >> 12));
      sequence[1] = static_cast<unsigned char>(0x80 | ((value >> 6) & 0x3F));
      sequence[2] = static_cast<unsigned char>(0x80 | (value & 0x3F));
      length = 3;
    } else {
      sequence[0] = static_cast<unsigned char>(0xF0 | (value >> 18));
      sequence[1] = static_cast<unsigned char>(0x80 | ((value >> 12) & 0x3F));
      sequence[2] = static_cast<unsigned char>(0x80 | ((value >> 6) & 0x3F));
      sequence[3] = static_cast<unsigned char>(0x80 | (value & 0x3F));
      length = 4;
    }
    // The sequence is built aside so that its length is known before `bytes` is touched. The loop
    // ends here instead of trying a shorter character later, so the output is always an unbroken
    // start of the input.
    if (capacity - written < length) break;
    for (std::size_t k = 0; k < length; ++k) {
      bytes[written + k] = static_cast<char>(sequence[k]);
    }
    written += length;
    i += used - 1;
  }
  return written;
}

// Reads one sequence at `*at`; false when it is not well formed.
bool decodeOne(const unsigned char* bytes, std::size_t size, std::size_t* at,
               std::uint32_t* value) {
  // `*at` must be below `size`. On failure `*at` stays where it was, but `*value` may hold a
  // partial result.
  const unsigned char lead = bytes[*at];
  std::size_t length;
  std::uint32_t minimum;
  if (lead < 0x80) {
    *value = lead;
    *at += 1;
    return true;
  }
  // C0 and C1 are left out because they could only begin overlong forms of ASCII.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    minimum = 0x80;
    *value = lead & 0x1FU;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    minimum = 0x800;
    *value = lead & 0x0FU;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    minimum = 0x10000;
    *value = lead & 0x07U;
  } else {
    return false;  // a continuation byte, or a lead byte no form uses
  }
  // Must come before the loop, which reads `length` bytes without a further check.
  if (size - *at < length) return false;
  for (std::size_t k = 1; k < length; ++k) {
    const unsigned char next = bytes[*at + k];
    if (!isContinuation(next)) return false;
    *value = (*value << 6) | (next & 0x3FU);
  }
  // The lead byte alone does not rule out every bad form: E0 80 AF adds up to 2F, below 800, and
  // F4 90 80 80 to 110000. Surrogate values pass here, since only `decode` sees their neighbours.
  if (*value < minimum || *value > 0x10FFFF) return false;
  *at += length;
  return true;
}

template <typename Unit>
bool decode(const char* text, std::size_t size, Unit* units,
            std::size_t* count) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  std::size_t at = 0;
  std::size_t written = 0;
  bool afterHighSurrogate = false;
  while (at < size) {
    std::uint32_t value = 0;
    if (!decodeOne(bytes, size, &at, &value)) return false;
    // ED A0 BD followed by ED B8 80 would spell D83D DE00, a pair that has its own 4-byte form, so
    // it is refused. A 4-byte character clears the flag although its last unit is a surrogate, so
    // a lone low surrogate may follow it.
    if (afterHighSurrogate && isLowSurrogate(value)) return false;
    afterHighSurrogate = isHighSurrogate(value);
    if (value >= 0x10000) {
      value -= 0x10000;
      units[written++] = static_cast<Unit>(0xD800 + (value >> 10));
      units[written++] = static_cast<Unit>(0xDC00 + (value & 0x3FF));
    } else {
      units[written++] = static_cast<Unit>(value);
    }
  }
  *count = written;
  // Empty input gets here with a count of 0. An earlier return leaves `*count` unset, though
  // `units` may already be partly filled.
  return true;
}

}  // namespace

std::size_t wtf8FromUtf16(const char16_t* units, std::size_t count, char* bytes,
                          std::size_t capacity) {
  return encode(units, count, bytes, capacity);
}

bool utf16FromWtf8(const char* bytes, std::size_t size, char16_t* units,
                   std::size_t* count) {
  return decode(bytes, size, units, count);
}

#if WCHAR_MAX == 0xFFFF
// Offered only for a 16-bit wchar_t, because `encode` casts each unit to 16 bits and would cut
// wider ones.
std::size_t wtf8FromUtf16(const wchar_t* units, std::size_t count, char* bytes,
                          std::size_t capacity) {
  return encode(units, count, bytes, capacity);
}

bool utf16FromWtf8(const char* bytes, std::size_t size, wchar_t* units,
                   std::size_t* count) {
  return decode(bytes, size, units, count);
}
#endif

}  // namespace dorvaxel
