// The safeguards of the Windows replacement that only a system other than
// Wine can bring into play, run whole in this process under Wine with the
// calls of the file layer's table answering as a Windows would (see
// call_faults.h): a folder that refuses this user a new file, a system
// without the extended rename, rights that cannot be given, a link into a
// folder that is missing, a write name in the device form. Each case works
// in a folder of its own under the current one. Prints a line per case and
// ends with status 0 only when every case held.
#include "platform/windows_api.h"

#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "convert/conversion_run.h"
#include "convert/exit_status.h"
#include "convert/messages.h"
#include "platform/console.h"
#include "platform/file_system.h"
#include "windows/call_faults.h"
#include "windows/file_layer_support.h"

namespace {

// The call table's record and the shared file helpers.
using namespace dorvaxel::testing;

const std::string kInput = "\xEF\xBB\xBF<a><b>";
const std::string kConverted = "<a>\r\n<b>\r\n";

// NTSTATUS values of a system that does not know the extended rename.
constexpr unsigned long kNotImplemented = 0xC0000002UL;
constexpr unsigned long kInvalidInfoClass = 0xC0000003UL;
constexpr unsigned long kInvalidParameter = 0xC000000DUL;

// The forms of the rename asked for: the extended one, replacing with
// POSIX semantics; the older one, replacing.
const std::pair<int, unsigned long> kExtendedRename{65, 0x3};
const std::pair<int, unsigned long> kOlderRename{10, 1};

// Which renames a case asks the system for.
enum class Renames {
  kNone,
  // The extended form, then the older one only where the system (Wine,
  // which knows only the older one) refused it.
  kDone,
  // The extended form, refused, then the older one.
  kOlderAfterExtended,
};

using Forms = std::vector<std::pair<int, unsigned long>>;

bool formsAsExpected(Renames renames, const Forms& forms) {
  const Forms both = {kExtendedRename, kOlderRename};
  switch (renames) {
    case Renames::kNone:
      return forms.empty();
    case Renames::kDone:
      return forms == both || forms == Forms{kExtendedRename};
    case Renames::kOlderAfterExtended:
      return forms == both;
  }
  return false;
}

enum class Left { kNew, kEarlier };

// The fields are in the order a case tells its story, which the cases'
// designated initializers follow; the padding costs a test table nothing.
struct Case {  // NOLINT(clang-analyzer-optin.performance.Padding)
  const char* name;
  std::string plan;
  bool existing = true;  // out.xml holds kEarlier before the run
  // The write name as the run is given it, from the case's folder's full
  // path; empty: the folder's name as it is, then "\out.xml".
  const wchar_t* writePrefix = nullptr;
  int status = 0;
  Left left = Left::kNew;
  bool inPlace = false;  // out.xml is still the file it was
  int reason = 0;        // the code whose reason ends the message
  Renames renames = Renames::kDone;
  // The folder of out.xml is opened twice by name, the second time
  // without the right to add a file.
  bool folderOpenedAgain = false;
  // For each file the run creates in a folder, in order: whether it had
  // rights of its own from the start; empty: not checked.
  std::vector<bool> created = {};
  // Every read of the run fails with this code (0: none does).
  int readsFail = 0;
  // The code whose reason ends a second line, which names a temporary
  // file that stays in out.xml's folder; 0: no such line, no such file.
  int leftReason = 0;
};

// The system's file layer, whose reads all fail with `error` where it
// is not 0: a run that fails while it converts, which Wine cannot bring
// about.
class FailingReads final : public dorvaxel::FileSystem {
 public:
  FailingReads(dorvaxel::FileSystem& files, int error)
      : files_(files), error_(error) {}
  dorvaxel::IoStatus openForReading(const char* path,
                                    dorvaxel::FileHandle* file) override {
    return files_.openForReading(path, file);
  }
  dorvaxel::IoStatus openForWriting(const char* path,
                                    dorvaxel::FileHandle* file,
                                    bool* found) override {
    return files_.openForWriting(path, file, found);
  }
  dorvaxel::IoStatus describe(dorvaxel::FileHandle file,
                              dorvaxel::FileFacts* facts) override {
    return files_.describe(file, facts);
  }
  dorvaxel::ReplacementOutcome createReplacement(
      const char* path, dorvaxel::FileHandle existing,
      const dorvaxel::FileFacts& write,
      dorvaxel::FileHandle* temporary) override {
    return files_.createReplacement(path, existing, write, temporary);
  }
  dorvaxel::ReplacementOutcome finishReplacement(
      dorvaxel::FileHandle temporary) override {
    return files_.finishReplacement(temporary);
  }
  dorvaxel::ReplacementOutcome discardReplacement(
      dorvaxel::FileHandle temporary) override {
    return files_.discardReplacement(temporary);
  }
  dorvaxel::IoStatus read(dorvaxel::FileHandle file, void* buffer,
                          std::size_t capacity, std::size_t* got) override {
    if (error_ != 0) return dorvaxel::IoStatus{error_};
    return files_.read(file, buffer, capacity, got);
  }
  dorvaxel::IoStatus write(dorvaxel::FileHandle file, const void* data,
                           std::size_t size, std::size_t* written) override {
    return files_.write(file, data, size, written);
  }
  [[nodiscard]] std::size_t maxWritePieces() const override {
    return files_.maxWritePieces();
  }
  dorvaxel::IoStatus writePieces(dorvaxel::FileHandle file,
                                 std::span<const dorvaxel::WritePiece> pieces,
                                 std::size_t* written) override {
    return files_.writePieces(file, pieces, written);
  }
  dorvaxel::IoStatus close(dorvaxel::FileHandle file) override {
    return files_.close(file);
  }

 private:
  dorvaxel::FileSystem& files_;
  int error_;
};

// The forms of the rename the run asked for are the case's.
void checkRenameForms(const Case& c, const Forms& forms) {
  const bool rightForms = formsAsExpected(c.renames, forms);
  std::string asked;
  for (const auto& [form, flags] : forms) {
    asked += ' ';
    asked += std::to_string(form) + "/" + std::to_string(flags);
  }
  check(rightForms, c.name, "renames asked:" + asked);
}

// Nothing is left beside the files, nor in the temporary folder, but a
// temporary file that could not be removed, which the second line names.
void checkNothingLeft(const Case& c, const CaughtConsole& console,
                      const std::wstring& folder, const std::wstring& elsewhere,
                      const std::vector<std::wstring>& elsewhereBefore) {
  std::vector<std::wstring> names = namesIn(folder);
  if (c.leftReason != 0) {
    std::wstring stays;
    for (const std::wstring& name : names) {
      if (name.starts_with(L".dorvaxel-")) stays = name;
    }
    const std::string line =
        console.errors.size() == 2 ? console.errors[1] : "";
    // Appended piece by piece: GCC 12 sees a false overlap (-Wrestrict)
    // in the chained operator+ once this is a function of its own.
    std::string head(dorvaxel::kMessageTemporaryLeft);
    head += ' ';
    std::string tail = "\\";
    tail += narrow(stays);
    tail += ": ";
    tail += reasonOf(c.leftReason);
    check(!stays.empty() && line.starts_with(head) && line.ends_with(tail),
          c.name, "the temporary file left is not named: " + line);
    if (!stays.empty()) {
      DeleteFileW((folder + L"\\" + stays).c_str());
      names = namesIn(folder);
    }
  }
  std::vector<std::wstring> expected = {L"in.xml"};
  if (c.existing || c.left == Left::kNew) expected.emplace_back(L"out.xml");
  std::string listed;
  for (const std::wstring& name : names) {
    listed += ' ';
    listed += narrow(name);
  }
  check(names == expected, c.name, "the folder holds" + listed);
  for (const std::wstring& name : namesIn(elsewhere)) {
    bool known = false;
    for (const std::wstring& there : elsewhereBefore) {
      known = known || there == name;
    }
    check(known, c.name,
          "the temporary folder holds " + narrow(name) + " after the run");
  }
}

// No line where the case has no reason; else the line with the reason,
// and a second one where a temporary file is left.
void checkMessages(const Case& c, const CaughtConsole& console) {
  if (c.reason == 0) {
    check(console.errors.empty(), c.name,
          "a message: " + (console.errors.empty() ? "" : console.errors[0]));
    return;
  }
  const std::string reason = ": " + reasonOf(c.reason);
  const std::size_t lines = c.leftReason == 0 ? 1 : 2;
  check(console.errors.size() == lines && console.errors[0].ends_with(reason),
        c.name,
        "not " + std::to_string(lines) + " lines, the first ending in" +
            reason + ": " + (console.errors.empty() ? "" : console.errors[0]));
}

void runCase(const Case& c) {
  const int failedBefore = failures;
  const std::wstring folder = L"guard-" + wide(c.name);
  CreateDirectoryW(folder.c_str(), nullptr);
  const std::wstring in = folder + L"\\in.xml";
  const std::wstring out = folder + L"\\out.xml";
  writeFileBytes(in, kInput);
  unsigned long long before = 0;
  if (c.existing) {
    writeFileBytes(out, kEarlier);
    before = fileIndex(out);
  }
  const std::wstring elsewhere = systemTemporaryFolder();
  const std::vector<std::wstring> elsewhereBefore = namesIn(elsewhere);
  std::wstring writeName = out;
  if (c.writePrefix != nullptr) {
    writeName = c.writePrefix + fullPath(folder) + L"\\out.xml";
  }
  if (!setCallFaults(c.plan)) {
    check(false, c.name, "unreadable plan " + c.plan);
    return;
  }
  CaughtConsole console;
  const std::string read = "-r=" + narrow(in);
  const std::string write = "-w=" + narrow(writeName);
  const char* arguments[] = {"dorvaxel", read.c_str(), write.c_str(), nullptr};
  FailingReads files(dorvaxel::systemFileSystem(), c.readsFail);
  const int status = dorvaxel::convertFile(3, arguments, files, console);
  // Copies, not references: the empty plan below clears what the table
  // recorded.
  // NOLINTBEGIN(performance-unnecessary-copy-initialization)
  const std::vector<std::wstring> opened = namesOpened();
  const std::vector<unsigned long> access = accessAsked();
  const Forms forms = renameForms();
  const std::vector<bool> created = dorvaxel::testing::createdWithOwnRights();
  // NOLINTEND(performance-unnecessary-copy-initialization)
  (void)setCallFaults("");

  check(status == c.status, c.name,
        "status " + std::to_string(status) + ", expected " +
            std::to_string(c.status));
  const std::string left = readFileBytes(out);
  check(left == (c.left == Left::kNew ? kConverted : kEarlier), c.name,
        "out.xml holds \"" + left + "\"");
  if (c.existing) {
    check((fileIndex(out) == before) == c.inPlace, c.name,
          c.inPlace ? "out.xml was replaced, not written in place"
                    : "out.xml was written in place, not replaced");
  }
  checkMessages(c, console);
  check(c.created.empty() || created == c.created, c.name,
        "the files created had rights of their own otherwise than expected");
  checkRenameForms(c, forms);
  if (c.writePrefix != nullptr) {
    bool asTyped = false;
    for (const std::wstring& name : opened) {
      asTyped = asTyped || name == writeName;
    }
    check(asTyped, c.name, "out.xml was not opened as " + narrow(writeName));
  }
  if (c.folderOpenedAgain) {
    // The opens by name: the read file, the write file, then its folder,
    // asking to add a file, refused, and the same folder again without.
    check(opened.size() >= 4 && opened[2] == opened[3] &&
              opened[2].ends_with(L"\\" + folder + L"\\"),
          c.name, "the folder was not opened again");
    check(access.size() >= 4 && (access[2] & FILE_ADD_FILE) != 0 &&
              (access[3] & FILE_ADD_FILE) == 0,
          c.name, "the folder was opened again asking to add a file");
  }
  checkNothingLeft(c, console, folder, elsewhere, elsewhereBefore);
  std::printf("%s %s\n", failures == failedBefore ? "ok" : "FAILED", c.name);
}

std::string ntStatus(unsigned long status) {
  return "form:" + std::to_string(status);
}

const Case kCases[] = {
    // A folder that lets this user make no file in it (the open asking to
    // add one is refused) is opened again without asking, and the result,
    // made in the system's folder for temporary files, is copied in.
    {.name = "folder_refuses_to_add_a_file",
     .plan = "open:ok,open:ok,open:5",
     .inPlace = true,
     .renames = Renames::kNone,
     .folderOpenedAgain = true,
     .created = {true}},
    // A system before Windows 10 1709 answers the extended rename with one
    // of these: the older rename replaces the write file all the same.
    {.name = "no_extended_rename_invalid_class",
     .plan = ntStatus(kInvalidInfoClass),
     .renames = Renames::kOlderAfterExtended},
    {.name = "no_extended_rename_not_implemented",
     .plan = ntStatus(kNotImplemented),
     .renames = Renames::kOlderAfterExtended},
    {.name = "no_extended_rename_invalid_parameter",
     .plan = ntStatus(kInvalidParameter),
     .renames = Renames::kOlderAfterExtended},
    // The write file's own rights cannot be given to the new file: it
    // does not take the write file's place with other rights. A second
    // temporary file, private from the start, is copied into the write
    // file, which keeps its rights.
    {.name = "rights_cannot_be_given",
     .plan = "rights:D:P(A;;FA;;;SY),setrights:5",
     .inPlace = true,
     .renames = Renames::kNone,
     .created = {false, true}},
    // The run fails while it converts and its temporary file, which the
    // system took no mark for, cannot be removed: it stays, and a line of
    // its own names it.
    {.name = "temporary_file_cannot_be_removed",
     .plan = "mark:5*,delete:5*",
     .status = dorvaxel::kExitInputOutputError,
     .left = Left::kEarlier,
     .inPlace = true,
     .reason = ERROR_READ_FAULT,
     .renames = Renames::kNone,
     .readsFail = ERROR_READ_FAULT,
     .leftReason = ERROR_ACCESS_DENIED},
    // A link into a folder that does not exist: the system says "path
    // not found" where a link to a missing file gets "file not found".
    // Either is a link to no file, refused before anything is made.
    {.name = "link_into_a_missing_folder",
     .plan = "open:ok,open:3,open:reparse",
     .status = dorvaxel::kExitCannotOpenWriteFile,
     .left = Left::kEarlier,
     .inPlace = true,
     .reason = dorvaxel::kErrorDanglingLink,
     .renames = Renames::kNone},
    // A new write file named in the device form, as a literal name.
    {.name = "new_file_named_in_the_device_form",
     .plan = "",
     .existing = false,
     .writePrefix = L"\\\\.\\"},
    {.name = "new_file_named_in_the_long_form",
     .plan = "",
     .existing = false,
     .writePrefix = L"\\\\?\\"},
};

}  // namespace

int wmain() {
  useOwnTemporaryFolder();
  for (const Case& c : kCases) runCase(c);
  std::printf("%d failed\n", failures);
  return failures == 0 ? 0 : 1;
}
