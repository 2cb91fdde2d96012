// The replacement on this system: the states the temporary file goes
// through in real replacements, read from the record the file system
// object keeps (the sequence moves through the table of states, on each
// route, to the end it says), and what the system's errors mean to it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>

#include <cstdlib>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "platform/replacement.h"

namespace dorvaxel {
namespace {

namespace fs = std::filesystem;
using S = TemporaryState;

std::string readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

void writeAll(const fs::path& path, const std::string& data) {
  std::ofstream(path, std::ios::binary) << data;
}

TEST(ReplacementTrace, EachRouteEndsInItsOwnState) {
  struct Case {
    const char* label;
    int names;  // of the write file; 0 for a new one
    bool discard;
    bool namesGone;  // every name of the write file removed meanwhile
    std::vector<S> trace;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"a new file",
       0,
       false,
       false,
       {S::kAbsent, S::kWriting, S::kFinishing, S::kReplaced},
       true},
      {"renamed over",
       1,
       false,
       false,
       {S::kAbsent, S::kWriting, S::kFinishing, S::kReplaced},
       true},
      {"copied into a file of two names",
       2,
       false,
       false,
       {S::kAbsent, S::kWriting, S::kFinishing, S::kRemoved},
       true},
      {"discarded",
       1,
       true,
       false,
       {S::kAbsent, S::kWriting, S::kRemoved},
       true},
      {"kept: no name leads to the write file",
       2,
       false,
       true,
       {S::kAbsent, S::kWriting, S::kFinishing, S::kKept},
       false},
  };
  auto& files = dynamic_cast<ReplacingFileSystem&>(systemFileSystem());
  const std::string result = "<a>\r\n<b>\r\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    char pattern[] = "/tmp/dorvaxel-trace-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const fs::path dir = pattern;
    const fs::path name = dir / "out.xml";
    if (c.names > 0) writeAll(name, "earlier content");
    if (c.names > 1) fs::create_hard_link(name, dir / "other.xml");
    FileHandle existing = kNoFile;
    bool found = false;
    ASSERT_TRUE(files.openForWriting(name.c_str(), &existing, &found).ok());
    if (!found) existing = kNoFile;
    FileFacts write;
    if (existing != kNoFile) {
      ASSERT_TRUE(files.describe(existing, &write).ok());
    }
    FileHandle temporary = kNoFile;
    ASSERT_TRUE(
        files.createReplacement(name.c_str(), existing, write, &temporary)
            .status.ok());
    if (existing != kNoFile) {
      ASSERT_TRUE(files.close(existing).ok());
    }
    ASSERT_TRUE(writeAll(files, temporary, result.data(), result.size()).ok());
    if (c.namesGone) {
      fs::remove(name);
      fs::remove(dir / "other.xml");
    }
    const ReplacementOutcome outcome = c.discard
                                           ? files.discardReplacement(temporary)
                                           : files.finishReplacement(temporary);
    EXPECT_EQ(outcome.status.ok(), c.ok) << outcome.status.error;
    EXPECT_TRUE(outcome.leftName.empty());
    const StateTrace& trace = files.replacementTrace();
    EXPECT_EQ(std::vector<S>(trace.states.begin(),
                             trace.states.begin() + trace.count),
              c.trace);
    if (c.namesGone) {
      const std::string kept(outcome.keptName);
      ASSERT_FALSE(kept.empty());
      EXPECT_EQ(readAll(kept), result);
    } else {
      EXPECT_TRUE(outcome.keptName.empty());
      EXPECT_EQ(readAll(name), c.discard ? "earlier content" : result);
      if (c.names > 1) {
        EXPECT_EQ(readAll(dir / "other.xml"), result);
      }
    }
    // Nothing else is left beside the write file's names.
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir)) {
      ++entries;
    }
    EXPECT_EQ(entries,
              c.namesGone ? 1U : static_cast<std::size_t>(c.names > 1 ? 2 : 1));
    fs::remove_all(dir);
  }
}

// Only the temporary file a replacement handed out can finish or discard
// it, and only once: another handle (the write file's own, or none) is
// refused without touching the replacement, which the right handle then
// finishes, and a second finish of that handle is refused.
TEST(ReplacementTrace, OnlyTheHandedOutFileEndsTheReplacementAndOnlyOnce) {
  auto& files = dynamic_cast<ReplacingFileSystem&>(systemFileSystem());
  char pattern[] = "/tmp/dorvaxel-trace-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const fs::path dir = pattern;
  const fs::path name = dir / "out.xml";
  writeAll(name, "earlier content");
  FileHandle existing = kNoFile;
  bool found = false;
  ASSERT_TRUE(files.openForWriting(name.c_str(), &existing, &found).ok());
  ASSERT_TRUE(found);
  FileFacts write;
  ASSERT_TRUE(files.describe(existing, &write).ok());
  FileHandle temporary = kNoFile;
  ASSERT_TRUE(files.createReplacement(name.c_str(), existing, write, &temporary)
                  .status.ok());
  const std::string result = "<a>\r\n";
  ASSERT_TRUE(writeAll(files, temporary, result.data(), result.size()).ok());
  for (const FileHandle other : {existing, kNoFile}) {
    EXPECT_FALSE(files.finishReplacement(other).status.ok());
    EXPECT_FALSE(files.discardReplacement(other).status.ok());
  }
  EXPECT_EQ(readAll(name), "earlier content");
  EXPECT_TRUE(files.finishReplacement(temporary).status.ok());
  EXPECT_EQ(readAll(name), result);
  EXPECT_FALSE(files.finishReplacement(temporary).status.ok());
  EXPECT_FALSE(files.discardReplacement(temporary).status.ok());
  EXPECT_EQ(readAll(name), result);
  ASSERT_TRUE(files.close(existing).ok());
  fs::remove_all(dir);
}

TEST(ReplacementErrors, EachErrorMeansWhatTheCallAskedMakesOfIt) {
  struct Case {
    int error;
    Asked asked;
    ErrorClass meaning;
  };
  using E = ErrorClass;
  const Case cases[] = {
      {EEXIST, Asked::kMake, E::kTaken},
      {EACCES, Asked::kMake, E::kRefusal},
      {EPERM, Asked::kMake, E::kRefusal},
      {EROFS, Asked::kMake, E::kRefusal},
      {EAGAIN, Asked::kMake, E::kOther},
      {EACCES, Asked::kLock, E::kHeldByAnother},
      {EAGAIN, Asked::kLock, E::kHeldByAnother},
      {ENOLCK, Asked::kLock, E::kNotSupported},
      {EINVAL, Asked::kLock, E::kNotSupported},
      {EOPNOTSUPP, Asked::kLock, E::kOther},
      {EXDEV, Asked::kCopy, E::kNotSupported},
      {ENOSYS, Asked::kCopy, E::kNotSupported},
      {EOPNOTSUPP, Asked::kCopy, E::kNotSupported},
      {EINVAL, Asked::kCopy, E::kNotSupported},
      {EIO, Asked::kCopy, E::kOther},
      {ENOSPC, Asked::kCopy, E::kNoSpace},
      {ENOSPC, Asked::kReserve, E::kNoSpace},
      {EDQUOT, Asked::kReserve, E::kNoSpace},
      {EFBIG, Asked::kReserve, E::kNoSpace},
      {EOPNOTSUPP, Asked::kReserve, E::kOther},
      {ENOENT, Asked::kLook, E::kGone},
      {kErrorResultLost, Asked::kLook, E::kLost},
      {kErrorTemporaryFolderGone, Asked::kMake, E::kLost},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(classOf(c.asked, c.error), c.meaning)
        << "error " << c.error << " asked " << static_cast<int>(c.asked);
  }
}

}  // namespace
}  // namespace dorvaxel
