// The transform alone, in memory: every case runs through every form of it
// this processor has, so that a form that is not the one in use here still
// answers for its bytes.
#include "convert/line_breaks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "reference_conversion.h"

#if defined(_MSC_VER) && (defined(_M_X64) || defined(_M_IX86))
#include <intrin.h>
#endif

namespace dorvaxel {
namespace {

using namespace std::string_literals;
using testing::referenceBreakLines;

// Every form this processor runs, and `breakLines` itself as it dispatches.
const std::vector<LineBreakForm>& forms() {
  static const std::vector<LineBreakForm> all = [] {
    std::vector<LineBreakForm> list(lineBreakForms().begin(),
                                    lineBreakForms().end());
    list.push_back({"breakLines", breakLines});
    return list;
  }();
  return all;
}

// Asks the processor itself, apart from the code under test.
bool processorHasSsse3() {
#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
  __builtin_cpu_init();
  return __builtin_cpu_supports("ssse3");
#elif defined(_MSC_VER) && (defined(_M_X64) || defined(_M_IX86))
  int registers[4];
  __cpuid(registers, 1);
  return (registers[2] & (1 << 9)) != 0;
#else
  return false;
#endif
}

// The vector form must not switch itself off unnoticed: where the
// processor has SSSE3 it is the form breakLines runs (any other gives the
// same bytes, only slower); elsewhere the portable word form runs.
TEST(LineBreaks, TheVectorFormRunsWhereverTheProcessorHasIt) {
  const auto available = lineBreakForms();
  const LineBreakForm& running = runningLineBreakForm();
  EXPECT_STREQ(running.name, processorHasSsse3() ? kSsse3FormName : "word");
  if (processorHasSsse3()) {
    ASSERT_EQ(available.size(), 2U);
    EXPECT_STREQ(available.front().name, kSsse3FormName);
  } else {
    EXPECT_EQ(available.size(), 1U);
  }
}

constexpr unsigned char kUntouched = 0xA5;
constexpr std::size_t kGuard = 64;

// Runs `form` on `in` placed `inOffset` bytes into its buffer, writing
// `outOffset` bytes into the output buffer, so that every alignment of
// either pointer is tried. The output buffer is exactly the promised room
// (kMaxExpansion bytes per input byte) with guard bytes on both sides;
// a store outside the room fails the test.
std::string transform(const std::string& in, const LineBreakForm& form,
                      std::size_t inOffset = 0, std::size_t outOffset = 0) {
  std::vector<unsigned char> input(inOffset + in.size());
  // An empty vector may hold no storage at all; memcpy must not see that.
  if (!in.empty()) std::memcpy(input.data() + inOffset, in.data(), in.size());
  const std::size_t room = in.size() * kMaxExpansion;
  std::vector<unsigned char> out(kGuard + outOffset + room + kGuard,
                                 kUntouched);
  unsigned char* const start = out.data() + kGuard + outOffset;
  const std::size_t n =
      form.transform(input.data() + inOffset, in.size(), start);
  EXPECT_LE(n, room) << form.name;
  for (const unsigned char* p = out.data(); p < start; ++p) {
    EXPECT_EQ(*p, kUntouched) << form.name << ": store before the output";
  }
  for (const unsigned char* p = start + room; p < out.data() + out.size();
       ++p) {
    EXPECT_EQ(*p, kUntouched) << form.name << ": store past the room";
  }
  return {reinterpret_cast<const char*>(start), std::min(n, room)};
}

const char kT1[] = "<a>";
const char kT2[] = "<b>";

TEST(LineBreaks, WritesCrLfAfterEveryGreaterThanAndNothingElse) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {""s, ""s},
      {kT1 + "\r\n"s, kT1 + "\r\n\r\n"s},
      {kT1 + std::string(kT2), kT1 + "\r\n"s + kT2 + "\r\n"},
      {"a>>b"s, "a>\r\n>\r\nb"s},
      {">A"s, ">\r\nA"s},
      {"A>"s, "A>\r\n"s},
      {"plain\nlines\r\nonly"s, "plain\nlines\r\nonly"s},
      // Zero bytes are data like any other.
      {"A\0B\nC"s, "A\0B\nC"s},
      {"\0A\nB"s, "\0A\nB"s},
      {"<x>\0>\0"s, "<x>\r\n\0>\r\n\0"s},
      // UTF-8 and Shift_JIS pass unchanged apart from the breaks.
      {"<\xE3\x81\x82>\x93\xC7"s, "<\xE3\x81\x82>\r\n\x93\xC7"s},
  };
  for (const auto& [in, expected] : cases) {
    SCOPED_TRACE(::testing::PrintToString(in));
    for (const LineBreakForm& form : forms()) {
      EXPECT_EQ(transform(in, form), expected) << form.name;
    }
  }
}

TEST(LineBreaks, EveryByteValueSurvives) {
  std::string all;
  for (int round = 0; round < 3; ++round) {
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  }
  for (const LineBreakForm& form : forms()) {
    EXPECT_EQ(transform(all, form), referenceBreakLines(all)) << form.name;
    EXPECT_EQ(transform(std::string(1000, '>'), form),
              referenceBreakLines(std::string(1000, '>')))
        << form.name;
  }
}

// The fast forms work in strides (8 bytes for the word form, 64 with eight
// groups of 8 for the vector form) and finish byte by byte, so a ">" is put
// at every place of data of every length up to a few strides: right after
// and right before the end of each stride, at the end of the data, and as
// the first of a pair or run that straddles a stride end.
TEST(LineBreaks, EveryFormHandlesBreaksAtEveryPlace) {
  struct Placement {
    const char* name;
    void (*place)(std::string& data, std::size_t at);
  };
  const Placement placements[] = {
      {"one", [](std::string& d, std::size_t at) { d[at] = '>'; }},
      {"pair",
       [](std::string& d, std::size_t at) {
         d[at] = '>';
         if (at + 1 < d.size()) d[at + 1] = '>';
       }},
      // Five or more in eight bytes: the rare wide case of the vector form.
      {"run to the end",
       [](std::string& d, std::size_t at) {
         for (std::size_t k = at; k < d.size(); ++k) d[k] = '>';
       }},
      {"every third",
       [](std::string& d, std::size_t at) {
         for (std::size_t k = at; k < d.size(); k += 3) d[k] = '>';
       }},
  };
  for (std::size_t size = 1; size <= 150; ++size) {
    // Neighbours of ">" (3E) in value, and zero bytes, as the filling.
    std::string filling(size, '\0');
    for (std::size_t k = 0; k < size; ++k) filling[k] = "=?\xBE\0a"[k % 5];
    for (const LineBreakForm& form : forms()) {
      EXPECT_EQ(transform(filling, form), filling) << form.name;
    }
    for (const Placement& placement : placements) {
      for (std::size_t at = 0; at < size; ++at) {
        std::string data = filling;
        placement.place(data, at);
        for (const LineBreakForm& form : forms()) {
          ASSERT_EQ(transform(data, form), referenceBreakLines(data))
              << form.name << ", " << placement.name << " at " << at
              << " of " << size;
        }
      }
    }
  }
}

// Each byte value at each place of a stride, from input and output
// pointers of every alignment, and each value repeated so that equal
// neighbours cannot disturb a word-wide comparison.
TEST(LineBreaks, EveryFormPassesEveryByteValueAtEveryOffset) {
  for (std::size_t shift = 0; shift < 64; ++shift) {
    std::string data(256 + 64 + 9, '\0');
    for (std::size_t k = 0; k < data.size(); ++k) {
      data[k] = static_cast<char>((k + 256 - shift) % 256);
    }
    const std::string expected = referenceBreakLines(data);
    for (const LineBreakForm& form : forms()) {
      ASSERT_EQ(transform(data, form, shift % 16, shift / 4), expected)
          << form.name << ", shift " << shift;
    }
  }
  for (int value = 0; value < 256; ++value) {
    const std::string data(100, static_cast<char>(value));
    for (const LineBreakForm& form : forms()) {
      ASSERT_EQ(transform(data, form, value % 8, value % 13),
                referenceBreakLines(data))
          << form.name << ", value " << value;
    }
  }
}

TEST(LineBreaks, EveryFormCopiesLongRunsWithoutBreaks) {
  std::string run;
  for (std::size_t k = 0; run.size() < 100000; ++k) {
    const auto byte = static_cast<char>(k * 31 % 256);
    if (byte != '>') run += byte;
  }
  const std::vector<std::string> cases = {
      run, ">" + run, run + ">", run.substr(0, 4093) + ">" + run.substr(4093),
      std::string(70000, '\0')};
  for (const std::string& data : cases) {
    for (const LineBreakForm& form : forms()) {
      EXPECT_EQ(transform(data, form, 3, 5), referenceBreakLines(data))
          << form.name;
    }
  }
}

}  // namespace
}  // namespace dorvaxel
