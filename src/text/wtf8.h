#ifndef DORVAXEL_TEXT_WTF8_H_
#define DORVAXEL_TEXT_WTF8_H_

#include <cstddef>
#include <cwchar>

namespace dorvaxel {

// WTF-8 is UTF-8 stretched to cover every sequence of UTF-16 code units,
// valid Unicode or not: a surrogate pair becomes the 4-byte sequence of its
// character, as in UTF-8, and a surrogate without its partner becomes the
// 3-byte sequence of its own value (ED A0 80 to ED BF BF), which UTF-8
// forbids. So every Windows name, even one no Unicode text can spell (file
// systems take any 16-bit units), has exactly one byte form, and the way
// back gives the same units. For valid Unicode the bytes are plain UTF-8.
//
// The conversions take their units as char16_t and, where wchar_t has 16
// bits (Windows), as wchar_t too, so the Windows side needs no copy.

// The bytes of `count` UTF-16 units, as many whole characters as fit into
// `capacity` bytes (no character is ever cut); returns the bytes written.
// No unit takes more than 3 bytes, so 3 * count bytes always hold all.
// Nothing is added at the end.
std::size_t wtf8FromUtf16(const char16_t* units, std::size_t count, char* bytes,
                          std::size_t capacity);

// The UTF-16 units of `size` WTF-8 bytes into `units`, which must have room
// for `size` units (no byte gives more than one unit); `*count` is the
// number written. False, with `*count` undefined, when the bytes are not
// WTF-8: a stray or missing continuation byte, an overlong form, a value
// above 10FFFF, or two surrogates in a row that make a pair (their one
// form is the 4-byte sequence, so accepting them would give a second
// spelling of the same units).
bool utf16FromWtf8(const char* bytes, std::size_t size, char16_t* units,
                   std::size_t* count);

#if WCHAR_MAX == 0xFFFF
std::size_t wtf8FromUtf16(const wchar_t* units, std::size_t count, char* bytes,
                          std::size_t capacity);
bool utf16FromWtf8(const char* bytes, std::size_t size, wchar_t* units,
                   std::size_t* count);
#endif

}  // namespace dorvaxel

#endif  // DORVAXEL_TEXT_WTF8_H_
