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
  // The processor features the form needs, as CPUID names them, separated
  // by spaces; empty for the portable form.
  const char* needs;
};

// Every form this build has, fastest first, whether or not this processor
// can run them: on x86 built by GCC or Clang the AVX-512 form (the byte
// expand of VBMI2 lays out 32 bytes with their CR LF in one instruction),
// the AVX2 form and the SSSE3 form (shuffles of eight bytes at a time from
// a table), then, everywhere, the portable word form (eight bytes at a
// time in plain C++). Listed so that the tests hold every form to the
// same bytes, or say which the processor lacks, and the micro-benchmark
// can show what each gains.
std::span<const LineBreakForm> builtLineBreakForms();

// The forms of builtLineBreakForms() this processor can run, in the same
// order; the word form is always among them. `breakLines` runs the first.
std::span<const LineBreakForm> lineBreakForms();

// The form `breakLines` runs in this process, chosen on its first call:
// the fastest of lineBreakForms(), so that a test sees the choice.
const LineBreakForm& runningLineBreakForm();

// The names of the forms.
inline constexpr const char* kAvx512FormName = "avx512vbmi2";
inline constexpr const char* kAvx2FormName = "avx2";
inline constexpr const char* kSsse3FormName = "ssse3";
inline constexpr const char* kWordFormName = "word";

}  // namespace dorvaxel

#endif  // DORVAXEL_CONVERT_LINE_BREAKS_H_
