// writeAllPieces on the in-memory file system: the pieces arrive whole and
// in order whatever the system's limit of pieces a call and wherever its
// writes stop short, also where it has no gather write at all.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "fake_file_system.h"
#include "platform/file_system.h"

namespace dorvaxel {
namespace {

TEST(WriteAllPieces, WritesEveryPieceWholeAndInOrder) {
  // Pieces of different sizes, empty ones among them.
  const std::vector<std::string> texts = {"a", "", "bc", "def", "", "",
                                          "ghij", "k", "lmnop", ""};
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
      for (const std::string& text : texts) {
        pieces.push_back(WritePiece{text.data(), text.size()});
      }
      // The fake refuses a call of more pieces than its limit.
      ASSERT_TRUE(writeAllPieces(files, out, pieces).ok());
      EXPECT_EQ(files.files["out"].content, expected);
      if (maxPieces == 0) {
        EXPECT_EQ(files.pieceWrites, 0u);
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
