// Fuzzes the "b" option's decoding: any text, compared with the simple
// decoding, and the code length the run takes from it.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

#include "cli/bom_code.h"
#include "cli/run_settings.h"
#include "reference.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  // The text ends at the first zero byte, as an argument would. It gets an
  // allocation of its own, exactly as long as the text and its terminator,
  // so that reading one byte too far is caught.
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string_view text = input.substr(0, input.find('\0'));
  const auto owned = std::make_unique<char[]>(text.size() + 1);
  std::memcpy(owned.get(), text.data(), text.size());
  owned[text.size()] = '\0';

  const auto decoded = dorvaxel::decodeBomCode(owned.get());
  const auto expected = dorvaxel::fuzz::referenceDecodeBom(text);
  DORVAXEL_FUZZ_CHECK(decoded == expected);

  // A run keeps the first four bytes; the first zero byte ends the code.
  dorvaxel::RunSettings settings;
  std::memcpy(settings.bomCode, decoded.data(), dorvaxel::kMaxBomBytes);
  std::size_t length = 0;
  while (length < dorvaxel::kMaxBomBytes && expected[length] != 0) ++length;
  DORVAXEL_FUZZ_CHECK(dorvaxel::bomLength(settings) == length);
  return 0;
}
