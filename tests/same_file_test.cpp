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
      // An overlay that unifies the numbers of layers on several file
      // systems (xino) puts the layer's index above the number beneath.
      {"renumbered, index in the top bits", facts(40, 1ULL << 63 | 12, true),
       facts(8, 12, false), true},
      {"renumbered, index above 32 bits", facts(40, 2ULL << 32 | 12, true),
       facts(8, 12, false), true},
      {"renumbered, a number beneath of over 32 bits",
       facts(40, 1ULL << 63 | 0x123456789, true), facts(8, 0x123456789, false),
       true},
      {"renumbered, another number beneath", facts(40, 1ULL << 63 | 12, true),
       facts(8, 13, false), false},
      {"high bits on a device that is no overlay",
       facts(8, 1ULL << 63 | 12, false), facts(9, 12, false), false},
      {"two files of one overlay", facts(40, 1ULL << 63 | 12, true),
       facts(40, 12, true), false},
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
