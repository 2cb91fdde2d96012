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
#include "convert/messages.h"
#include "platform/console.h"
#include "platform/exit_status.h"
#include "platform/file_system.h"
#include "text/wtf8.h"
#include "windows/call_faults.h"

namespace {

using dorvaxel::testing::namesOpened;
using dorvaxel::testing::renamesTried;
using dorvaxel::testing::setCallFaults;

// Standard error, caught: each line as the bytes of its pieces.
class CaughtConsole final : public dorvaxel::Console {
 public:
  bool writeLine(dorvaxel::ConsoleStream stream,
                 std::initializer_list<dorvaxel::LinePiece> pieces) override {
    std::string line;
    for (const dorvaxel::LinePiece& piece : pieces) line += piece.bytes;
    (stream == dorvaxel::ConsoleStream::kError ? errors : output)
        .push_back(line);
    return true;
  }
  dorvaxel::IoStatus flush(dorvaxel::ConsoleStream /*stream*/) override {
    return {};
  }
  std::vector<std::string> output;
  std::vector<std::string> errors;
};

std::wstring wide(const std::string& bytes) {
  std::wstring text(bytes.size(), L'\0');
  std::size_t count = 0;
  if (!dorvaxel::utf16FromWtf8(bytes.data(), bytes.size(), text.data(),
                               &count)) {
    return L"?";
  }
  text.resize(count);
  return text;
}

bool writeFileBytes(const std::wstring& name, const std::string& bytes) {
  HANDLE file = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr,
                            CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const BOOL ok = WriteFile(file, bytes.data(),
                            static_cast<DWORD>(bytes.size()), &written,
                            nullptr);
  CloseHandle(file);
  return ok && written == bytes.size();
}

// The file's bytes, or "<absent>" when there is no such file.
std::string readFileBytes(const std::wstring& name) {
  HANDLE file = CreateFileW(name.c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return "<absent>";
  std::string bytes;
  char buffer[65536];
  DWORD got = 0;
  while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) {
    bytes.append(buffer, got);
  }
  CloseHandle(file);
  return bytes;
}

// The file index of `name`, to tell a file written in place from a new one.
unsigned long long fileIndex(const std::wstring& name) {
  HANDLE file = CreateFileW(name.c_str(), FILE_READ_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE |
                                FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                            nullptr);
  if (file == INVALID_HANDLE_VALUE) return 0;
  BY_HANDLE_FILE_INFORMATION info;
  unsigned long long index = 0;
  if (GetFileInformationByHandle(file, &info)) {
    index = (static_cast<unsigned long long>(info.nFileIndexHigh) << 32) |
            info.nFileIndexLow;
  }
  CloseHandle(file);
  return index;
}

std::vector<std::wstring> namesIn(const std::wstring& folder) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    const std::wstring name = found.cFileName;
    if (name != L"." && name != L"..") names.push_back(name);
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return names;
}

std::string reasonOf(int code) {
  char text[256];
  dorvaxel::describeError(code, text, sizeof text);
  return text;
}

int runTool(const std::string& readName, const std::string& writeName,
            CaughtConsole& console) {
  const std::string read = "-r=" + readName;
  const std::string write = "-w=" + writeName;
  const char* arguments[] = {"dorvaxel", read.c_str(), write.c_str(),
                             nullptr};
  return dorvaxel::convertFile(3, arguments, dorvaxel::systemFileSystem(),
                               console);
}

// What is left under the write file's name.
enum class Left { kNew, kEarlier, kNone, kBroken };

struct Row {
  const char* name;
  const char* plan;
  bool existing;     // out.xml holds the earlier content before the run
  int status;        // the run's exit status
  Left writeFile;    // what out.xml holds afterwards
  bool inPlace;      // out.xml is still the file it was (not replaced)
  bool kept;         // the whole result stays in the temporary file, named
  int reason;        // the code whose reason the message gives; 0: none
  int renames;       // the renames tried
};

const std::string kEarlier = "earlier content, longer than nothing";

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

int failures = 0;

void check(bool ok, const char* row, const std::string& what) {
  if (!ok) {
    ++failures;
    std::printf("  FAILED %s: %s\n", row, what.c_str());
  }
}

void runRow(const Row& row) {
  const int failedBefore = failures;
  const std::string folder = std::string("row-") + row.name;
  const std::wstring wideFolder = wide(folder);
  CreateDirectoryW(wideFolder.c_str(), nullptr);
  const std::wstring in = wideFolder + L"\\in.xml";
  const std::wstring out = wideFolder + L"\\out.xml";
  writeFileBytes(in, input());
  unsigned long long before = 0;
  if (row.existing) {
    writeFileBytes(out, kEarlier);
    before = fileIndex(out);
  }
  if (!setCallFaults(row.plan)) {
    check(false, row.name, std::string("unreadable plan ") + row.plan);
    return;
  }
  CaughtConsole console;
  const int status =
      runTool(folder + "\\in.xml", folder + "\\out.xml", console);
  const int renames = renamesTried();
  (void)setCallFaults("");
  check(renames == row.renames, row.name,
        std::to_string(renames) + " renames tried, expected " +
            std::to_string(row.renames));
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
    check(!console.errors.empty() &&
              console.errors[0].size() >= reason.size() &&
              console.errors[0].compare(console.errors[0].size() -
                                            reason.size(),
                                        reason.size(), reason) == 0,
          row.name,
          "message without the reason" + reason + ": " +
              (console.errors.empty() ? "" : console.errors[0]));
  }
  std::vector<std::wstring> expected = {L"in.xml"};
  if (row.writeFile != Left::kNone) expected.push_back(L"out.xml");
  std::wstring keptLeaf;
  if (row.kept) {
    const std::string head = std::string(dorvaxel::kMessageResultKept) + " ";
    const bool named = console.errors.size() == 2 &&
                       console.errors[1].rfind(head, 0) == 0;
    check(named, row.name, "no line says where the result is");
    if (named) {
      const std::wstring kept = wide(console.errors[1].substr(head.size()));
      check(readFileBytes(kept) == converted(), row.name,
            "the named file does not hold the whole result");
      keptLeaf = kept.substr(kept.find_last_of(L'\\') + 1);
      check(keptLeaf.rfind(L".dorvaxel-", 0) == 0, row.name,
            "the named file is not the temporary file");
      expected.push_back(keptLeaf);
    }
  } else if (row.reason != 0) {
    check(console.errors.size() == 1, row.name, "more than one line");
  }
  std::vector<std::wstring> names = namesIn(wideFolder);
  bool sameNames = names.size() == expected.size();
  for (const std::wstring& name : expected) {
    bool found = false;
    for (const std::wstring& there : names) found = found || there == name;
    sameNames = sameNames && found;
  }
  std::string listed;
  for (const std::wstring& name : names) {
    listed += " ";
    for (wchar_t c : name) listed += static_cast<char>(c < 128 ? c : '?');
  }
  check(sameNames, row.name, "the folder holds" + listed);
  std::printf("%s %s\n", failures == failedBefore ? "ok" : "FAILED",
              row.name);
}

constexpr int kIoError = dorvaxel::kExitInputOutputError;
constexpr int kCannotOpen = dorvaxel::kExitCannotOpenWriteFile;

const Row kRows[] = {
    // Brief refusals, as a scanner holding the file for some milliseconds
    // causes them: tried again, and then replaced.
    {"sharing_violation_for_a_moment", "rename:32,rename:32", true, 0,
     Left::kNew, false, false, 0, 3},
    {"access_denied_for_a_moment", "rename:5,rename:5,rename:5", true, 0,
     Left::kNew, false, false, 0, 4},
    {"unable_to_remove_replaced_for_a_moment", "rename:1175", true, 0,
     Left::kNew, false, false, 0, 2},
    {"new_file_refused_for_a_moment", "rename:32,rename:5", false, 0,
     Left::kNew, false, false, 0, 3},
    // Refused for good while another program holds the file: copied into
    // it in place, under a lock.
    {"sharing_violation_for_good", "rename:32*", true, 0, Left::kNew, true,
     false, 0, 8},
    {"access_denied_for_good", "rename:5*", true, 0, Left::kNew, true,
     false, 0, 8},
    {"unable_to_remove_replaced_for_good", "rename:1175*", true, 0,
     Left::kNew, true, false, 0, 8},
    // Refusals of other kinds: not tried again, the write file as it was.
    {"unable_to_move_replacement", "rename:1176", true, kIoError,
     Left::kEarlier, true, false, 1176, 1},
    {"unable_to_move_replacement_2", "rename:1177", true, kIoError,
     Left::kEarlier, true, false, 1177, 1},
    {"new_file_unable_to_move", "rename:1176", false, kIoError, Left::kNone,
     false, false, 1176, 1},
    // The states of a replacement in several steps, the old file gone and
    // the new one not yet named: the result stays, and the run says where.
    {"unable_to_move_replacement_name_gone", "rename:1176+gone", true,
     kIoError, Left::kNone, false, true, 1176, 1},
    {"unable_to_move_replacement_2_name_gone", "rename:1177+gone", true,
     kIoError, Left::kNone, false, true, 1177, 1},
    // A copy in place that breaks off: the write file is broken, the
    // result stays whole in the temporary file.
    {"copy_in_place_breaks_off", "rename:32*,copy:112", true, kIoError,
     Left::kBroken, true, true, 112, 8},
    // Made read-only meanwhile: a refusal for good, not tried again, and
    // no copy into a file that may not be written.
    {"write_file_made_read_only", "rename:5+readonly", true, kIoError,
     Left::kEarlier, true, false, 5, 1},
    // The lock is refused: nothing was written, the write file as it was.
    {"copy_in_place_lock_refused", "rename:32*,lock:33", true, kIoError,
     Left::kEarlier, true, false, 33, 8},
    // The temporary file cannot be made: only a folder that refuses a new
    // file leaves writing in place; any other reason ends the run.
    {"folder_refuses_a_new_file", "create:5", true, 0, Left::kNew, true,
     false, 0, 0},
    {"no_space_for_the_temporary_file", "create:112", true, kCannotOpen,
     Left::kEarlier, true, false, 112, 0},
    {"new_file_folder_refuses", "create:5", false, kCannotOpen, Left::kNone,
     false, false, 5, 0},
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
    full.resize(GetFullPathNameW(wide(deep).c_str(), 32768, full.data(),
                                 nullptr));
    CreateDirectoryW((L"\\\\?\\" + full).c_str(), nullptr);
  }
  std::wstring full(32768, L'\0');
  full.resize(GetFullPathNameW(wide(deep).c_str(), 32768, full.data(),
                               nullptr));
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
          nullptr)) {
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
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(
          L"D:P(A;;FA;;;WD)(A;;FR;;;BU)", SDDL_REVISION_1, &wanted,
          nullptr)) {
    check(false, row, "no security descriptor made");
    return;
  }
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL dacl = nullptr;
  GetSecurityDescriptorDacl(wanted, &present, &dacl, &defaulted);
  const DWORD set = SetNamedSecurityInfoW(
      const_cast<wchar_t*>(out.c_str()), SE_FILE_OBJECT,
      DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
      nullptr, nullptr, dacl, nullptr);
  LocalFree(wanted);
  const std::wstring before = accessRightsOf(out);
  if (set != ERROR_SUCCESS || before.find(L"(A;;FR;;;BU)") ==
                                  std::wstring::npos) {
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

}  // namespace

int wmain() {
  for (const Row& row : kRows) runRow(row);
  accessRightsRow();
  longNameRow();
  std::printf("%d failed\n", failures);
  return failures == 0 ? 0 : 1;
}
