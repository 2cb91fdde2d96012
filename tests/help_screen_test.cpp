#include "cli/help_screen.h"

#include <gtest/gtest.h>

#include "fake_file_system.h"

namespace dorvaxel {
namespace {

// Independent of the table itself: the lengths and columns users rely on.
TEST(HelpScreen, LinesKeepTheirLengthsAndColumns) {
  const std::size_t lengths[kHelpLineCount] = {43, 0,  0,  6,  71, 14, 0,
                                               69, 62, 62, 68, 68, 27};
  for (std::size_t i = 0; i < kHelpLineCount; ++i) {
    if (i == 1) continue;  // the copyright line is free text
    EXPECT_EQ(kHelpLines[i].size(), lengths[i]) << "line " << i + 1;
  }
  EXPECT_FALSE(kHelpLines[1].empty());
  EXPECT_EQ(kHelpLines[1].find('\n'), std::string_view::npos);
  EXPECT_EQ(kHelpLines[4],
            " DORVAXEL [-r=\"read file name\"] [-w=\"wtite file name\"] "
            "[-b=\"bom code\"] ");
  // Description at column 16 and default at column 63 (counted from 1).
  EXPECT_EQ(kHelpLines[7].substr(62), "default");
  EXPECT_EQ(kHelpLines[8].substr(15, 14), "read file name");
  EXPECT_EQ(kHelpLines[9].substr(15, 15), "write file name");
  EXPECT_EQ(kHelpLines[10].substr(15, 8), "BOM code");
  EXPECT_EQ(kHelpLines[10].substr(62), "efbbbf");
  EXPECT_EQ(kHelpLines[11].substr(15, 34),
            "Trim mode 0:add, 1:delete(default)");
  EXPECT_EQ(kHelpLines[11].substr(62), "delete");
  EXPECT_EQ(kHelpLines[12].substr(15), "display help");
}

TEST(HelpScreen, WritesThirteenCrLfLinesAndReportsALostScreen) {
  testing::FakeConsole console;
  EXPECT_TRUE(printUsage(console));
  std::size_t lines = 0;
  for (std::size_t at = console.output.find("\r\n"); at != std::string::npos;
       at = console.output.find("\r\n", at + 2)) {
    ++lines;
  }
  EXPECT_EQ(lines, kHelpLineCount);
  EXPECT_EQ(console.output.substr(0, 45),
            "DORVAXEL 1.01 for Windows NT Command prompt\r\n");
  EXPECT_TRUE(console.error.empty());

  testing::FakeConsole failing;
  failing.failOutput = 28;
  EXPECT_FALSE(printUsage(failing));
}

}  // namespace
}  // namespace dorvaxel
