#ifndef DORVAXEL_TESTS_ICONV_REFERENCE_H_
#define DORVAXEL_TESTS_ICONV_REFERENCE_H_

// The system's own converter, as the reference the tool's Shift_JIS
// decoding is checked against.

#include <iconv.h>

#include <string>
#include <string_view>

namespace dorvaxel::testing {

// `bytes` in code page 932 converted to `encoding`; empty when the
// converter is missing or refuses a byte.
inline std::string iconvFromCp932(std::string_view bytes,
                                  const char* encoding) {
  iconv_t converter = iconv_open(encoding, "CP932");
  // iconv_open's failure value, as iconv(3) defines it.
  // NOLINTNEXTLINE(performance-no-int-to-ptr)
  if (converter == reinterpret_cast<iconv_t>(-1)) return {};
  std::string in(bytes);
  std::string out(bytes.size() * 4 + 4, '\0');
  char* inAt = in.data();
  char* outAt = out.data();
  std::size_t inLeft = in.size();
  std::size_t outLeft = out.size();
  const std::size_t result = iconv(converter, &inAt, &inLeft, &outAt, &outLeft);
  iconv_close(converter);
  if (result == static_cast<std::size_t>(-1) || inLeft != 0) return {};
  out.resize(out.size() - outLeft);
  return out;
}

}  // namespace dorvaxel::testing

#endif  // DORVAXEL_TESTS_ICONV_REFERENCE_H_
