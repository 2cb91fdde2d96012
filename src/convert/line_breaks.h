#ifndef DORVAXEL_CONVERT_LINE_BREAKS_H_
#define DORVAXEL_CONVERT_LINE_BREAKS_H_

#include <cstddef>
#include <span>

namespace dorvaxel {

// Each input byte becomes at most three output bytes (">" gives ">" CR LF).
inline constexpr std::size_t kMaxExpansion = 3;

// The transform: copies `size` bytes from `in` to `out`, writing CR LF
// after every ">", and returns the number of bytes written. Every byte is
// data, zero bytes included. The output of a ">" never depends on its
// neighbours, so any split of the data into chunks gives the same bytes.
// `out` must have room for kMaxExpansion * size bytes and not overlap `in`;
// bytes of that room past the returned count may be overwritten. Pure:
// no state, no file, no allocation.
std::size_t breakLines(const unsigned char* in, std::size_t size,
                       unsigned char* out);

using LineBreakTransform = std::size_t (*)(const unsigned char* in,
                                           std::size_t size,
                                           unsigned char* out);

// One way of computing `breakLines`, with its contract.
struct LineBreakForm {
  const char* name;
  LineBreakTransform transform;
};

// The forms this processor can run, fastest first; `breakLines` runs the
// first. The portable word form (eight bytes at a time in plain C++) is
// always among them, last; x86 processors with SSSE3 byte shuffles have
// the vector form (64 bytes at a time) before it. Listed so that the tests
// hold every form to the same bytes and the micro-benchmark can show what
// each gains.
std::span<const LineBreakForm> lineBreakForms();

// The form `breakLines` runs in this process, chosen on its first call:
// the fastest of lineBreakForms(), so that a test sees the choice.
const LineBreakForm& runningLineBreakForm();

// The name of the vector form in lineBreakForms().
inline constexpr const char* kSsse3FormName = "ssse3";

}  // namespace dorvaxel

#endif  // DORVAXEL_CONVERT_LINE_BREAKS_H_
