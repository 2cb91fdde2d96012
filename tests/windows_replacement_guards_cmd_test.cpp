// The safeguards of the Windows replacement that Wine itself never brings
// into play, shown through the call table that answers as a Windows would
// (tests/windows/call_faults.h): in one Wine process for the cases of
// tests/windows/replacement_guards_test.cpp, in Wine's cmd (see
// windows/cmd_harness.h) where the run's process must end; and what Wine
// makes of a replaced file's rights.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "child_process.h"
#include "end_to_end_support.h"
#include "windows/cmd_harness.h"

namespace {

namespace fs = std::filesystem;
using namespace dorvaxel::testing;
using namespace std::string_literals;

// A folder that refuses a new file, a system without the extended rename,
// rights that cannot be given, a link into a missing folder, a write name
// in the device form: each case is a row of the program, which says which
// of them failed.
TEST(ReplacementGuards, EveryCaseHolds) {
  const ProgramReport report =
      runTestProgramInWine(caseFolder(), DORVAXEL_REPLACEMENT_GUARDS_TESTS, {});
  const std::string& cases = report.printed;
  EXPECT_EQ(report.status, 0) << cases;
  EXPECT_NE(cases.find("\n0 failed"), std::string::npos) << cases;
}

// Every call of the file layer's table that a run makes fails, is made
// and then reported failed, is cut short or answers otherwise, in turn, on
// every route: each route is a row of the program.
TEST(ReplacementGuards, EveryCallOnEveryRouteLeavesTheEarlierOrTheWhole) {
  const ProgramReport report =
      runTestProgramInWine(caseFolder(), DORVAXEL_EVERY_CALL_TESTS, {});
  const std::string& routes = report.printed;
  EXPECT_EQ(report.status, 0) << routes;
  EXPECT_NE(routes.find("\n0 failed"), std::string::npos) << routes;
  for (const char* route :
       {"new_file_renamed", "existing_file_renamed_over",
        "second_name_copied_into", "standard_output_at_its_offset",
        "folder_refuses_copied_in_from_temp"}) {
    EXPECT_NE(routes.find("ok "s + route + ", "), std::string::npos)
        << route << " did not run:\n"
        << routes;
  }
  std::printf("%s", routes.c_str());
}

// STATUS_CONTROL_C_EXIT, as cmd shows it.
constexpr int kEndedByCtrlC = -1073741510;

// A temporary file that the system would not mark for deletion is removed
// by its name when Ctrl-C ends the run while it converts: the process
// ends as any program does, and leaves nothing behind.
TEST(ReplacementGuards, CtrlCWhileConvertingRemovesAnUnmarkedTemporaryFile) {
  const fs::path folder = caseFolder();
  writeAll(folder / "in.xml", runData(1, 100000));
  writeAll(folder / "out.xml", "earlier content");
  // The mark refused as the file is made; the console event comes as the
  // run reads the write file's attributes, after the temporary file was
  // made and before the replacement begins.
  const CmdOutcome outcome = runInCmd(
      folder,
      CmdRun("-r=in.xml -w=out.xml")
          .withProgram(DORVAXEL_FAULTS_EXE)
          .withEnvironment({"DORVAXEL_FAULTS=mark:5,attributes:ctrlc"}));
  ASSERT_TRUE(outcome.ran) << outcome.wineOutput;
  EXPECT_EQ(readAll(folder / "console-events.txt"), "event 0\n");
  EXPECT_EQ(outcome.errorLevel, kEndedByCtrlC);
  EXPECT_EQ(readAll(folder / "out.xml"), "earlier content");
  EXPECT_EQ(temporaryFilesIn(folder), std::vector<std::string>{});
}

// Wine makes a file's access rights up from its Unix mode, and a DACL set
// there becomes a loose mode (0775 for a private 0600 file): a replaced
// file gets the mode of any new file instead, no executable bit, no more
// for the group than a new file gives it.
TEST(ReplacementGuards, WineMadeUpRightsAreNotCarried) {
  const fs::path folder = caseFolder();
  writeAll(folder / "in.xml", "\xEF\xBB\xBF<a><b>");
  writeAll(folder / "out.xml", "a longer earlier content");
  ASSERT_EQ(chmod((folder / "out.xml").c_str(), 0600), 0);
  struct stat before {};
  ASSERT_EQ(stat((folder / "out.xml").c_str(), &before), 0);
  std::string newFile = "\"";
  newFile += windowsPath(DORVAXEL_WINDOWS_EXE);
  newFile += "\" -r=in.xml -w=new.xml\r\n";
  const CmdOutcome outcome =
      runInCmd(folder, CmdRun("-r=in.xml -w=out.xml").withAfter(newFile));
  ASSERT_TRUE(outcome.ran) << outcome.wineOutput;
  EXPECT_EQ(outcome.errorLevel, 0) << outcome.err;
  EXPECT_EQ(readAll(folder / "out.xml"), "<a>\r\n<b>\r\n");
  struct stat after {};
  struct stat made {};
  ASSERT_EQ(stat((folder / "out.xml").c_str(), &after), 0);
  ASSERT_EQ(stat((folder / "new.xml").c_str(), &made), 0);
  EXPECT_NE(after.st_ino, before.st_ino) << "out.xml was not replaced";
  EXPECT_EQ(after.st_mode & 07777, made.st_mode & 07777)
      << std::oct << (after.st_mode & 07777) << " against a new file's "
      << (made.st_mode & 07777);
  EXPECT_EQ(after.st_mode & 0111, 0U) << std::oct << (after.st_mode & 07777);
}

}  // namespace
