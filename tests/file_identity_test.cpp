#include "platform/file_identity.h"
#include "platform/file_system.h"

#include <gtest/gtest.h>

namespace dorvaxel {
namespace {

// File numbers repeat across devices (a tmpfs and a disk both have an
// inode 12), so only both halves together name one file.
TEST(FileIdentity, SameOnlyWhenDeviceAndNumberBothMatch) {
  struct Case {
    const char* label;
    FileIdentity a;
    FileIdentity b;
    bool same;
  };
  const Case cases[] = {
      {"both the same", {2049, 12}, {2049, 12}, true},
      {"same device, other number", {2049, 12}, {2049, 13}, false},
      {"other device, same number", {2049, 12}, {38, 12}, false},
      {"both other", {2049, 12}, {38, 13}, false},
      {"high bits of a 64-bit number", {1, 0x100000000}, {1, 0}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(isSameIdentity(c.a, c.b), c.same);
    EXPECT_EQ(isSameIdentity(c.b, c.a), c.same);
  }
}

// The same-file check of the run: an overlay mount shows a file of the
// folder beneath it with the overlay's device and the file's own number,
// so a number shared with a file seen through an overlay may be the same
// file; files without an identity (pipes, consoles) never are.
TEST(FileIdentity, MaybeSameFileAcrossAnOverlay) {
  struct Case {
    const char* label;
    FileFacts a;
    FileFacts b;
    bool same;
  };
  const auto facts = [](std::uint64_t device, std::uint64_t number,
                        bool overlaid) {
    FileFacts f;
    f.identified = true;
    f.identity = {device, number};
    f.overlaid = overlaid;
    return f;
  };
  const Case cases[] = {
      {"one file", facts(8, 12, false), facts(8, 12, false), true},
      {"same number on two plain devices", facts(8, 12, false),
       facts(9, 12, false), false},
      {"through an overlay and beneath it", facts(40, 12, true),
       facts(8, 12, false), true},
      {"through an overlay, another number", facts(40, 12, true),
       facts(8, 13, false), false},
      {"no identity", FileFacts{}, FileFacts{}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(maybeSameFile(c.a, c.b), c.same);
    EXPECT_EQ(maybeSameFile(c.b, c.a), c.same);
  }
}

}  // namespace
}  // namespace dorvaxel
