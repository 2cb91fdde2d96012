// Every call of the Windows file layer's table that a run makes, one at a
// time, fails, is made and then reported failed, is cut short, or answers
// as a Windows does in another situation (see call_faults.h), on every
// way the write file is replaced: a new file and an existing one renamed
// into place, a write file with a second name copied into, and the run's
// standard output copied into at its offset. The tool's run function is
// called in this process under Wine, on real files. After each run the
// write file holds its earlier content or the whole result, or the result
// is kept and named, nothing else is left, and the status is 0 exactly
// when the result is in place. Prints a line per route and ends with
// status 0 only when every run held.
#include "platform/windows_api.h"

#include <cstdio>
#include <string>
#include <vector>

#include "convert/conversion_run.h"
#include "convert/messages.h"
#include "platform/console.h"
#include "platform/file_system.h"
#include "windows/call_faults.h"
#include "windows/file_layer_support.h"

namespace {

using namespace dorvaxel::testing;

const std::string kInput = "\xEF\xBB\xBF<a><b>";
const std::string kConverted = "<a>\r\n<b>\r\n";
// What the caller's stream wrote before the run, in the stream route.
const std::string kHeader = "header";

struct Route {
  const char* name;
  bool existing;  // out.xml holds kEarlier before the run
  bool linked;    // with a second name, second.xml: copied into
  bool stream;    // it is the run's standard output, past kHeader
  // What the first opens by name answer (the read file, the write file,
  // its folder asking to add a file): "5" for the folder makes it refuse
  // this user a new file, so that the temporary file is made in the
  // system's temporary folder and copied in.
  std::vector<std::string> opens = {};
};

const Route kRoutes[] = {
    {"new_file_renamed", false, false, false},
    {"existing_file_renamed_over", true, false, false},
    {"second_name_copied_into", true, true, false},
    {"standard_output_at_its_offset", true, false, true},
    {"folder_refuses_copied_in_from_temp",
     true,
     false,
     false,
     {"ok", "ok", "5"}},
};

// The plan of a run of `route` whose call `at` of `kind` (from 1) gets
// `answer`; with no kind, the route's own plan.
std::string planOf(const Route& route, const std::string& kind = "", int at = 0,
                   const std::string& answer = "") {
  std::vector<std::string> opens = route.opens;
  std::vector<std::string> others;
  std::vector<std::string>& varied = kind == "open" ? opens : others;
  if (!kind.empty()) {
    if (varied.size() < static_cast<std::size_t>(at)) {
      varied.resize(static_cast<std::size_t>(at), "ok");
    }
    varied[static_cast<std::size_t>(at) - 1] = answer;
  }
  std::string plan;
  for (const std::string& entry : opens) plan += "open:" + entry + ",";
  for (const std::string& entry : others) plan += kind + ":" + entry + ",";
  if (!plan.empty()) plan.pop_back();
  return plan;
}

// The kinds of the table's calls and what each can be made to answer
// besides a plain failure (ERROR_ACCESS_DENIED): made and then reported
// failed, cut short, or answered otherwise. The pauses between tries are
// left alone: they fail nothing.
struct Kind {
  const char* name;
  std::vector<std::string> answers;
};

const Kind kKinds[] = {
    {"open", {"5", "32", "reparse"}},
    {"create", {"5", "80", "112"}},
    {"find", {"5", "2", "other"}},
    // Made then failed; the write file gone or read-only meanwhile; both
    // files gone with their folder, which no try mends (a file marked for
    // deletion can be renamed again on Wine, not on Windows).
    {"rename",
     {"5", "32", "5+done", "1176+done", "5+gone", "1176+lost", "5+readonly"}},
    {"form", {"3221225506", "3221225539"}},  // access denied, sharing
    {"lock", {"5"}},
    {"share", {"5"}},
    // A write that puts half of what it was given, then finds the disk
    // full.
    {"copy", {"5", "112"}},
    {"reserve", {"5", "112"}},
    {"mark", {"5"}},
    {"delete", {"5", "2"}},
    {"attributes", {"5", "+1", "+400"}},  // read-only; a reparse point
    {"rights", {"5"}},
    {"setrights", {"5"}},
};

std::string earlierContent(const Route& route) {
  return route.stream ? kHeader + kEarlier : std::string(kEarlier);
}

std::string wholeOf(const Route& route) {
  if (!route.stream) return kConverted;
  const std::string head = kHeader + kConverted;
  const std::string earlier = earlierContent(route);
  return head + (earlier.size() > head.size() ? earlier.substr(head.size())
                                              : std::string());
}

// The kept file the error lines name, relative to nothing ("" if none).
std::string keptName(const CaughtConsole& console) {
  const std::string head = std::string(dorvaxel::kMessageResultKept) + " ";
  for (const std::string& line : console.errors) {
    if (line.starts_with(head)) return line.substr(head.size());
  }
  return "";
}

struct Outcome {
  int status = -1;
  CaughtConsole console;
};

Outcome runOnce(const Route& route, const std::wstring& folder,
                const std::string& plan) {
  const std::wstring in = folder + L"\\in.xml";
  const std::wstring out = folder + L"\\out.xml";
  for (const std::wstring& name : namesIn(folder)) {
    DeleteFileW((folder + L"\\" + name).c_str());
  }
  writeFileBytes(in, kInput);
  if (route.existing) writeFileBytes(out, earlierContent(route));
  if (route.linked) {
    CreateHardLinkW((folder + L"\\second.xml").c_str(), out.c_str(), nullptr);
  }
  HANDLE savedOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  HANDLE stream = INVALID_HANDLE_VALUE;
  if (route.stream) {
    (void)std::fflush(stdout);
    stream =
        CreateFileW(out.c_str(), GENERIC_READ | GENERIC_WRITE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    LARGE_INTEGER at{};
    at.QuadPart = static_cast<LONGLONG>(kHeader.size());
    SetFilePointerEx(stream, at, nullptr, FILE_BEGIN);
    SetStdHandle(STD_OUTPUT_HANDLE, stream);
  }
  Outcome outcome;
  const std::string read = "-r=" + narrow(in);
  // The stream route's write name is the file on standard output.
  const std::string write = "-w=" + narrow(out);
  const char* arguments[] = {"dorvaxel", read.c_str(), write.c_str(), nullptr};
  (void)setCallFaults(plan);
  outcome.status = dorvaxel::convertFile(
      3, arguments, dorvaxel::systemFileSystem(), outcome.console);
  if (route.stream) {
    SetStdHandle(STD_OUTPUT_HANDLE, savedOutput);
    CloseHandle(stream);
  }
  return outcome;
}

// The promise of every run; false, with a line saying why, where it broke.
bool holds(const Route& route, const std::wstring& folder,
           const std::vector<std::wstring>& elsewhereBefore,
           const std::string& plan, const Outcome& outcome) {
  const std::wstring out = folder + L"\\out.xml";
  const std::string now = readFileBytes(out);
  const bool exists =
      GetFileAttributesW(out.c_str()) != INVALID_FILE_ATTRIBUTES;
  const bool isWhole =
      exists && (now == wholeOf(route) || (route.stream && now == kConverted));
  // Where another program removed the write file (rename:N+gone, +lost),
  // no name is left to hold what it held.
  const bool removed = plan.find("+gone") != std::string::npos ||
                       plan.find("+lost") != std::string::npos;
  const bool isEarlier = route.existing && !(removed && !exists)
                             ? exists && now == earlierContent(route)
                             : !exists;
  const std::string kept = keptName(outcome.console);
  std::string why;
  if (!isWhole && !isEarlier && kept.empty()) why = "out.xml holds " + now;
  if (outcome.status == 0 && (!isWhole || !outcome.console.errors.empty())) {
    why = "status 0, out.xml holds " + now;
  }
  if (outcome.status != 0 && kept.empty() && !isEarlier) {
    why = "status " + std::to_string(outcome.status) + ", out.xml holds " + now;
  }
  if (!kept.empty() && readFileBytes(wide(kept)) != kConverted) {
    why = "the kept file " + kept + " does not hold the result";
  }
  std::vector<std::wstring> expected = {L"in.xml"};
  if (exists) expected.emplace_back(L"out.xml");
  if (route.linked) expected.emplace_back(L"second.xml");
  // The file that took the write file's name from the run (find:other).
  if (plan.find("other") != std::string::npos)
    expected.emplace_back(L"twin.xml");
  for (const std::wstring& name : namesIn(folder)) {
    bool known = !kept.empty() && kept.ends_with("\\" + narrow(name));
    for (const std::wstring& there : expected) known = known || there == name;
    if (!known) why = "the folder holds " + narrow(name);
  }
  for (const std::wstring& name : namesIn(systemTemporaryFolder())) {
    bool known = !kept.empty() && kept.ends_with("\\" + narrow(name));
    for (const std::wstring& there : elsewhereBefore) {
      known = known || there == name;
    }
    if (!known) why = "the temporary folder holds " + narrow(name);
  }
  if (route.linked && readFileBytes(folder + L"\\second.xml") != now) {
    why = "second.xml differs from out.xml";
  }
  if (why.empty()) return true;
  std::string said;
  for (const std::string& line : outcome.console.errors) said += " | " + line;
  std::printf("FAILED %s, plan %s: %s; status %d%s\n", route.name, plan.c_str(),
              why.c_str(), outcome.status, said.c_str());
  ++failures;
  return false;
}

// Removes what the runs left in `folder` (a kept result) beside `before`.
void removeNewIn(const std::wstring& folder,
                 const std::vector<std::wstring>& before) {
  for (const std::wstring& name : namesIn(folder)) {
    bool known = false;
    for (const std::wstring& there : before) known = known || there == name;
    if (!known) DeleteFileW((folder + L"\\" + name).c_str());
  }
}

void runRoute(const Route& route) {
  const std::wstring folder = L"every-call-" + wide(route.name);
  CreateDirectoryW(folder.c_str(), nullptr);
  const std::vector<std::wstring> elsewhereBefore =
      namesIn(systemTemporaryFolder());
  const Outcome undisturbed = runOnce(route, folder, planOf(route));
  int counts[std::size(kKinds)] = {};
  for (std::size_t k = 0; k < std::size(kKinds); ++k) {
    counts[k] = callsOfKind(kKinds[k].name);
  }
  // The route was the one meant: a rename, or a copy into the write file.
  const bool renamed = renamesTried() > 0;
  const bool copied = callsOfKind("copy") > 0;
  const bool meantRoute = route.linked || route.stream || !route.opens.empty()
                              ? copied && !renamed
                              : renamed && !copied;
  const int failedBefore = failures;
  if (!meantRoute ||
      !holds(route, folder, elsewhereBefore, "none", undisturbed) ||
      undisturbed.status != 0 ||
      readFileBytes(folder + L"\\out.xml") != wholeOf(route)) {
    std::printf("FAILED %s: the undisturbed run\n", route.name);
    ++failures;
    return;
  }
  int runs = 0;
  for (std::size_t k = 0; k < std::size(kKinds); ++k) {
    for (int at = 1; at <= counts[k]; ++at) {
      for (const std::string& answer : kKinds[k].answers) {
        const std::string plan = planOf(route, kKinds[k].name, at, answer);
        const Outcome outcome = runOnce(route, folder, plan);
        (void)setCallFaults("");
        ++runs;
        const bool held = holds(route, folder, elsewhereBefore, plan, outcome);
        removeNewIn(systemTemporaryFolder(), elsewhereBefore);
        if (!held) break;
      }
    }
  }
  std::printf("%s %s, %d runs\n", failures == failedBefore ? "ok" : "FAILED",
              route.name, runs);
}

}  // namespace

int wmain() {
  for (const Route& route : kRoutes) runRoute(route);
  std::printf("%d failed\n", failures);
  return failures == 0 ? 0 : 1;
}
