#include "convert/line_breaks.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

// x86 processors get vector forms, each chosen at run time, since not
// every x86 processor has the instructions it needs: SSSE3 byte shuffles,
// AVX2, and AVX-512 with the byte expand of VBMI2. The intrinsics need no
// compiler option: GCC and Clang enable them for the one function that
// carries the target attribute, so the rest of the program stays portable.
// MSVC gets the SSSE3 form only.
#if defined(__x86_64__) || defined(_M_X64) || defined(__i386__) || \
    defined(_M_IX86)
#define DORVAXEL_LINE_BREAKS_SSSE3 1
#include <tmmintrin.h>
#if defined(_MSC_VER)
#include <intrin.h>
#endif
#if defined(__GNUC__) || defined(__clang__)
#define DORVAXEL_TARGET_SSSE3 __attribute__((target("ssse3")))
#define DORVAXEL_LINE_BREAKS_WIDE 1
#include <immintrin.h>
#define DORVAXEL_TARGET_AVX2 __attribute__((target("avx2")))
#define DORVAXEL_TARGET_AVX512 \
  __attribute__((target("avx512f,avx512bw,avx512vbmi2,bmi2")))
#else
#define DORVAXEL_TARGET_SSSE3
#endif
#endif

namespace dorvaxel {
namespace {

constexpr unsigned char kBreak = '>';

// The last bytes, one at a time without a branch per byte: CR LF is always
// stored and kept only after a ">". Each store stays within the caller's
// kMaxExpansion room.
unsigned char* breakTail(const unsigned char* in, const unsigned char* end,
                         unsigned char* out) {
  while (in < end) {
    const unsigned char c = *in++;
    out[0] = c;
    out[1] = '\r';
    out[2] = '\n';
    out += c == kBreak ? 3 : 1;
  }
  return out;
}

std::uint64_t load64(const unsigned char* p) {
  std::uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

void store64(unsigned char* p, std::uint64_t word) {
  std::memcpy(p, &word, sizeof word);
}

// 0x80 in every byte of `word` that is ">", 0 in every other byte. Exact:
// no carry crosses a byte, so no byte is reported for its neighbour.
std::uint64_t breakBytes(std::uint64_t word) {
  constexpr std::uint64_t kOnes = 0x0101010101010101U;
  constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FU;
  const std::uint64_t x = word ^ (kOnes * kBreak);
  return ~(((x & kLow7) + kLow7) | x | kLow7);
}

// The bytes of a stride are first stored as if they held no ">"; for each
// ">" (in order), CR LF goes right after it and the bytes that follow it
// are stored again two places further on, read anew from the input. Every
// store lands within the output of the data up to one stride further,
// which the next stride or the tail overwrites with the right bytes, so
// the result is exact without moving bytes one at a time.
std::size_t breakLinesWordwise(const unsigned char* in, std::size_t size,
                               unsigned char* out) {
  constexpr std::size_t kStride = sizeof(std::uint64_t);
  unsigned char* o = out;
  std::size_t i = 0;
  // A ">" at the last place of a stride rereads the whole next stride.
  while (size - i >= 2 * kStride) {
    const std::uint64_t word = load64(in + i);
    store64(o, word);
    std::uint64_t hits = breakBytes(word);
    while (hits != 0) {
      // The first byte in memory is the low byte on little-endian machines
      // and the high byte on big-endian ones.
      std::size_t at;
      if constexpr (std::endian::native == std::endian::little) {
        at = static_cast<std::size_t>(std::countr_zero(hits)) / 8;
        hits &= hits - 1;
      } else {
        at = static_cast<std::size_t>(std::countl_zero(hits)) / 8;
        hits &= ~(std::uint64_t{0x80} << (56 - 8 * at));
      }
      store64(o + at + 3, load64(in + i + at + 1));
      o[at + 1] = '\r';
      o[at + 2] = '\n';
      o += 2;
    }
    o += kStride;
    i += kStride;
  }
  return static_cast<std::size_t>(breakTail(in + i, in + size, o) - out);
}

#if defined(DORVAXEL_LINE_BREAKS_SSSE3)

// How eight input bytes spread out: for each pattern of ">" among them
// (bit k set when byte k is ">"), the byte shuffle that lays the eight
// bytes out with CR LF after each ">", and the number of bytes that gives.
// The shuffle takes its bytes from a register holding the eight input
// bytes in lanes 0 to 7, CR in lane 8 and LF in lane 9.
struct Expansion {
  alignas(32) unsigned char shuffle[32];
};

constexpr unsigned char kCrLane = 8;
constexpr unsigned char kLfLane = 9;
constexpr unsigned char kZeroLane = 0x80;  // the shuffle writes 0 there

constexpr std::array<Expansion, 256> makeExpansions() {
  std::array<Expansion, 256> table{};
  for (unsigned pattern = 0; pattern < 256; ++pattern) {
    unsigned n = 0;
    for (unsigned k = 0; k < 8; ++k) {
      table[pattern].shuffle[n++] = static_cast<unsigned char>(k);
      if (((pattern >> k) & 1U) != 0) {
        table[pattern].shuffle[n++] = kCrLane;
        table[pattern].shuffle[n++] = kLfLane;
      }
    }
    while (n < 32) table[pattern].shuffle[n++] = kZeroLane;
  }
  return table;
}

constexpr std::array<unsigned char, 256> makeExpandedSizes() {
  std::array<unsigned char, 256> sizes{};
  for (unsigned pattern = 0; pattern < 256; ++pattern) {
    sizes[pattern] = static_cast<unsigned char>(8 + 2 * std::popcount(pattern));
  }
  return sizes;
}

constexpr std::array<Expansion, 256> kExpansions = makeExpansions();
constexpr std::array<unsigned char, 256> kExpandedSizes = makeExpandedSizes();

bool processorHasSsse3() {
#if defined(_MSC_VER)
  int registers[4];
  __cpuid(registers, 1);
  return (registers[2] & (1 << 9)) != 0;
#else
  __builtin_cpu_init();
  return static_cast<bool>(__builtin_cpu_supports("ssse3"));
#endif
}

DORVAXEL_TARGET_SSSE3
std::size_t breakLinesSsse3(const unsigned char* in, std::size_t size,
                            unsigned char* out) {
  constexpr std::size_t kStride = 64;
  const __m128i breaks = _mm_set1_epi8(static_cast<char>(kBreak));
  const __m128i crLf =
      _mm_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, '\r', '\n', 0, 0, 0, 0, 0, 0);
  unsigned char* o = out;
  std::size_t i = 0;
  // A stride is eight groups of eight bytes, each laid out by one shuffle
  // from the table. A group stores 16 or 32 bytes for its 8 to 24; eight
  // more input bytes after the stride keep those stores within the
  // caller's room, and the next group or the tail overwrites what lies
  // past the group's end.
  while (size - i >= kStride + 8) {
    const unsigned char* p = in + i;
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32));
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 48));
    const __m128i ha = _mm_cmpeq_epi8(a, breaks);
    const __m128i hb = _mm_cmpeq_epi8(b, breaks);
    const __m128i hc = _mm_cmpeq_epi8(c, breaks);
    const __m128i hd = _mm_cmpeq_epi8(d, breaks);
    const __m128i any =
        _mm_or_si128(_mm_or_si128(ha, hb), _mm_or_si128(hc, hd));
    if (_mm_movemask_epi8(any) == 0) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o), a);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 16), b);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 32), c);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 48), d);
      o += kStride;
      i += kStride;
      continue;
    }
    const std::uint64_t hits =
        std::uint64_t{static_cast<unsigned>(_mm_movemask_epi8(ha))} |
        std::uint64_t{static_cast<unsigned>(_mm_movemask_epi8(hb))} << 16 |
        std::uint64_t{static_cast<unsigned>(_mm_movemask_epi8(hc))} << 32 |
        std::uint64_t{static_cast<unsigned>(_mm_movemask_epi8(hd))} << 48;
    for (std::size_t group = 0; group < 8; ++group) {
      const auto pattern = static_cast<unsigned>(hits >> (8 * group)) & 0xFFU;
      const __m128i bytes = _mm_or_si128(
          _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 8 * group)),
          crLf);
      const auto* shuffle =
          reinterpret_cast<const __m128i*>(kExpansions[pattern].shuffle);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o),
                       _mm_shuffle_epi8(bytes, _mm_load_si128(shuffle)));
      const unsigned expanded = kExpandedSizes[pattern];
      // Five ">" or more among eight bytes: rare in any real data.
      if (expanded > 16) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 16),
                         _mm_shuffle_epi8(bytes, _mm_load_si128(shuffle + 1)));
      }
      o += expanded;
    }
    i += kStride;
  }
  return static_cast<std::size_t>(o - out) +
         breakLinesWordwise(in + i, size - i, o);
}

#if defined(DORVAXEL_LINE_BREAKS_WIDE)

bool processorHasAvx2() {
  __builtin_cpu_init();
  return static_cast<bool>(__builtin_cpu_supports("avx2"));
}

// The byte expand is in VBMI2, the byte compare into a mask in AVX-512BW;
// BMI2 shifts by a variable count fast. Every processor with VBMI2 has
// BMI2. The check includes that the system saves the 512-bit registers.
bool processorHasAvx512Vbmi2() {
  __builtin_cpu_init();
  return static_cast<bool>(__builtin_cpu_supports("avx512f")) &&
         static_cast<bool>(__builtin_cpu_supports("avx512bw")) &&
         static_cast<bool>(__builtin_cpu_supports("avx512vbmi2")) &&
         static_cast<bool>(__builtin_cpu_supports("bmi2"));
}

// The SSSE3 form with 32-byte registers: one shuffle lays out a group of
// eight bytes whole (up to 24 bytes, from the 32 of its table entry) in
// both halves of the register, each half holding the group with CR and
// LF, so every group takes one store and no branch.
DORVAXEL_TARGET_AVX2
std::size_t breakLinesAvx2(const unsigned char* in, std::size_t size,
                           unsigned char* out) {
  constexpr std::size_t kStride = 64;
  const __m256i breaks = _mm256_set1_epi8(static_cast<char>(kBreak));
  const __m256i crLf =
      _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, '\r', '\n', 0, 0, 0, 0, 0, 0,  //
                       0, 0, 0, 0, 0, 0, 0, 0, '\r', '\n', 0, 0, 0, 0, 0, 0);
  unsigned char* o = out;
  std::size_t i = 0;
  // A group stores 32 bytes for its 8 to 24; eight more input bytes after
  // the stride keep those stores within the caller's room, and the next
  // group or the tail overwrites what lies past the group's end.
  while (size - i >= kStride + 8) {
    const unsigned char* p = in + i;
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i b =
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
    const auto hitsA = static_cast<std::uint32_t>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(a, breaks)));
    const auto hitsB = static_cast<std::uint32_t>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(b, breaks)));
    if ((hitsA | hitsB) == 0) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), a);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + 32), b);
      o += kStride;
      i += kStride;
      continue;
    }
    std::uint64_t hits = std::uint64_t{hitsA} | std::uint64_t{hitsB} << 32;
    for (std::size_t group = 0; group < 8; ++group) {
      // Shifted by a constant: a shift by a variable count is slow here.
      const auto pattern = static_cast<unsigned>(hits) & 0xFFU;
      hits >>= 8;
      // The group's eight bytes in both halves, CR LF after each.
      const __m256i bytes = _mm256_blend_epi32(
          _mm256_set1_epi64x(static_cast<long long>(load64(p + 8 * group))),
          crLf, 0xCC);
      const __m256i shuffle = _mm256_loadu_si256(
          reinterpret_cast<const __m256i*>(kExpansions[pattern].shuffle));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(o),
                          _mm256_shuffle_epi8(bytes, shuffle));
      o += kExpandedSizes[pattern];
    }
    i += kStride;
  }
  return static_cast<std::size_t>(o - out) +
         breakLinesWordwise(in + i, size - i, o);
}

// Where the bytes of a group of eight go among its 8 to 24 output bytes:
// bit k set for each place that takes an input byte, in order; the places
// left clear take CR and LF.
constexpr std::array<std::uint32_t, 256> makeInputPlaces() {
  std::array<std::uint32_t, 256> places{};
  for (unsigned pattern = 0; pattern < 256; ++pattern) {
    unsigned n = 0;
    for (unsigned k = 0; k < 8; ++k) {
      places[pattern] |= std::uint32_t{1} << n;
      n += ((pattern >> k) & 1U) != 0 ? 3 : 1;
    }
  }
  return places;
}

constexpr std::array<std::uint32_t, 256> kInputPlaces = makeInputPlaces();

// Lays out the input bytes in `bytes` with CR LF after each ">", given
// the places they take among the first (at most 64) output bytes, and
// stores all 64 bytes of the register at `out`; those past the group's
// output are for the next group or the tail to overwrite. The byte expand
// of AVX-512 VBMI2 puts the input bytes at the places set in the mask, in
// order, and leaves the other places as they were: filled beforehand with
// CR where a place follows a ">" and LF elsewhere.
DORVAXEL_TARGET_AVX512
inline void expandGroup(__m512i bytes, std::uint64_t places,
                        unsigned char* out) {
  // A CR goes to each free place right after an input byte: after a ">",
  // since any other input byte is followed by the next one (past the last
  // one, it lands past the group's output).
  const std::uint64_t crs = (places << 1) & ~places;
  const __m512i breaksOnly =
      _mm512_mask_mov_epi8(_mm512_set1_epi8('\n'), crs, _mm512_set1_epi8('\r'));
  _mm512_storeu_si512(out, _mm512_mask_expand_epi8(breaksOnly, places, bytes));
}

// A group of 32 input bytes goes out in one byte expand as long as its
// output fits in a register: with at most 16 ">" among them, always so in
// any real text; otherwise its two halves go out one after the other.
DORVAXEL_TARGET_AVX512
std::size_t breakLinesAvx512(const unsigned char* in, std::size_t size,
                             unsigned char* out) {
  constexpr std::size_t kStride = 64;
  constexpr std::size_t kGroup = 32;
  const __m512i breaks = _mm512_set1_epi8(static_cast<char>(kBreak));
  unsigned char* o = out;
  std::size_t i = 0;
  // A group stores 64 bytes for its 32 to 64 (a half: 16 to 48); eight
  // more input bytes after the stride keep those stores within the
  // caller's room, and the next group or the tail overwrites what lies
  // past the group's end.
  while (size - i >= kStride + 8) {
    const unsigned char* p = in + i;
    const __m512i block = _mm512_loadu_si512(p);
    const std::uint64_t hits = _mm512_cmpeq_epi8_mask(block, breaks);
    if (hits == 0) {
      _mm512_storeu_si512(o, block);
      o += kStride;
      i += kStride;
      continue;
    }
    for (std::size_t group = 0; group < kStride; group += kGroup) {
      // Written out for the four groups of eight: a loop over an array
      // here is not unrolled and goes through memory.
      const auto groupHits = static_cast<std::uint32_t>(hits >> group);
      const unsigned h0 = groupHits & 0xFFU;
      const unsigned h1 = (groupHits >> 8) & 0xFFU;
      const unsigned h2 = (groupHits >> 16) & 0xFFU;
      const unsigned h3 = groupHits >> 24;
      const unsigned size0 = kExpandedSizes[h0];
      const unsigned size2 = kExpandedSizes[h2];
      const unsigned lowSize = size0 + kExpandedSizes[h1];
      const unsigned highSize = size2 + kExpandedSizes[h3];
      const std::uint64_t low =
          kInputPlaces[h0] | std::uint64_t{kInputPlaces[h1]} << size0;
      const std::uint64_t high =
          kInputPlaces[h2] | std::uint64_t{kInputPlaces[h3]} << size2;
      const __m512i bytes = _mm512_castsi256_si512(
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + group)));
      if (lowSize + highSize <= 64) {
        expandGroup(bytes, low | high << lowSize, o);
      } else {
        expandGroup(bytes, low, o);
        // Its sixteen bytes alone: 32 would read past the stride's slack.
        expandGroup(_mm512_castsi128_si512(_mm_loadu_si128(
                        reinterpret_cast<const __m128i*>(p + group + 16))),
                    high, o + lowSize);
      }
      o += lowSize + highSize;
    }
    i += kStride;
  }
  return static_cast<std::size_t>(o - out) +
         breakLinesWordwise(in + i, size - i, o);
}

#endif  // DORVAXEL_LINE_BREAKS_WIDE

#endif  // DORVAXEL_LINE_BREAKS_SSSE3

// A form of this build, and whether this processor can run it.
struct BuiltForm {
  LineBreakForm form;
  bool (*processorHasIt)();
};

bool always() { return true; }

// Every form of this build, fastest first; breakLines runs the first this
// processor has.
constexpr BuiltForm kBuiltForms[] = {
#if defined(DORVAXEL_LINE_BREAKS_WIDE)
    {{kAvx512FormName, breakLinesAvx512, "avx512f avx512bw avx512vbmi2 bmi2"},
     processorHasAvx512Vbmi2},
    {{kAvx2FormName, breakLinesAvx2, "avx2"}, processorHasAvx2},
#endif
#if defined(DORVAXEL_LINE_BREAKS_SSSE3)
    {{kSsse3FormName, breakLinesSsse3, "ssse3"}, processorHasSsse3},
#endif
    {{kWordFormName, breakLinesWordwise, ""}, always},
};

constexpr std::size_t kBuiltCount = std::size(kBuiltForms);

struct FormList {
  LineBreakForm forms[kBuiltCount];
  std::size_t count = 0;
};

FormList listForms(bool onlyThisProcessor) {
  FormList list{};
  for (const BuiltForm& built : kBuiltForms) {
    if (!onlyThisProcessor || built.processorHasIt()) {
      list.forms[list.count++] = built.form;
    }
  }
  return list;
}

}  // namespace

std::span<const LineBreakForm> builtLineBreakForms() {
  static const FormList built = listForms(false);
  return {built.forms, built.count};
}

std::span<const LineBreakForm> lineBreakForms() {
  static const FormList runnable = listForms(true);
  return {runnable.forms, runnable.count};
}

const LineBreakForm& runningLineBreakForm() {
  static const LineBreakForm& form = lineBreakForms().front();
  return form;
}

// One indirect call a slice of thousands of bytes: nothing next to the
// transform, and the choice is the one the tests see in
// runningLineBreakForm().
std::size_t breakLines(const unsigned char* in, std::size_t size,
                       unsigned char* out) {
  static const LineBreakTransform chosen = runningLineBreakForm().transform;
  return chosen(in, size, out);
}

}  // namespace dorvaxel
