#include "cli/help_screen.h"

namespace dorvaxel {

// Columns of the option table: option at 1, description at 16, default at
// 63. "wtite" in the usage line is how the screen has always read.
const std::array<std::string_view, kHelpLineCount> kHelpLines = {
    "DORVAXEL 1.01 for Windows NT Command prompt",
    "Copyright (C) 2026 The DORVAXEL developers",
    "",
    "Usage:",
    " DORVAXEL [-r=\"read file name\"] [-w=\"wtite file name\"] "
    "[-b=\"bom code\"] ",
    "          [-t]",
    "",
    "<option>                                                      default",
    "-r=            read file name                                 ",
    "-w=            write file name                                ",
    "-b=            BOM code                                       efbbbf",
    "-t             Trim mode 0:add, 1:delete(default)             delete",
    "-h | -?        display help",
};

bool printUsage(Console& console) {
  bool written = true;
  for (std::string_view line : kHelpLines) {
    written = console.writeLine(ConsoleStream::kOutput, {messageText(line)}) &&
              written;
  }
  return written;
}

}  // namespace dorvaxel
