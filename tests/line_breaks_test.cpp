// The transform alone, in memory: every case runs through every form of it
// this build has, each as a test of its own, so that a form that is not
// the one in use here still answers for its bytes, and a form this
// processor cannot run is reported as skipped, with the reason.
#include "convert/line_breaks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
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

// Asks the processor itself, apart from the code under test.
bool processorHas(const char* feature) {
#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
  __builtin_cpu_init();
  const std::string name = feature;
  if (name == "ssse3") return __builtin_cpu_supports("ssse3");
  if (name == "avx2") return __builtin_cpu_supports("avx2");
  if (name == "avx512vbmi2") {
    return __builtin_cpu_supports("avx512f") &&
           __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512vbmi2") &&
           __builtin_cpu_supports("bmi2");
  }
  return false;
#elif defined(_MSC_VER) && (defined(_M_X64) || defined(_M_IX86))
  int registers[4];
  __cpuid(registers, 1);
  return std::string(feature) == "ssse3" && (registers[2] & (1 << 9)) != 0;
#else
  (void)feature;
  return false;
#endif
}

// The vector forms must not switch themselves off unnoticed: a build by
// GCC or Clang for x86 has all four, and breakLines runs the fastest the
// processor has (any other gives the same bytes, only slower).
TEST(LineBreaks, TheFastestFormTheProcessorHasRuns) {
  std::vector<std::string> built;
  for (const LineBreakForm& form : builtLineBreakForms()) {
    built.emplace_back(form.name);
  }
  std::vector<std::string> expected;
#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
  EXPECT_EQ(built, (std::vector<std::string>{kAvx512FormName, kAvx2FormName,
                                             kSsse3FormName, kWordFormName}));
  for (const char* name : {kAvx512FormName, kAvx2FormName, kSsse3FormName}) {
    if (processorHas(name)) expected.emplace_back(name);
  }
#else
  if (processorHas(kSsse3FormName)) expected.emplace_back(kSsse3FormName);
#endif
  expected.emplace_back(kWordFormName);
  std::vector<std::string> available;
  for (const LineBreakForm& form : lineBreakForms()) {
    available.emplace_back(form.name);
  }
  EXPECT_EQ(available, expected);
  EXPECT_EQ(runningLineBreakForm().name, expected.front());
}

// Every form of the build, and `breakLines` itself as it dispatches.
std::vector<LineBreakForm> formsUnderTest() {
  std::vector<LineBreakForm> forms(builtLineBreakForms().begin(),
                                   builtLineBreakForms().end());
  forms.push_back({"breakLines", breakLines, ""});
  return forms;
}

// One form per test; a form this processor cannot run is skipped with the
// features it lacks, so that no one takes it for passed.
class LineBreakForms : public ::testing::TestWithParam<LineBreakForm> {
 protected:
  void SetUp() override {
    const LineBreakForm& tested = GetParam();
    const auto runnable = lineBreakForms();
    const bool runs = tested.transform == breakLines ||
                      std::any_of(runnable.begin(), runnable.end(),
                                  [&](const LineBreakForm& form) {
                                    return form.transform == tested.transform;
                                  });
    if (!runs) {
      GTEST_SKIP() << "this processor lacks what the " << tested.name
                   << " form needs: " << tested.needs;
    }
  }

  [[nodiscard]] static const LineBreakForm& form() { return GetParam(); }
};

INSTANTIATE_TEST_SUITE_P(
    EachForm, LineBreakForms, ::testing::ValuesIn(formsUnderTest()),
    [](const ::testing::TestParamInfo<LineBreakForm>& info) {
      return std::string(info.param.name);
    });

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

TEST_P(LineBreakForms, WritesCrLfAfterEveryGreaterThanAndNothingElse) {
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
    EXPECT_EQ(transform(in, form()), expected);
  }
}

TEST_P(LineBreakForms, EveryByteValueSurvives) {
  std::string all;
  for (int round = 0; round < 3; ++round) {
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  }
  EXPECT_EQ(transform(all, form()), referenceBreakLines(all));
  EXPECT_EQ(transform(std::string(1000, '>'), form()),
            referenceBreakLines(std::string(1000, '>')));
}

// Against the byte loop, data of every length from none to several strides
// and the tail after them, each cut from the same kinds of data: ">" at
// random at each density from none to all (dense XML has one in ten), and
// the patterns that sit on the edges the forms work in (strides of 64,
// groups of 8, 16 and 32, and the tail), or fill a group exactly to the
// size of a register or one ">" past it.
TEST_P(LineBreakForms, MatchesTheByteLoopOnRandomAndAdversarialData) {
  struct Kind {
    const char* name;
    // The chance of a ">" at each byte, in thousandths; the other bytes
    // are random.
    unsigned perMille;
    // Places that hold a ">" whatever the chance.
    bool (*breakAt)(std::size_t at);
  };
  const auto none = [](std::size_t) { return false; };
  const Kind kinds[] = {
      {"random bytes", 0, none},
      {"one in a hundred", 10, none},
      {"one in ten", 100, none},
      {"one in four", 250, none},
      {"one in two", 500, none},
      {"nine in ten", 900, none},
      {"all", 1000, none},
      {"both sides of every edge of 8", 0,
       [](std::size_t at) { return at % 8 == 0 || at % 8 == 7; }},
      {"last of each stride of 64", 0,
       [](std::size_t at) { return at % 64 == 63; }},
      {"first of each group of 16", 0,
       [](std::size_t at) { return at % 16 == 0; }},
      // 4 in 8: 16 bytes out, the most one 16-byte store takes; 5: past it.
      {"four in each 8", 0, [](std::size_t at) { return at % 8 < 4; }},
      {"five in each 8", 0, [](std::size_t at) { return at % 8 >= 3; }},
      // 16 in 32: 64 bytes out, a register exactly; 17: past it.
      {"16 in each 32", 0, [](std::size_t at) { return at % 32 < 16; }},
      {"17 in each 32", 0, [](std::size_t at) { return at % 32 < 17; }},
      {"16 in each 32, spread", 0, [](std::size_t at) { return at % 2 == 1; }},
      {"17 in each 32, random", 500,
       [](std::size_t at) { return at % 32 < 17; }},
  };
  // A fixed seed: a failing case comes back on every run.
  std::mt19937 random(20261214);  // NOLINT(cert-msc32-c,cert-msc51-cpp)
  for (const Kind& kind : kinds) {
    for (std::size_t size = 0; size <= 5 * 64 + 72; ++size) {
      std::string data(size, '\0');
      for (std::size_t at = 0; at < size; ++at) {
        const bool isBreak =
            kind.breakAt(at) || random() % 1000 < kind.perMille;
        data[at] = isBreak ? '>' : static_cast<char>(random() % 256);
      }
      ASSERT_EQ(transform(data, form(), size % 7, size % 5),
                referenceBreakLines(data))
          << kind.name << ", " << size << " bytes";
    }
  }
}

// The fast forms work in strides (8 bytes for the word form, 64 with
// groups of 8, 16 or 32 for the vector forms) and finish byte by byte, so a ">"
// is put at every place of data of every length up to a few strides: right
// after and right before the end of each stride, at the end of the data, and as
// the first of a pair or run that straddles a stride end.
TEST_P(LineBreakForms, HandlesBreaksAtEveryPlace) {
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
      // Five or more in eight bytes, more than 16 in 32: the rare wide
      // cases of the vector forms.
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
    EXPECT_EQ(transform(filling, form()), filling);
    for (const Placement& placement : placements) {
      for (std::size_t at = 0; at < size; ++at) {
        std::string data = filling;
        placement.place(data, at);
        ASSERT_EQ(transform(data, form()), referenceBreakLines(data))
            << placement.name << " at " << at << " of " << size;
      }
    }
  }
}

// Each byte value at each place of a stride, from input and output
// pointers of every alignment, and each value repeated so that equal
// neighbours cannot disturb a word-wide comparison.
TEST_P(LineBreakForms, PassesEveryByteValueAtEveryOffset) {
  for (std::size_t shift = 0; shift < 64; ++shift) {
    std::string data(256 + 64 + 9, '\0');
    for (std::size_t k = 0; k < data.size(); ++k) {
      data[k] = static_cast<char>((k + 256 - shift) % 256);
    }
    const std::string expected = referenceBreakLines(data);
    ASSERT_EQ(transform(data, form(), shift % 16, shift / 4), expected)
        << "shift " << shift;
  }
  for (int value = 0; value < 256; ++value) {
    const std::string data(100, static_cast<char>(value));
    ASSERT_EQ(transform(data, form(), value % 8, value % 13),
              referenceBreakLines(data))
        << "value " << value;
  }
}

TEST_P(LineBreakForms, CopiesLongRunsWithoutBreaks) {
  std::string run;
  for (std::size_t k = 0; run.size() < 100000; ++k) {
    const auto byte = static_cast<char>(k * 31 % 256);
    if (byte != '>') run += byte;
  }
  const std::vector<std::string> cases = {
      run, ">" + run, run + ">", run.substr(0, 4093) + ">" + run.substr(4093),
      std::string(70000, '\0')};
  for (const std::string& data : cases) {
    EXPECT_EQ(transform(data, form(), 3, 5), referenceBreakLines(data));
  }
}

}  // namespace
}  // namespace dorvaxel
