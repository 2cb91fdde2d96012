#include "cli/help_screen.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "end_to_end_support.h"
#include "fake_file_system.h"

namespace dorvaxel {
namespace {

// The screen as scripts and users see it is pinned byte for byte in
// tests/data; the executable's tests hold the same file.
TEST(HelpScreen, WritesThePinnedScreenAndReportsALostOne) {
  testing::FakeConsole console;
  EXPECT_TRUE(printUsage(console));
  EXPECT_EQ(console.output, testing::fixture("help.stdout"));
  EXPECT_EQ(console.error, "");

  testing::FakeConsole failing;
  failing.failOutput = ENOSPC;
  EXPECT_FALSE(printUsage(failing));
}

}  // namespace
}  // namespace dorvaxel
