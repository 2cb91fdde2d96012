// Fuzzes the WTF-8 conversions both ways. Bytes that are WTF-8 give units
// that give the same bytes back; any units (the input read as 16-bit
// little-endian units, surrogates alone or paired at random) give bytes
// that are WTF-8 and give the same units back; and encoding into too small
// a buffer writes the head of the full form, whole characters only.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "reference.h"
#include "text/wtf8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const auto* text = reinterpret_cast<const char*>(data);

  // Exactly `size` units of room, in an allocation of their own, so that a
  // write past the bound the header promises is caught.
  std::vector<char16_t> units(size);
  std::size_t count = 0;
  if (dorvaxel::utf16FromWtf8(text, size, units.data(), &count)) {
    DORVAXEL_FUZZ_CHECK(count <= size);
    std::string back(3 * count, '\0');
    const std::size_t written =
        dorvaxel::wtf8FromUtf16(units.data(), count, back.data(), back.size());
    DORVAXEL_FUZZ_CHECK(back.substr(0, written) ==
                        std::string(text, text + size));
  }

  std::vector<char16_t> given(size / 2);
  for (std::size_t i = 0; i < given.size(); ++i) {
    given[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
  }
  std::string bytes(3 * given.size(), '\0');
  const std::size_t length = dorvaxel::wtf8FromUtf16(
      given.data(), given.size(), bytes.data(), bytes.size());
  std::vector<char16_t> decoded(length);
  DORVAXEL_FUZZ_CHECK(
      dorvaxel::utf16FromWtf8(bytes.data(), length, decoded.data(), &count));
  decoded.resize(count);
  DORVAXEL_FUZZ_CHECK(decoded == given);

  if (size > 0) {
    const std::size_t capacity = data[0] % (length + 1);
    std::string head(capacity, '\0');
    const std::size_t cut = dorvaxel::wtf8FromUtf16(given.data(), given.size(),
                                                    head.data(), capacity);
    DORVAXEL_FUZZ_CHECK(cut <= capacity);
    DORVAXEL_FUZZ_CHECK(head.substr(0, cut) == bytes.substr(0, cut));
    // Whole characters only: the next byte of the full form starts one.
    DORVAXEL_FUZZ_CHECK(cut == length || (bytes[cut] & 0xC0) != 0x80);
    // And no more whole character would have fitted.
    std::size_t next = cut + 1;
    while (next < length && (bytes[next] & 0xC0) == 0x80) ++next;
    DORVAXEL_FUZZ_CHECK(cut == length || next > capacity);
  }
  return 0;
}
