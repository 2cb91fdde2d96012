#ifndef DORVAXEL_TESTS_REFERENCE_CONVERSION_H_
#define DORVAXEL_TESTS_REFERENCE_CONVERSION_H_

// The conversion done the obvious way, one byte at a time on whole
// strings, with no buffers and no cleverness: the yardstick of every test
// (unit, end-to-end and fuzz), so that a disagreement points at the real
// code and not at the yardstick.

#include <string>
#include <string_view>

namespace dorvaxel::testing {

// CR LF after every ">", everything else as it is.
inline std::string referenceBreakLines(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (char c : in) {
    out += c;
    if (c == '>') out += "\r\n";
  }
  return out;
}

// A whole run's output: in add mode `bom` and then all of `in`; in delete
// mode `in` without `bom` when it begins with all of it; with line breaks
// after every ">" of the data (never of the mark).
inline std::string referenceConversion(std::string_view in,
                                       std::string_view bom, bool addMode) {
  if (addMode) return std::string(bom) + referenceBreakLines(in);
  if (in.starts_with(bom)) in.remove_prefix(bom.size());
  return referenceBreakLines(in);
}

}  // namespace dorvaxel::testing

#endif  // DORVAXEL_TESTS_REFERENCE_CONVERSION_H_
