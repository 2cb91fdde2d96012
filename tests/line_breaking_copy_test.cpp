#include "convert/line_breaking_copy.h"

#include <gtest/gtest.h>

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

std::string transform(const std::string& in) {
  std::vector<unsigned char> out(in.size() * kMaxExpansion + 1);
  const std::size_t n = breakLines(
      reinterpret_cast<const unsigned char*>(in.data()), in.size(), out.data());
  return std::string(reinterpret_cast<const char*>(out.data()), n);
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
  EXPECT_TRUE(files.openForWriting("out", &out).ok());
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
    EXPECT_EQ(transform(in), expected);
    EXPECT_EQ(copy(in, 0, 0), expected);
  }
}

TEST(LineBreakingCopy, EveryByteValueSurvives) {
  std::string all;
  for (int round = 0; round < 3; ++round) {
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  }
  EXPECT_EQ(transform(all), reference(all));
  EXPECT_EQ(transform(std::string(1000, '>')), reference(std::string(1000, '>')));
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

}  // namespace
}  // namespace dorvaxel
