// The Windows file layer's replacement, run whole in this process under
// Wine with the calls of its table failing as each row says (see
// call_faults.h): what each state leaves under which name, and what the
// run says. Each row works in a folder of its own under the current one.
// Prints a line per row and ends with status 0 only when every row held.
#include "platform/windows_api.h"

#include <aclapi.h>
#include <sddl.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "convert/conversion_run.h"
#include "convert/exit_status.h"
#include "convert/messages.h"
#include "platform/console.h"
#include "platform/file_system.h"
#include "platform/replacement_engine.h"
#include "text/temporary_name.h"
#include "windows/call_faults.h"
#include "windows/file_layer_support.h"

namespace {

// The call table's record and the shared file helpers.
using namespace dorvaxel::testing;

// The temporary file's prefix as Windows names are spelled.
const std::wstring kWidePrefix(dorvaxel::kTemporaryPrefix.begin(),
                               dorvaxel::kTemporaryPrefix.end());

int runTool(const std::string& readName, const std::string& writeName,
            CaughtConsole& console) {
  const std::string read = "-r=" + readName;
  const std::string write = "-w=" + writeName;
  const char* arguments[] = {"dorvaxel", read.c_str(), write.c_str(), nullptr};
  return dorvaxel::convertFile(3, arguments, dorvaxel::systemFileSystem(),
                               console);
}

// What is left under the write file's name.
enum class Left { kNew, kEarlier, kNone, kBroken };

constexpr int kIoError = dorvaxel::kExitInputOutputError;
constexpr int kCannotOpen = dorvaxel::kExitCannotOpenWriteFile;
constexpr int kCannotRead = dorvaxel::kExitCannotOpenReadFile;

// The fields are in the order a row tells its case, which the rows'
// designated initializers follow; the padding costs a test table nothing.
struct Row {  // NOLINT(clang-analyzer-optin.performance.Padding)
  const char* name;
  const char* plan;
  bool existing = true;  // out.xml holds the earlier content before the run
  bool linked = false;   // ... and has a second name, other.xml
  int status = 0;        // the run's exit status
  Left writeFile = Left::kNew;  // what out.xml holds afterwards
  bool inPlace = false;  // out.xml is still the file it was (not replaced)
  bool kept = false;     // the whole result stays in a temporary file, named
  int reason = 0;        // the code whose reason the message gives; 0: none
  int renames = 1;       // the renames tried
  int pauses = 0;        // the pauses between tries
  int spentWaits = 0;    // the waits that ran out (about a second each)
  const char* marks = "+-";  // the marks for deletion: set, taken off
  // The opens of the write file's name: one for each try, and for a new
  // one also the look for a link and the ask whether it can be made.
  int writeOpens = 1;
  unsigned long attributes = 0;     // given to the temporary file, when not 0
  const wchar_t* rights = nullptr;  // given to it, when not null
  // The message names the system's temporary folder, not the write file.
  bool namesTemporaryFolder = false;
  // Another program's file has the temporary file's name afterwards.
  bool stranger = false;
};

std::string input() {
  std::string text = "\xEF\xBB\xBF";
  for (int i = 0; i < 50000; ++i) text += "<a>";
  return text;
}

std::string converted() {
  std::string text;
  for (int i = 0; i < 50000; ++i) text += "<a>\r\n";
  return text;
}

// The pauses a row took: each wait (a run of growing pauses) lasts about a
// second at most, and `spentWaits` of them ran out.
void checkPauses(const Row& row) {
  const std::vector<unsigned long>& pauses = dorvaxel::testing::pausesTaken();
  check(static_cast<int>(pauses.size()) == row.pauses, row.name,
        std::to_string(pauses.size()) + " pauses, expected " +
            std::to_string(row.pauses));
  int spent = 0;
  std::size_t at = 0;
  while (at < pauses.size()) {
    unsigned long sum = pauses[at];
    std::size_t next = at + 1;
    while (next < pauses.size() && pauses[next] > pauses[next - 1]) {
      sum += pauses[next++];
    }
    check(sum <= 1100, row.name,
          "a wait of " + std::to_string(sum) + " ms, more than a second");
    if (sum >= 900) ++spent;
    at = next;
  }
  check(spent == row.spentWaits, row.name,
        std::to_string(spent) + " waits ran out, expected " +
            std::to_string(row.spentWaits));
}

// The forms of the rename that reached the system: the extended one that
// replaces a file and has POSIX semantics, then, only where the system
// does not know it, the older one asked to replace.
void checkRenameForms(const Row& row) {
  const auto& forms = dorvaxel::testing::renameForms();
  for (std::size_t i = 0; i < forms.size(); ++i) {
    const bool extended = forms[i].first == 65 && forms[i].second == 0x3;
    const bool older = forms[i].first == 10 && forms[i].second == 1 && i > 0 &&
                       forms[i - 1].first == 65;
    check(extended || older, row.name,
          "a rename asked as class " + std::to_string(forms[i].first) +
              " with flags " + std::to_string(forms[i].second));
  }
}

// Whether `names` holds each of `expected` and no more names than it.
bool sameNamesAs(const std::vector<std::wstring>& names,
                 const std::vector<std::wstring>& expected) {
  bool same = names.size() == expected.size();
  for (const std::wstring& name : expected) {
    bool found = false;
    for (const std::wstring& there : names) found = found || there == name;
    same = same && found;
  }
  return same;
}

// Longer than the limit: it checks each field of a Row in turn, in the
// order the struct lists them, and so reads best as one list.
// NOLINTNEXTLINE(readability-function-size)
void runRow(const Row& row) {
  const int failedBefore = failures;
  const std::string folder = std::string("row-") + row.name;
  const std::wstring wideFolder = wide(folder);
  CreateDirectoryW(wideFolder.c_str(), nullptr);
  const std::wstring in = wideFolder + L"\\in.xml";
  const std::wstring out = wideFolder + L"\\out.xml";
  const std::wstring other = wideFolder + L"\\other.xml";
  writeFileBytes(in, input());
  unsigned long long before = 0;
  if (row.existing) {
    writeFileBytes(out, kEarlier);
    before = fileIndex(out);
    if (row.linked) CreateHardLinkW(other.c_str(), out.c_str(), nullptr);
  }
  const std::wstring elsewhere = systemTemporaryFolder();
  const std::vector<std::wstring> elsewhereBefore = namesIn(elsewhere);
  if (!setCallFaults(row.plan)) {
    check(false, row.name, std::string("unreadable plan ") + row.plan);
    return;
  }
  CaughtConsole console;
  const int status =
      runTool(folder + "\\in.xml", folder + "\\out.xml", console);
  const int renames = renamesTried();
  int writeOpens = 0;
  for (std::size_t i = 0; i < namesOpened().size(); ++i) {
    const std::wstring& name = namesOpened()[i];
    if (name.ends_with(L"\\out.xml")) ++writeOpens;
    // No run keeps another program from replacing its files.
    if (name.ends_with(L"\\out.xml") || name.ends_with(L"\\in.xml")) {
      check((dorvaxel::testing::sharingAsked()[i] & FILE_SHARE_DELETE) != 0,
            row.name, narrow(name) + " opened without sharing its deletion");
    }
  }
  // The read file's lock goes as soon as it is read to its end, not with
  // the run (a run refused before it reads lets it go as it closes it).
  const bool readToTheEnd =
      row.status != kCannotOpen && row.status != kCannotRead;
  check(!readToTheEnd || dorvaxel::testing::locksReleased() ==
                             dorvaxel::testing::sharedLocksTaken(),
        row.name,
        std::to_string(dorvaxel::testing::sharedLocksTaken()) +
            " locks on the read file, " +
            std::to_string(dorvaxel::testing::locksReleased()) +
            " released by the run");
  checkPauses(row);
  checkRenameForms(row);
  check(dorvaxel::testing::marksMade() == row.marks, row.name,
        "marks \"" + dorvaxel::testing::marksMade() + "\", expected \"" +
            row.marks + "\"");
  if (row.attributes != 0) {
    const auto& given = dorvaxel::testing::attributesGiven();
    check(given.size() == 1 && given[0] == row.attributes, row.name,
          given.empty()
              ? std::string("no attributes given")
              : "attributes " + std::to_string(given[0]) + " given, expected " +
                    std::to_string(row.attributes));
  }
  if (row.rights != nullptr) {
    const auto& given = dorvaxel::testing::rightsGiven();
    check(given.size() == 1 && given[0] == row.rights, row.name,
          "rights given: " + (given.empty() ? "none" : narrow(given[0])) +
              ", expected " + narrow(row.rights));
  }
  (void)setCallFaults("");
  check(renames == row.renames, row.name,
        std::to_string(renames) + " renames tried, expected " +
            std::to_string(row.renames));
  check(writeOpens == row.writeOpens, row.name,
        std::to_string(writeOpens) + " opens of out.xml, expected " +
            std::to_string(row.writeOpens));
  check(status == row.status, row.name,
        "status " + std::to_string(status) + ", expected " +
            std::to_string(row.status));
  const std::string left = readFileBytes(out);
  switch (row.writeFile) {
    case Left::kNew:
      check(left == converted(), row.name, "out.xml is not the new content");
      break;
    case Left::kEarlier:
      check(left == kEarlier, row.name, "out.xml is not the earlier content");
      break;
    case Left::kNone:
      check(left == "<absent>", row.name, "out.xml exists");
      break;
    case Left::kBroken:
      check(left != converted() && left != kEarlier && left != "<absent>",
            row.name, "out.xml is whole, though the copy broke off");
      break;
  }
  if (row.linked) {
    check(readFileBytes(other) == left, row.name,
          "other.xml, the second name, does not show what out.xml holds");
  }
  if (row.existing && row.writeFile != Left::kNone) {
    check((fileIndex(out) == before) == row.inPlace, row.name,
          row.inPlace ? "out.xml was replaced, not written in place"
                      : "out.xml was written in place, not replaced");
  }
  // The message: the failure with the reason of the code, then, for a
  // kept result, where it is.
  if (row.reason == 0) {
    check(console.errors.empty(), row.name,
          "a message: " + (console.errors.empty() ? "" : console.errors[0]));
  } else {
    const std::string reason = ": " + reasonOf(row.reason);
    check(
        !console.errors.empty() && console.errors[0].size() >= reason.size() &&
            console.errors[0].compare(console.errors[0].size() - reason.size(),
                                      reason.size(), reason) == 0,
        row.name,
        "message without the reason" + reason + ": " +
            (console.errors.empty() ? "" : console.errors[0]));
  }
  if (row.reason != 0 && !console.errors.empty()) {
    const bool namesFolder = console.errors[0].find(" " + narrow(elsewhere) +
                                                    ": ") != std::string::npos;
    check(namesFolder == row.namesTemporaryFolder, row.name,
          "the message names the wrong file: " + console.errors[0]);
    // Where the temporary file could not be made there, the message says
    // so, and not that the write file could not be opened.
    const std::string head =
        std::string(dorvaxel::kMessageCannotCreateTemporary) + " ";
    check(!row.namesTemporaryFolder || row.status != kCannotOpen ||
              console.errors[0].starts_with(head),
          row.name, "not the temporary folder's message: " + console.errors[0]);
  }
  std::vector<std::wstring> expected = {L"in.xml"};
  if (row.writeFile != Left::kNone) expected.emplace_back(L"out.xml");
  if (row.linked) expected.emplace_back(L"other.xml");
  std::wstring kept;
  if (row.kept) {
    const std::string head = std::string(dorvaxel::kMessageResultKept) + " ";
    const bool named =
        console.errors.size() == 2 && console.errors[1].rfind(head, 0) == 0;
    check(named, row.name, "no line says where the result is");
    if (named) {
      kept = wide(console.errors[1].substr(head.size()));
      check(readFileBytes(kept) == converted(), row.name,
            "the named file does not hold the whole result");
      const std::wstring keptFolder = kept.substr(0, kept.find_last_of(L'\\'));
      const std::wstring keptLeaf = kept.substr(keptFolder.size() + 1);
      check(keptLeaf.starts_with(kWidePrefix), row.name,
            "the named file is not the temporary file");
      // Named as a user types it: the plain full path of its folder.
      check(
          keptFolder == fullPath(wideFolder) || keptFolder + L"\\" == elsewhere,
          row.name, "the kept file is named " + narrow(kept));
      if (keptFolder == fullPath(wideFolder)) expected.push_back(keptLeaf);
    }
  } else if (row.reason != 0) {
    check(console.errors.size() == 1, row.name, "more than one line");
  }
  std::vector<std::wstring> names = namesIn(wideFolder);
  // The stand-in for another file under the write name, made by the plan,
  // empty: no run writes into a file that took the name meanwhile.
  check(readFileBytes(wideFolder + L"\\twin.xml").empty() ||
            readFileBytes(wideFolder + L"\\twin.xml") == "<absent>",
        row.name, "twin.xml, another file under the name, was written");
  std::erase(names, std::wstring(L"twin.xml"));
  if (row.stranger) {
    const auto strangers = std::erase_if(names, [](const std::wstring& name) {
      return name.starts_with(kWidePrefix);
    });
    check(strangers == 1, row.name, "the stranger's file is not there");
  }
  const bool sameNames = sameNamesAs(names, expected);
  std::string listed;
  for (const std::wstring& name : names) {
    listed += ' ';
    listed += narrow(name);
  }
  check(sameNames, row.name, "the folder holds" + listed);
  // Nothing is left in the system's folder for temporary files either,
  // but a kept result.
  for (const std::wstring& name : namesIn(elsewhere)) {
    bool known = name == kept.substr(kept.find_last_of(L'\\') + 1);
    for (const std::wstring& there : elsewhereBefore) {
      known = known || there == name;
    }
    check(known, row.name,
          "the temporary folder holds " + narrow(name) + " after the run");
  }
  if (!kept.empty() && kept.starts_with(elsewhere)) DeleteFileW(kept.c_str());
  std::printf("%s %s\n", failures == failedBefore ? "ok" : "FAILED", row.name);
}

const Row kRows[] = {
    // Brief refusals, as a scanner holding the file for some milliseconds
    // causes them: tried again, and then replaced.
    {.name = "sharing_violation_for_a_moment",
     .plan = "rename:32,rename:32",
     .renames = 3,
     .pauses = 2},
    {.name = "access_denied_for_a_moment",
     .plan = "rename:5,rename:5,rename:5",
     .renames = 4,
     .pauses = 3},
    {.name = "lock_violation_for_a_moment",
     .plan = "rename:33,rename:33",
     .renames = 3,
     .pauses = 2},
    {.name = "unable_to_remove_replaced_for_a_moment",
     .plan = "rename:1175",
     .renames = 2,
     .pauses = 1},
    {.name = "new_file_refused_for_a_moment",
     .plan = "rename:32,rename:5",
     .existing = false,
     .renames = 3,
     .pauses = 2,
     .writeOpens = 3},
    // The rename reported as failed, though it was done: the write file
    // holds the result, and so the run succeeded.
    {.name = "rename_done_though_reported_failed", .plan = "rename:1176+done"},
    // Refused for good while another program holds the file: copied into
    // it in place, under a lock, after about a second of tries.
    {.name = "sharing_violation_for_good",
     .plan = "rename:32*",
     .inPlace = true,
     .renames = 8,
     .pauses = 7,
     .spentWaits = 1,
     .marks = "+-+"},
    {.name = "access_denied_for_good",
     .plan = "rename:5*",
     .inPlace = true,
     .renames = 8,
     .pauses = 7,
     .spentWaits = 1,
     .marks = "+-+"},
    {.name = "unable_to_remove_replaced_for_good",
     .plan = "rename:1175*",
     .inPlace = true,
     .renames = 8,
     .pauses = 7,
     .spentWaits = 1,
     .marks = "+-+"},
    // Refusals of other kinds: not tried again, the write file as it was.
    {.name = "unable_to_move_replacement",
     .plan = "rename:1176",
     .status = kIoError,
     .writeFile = Left::kEarlier,
     .inPlace = true,
     .reason = 1176,
     .marks = "+-+"},
    {.name = "unable_to_move_replacement_2",
     .plan = "rename:1177",
     .status = kIoError,
     .writeFile = Left::kEarlier,
     .inPlace = true,
     .reason = 1177,
     .marks = "+-+"},
    {.name = "new_file_unable_to_move",
     .plan = "rename:1176",
     .existing = false,
     .status = kIoError,
     .writeFile = Left::kNone,
     .reason = 1176,
     .marks = "+-+",
     .writeOpens = 3},
    // The states of a replacement in several steps, the old file gone and
    // the new one not yet named: the result stays, and the run says where.
    {.name = "unable_to_move_replacement_name_gone",
     .plan = "rename:1176+gone",
     .status = kIoError,
     .writeFile = Left::kNone,
     .kept = true,
     .reason = 1176},
    {.name = "unable_to_move_replacement_2_name_gone",
     .plan = "rename:1177+gone",
     .status = kIoError,
     .writeFile = Left::kNone,
     .kept = true,
     .reason = 1177},
    // The same with the temporary file gone too, as with the folder that
    // held both: no name is given for a result that is not there.
    {.name = "result_lost_with_its_folder",
     .plan = "rename:1176+lost",
     .status = kIoError,
     .writeFile = Left::kNone,
     .reason = dorvaxel::kErrorResultLost},
    // ... or with another file under the temporary file's name by then: a
    // name is given only where it leads to the result.
    {.name = "result_lost_and_its_name_taken",
     .plan = "rename:1176+swapped",
     .status = kIoError,
     .writeFile = Left::kNone,
     .reason = dorvaxel::kErrorResultLost,
     .stranger = true},
    // A temporary file that can be neither marked nor removed by its name
    // holds the whole result after a failed rename: it is named.
    {.name = "temporary_file_cannot_be_removed",
     .plan = "mark:5*,rename:1176,delete:5",
     .status = kIoError,
     .writeFile = Left::kEarlier,
     .inPlace = true,
     .kept = true,
     .reason = 1176,
     .marks = ""},
    // A copy in place that breaks off: the write file is broken, the
    // result stays whole in the temporary file.
    {.name = "copy_in_place_breaks_off",
     .plan = "rename:32*,copy:112",
     .status = kIoError,
     .writeFile = Left::kBroken,
     .inPlace = true,
     .kept = true,
     .reason = 112,
     .renames = 8,
     .pauses = 7,
     .spentWaits = 1},
    // Made read-only meanwhile: a refusal for good, not tried again, and
    // no copy into a file that may not be written.
    {.name = "write_file_made_read_only",
     .plan = "rename:5+readonly",
     .status = kIoError,
     .writeFile = Left::kEarlier,
     .inPlace = true,
     .reason = 5,
     .marks = "+-+"},
    // The lock held by another run's copy for a moment is waited for; one
    // held for good ends the run after about a second, the write file as
    // it was and the result named.
    {.name = "copy_in_place_lock_held_for_a_moment",
     .plan = "rename:32*,lock:33",
     .inPlace = true,
     .renames = 8,
     .pauses = 8,
     .spentWaits = 1,
     .marks = "+-+"},
    {.name = "copy_in_place_lock_held_for_good",
     .plan = "rename:32*,lock:33*",
     .status = kIoError,
     .writeFile = Left::kEarlier,
     .inPlace = true,
     .kept = true,
     .reason = dorvaxel::kErrorHeldByAnother,
     .renames = 8,
     .pauses = 14,
     .spentWaits = 2},
    // The copy in opens the write name again: where it leads to another
    // file by then (a link to the read file put there, say), that file is
    // never written; the write file stays as it was and the result named.
    {.name = "copy_in_finds_another_file_under_the_name",
     .plan = "find:ok,find:other",
     .linked = true,
     .status = kIoError,
     .writeFile = Left::kEarlier,
     .inPlace = true,
     .kept = true,
     .reason = dorvaxel::kErrorNotReplaceable,
     .renames = 0,
     .marks = "+-"},
    // No space for a second copy: asked for before the first byte, so the
    // write file keeps its earlier content, and the result is named.
    {.name = "copy_in_finds_no_space",
     .plan = "reserve:112",
     .linked = true,
     .status = kIoError,
     .writeFile = Left::kEarlier,
     .inPlace = true,
     .kept = true,
     .reason = 112,
     .renames = 0,
     .marks = "+-"},
    // The lock refused for good (not held by another): nothing was
    // changed, so nothing is kept.
    {.name = "copy_in_lock_refused",
     .plan = "lock:5",
     .linked = true,
     .status = kIoError,
     .writeFile = Left::kEarlier,
     .inPlace = true,
     .reason = 5,
     .renames = 0,
     .marks = "+-+"},
    // A file system that reserves nothing ahead (Wine refuses every
    // size) is copied into all the same where the volume has room for
    // the growth; else the write file keeps its earlier content, and the
    // result is named. A volume that may write changes to new room needs
    // room for every byte written, the growth alone is not enough.
    {.name = "copy_in_without_reservation",
     .plan = "reserve:1",
     .linked = true,
     .inPlace = true,
     .renames = 0,
     .marks = "+-+"},
    {.name = "copy_in_without_reservation_finds_no_room",
     .plan = "reserve:1,space:1000",
     .linked = true,
     .status = kIoError,
     .writeFile = Left::kEarlier,
     .inPlace = true,
     .kept = true,
     .reason = ERROR_DISK_FULL,
     .renames = 0,
     .marks = "+-"},
    {.name = "copy_in_copying_on_write_finds_no_room",
     .plan = "cow:1,reserve:1,space:249999",
     .linked = true,
     .status = kIoError,
     .writeFile = Left::kEarlier,
     .inPlace = true,
     .kept = true,
     .reason = ERROR_DISK_FULL,
     .renames = 0,
     .marks = "+-"},
    {.name = "copy_in_copying_on_write_finds_room",
     .plan = "cow:1,reserve:1,space:250000",
     .linked = true,
     .inPlace = true,
     .renames = 0,
     .marks = "+-+"},
    // A write file with a second name is copied into, never renamed over,
    // and both names show the whole result.
    {.name = "hard_linked",
     .plan = "",
     .linked = true,
     .inPlace = true,
     .renames = 0,
     .marks = "+-+"},
    {.name = "hard_linked_lock_held_for_good",
     .plan = "lock:33*",
     .linked = true,
     .status = kIoError,
     .writeFile = Left::kEarlier,
     .inPlace = true,
     .kept = true,
     .reason = dorvaxel::kErrorHeldByAnother,
     .renames = 0,
     .pauses = 7,
     .spentWaits = 1},
    // A console event during a wait ends it at once: no pause follows, no
    // copy begins, and the run says where its whole result is.
    {.name = "ctrl_c_during_the_rename_tries",
     .plan = "rename:32*,pause:ok,pause:ctrlc",
     .status = kIoError,
     .writeFile = Left::kEarlier,
     .inPlace = true,
     .kept = true,
     .reason = 32,
     .renames = 2,
     .pauses = 2},
    {.name = "ctrl_c_during_the_lock_wait",
     .plan = "lock:33*,pause:ctrlc",
     .linked = true,
     .status = kIoError,
     .writeFile = Left::kEarlier,
     .inPlace = true,
     .kept = true,
     .reason = dorvaxel::kErrorHeldByAnother,
     .renames = 0,
     .pauses = 1},
    {.name = "closed_console_during_the_lock_wait",
     .plan = "lock:33*,pause:ok,pause:close",
     .linked = true,
     .status = kIoError,
     .writeFile = Left::kEarlier,
     .inPlace = true,
     .kept = true,
     .reason = dorvaxel::kErrorHeldByAnother,
     .renames = 0,
     .pauses = 2},
    // The read file locked by another program (another run copying into
    // it): waited for, about a second, then refused before anything is
    // made.
    {.name = "read_file_locked_for_a_moment", .plan = "share:33", .pauses = 1},
    // The write file or its folder held for a moment by another program
    // that does not share it (under Wine, a process starting in that
    // folder does this to the folder): opened on a later try.
    {.name = "write_file_held_for_a_moment",
     .plan = "open:ok,open:32",
     .pauses = 1,
     .writeOpens = 2},
    {.name = "folder_held_for_a_moment",
     .plan = "open:ok,open:ok,open:32",
     .pauses = 1},
    {.name = "read_file_locked_for_good",
     .plan = "share:33*",
     .status = kCannotRead,
     .writeFile = Left::kEarlier,
     .inPlace = true,
     .reason = 33,
     .renames = 0,
     .pauses = 7,
     .spentWaits = 1,
     .marks = "",
     .writeOpens = 0},
    // The name found to lead to another file after the write file was
    // opened (another run replaced it): opened again; when it keeps
    // changing, the run ends, touching nothing.
    {.name = "write_name_taken_by_another_file",
     .plan = "find:other",
     .writeOpens = 2},
    {.name = "write_name_keeps_changing",
     .plan = "find:other*",
     .status = kCannotOpen,
     .writeFile = Left::kEarlier,
     .inPlace = true,
     .reason = dorvaxel::kErrorNotReplaceable,
     .renames = 0,
     .marks = "",
     .writeOpens = 8},
    // The temporary file cannot be made in the write file's folder: a
    // folder that refuses this user a new file has it made in the system's
    // temporary folder, and the result copied in; any other reason ends
    // the run.
    {.name = "folder_refuses_a_new_file",
     .plan = "create:5",
     .inPlace = true,
     .renames = 0,
     .marks = "+-+"},
    {.name = "folder_refuses_and_the_copy_breaks_off",
     .plan = "create:5,copy:112",
     .status = kIoError,
     .writeFile = Left::kBroken,
     .inPlace = true,
     .kept = true,
     .reason = 112,
     .renames = 0},
    {.name = "no_room_in_the_temporary_folder_either",
     .plan = "create:5,create:112",
     .status = kCannotOpen,
     .writeFile = Left::kEarlier,
     .inPlace = true,
     .reason = 112,
     .renames = 0,
     .marks = "",
     .namesTemporaryFolder = true},
    {.name = "no_space_for_the_temporary_file",
     .plan = "create:112",
     .status = kCannotOpen,
     .writeFile = Left::kEarlier,
     .inPlace = true,
     .reason = 112,
     .renames = 0,
     .marks = ""},
    {.name = "new_file_folder_refuses",
     .plan = "create:5",
     .existing = false,
     .status = kCannotOpen,
     .writeFile = Left::kNone,
     .reason = dorvaxel::kErrorFolderRefuses,
     .renames = 0,
     .marks = "",
     .writeOpens = 3},
    // A write name that is a link to no file (Windows opens the link
    // itself when asked to): refused, nothing made.
    {.name = "dangling_link",
     .plan = "open:ok,open:2,open:reparse",
     .status = kCannotOpen,
     .writeFile = Left::kEarlier,
     .inPlace = true,
     .reason = dorvaxel::kErrorDanglingLink,
     .renames = 0,
     .marks = "",
     .writeOpens = 2},
    // What the replacement keeps of the write file: the hidden, system,
    // archive and not-content-indexed attributes (not offline or
    // temporary), and only the DACL's own entries with its protection.
    {.name = "attributes_carried",
     .plan = "attributes:+3106",
     .attributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                   FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED},
    {.name = "own_rights_carried_protected",
     .plan = "rights:D:PAI(A;;FA;;;WD)(A;ID;FR;;;BU)",
     .rights = L"D:P(A;;FA;;;WD)"},
    {.name = "own_rights_carried_unprotected",
     .plan = "rights:D:AI(A;;FA;;;SY)(A;ID;FR;;;BU)(A;;FR;;;BA)",
     .rights = L"D:(A;;FA;;;SY)(A;;FR;;;BA) unprotected"},
    {.name = "rights_cannot_be_read",
     .plan = "rights:5",
     .status = kCannotOpen,
     .writeFile = Left::kEarlier,
     .inPlace = true,
     .reason = 5,
     .renames = 0,
     .marks = "+"},
};

// A name of over 300 characters reaches the system in the \\?\ form,
// which every Windows opens whatever its long-path policy (Wine opens
// either form, so only the name handed over can show it).
void longNameRow() {
  const int failedBefore = failures;
  std::string deep = "long";
  CreateDirectoryW(wide(deep).c_str(), nullptr);
  while (deep.size() < 300) {
    deep += "\\folder" + std::to_string(deep.size());
    std::wstring full(32768, L'\0');
    full.resize(
        GetFullPathNameW(wide(deep).c_str(), 32768, full.data(), nullptr));
    CreateDirectoryW((L"\\\\?\\" + full).c_str(), nullptr);
  }
  std::wstring full(32768, L'\0');
  full.resize(
      GetFullPathNameW(wide(deep).c_str(), 32768, full.data(), nullptr));
  writeFileBytes(L"\\\\?\\" + full + L"\\in.xml", input());
  (void)setCallFaults("");
  CaughtConsole console;
  const int status = runTool(deep + "\\in.xml", deep + "\\out.xml", console);
  const char* row = "name_of_300_characters";
  check(status == 0, row, "status " + std::to_string(status));
  check(readFileBytes(L"\\\\?\\" + full + L"\\out.xml") == converted(), row,
        "out.xml is not the new content");
  const std::wstring expected = L"\\\\?\\" + full + L"\\in.xml";
  bool opened = false;
  for (const std::wstring& name : namesOpened()) {
    opened = opened || name == expected;
  }
  check(opened, row, "in.xml was not opened in the \\\\?\\ form of its path");
  // A result kept there (here a new write file's, by a console event
  // during the tries of its rename) is named in the \\?\ form, the one
  // form that opens it everywhere.
  (void)setCallFaults("rename:32*,pause:ctrlc");
  CaughtConsole keeping;
  const int failed = runTool(deep + "\\in.xml", deep + "\\new.xml", keeping);
  (void)setCallFaults("");
  const std::string head = std::string(dorvaxel::kMessageResultKept) + " ";
  check(failed == kIoError && keeping.errors.size() == 2 &&
            keeping.errors[1].rfind(head, 0) == 0,
        row,
        "no line names the result kept beside a long name: status " +
            std::to_string(failed));
  if (keeping.errors.size() == 2) {
    const std::wstring kept = wide(keeping.errors[1].substr(head.size()));
    check(kept.starts_with(L"\\\\?\\" + full + L"\\" + kWidePrefix), row,
          "the kept file is named " + narrow(kept));
    check(readFileBytes(kept) == converted(), row,
          "the named file does not hold the whole result");
  }
  std::printf("%s %s\n", failures == failedBefore ? "ok" : "FAILED", row);
}

// The run's own standard output or error as the write file, a file on a
// disk: the
// write file is taken for the stream it is, and the whole result goes in
// at the stream's position; the position moves past it, the file stays
// the file the stream writes to, and nothing else of it is touched. The
// stream appends (as cmd's >> leaves it), or stands at the start of a file
// that holds more than the result (as a caller's handle may): the space
// reserved never cuts what lies past the result (NTFS cuts a file to a
// smaller allocation; call_faults.h).
void standardStreamRow() {
  const int failedBefore = failures;
  const char* row = "standard_streams_as_the_write_file";
  const std::string longer = converted() + converted() + "tail";
  // In the order a case reads; the padding costs a test table nothing.
  struct Case {  // NOLINT(clang-analyzer-optin.performance.Padding)
    const char* label;
    DWORD which;  // the standard handle that is the write file
    std::string earlier;
    bool atEnd;
    std::string after;  // what the file holds after the run
    std::size_t position;
  };
  const Case cases[] = {
      {"output appended to", STD_OUTPUT_HANDLE, kEarlier, true,
       kEarlier + converted(), kEarlier.size() + converted().size()},
      {"output at the start of a longer file", STD_OUTPUT_HANDLE, longer, false,
       converted() + longer.substr(converted().size()), converted().size()},
      {"error appended to", STD_ERROR_HANDLE, kEarlier, true,
       kEarlier + converted(), kEarlier.size() + converted().size()},
      {"error at the start of a longer file", STD_ERROR_HANDLE, longer, false,
       converted() + longer.substr(converted().size()), converted().size()},
  };
  CreateDirectoryW(L"row-standard_output", nullptr);
  const std::wstring out = L"row-standard_output\\out.xml";
  writeFileBytes(L"row-standard_output\\in.xml", input());
  for (const Case& c : cases) {
    writeFileBytes(out, c.earlier);
    const unsigned long long index = fileIndex(out);
    HANDLE stream =
        CreateFileW(out.c_str(), GENERIC_WRITE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    LARGE_INTEGER none{};
    if (c.atEnd) SetFilePointerEx(stream, none, nullptr, FILE_END);
    HANDLE saved = GetStdHandle(c.which);
    SetStdHandle(c.which, stream);
    (void)setCallFaults("");
    CaughtConsole console;
    const int status = runTool("row-standard_output\\in.xml",
                               "row-standard_output\\out.xml", console);
    SetStdHandle(c.which, saved);
    LARGE_INTEGER at{};
    SetFilePointerEx(stream, none, &at, FILE_CURRENT);
    CloseHandle(stream);
    const std::string label = std::string(c.label) + ": ";
    check(status == 0, row, label + "status " + std::to_string(status));
    check(readFileBytes(out) == c.after, row,
          label +
              "out.xml does not hold the result at the stream's "
              "position and the rest as it was");
    check(fileIndex(out) == index, row, label + "out.xml was replaced");
    check(at.QuadPart == static_cast<LONGLONG>(c.position), row,
          label + "the stream's position did not move past the result");
    check(namesIn(L"row-standard_output").size() == 2, row,
          label + "the folder holds more than in.xml and out.xml");
  }
  std::printf("%s %s\n", failures == failedBefore ? "ok" : "FAILED", row);
}

// The DACL of `name` in the system's text form, or "" when it cannot be
// read.
std::wstring accessRightsOf(const std::wstring& name) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoW(name.c_str(), SE_FILE_OBJECT,
                            DACL_SECURITY_INFORMATION, nullptr, nullptr,
                            nullptr, nullptr, &descriptor) != ERROR_SUCCESS) {
    return L"";
  }
  wchar_t* text = nullptr;
  std::wstring rights;
  if (ConvertSecurityDescriptorToStringSecurityDescriptorW(
          descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text,
          nullptr) != 0) {
    rights = text;
    LocalFree(text);
  }
  LocalFree(descriptor);
  return rights;
}

// A replaced write file keeps its own access rights: a DACL protected
// from inheritance with entries of its own comes back the same on the new
// file.
void accessRightsRow() {
  const int failedBefore = failures;
  const char* row = "access_rights_kept";
  CreateDirectoryW(L"row-access_rights_kept", nullptr);
  const std::wstring out = L"row-access_rights_kept\\out.xml";
  writeFileBytes(L"row-access_rights_kept\\in.xml", input());
  writeFileBytes(out, kEarlier);
  PSECURITY_DESCRIPTOR wanted = nullptr;
  // Full access for everyone, read access for the users' group.
  if (ConvertStringSecurityDescriptorToSecurityDescriptorW(
          L"D:P(A;;FA;;;WD)(A;;FR;;;BU)", SDDL_REVISION_1, &wanted, nullptr) ==
      0) {
    check(false, row, "no security descriptor made");
    return;
  }
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL dacl = nullptr;
  GetSecurityDescriptorDacl(wanted, &present, &dacl, &defaulted);
  const DWORD set = SetNamedSecurityInfoW(
      const_cast<wchar_t*>(out.c_str()), SE_FILE_OBJECT,
      DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
      nullptr, dacl, nullptr);
  LocalFree(wanted);
  const std::wstring before = accessRightsOf(out);
  if (set != ERROR_SUCCESS ||
      before.find(L"(A;;FR;;;BU)") == std::wstring::npos) {
    std::printf("skipped %s: this file system keeps no access rights\n", row);
    return;
  }
  const unsigned long long index = fileIndex(out);
  (void)setCallFaults("");
  CaughtConsole console;
  const int status = runTool("row-access_rights_kept\\in.xml",
                             "row-access_rights_kept\\out.xml", console);
  check(status == 0, row, "status " + std::to_string(status));
  check(fileIndex(out) != index, row, "out.xml was not replaced");
  const std::wstring after = accessRightsOf(out);
  std::string shown;
  for (wchar_t c : before + L" became " + after) {
    shown += static_cast<char>(c < 128 ? c : '?');
  }
  check(after == before, row, shown);
  std::printf("%s %s\n", failures == failedBefore ? "ok" : "FAILED", row);
}

// What the system's errors mean to the replacement: a sharing or lock
// violation is another holder's whatever was asked, and a lock that the
// handle cannot take at all is written without.
void errorClassesRow() {
  const char* row = "error_classes";
  const int failedBefore = failures;
  using dorvaxel::Asked;
  using E = dorvaxel::ErrorClass;
  struct Case {
    DWORD error;
    Asked asked;
    E meaning;
  };
  const Case cases[] = {
      {ERROR_FILE_EXISTS, Asked::kMake, E::kTaken},
      {ERROR_ALREADY_EXISTS, Asked::kMake, E::kTaken},
      {ERROR_ACCESS_DENIED, Asked::kMake, E::kRefusal},
      {ERROR_WRITE_PROTECT, Asked::kMake, E::kRefusal},
      {ERROR_SHARING_VIOLATION, Asked::kLock, E::kHeldByAnother},
      {ERROR_LOCK_VIOLATION, Asked::kMake, E::kHeldByAnother},
      {ERROR_INVALID_FUNCTION, Asked::kLock, E::kNotSupported},
      {ERROR_INVALID_FUNCTION, Asked::kMake, E::kOther},
      {ERROR_DISK_FULL, Asked::kReserve, E::kNoSpace},
      {ERROR_HANDLE_DISK_FULL, Asked::kReserve, E::kNoSpace},
      {ERROR_FILE_NOT_FOUND, Asked::kLook, E::kGone},
      {ERROR_GEN_FAILURE, Asked::kLook, E::kOther},
  };
  for (const Case& c : cases) {
    check(dorvaxel::classOf(c.asked, static_cast<int>(c.error)) == c.meaning,
          row, "error " + std::to_string(c.error));
  }
  std::printf("%s %s\n", failures == failedBefore ? "ok" : "FAILED", row);
}

}  // namespace

// With the argument access_rights_kept, that row alone: a file system
// that keeps no access rights (Wine's) cannot show it, and its test then
// reports itself skipped while the other rows still count.
int wmain(int argc, wchar_t** argv) {
  useOwnTemporaryFolder();
  if (argc > 1 && std::wstring(argv[1]) == L"access_rights_kept") {
    accessRightsRow();
  } else {
    for (const Row& row : kRows) runRow(row);
    longNameRow();
    standardStreamRow();
    errorClassesRow();
  }
  std::printf("%d failed\n", failures);
  return failures == 0 ? 0 : 1;
}
