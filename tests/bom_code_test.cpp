/*
 * A table-driven test feeds each text to decodeBomCode and compares every byte of the fixed-length
 * result, so stray bytes after the expected ones fail as well.
 */
#include "cli/bom_code.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dorvaxel {
namespace {

TEST(BomCode, DecodesPairsByPositionLeniently) {
  struct Case {
    const char* text;
    std::vector<unsigned char> expected;  // leading result bytes; rest zero
  };
  // A character that is no hex digit counts as 0 but keeps its place in the pair, and a missing
  // second digit is 0 too. So "ef-bb" pairs as ef, -b, b and gives EF 0B B0.
  const std::vector<Case> cases = {
      {"efbbbf", {0xEF, 0xBB, 0xBF}},
      {"EFBBBF", {0xEF, 0xBB, 0xBF}},
      {"EfBbBf", {0xEF, 0xBB, 0xBF}},
      {"fffe", {0xFF, 0xFE}},
      {"feff", {0xFE, 0xFF}},
      {"00feff", {0x00, 0xFE, 0xFF}},
      {"efb", {0xEF, 0xB0}},
      {"e", {0xE0}},
      {"g1", {0x01}},
      {"1g", {0x10}},
      {"zz", {}},
      {"ef00bb", {0xEF, 0x00, 0xBB}},
      {"ef-bb", {0xEF, 0x0B, 0xB0}},
      {"aabbccddeeff", {0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF}},
      {"", {}},
      {"0123456789abcdef", {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}},
      // Characters after the sixteenth are not read at all.
      {"0123456789abcdefff77",
       {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}},
      {"\xff\x80", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("\"") + c.text + "\"");
    const auto result = decodeBomCode(c.text);
    for (std::size_t i = 0; i < result.size(); ++i) {
      // Bytes past the listed ones must be zero: "fffe" lists two, so from index 2 on 0 is
      // expected.
      const unsigned char expected = i < c.expected.size() ? c.expected[i] : 0;
      EXPECT_EQ(result[i], expected) << "byte " << i;
    }
  }
}

}  // namespace
}  // namespace dorvaxel
