#include "convert/line_breaking_copy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "fake_file_system.h"

namespace dorvaxel {
namespace {

using namespace std::string_literals;

// The obvious byte-at-a-time form of the transform, to compare against.
std::string reference(const std::string& in) {
  std::string out;
  for (char c : in) {
    out += c;
    if (c == '>') out += "\r\n";
  }
  return out;
}

using Transform = std::size_t (*)(const unsigned char*, std::size_t,
                                  unsigned char*);

// Every form of the transform this build has: `breakLines` as this
// processor runs it (the vector form where there is one) and the portable
// word form, which other processors run.
struct Form {
  const char* name;
  Transform transform;
};
const Form kForms[] = {
    {"breakLines", breakLines},
    {"breakLinesWordwise", breakLinesWordwise},
};

constexpr unsigned char kUntouched = 0xA5;
constexpr std::size_t kGuard = 64;

// Runs `form` on `in` placed `inOffset` bytes into its buffer, writing
// `outOffset` bytes into the output buffer, so that every alignment of
// either pointer is tried. The output buffer is exactly the promised room
// (kMaxExpansion bytes per input byte) with guard bytes on both sides;
// a store outside the room fails the test.
std::string transform(const std::string& in, const Form& form = kForms[0],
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
  return std::string(reinterpret_cast<const char*>(start), std::min(n, room));
}

// Runs the file copy on `data` through the fake file system.
std::string copy(const std::string& data, std::size_t readChunk,
                 std::size_t writeChunk, const std::string& head = "") {
  testing::FakeFileSystem files;
  files.files["in"].content = data;
  files.readChunk = readChunk;
  files.writeChunk = writeChunk;
  FileHandle in = 0;
  FileHandle out = 0;
  EXPECT_TRUE(files.openForReading("in", &in).ok());
  bool found = false;
  files.files["out"];
  EXPECT_TRUE(files.openForWriting("out", &out, &found).ok());
  const CopyResult result = copyWithLineBreaks(
      files, in, out, reinterpret_cast<const unsigned char*>(head.data()),
      head.size());
  EXPECT_EQ(result.failure, CopyResult::Failure::kNone);
  return files.files["out"].content;
}

const char kT1[] = "<a>";
const char kT2[] = "<b>";

TEST(LineBreakingCopy, WritesCrLfAfterEveryGreaterThanAndNothingElse) {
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
    for (const Form& form : kForms) {
      EXPECT_EQ(transform(in, form), expected) << form.name;
    }
    EXPECT_EQ(copy(in, 0, 0), expected);
  }
}

TEST(LineBreakingCopy, EveryByteValueSurvives) {
  std::string all;
  for (int round = 0; round < 3; ++round) {
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  }
  for (const Form& form : kForms) {
    EXPECT_EQ(transform(all, form), reference(all)) << form.name;
    EXPECT_EQ(transform(std::string(1000, '>'), form),
              reference(std::string(1000, '>')))
        << form.name;
  }
}

// The fast forms work in strides (8 bytes for the word form, 64 with eight
// groups of 8 for the vector form) and finish byte by byte, so a ">" is put
// at every place of data of every length up to a few strides: right after
// and right before the end of each stride, at the end of the data, and as
// the first of a pair or run that straddles a stride end.
TEST(LineBreakingCopy, EveryFormHandlesBreaksAtEveryPlace) {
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
    for (const Form& form : kForms) {
      EXPECT_EQ(transform(filling, form), filling) << form.name;
    }
    for (const Placement& placement : placements) {
      for (std::size_t at = 0; at < size; ++at) {
        std::string data = filling;
        placement.place(data, at);
        for (const Form& form : kForms) {
          ASSERT_EQ(transform(data, form), reference(data))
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
TEST(LineBreakingCopy, EveryFormPassesEveryByteValueAtEveryOffset) {
  for (std::size_t shift = 0; shift < 64; ++shift) {
    std::string data(256 + 64 + 9, '\0');
    for (std::size_t k = 0; k < data.size(); ++k) {
      data[k] = static_cast<char>((k + 256 - shift) % 256);
    }
    const std::string expected = reference(data);
    for (const Form& form : kForms) {
      ASSERT_EQ(transform(data, form, shift % 16, shift / 4), expected)
          << form.name << ", shift " << shift;
    }
  }
  for (int value = 0; value < 256; ++value) {
    const std::string data(100, static_cast<char>(value));
    for (const Form& form : kForms) {
      ASSERT_EQ(transform(data, form, value % 8, value % 13), reference(data))
          << form.name << ", value " << value;
    }
  }
}

TEST(LineBreakingCopy, EveryFormCopiesLongRunsWithoutBreaks) {
  std::string run;
  for (std::size_t k = 0; run.size() < 100000; ++k) {
    const auto byte = static_cast<char>(k * 31 % 256);
    if (byte != '>') run += byte;
  }
  const std::vector<std::string> cases = {
      run, ">" + run, run + ">", run.substr(0, 4093) + ">" + run.substr(4093),
      std::string(70000, '\0')};
  for (const std::string& data : cases) {
    for (const Form& form : kForms) {
      EXPECT_EQ(transform(data, form, 3, 5), reference(data)) << form.name;
    }
  }
}

// The file is read in pieces of any size and written in pieces of any size;
// the bytes written never depend on where the pieces end.
TEST(LineBreakingCopy, AnyChunkingGivesTheSameBytes) {
  std::string data;
  for (int i = 0; i < 300; ++i) {
    data += (i % 7 == 0) ? ">"s : "<e a=\""s + std::to_string(i) + "\">\0x\n"s;
  }
  const std::string expected = reference(data);
  for (std::size_t readChunk = 1; readChunk <= 17; ++readChunk) {
    SCOPED_TRACE(readChunk);
    EXPECT_EQ(copy(data, readChunk, 0), expected);
    EXPECT_EQ(copy(data, readChunk, readChunk + 2), expected);
  }
  EXPECT_EQ(copy(data, 4093, 1), expected);
  EXPECT_EQ(copy(data, 0, 0, ">\0"s), reference(">\0"s + data));
}

// Large enough to cross the copy's own block boundaries with a ">" on
// either side of each, and a long stretch without any.
TEST(LineBreakingCopy, BlockBoundariesAndLongRunsWithoutBreaks) {
  std::string data(kCopyBlockSize * 5 + 1000, 'x');
  for (std::size_t k = 1; k <= 5; ++k) {
    const std::size_t boundary = k * kCopyBlockSize;
    data[boundary - 1] = '>';
    data[boundary] = '>';
    data[boundary + 1] = '\0';
  }
  data.back() = '>';
  const std::string expected = reference(data);
  EXPECT_EQ(copy(data, 0, 0), expected);
  EXPECT_EQ(copy(data, kCopyBlockSize / 2 + 3, 0), expected);
  EXPECT_EQ(copy(data, 0, 0, "ab"), reference("ab" + data));
}

// Output of up to three times the input, so the output buffer fills and is
// written out at many places, in whole pages, and the last piece at the
// end; the bytes are the same with any read chunking.
TEST(LineBreakingCopy, OutputBufferFillsAndEmptiesAnywhere) {
  std::string data;
  for (std::size_t k = 0; data.size() < 3 * kCopyBlockSize + 777; ++k) {
    switch (k % 4) {
      case 0: data += std::string(20000 + k, '>'); break;
      case 1: data += std::string(30011, 'x'); break;
      case 2: data += "<a b=\"c\">\0\r\n"; break;
      default: data += std::string(k % 97, '>') + "y"; break;
    }
  }
  const std::string expected = reference(data);
  for (std::size_t readChunk :
       {std::size_t{0}, std::size_t{4097}, kCopyBlockSize - 1}) {
    SCOPED_TRACE(readChunk);
    EXPECT_EQ(copy(data, readChunk, 0), expected);
  }
  EXPECT_EQ(copy(data, 0, 1000003, ">"), reference(">" + data));
}

// A failing read ends the copy with that failure, after writing what was
// read before it; a failing write ends it with the write's own error.
TEST(LineBreakingCopy, FailuresEndTheCopyWithTheirError) {
  std::string data;
  for (std::size_t k = 0; data.size() < 2 * kCopyBlockSize + 100; ++k) {
    data += (k % 3 == 0) ? "<item>" : "text>\r\n";
  }
  struct Case {
    const char* name;
    std::size_t readChunk;
    std::size_t failReadAfter;  // 0: the read does not fail
    std::size_t failWriteAfter;  // 0: the write does not fail
  };
  const Case cases[] = {
      {"read fails at once", 0, 1, 0},
      {"read fails in the first block", 100, 700, 0},
      {"read fails after blocks", 0, 2 * kCopyBlockSize + 5, 0},
      {"write fails at once", 0, 0, 1},
      {"write fails later", 0, 0, kCopyOutputSize + 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::FakeFileSystem files;
    files.files["in"].content = data;
    files.readChunk = c.readChunk;
    if (c.failReadAfter != 0) {
      files.failRead = EIO;
      files.failReadAfter = c.failReadAfter;
    }
    if (c.failWriteAfter != 0) {
      files.failWrite = ENOSPC;
      files.failWriteAfter = c.failWriteAfter;
    }
    FileHandle in = 0;
    FileHandle out = 0;
    ASSERT_TRUE(files.openForReading("in", &in).ok());
    bool found = false;
    files.files["out"];
    ASSERT_TRUE(files.openForWriting("out", &out, &found).ok() && found);
    const CopyResult result = copyWithLineBreaks(files, in, out, nullptr, 0);
    const std::string& written = files.files["out"].content;
    if (c.failReadAfter != 0) {
      EXPECT_EQ(result.failure, CopyResult::Failure::kRead);
      EXPECT_EQ(result.error, EIO);
      EXPECT_EQ(written, reference(data.substr(0, c.failReadAfter)));
    } else {
      EXPECT_EQ(result.failure, CopyResult::Failure::kWrite);
      EXPECT_EQ(result.error, ENOSPC);
      EXPECT_EQ(written, reference(data).substr(0, c.failWriteAfter));
    }
  }
}

}  // namespace
}  // namespace dorvaxel
