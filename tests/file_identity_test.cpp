#include "platform/file_identity.h"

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

}  // namespace
}  // namespace dorvaxel
