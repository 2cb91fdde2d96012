#include "platform/file_system.h"

#include <gtest/gtest.h>

namespace dorvaxel {
namespace {

// The same-file check of the run. File numbers repeat across devices (a
// tmpfs and a disk both have an inode 12), so only both halves together
// name one file; but an overlay mount shows a file of the folder beneath
// it with the overlay's device and the file's own number, so a number
// shared with a file seen through an overlay may be the same file. Files
// without an identity (pipes, consoles) never are.
TEST(SameFile, BothHalvesOfTheIdentityOrTheNumberAcrossAnOverlay) {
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
      {"same device, other number", facts(8, 12, false), facts(8, 13, false),
       false},
      {"high bits of a 64-bit number", facts(8, 0x100000000, false),
       facts(8, 0, false), false},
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
