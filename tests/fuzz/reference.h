#ifndef DORVAXEL_TESTS_FUZZ_REFERENCE_H_
#define DORVAXEL_TESTS_FUZZ_REFERENCE_H_

// Deliberately simple forms of what the fuzz targets check: one character
// or one argument at a time, whole strings, no buffers and no cleverness,
// so that a disagreement points at the real code and not at the yardstick.
// The transform's yardstick, shared with the other tests, is in
// tests/reference_conversion.h.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

// A fuzz target reports a failed check by aborting, which libFuzzer records
// as a crash together with the input that caused it.
#define DORVAXEL_FUZZ_CHECK(condition)                                      \
  do {                                                                      \
    if (!(condition)) {                                                     \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, \
                   #condition);                                             \
      std::abort();                                                         \
    }                                                                       \
  } while (false)

namespace dorvaxel::fuzz {

// A hexadecimal digit in either case; anything else is 0.
inline unsigned referenceHexDigit(char c) {
  constexpr std::string_view kDigits = "0123456789abcdef";
  if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
  const std::size_t at = kDigits.find(c);
  return at == std::string_view::npos ? 0 : static_cast<unsigned>(at);
}

// Byte k comes from characters 2k and 2k+1; a missing low half is 0, and
// bytes past the text are 0.
inline std::array<unsigned char, 8> referenceDecodeBom(std::string_view text) {
  std::array<unsigned char, 8> out{};
  for (std::size_t k = 0; k < out.size() && 2 * k < text.size(); ++k) {
    const unsigned high = referenceHexDigit(text[2 * k]);
    const unsigned low =
        2 * k + 1 < text.size() ? referenceHexDigit(text[2 * k + 1]) : 0;
    out[k] = static_cast<unsigned char>(high * 16 + low);
  }
  return out;
}

// Whether the "t" value, read as a decimal number wrapping at 32 bits, is
// nonzero. The sign cannot make a number zero, so it is skipped.
inline bool referenceNonzeroDecimal(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && std::string_view(" \t\n\v\f\r").find(text[i]) !=
                                std::string_view::npos) {
    ++i;
  }
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  std::uint64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = (value * 10 + static_cast<std::uint64_t>(text[i] - '0')) %
            (std::uint64_t{1} << 32);
  }
  return value != 0;
}

}  // namespace dorvaxel::fuzz

#endif  // DORVAXEL_TESTS_FUZZ_REFERENCE_H_
