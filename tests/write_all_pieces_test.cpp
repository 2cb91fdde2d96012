// The loops that write a whole buffer. writeWhole, the one behind writeAll
// and the copies into the write file, on scripted calls: it resumes where a
// call stopped short and ends on a failure, a call that takes nothing or
// one that claims more than it was offered. writeAllPieces on the
// in-memory file system: the pieces arrive whole and in order whatever the
// system's limit of pieces a call and wherever its writes stop short, also
// where it has no gather write at all.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "fake_file_system.h"
#include "platform/file_system.h"

namespace dorvaxel {
namespace {

TEST(WriteWhole, ResumesShortWritesAndEndsOnAnyCallThatCannotBeTrusted) {
  // What each call does: its error (0: none) and how many units it says it
  // took.
  struct Call {
    int error;
    std::size_t taken;
  };
  struct Case {
    const char* label;
    std::size_t size;
    std::vector<Call> calls;
    int error;
    std::vector<std::size_t> offeredFrom;  // `done` at each call made
  };
  const Case cases[] = {
      {"nothing to write", 0, {}, 0, {}},
      {"one call takes all", 10, {{0, 10}}, 0, {0}},
      {"short writes resumed", 10, {{0, 3}, {0, 4}, {0, 3}}, 0, {0, 3, 7}},
      {"a failure midway", 10, {{0, 4}, {EIO, 0}}, EIO, {0, 4}},
      {"a call takes nothing", 10, {{0, 4}, {0, 0}}, kErrorNoProgress, {0, 4}},
      {"a call claims more than the whole",
       10,
       {{0, 11}},
       kErrorNoProgress,
       {0}},
      {"a later call claims more than is left",
       10,
       {{0, 6}, {0, 5}},
       kErrorNoProgress,
       {0, 6}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<std::size_t> offeredFrom;
    const IoStatus status = writeWhole(
        c.size, [&](std::size_t done, std::size_t left, std::size_t* taken) {
          EXPECT_EQ(done + left, c.size);
          const std::size_t index = offeredFrom.size();
          offeredFrom.push_back(done);
          // A loop that goes on past the script fails the case, not the
          // test binary.
          if (index >= c.calls.size()) return IoStatus{ENOSPC};
          *taken = c.calls[index].taken;
          return IoStatus{c.calls[index].error};
        });
    EXPECT_EQ(status.error, c.error);
    EXPECT_EQ(offeredFrom, c.offeredFrom);
  }
}

TEST(WriteAllPieces, WritesEveryPieceWholeAndInOrder) {
  // Pieces of different sizes, empty ones among them.
  const std::vector<std::string> texts = {"a", "",     "bc", "def",   "",
                                          "",  "ghij", "k",  "lmnop", ""};
  std::string expected;
  for (const std::string& text : texts) expected += text;
  for (const std::size_t maxPieces :
       {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{3},
        std::size_t{16}}) {
    for (std::size_t chunk = 0; chunk <= expected.size(); ++chunk) {
      SCOPED_TRACE("at most " + std::to_string(maxPieces) +
                   " pieces a call, writes of " + std::to_string(chunk));
      testing::FakeFileSystem files;
      files.maxPieces = maxPieces;
      files.writeChunk = chunk;
      files.files["out"];
      FileHandle out = 0;
      bool found = false;
      ASSERT_TRUE(files.openForWriting("out", &out, &found).ok() && found);
      std::vector<WritePiece> pieces;
      pieces.reserve(texts.size());
      for (const std::string& text : texts) {
        pieces.push_back(WritePiece{text.data(), text.size()});
      }
      // The fake refuses a call of more pieces than its limit.
      ASSERT_TRUE(writeAllPieces(files, out, pieces).ok());
      EXPECT_EQ(files.files["out"].content, expected);
      if (maxPieces == 0) {
        EXPECT_EQ(files.pieceWrites, 0U);
      }
    }
  }
}

TEST(WriteAllPieces, StopsAtTheFirstFailureOrAWriteThatTakesNothing) {
  const std::string a = "abc";
  const std::string b = "defg";
  struct Case {
    const char* label;
    int failWrite;
    bool stallWrite;
    int error;
  };
  const Case cases[] = {
      {"the disk is full", ENOSPC, false, ENOSPC},
      {"a write takes nothing", 0, true, kErrorNoProgress},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    testing::FakeFileSystem files;
    files.failWrite = c.failWrite;
    files.failWriteAfter = 5;
    files.stallWrite = c.stallWrite;
    files.stallWriteAfter = 5;
    files.files["out"];
    FileHandle out = 0;
    bool found = false;
    ASSERT_TRUE(files.openForWriting("out", &out, &found).ok() && found);
    std::vector<WritePiece> pieces = {WritePiece{a.data(), a.size()},
                                      WritePiece{b.data(), b.size()}};
    EXPECT_EQ(writeAllPieces(files, out, pieces).error, c.error);
    EXPECT_EQ(files.files["out"].content, "abcde");
  }
}

}  // namespace
}  // namespace dorvaxel
