// The block copy on the in-memory file system, with small buffers handed
// in: a few hundred bytes cross many blocks and fill the output buffer many
// times, so every boundary is derived from the block and buffer sizes of
// the layout at hand, whatever they are.
#include "convert/line_breaking_copy.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "fake_file_system.h"
#include "reference_conversion.h"

namespace dorvaxel {
namespace {

using namespace std::string_literals;
using testing::referenceBreakLines;

// The sizes a copy is handed. The buffers are allocated at exactly these
// sizes, so that a sanitizer build catches any access outside them.
struct Layout {
  const char* name;
  std::size_t blockSize;
  std::size_t outputSize;
  std::size_t pageSize;
};

const Layout kLayouts[] = {
    // The run's proportions, a thousandth of its sizes.
    {"run's shape", 512, 768, 4},
    {"tightest output", 64, minCopyOutputSize(4), 4},
    {"output smaller than a block", 300, minCopyOutputSize(8), 8},
    {"one-byte pages", 5, minCopyOutputSize(1), 1},
};

// The two ways a block is written, and the choice between them.
struct Path {
  const char* name;
  std::size_t pieceCount;     // room for pieces handed to the copy
  std::size_t sparseSpacing;  // the rule: at most one ">" per so many bytes
  std::size_t maxPieces;      // the file system's limit, 0: no gather write
};

const Path kPaths[] = {
    {"transformed", 0, 0, 1024},
    // Every block in pieces, and the system takes fewer than the room.
    {"in pieces", 9, 1, 5},
    // Sparse blocks in pieces, dense ones transformed, and blocks given up
    // after a few gather writes.
    {"by density", 7, 64, 1024},
    // As on Windows: the copy transforms, whatever the rule says.
    {"no gather write", 9, 1, 0},
};

void PrintTo(const Path& path, std::ostream* os) { *os << path.name; }

bool sendsPieces(const Path& path) {
  return path.sparseSpacing != 0 && path.maxPieces != 0;
}

struct Faults {
  std::size_t failReadAfter = 0;   // 0: reads do not fail
  std::size_t failWriteAfter = 0;  // 0: writes do not fail
  bool stallWrite = false;         // writes take nothing from...
  std::size_t stallWriteAfter = 0;
};

struct Copied {
  CopyResult result;
  std::string written;
  std::vector<std::size_t> writeEnds;
  std::size_t pieceWrites = 0;
};

Copied copy(const Layout& layout, const Path& path, const std::string& data,
            std::size_t readChunk, std::size_t writeChunk,
            const std::string& mark = "", const std::string& head = "",
            Faults faults = {},
            const std::vector<std::size_t>& writeChunks = {}) {
  testing::FakeFileSystem files;
  files.files["in"].content = data;
  files.readChunk = readChunk;
  files.writeChunk = writeChunk;
  files.writeChunks = writeChunks;
  files.maxPieces = path.maxPieces;
  files.stallWrite = faults.stallWrite;
  files.stallWriteAfter = faults.stallWriteAfter;
  if (faults.failReadAfter != 0) {
    files.failRead = EIO;
    files.failReadAfter = faults.failReadAfter;
  }
  if (faults.failWriteAfter != 0) {
    files.failWrite = ENOSPC;
    files.failWriteAfter = faults.failWriteAfter;
  }
  FileHandle in = 0;
  FileHandle out = 0;
  EXPECT_TRUE(files.openForReading("in", &in).ok());
  files.files["out"];  // an existing write file, written in place
  bool found = false;
  EXPECT_TRUE(files.openForWriting("out", &out, &found).ok() && found);
  std::vector<unsigned char> input(layout.blockSize);
  std::vector<unsigned char> output(layout.outputSize);
  std::vector<WritePiece> pieces(path.pieceCount);
  const CopyBuffers buffers{input.data(),  input.size(),      output.data(),
                            output.size(), layout.pageSize,   pieces.data(),
                            pieces.size(), path.sparseSpacing};
  const auto bytes = [](const std::string& text) {
    return std::span<const unsigned char>(
        reinterpret_cast<const unsigned char*>(text.data()), text.size());
  };
  Copied copied;
  copied.result =
      copyWithLineBreaks(files, in, out, bytes(mark), bytes(head), buffers);
  copied.written = files.files["out"].content;
  copied.writeEnds = files.writeEnds;
  copied.pieceWrites = files.pieceWrites;
  EXPECT_EQ(files.files["in"].content, data);
  return copied;
}

struct CopyCase {
  std::string label;
  std::string data;
  std::size_t readChunk = 0;   // 0: a read takes all it asks for
  std::size_t writeChunk = 0;  // 0: a write takes all it is given
  std::string head = {};
};

// A ">" on either side of each block boundary and a zero byte after it,
// in data of five blocks and a bit.
std::string boundaryData(std::size_t block) {
  std::string data(block * 5 + block / 2, 'x');
  for (std::size_t k = 1; k <= 5; ++k) {
    data[k * block - 1] = '>';
    data[k * block] = '>';
    data[k * block + 1] = '\0';
  }
  data.back() = '>';
  return data;
}

// Output of up to three times the input in stretches of all kinds, so that
// the output buffer fills and is written out at many places.
std::string fillingData(std::size_t block) {
  std::string data;
  for (std::size_t k = 0; data.size() < 3 * block + 7; ++k) {
    switch (k % 4) {
      case 0:
        data += std::string(block / 3 + k, '>');
        break;
      case 1:
        data += std::string(block / 2 + 1, 'x');
        break;
      case 2:
        data += "<a b=\"c\">\0\r\n"s;
        break;
      default:
        data += std::string(k % 97, '>') + "y";
        break;
    }
  }
  return data;
}

// Markup with a lone ">" now and then: reads of any size end anywhere in
// it.
std::string markupData() {
  std::string data;
  for (int i = 0; i < 300; ++i) {
    data += (i % 7 == 0) ? ">"s : "<e a=\""s + std::to_string(i) + "\">\0x\n"s;
  }
  return data;
}

std::vector<CopyCase> copyCases(const Layout& layout) {
  const std::size_t block = layout.blockSize;
  std::vector<CopyCase> cases;
  // Short data: within one block, or a few blocks of the smallest layout.
  for (const std::string& data :
       {""s, "<a>\r\n"s, "<a><b>"s, "a>>b"s, ">A"s, "A>"s,
        "plain\nlines\r\nonly"s, "A\0B\nC"s, "\0A\nB"s, "<x>\0>\0"s,
        "<\xE3\x81\x82>\x93\xC7"s}) {
    cases.push_back({"short " + ::testing::PrintToString(data), data});
  }
  // The bytes never depend on where the reads and writes end.
  const std::string markup = markupData();
  for (std::size_t readChunk = 1; readChunk <= 17; ++readChunk) {
    const std::string chunks = " reads of " + std::to_string(readChunk);
    cases.push_back({"markup" + chunks, markup, readChunk});
    cases.push_back(
        {"markup" + chunks + ", writes of " + std::to_string(readChunk + 2),
         markup, readChunk, readChunk + 2});
  }
  cases.push_back({"markup, odd reads, one-byte writes", markup, block - 1, 1});
  cases.push_back({"markup after a head", markup, 0, 0, ">\0"s});
  const std::string boundaries = boundaryData(block);
  cases.push_back({"block boundaries", boundaries});
  cases.push_back(
      {"block boundaries, half-block reads", boundaries, block / 2 + 3});
  cases.push_back({"block boundaries after a head", boundaries, 0, 0, "ab"});
  const std::string filling = fillingData(block);
  for (std::size_t readChunk : {std::size_t{0}, block / 8 + 1, block - 1}) {
    cases.push_back({"full buffer, reads of " + std::to_string(readChunk),
                     filling, readChunk});
  }
  cases.push_back({"full buffer, long writes, after a head", filling, 0,
                   2 * layout.outputSize + 3, ">"});
  return cases;
}

class LineBreakingCopy : public ::testing::TestWithParam<Path> {};

INSTANTIATE_TEST_SUITE_P(Paths, LineBreakingCopy, ::testing::ValuesIn(kPaths),
                         [](const ::testing::TestParamInfo<Path>& info) {
                           std::string name = info.param.name;
                           for (char& c : name) {
                             if (c == ' ') c = '_';
                           }
                           return name;
                         });

// The mark first, as it is; the head and the data with line breaks; and
// every write but the last ends on a whole page of the file.
TEST_P(LineBreakingCopy, WritesTheMarkThenTheDataWithBreaksInWholePages) {
  const Path& path = GetParam();
  std::size_t pieceWrites = 0;
  for (const Layout& layout : kLayouts) {
    for (const CopyCase& c : copyCases(layout)) {
      for (const std::string& mark : {""s, "\xEF\xBB\xBF"s, "\xFF"s}) {
        SCOPED_TRACE(std::string(layout.name) + ", " + c.label + ", mark " +
                     ::testing::PrintToString(mark));
        const Copied copied =
            copy(layout, path, c.data, c.readChunk, c.writeChunk, mark, c.head);
        pieceWrites += copied.pieceWrites;
        EXPECT_EQ(copied.result.failure, CopyResult::Failure::kNone);
        ASSERT_EQ(copied.written, mark + referenceBreakLines(c.head + c.data));
        if (c.writeChunk != 0) continue;  // writes split on purpose
        for (std::size_t k = 0; k + 1 < copied.writeEnds.size(); ++k) {
          EXPECT_EQ(copied.writeEnds[k] % layout.pageSize, 0U)
              << "write " << k << " ends at " << copied.writeEnds[k];
        }
      }
    }
  }
  // The row takes the path it names.
  if (sendsPieces(path)) {
    EXPECT_GT(pieceWrites, 0U);
  } else {
    EXPECT_EQ(pieceWrites, 0U);
  }
}

// A failing read ends the copy with that failure, after writing what was
// read before it; a failing write ends it with the write's own error,
// after all that fitted.
TEST_P(LineBreakingCopy, FailuresEndTheCopyWithTheirError) {
  for (const Layout& layout : kLayouts) {
    const std::size_t block = layout.blockSize;
    std::string data;
    for (std::size_t k = 0; data.size() < 2 * block + 100; ++k) {
      data += (k % 3 == 0) ? "<item>" : "text>\r\n";
    }
    struct Case {
      const char* label;
      std::size_t readChunk;
      Faults faults;
    };
    const Case cases[] = {
        {"read fails at once", 0, {1, 0}},
        {"read fails in the first block", block / 5 + 1, {block / 2 + 3, 0}},
        {"read fails after blocks", 0, {2 * block + 5, 0}},
        {"write fails at once", 0, {0, 1}},
        {"write fails later", 0, {0, layout.outputSize + 5}},
        {"write fails inside a block", block / 3, {0, block / 2 + 1}},
        {"write takes nothing at once", 0, {0, 0, true, 0}},
        {"write takes nothing later", block / 3, {0, 0, true, block + 3}},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(layout.name) + ", " + c.label);
      const Copied copied =
          copy(layout, GetParam(), data, c.readChunk, 0, "", "", c.faults);
      if (c.faults.stallWrite) {
        EXPECT_EQ(copied.result.failure, CopyResult::Failure::kWrite);
        EXPECT_EQ(copied.result.error, kErrorNoProgress);
        EXPECT_EQ(copied.written, referenceBreakLines(data).substr(
                                      0, c.faults.stallWriteAfter));
      } else if (c.faults.failReadAfter != 0) {
        EXPECT_EQ(copied.result.failure, CopyResult::Failure::kRead);
        EXPECT_EQ(copied.result.error, EIO);
        EXPECT_EQ(copied.written,
                  referenceBreakLines(data.substr(0, c.faults.failReadAfter)));
      } else {
        EXPECT_EQ(copied.result.failure, CopyResult::Failure::kWrite);
        EXPECT_EQ(copied.result.error, ENOSPC);
        EXPECT_EQ(copied.written,
                  referenceBreakLines(data).substr(0, c.faults.failWriteAfter));
      }
    }
  }
}

// A gather write that stops short is taken up exactly where it stopped:
// the first write, or every write, cut after each possible byte, so at
// every boundary of the pieces and inside each.
TEST(LineBreakingCopyInPieces, ShortGatherWritesResumeWhereTheyStopped) {
  // One block, written out at once in pieces of every kind: ">" first
  // and last, two in a row, a zero byte, CR LF of the data's own.
  const std::string data = ">ab>>c\0d\r\n>e>fg>"s;
  const std::string expected = referenceBreakLines(data);
  const Layout layout{"one block", 64, minCopyOutputSize(1), 1};
  const Path path{"in pieces", 32, 1, 32};
  for (std::size_t cut = 1; cut < expected.size(); ++cut) {
    for (const bool everyWrite : {false, true}) {
      SCOPED_TRACE("cut after " + std::to_string(cut) +
                   (everyWrite ? " bytes, every write" : " bytes, once"));
      const std::vector<std::size_t> chunks =
          everyWrite ? std::vector<std::size_t>{cut}
                     : std::vector<std::size_t>{cut, 0};
      const Copied copied = copy(layout, path, data, 0, 0, "", "", {}, chunks);
      EXPECT_EQ(copied.result.failure, CopyResult::Failure::kNone);
      EXPECT_EQ(copied.written, expected);
      EXPECT_EQ(copied.writeEnds.front(), cut);
      EXPECT_EQ(copied.pieceWrites, copied.writeEnds.size());
    }
  }
}

}  // namespace
}  // namespace dorvaxel
