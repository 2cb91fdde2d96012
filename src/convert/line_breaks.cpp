#include "convert/line_breaks.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

// x86 processors get a vector form built for SSSE3 byte shuffles, chosen
// at run time, since not every x86 processor has them. The intrinsics of
// that form need no compiler option: GCC and Clang enable them for that
// function alone, MSVC always.
#if defined(__x86_64__) || defined(_M_X64) || defined(__i386__) || \
    defined(_M_IX86)
#define DORVAXEL_LINE_BREAKS_SSSE3 1
#include <tmmintrin.h>
#if defined(_MSC_VER)
#include <intrin.h>
#endif
#if defined(__GNUC__) || defined(__clang__)
#define DORVAXEL_TARGET_SSSE3 __attribute__((target("ssse3")))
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
  alignas(16) unsigned char shuffle[32];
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
    sizes[pattern] =
        static_cast<unsigned char>(8 + 2 * std::popcount(pattern));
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
  const __m128i crLf = _mm_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, '\r', '\n', 0,
                                     0, 0, 0, 0, 0);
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
    const __m128i b =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
    const __m128i c =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32));
    const __m128i d =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 48));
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
      const auto* shuffle = reinterpret_cast<const __m128i*>(
          kExpansions[pattern].shuffle);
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

// The vector form first: breakLines runs the first form of the list.
constexpr LineBreakForm kForms[] = {
    {kSsse3FormName, breakLinesSsse3},
    {"word", breakLinesWordwise},
};

std::span<const LineBreakForm> formsOfThisProcessor() {
  const std::span<const LineBreakForm> all(kForms);
  return processorHasSsse3() ? all : all.last(1);
}

#else

constexpr LineBreakForm kForms[] = {
    {"word", breakLinesWordwise},
};

std::span<const LineBreakForm> formsOfThisProcessor() { return kForms; }

#endif

}  // namespace

std::span<const LineBreakForm> lineBreakForms() {
  static const std::span<const LineBreakForm> forms = formsOfThisProcessor();
  return forms;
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
