// Fuzzes the command line: any argument vector (the input split at zero
// bytes) goes through the option scan, compared with a simple scan, and
// then through a whole run on an in-memory file system, compared with what
// that run must do: the right status and message, the right bytes in the
// write file, no other file touched, nothing left open.
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cli/help_screen.h"
#include "cli/option_scan.h"
#include "cli/run_settings.h"
#include "convert/conversion_run.h"
#include "convert/exit_status.h"
#include "convert/messages.h"
#include "fake_file_system.h"
#include "platform/file_system.h"
#include "reference.h"
#include "reference_conversion.h"

namespace {

using dorvaxel::testing::FakeConsole;
using dorvaxel::testing::FakeFileSystem;
using dorvaxel::testing::referenceConversion;

// What the command line asks for, found one argument at a time.
struct Request {
  bool help = false;
  std::string read;
  std::string write;
  std::array<unsigned char, 8> code{};  // the last "b" value, decoded
  std::string bom;  // its first bytes, after the fallback to EF BB BF
  bool deleteMode = true;
};

Request referenceScan(const std::vector<std::string>& arguments) {
  Request request;
  std::array<unsigned char, 8>& code = request.code;
  for (const std::string& argument : arguments) {
    if (argument.size() < 2) continue;
    const std::string value = argument.size() > 3 ? argument.substr(3) : "";
    switch (argument[1]) {
      case 'r':
      case 'R':
        request.read = value;
        break;
      case 'w':
      case 'W':
        request.write = value;
        break;
      case 'b':
      case 'B':
        code = dorvaxel::fuzz::referenceDecodeBom(value);
        break;
      case 't':
      case 'T':
        request.deleteMode = dorvaxel::fuzz::referenceNonzeroDecimal(value);
        break;
      case 'h':
      case 'H':
      case '?':
        request.help = true;
        return request;
      default:
        break;
    }
  }
  for (std::size_t i = 0; i < 4 && code[i] != 0; ++i) {
    request.bom += static_cast<char>(code[i]);
  }
  if (request.bom.empty()) request.bom = "\xEF\xBB\xBF";
  return request;
}

const std::string kCrLf = "\r\n";

// The files every run starts with; "l" is a link to "a".
void populate(FakeFileSystem& files) {
  files.files["a"].content = std::string("\xEF\xBB\xBF<r><x/>\0y</r>", 16);
  files.files["b"].content = std::string("\xFF\xFE<\0>\0", 6);
  files.files["e"].content = "";
  files.files["ro"] = FakeFileSystem::File{"keep>", true, false};
  files.files["d"].directory = true;
  files.links["l"] = "a";
}

std::string resolve(const FakeFileSystem& files, const std::string& name) {
  const auto link = files.links.find(name);
  return link == files.links.end() ? name : link->second;
}

std::map<std::string, std::string> contents(const FakeFileSystem& files) {
  std::map<std::string, std::string> all;
  for (const auto& [path, file] : files.files) all[path] = file.content;
  return all;
}

// The status, the console and the files a run must end with.
struct Expected {
  int status = dorvaxel::kExitSuccess;
  std::string output;
  std::string error;
  std::map<std::string, std::string> files;
};

// "<message> <name>: <reason>" and the line end.
std::string failureLine(std::string_view message, const std::string& name,
                        int error) {
  char reason[256];
  dorvaxel::describeError(error, reason, sizeof reason);
  return std::string(message) + " " + name + ": " + reason + kCrLf;
}

Expected expectedRun(const Request& request, const FakeFileSystem& files) {
  Expected e;
  e.files = contents(files);
  if (request.help) {
    for (std::string_view line : dorvaxel::kHelpLines) {
      e.output += std::string(line) + kCrLf;
    }
    return e;
  }
  if (request.read.empty()) {
    e.status = dorvaxel::kExitNoReadFileName;
    e.output = std::string(dorvaxel::kMessageNoReadFileName) + kCrLf;
    return e;
  }
  if (request.write.empty()) {
    e.status = dorvaxel::kExitNoWriteFileName;
    e.output = std::string(dorvaxel::kMessageNoWriteFileName) + kCrLf;
    return e;
  }
  const std::string readPath = resolve(files, request.read);
  const auto in = files.files.find(readPath);
  int readError = 0;
  if (in == files.files.end()) {
    readError = ENOENT;
  } else if (in->second.directory) {
    readError = dorvaxel::kErrorIsDirectory;
  }
  if (readError != 0) {
    e.status = dorvaxel::kExitCannotOpenReadFile;
    e.error = failureLine(dorvaxel::kMessageCannotOpenReadFile, request.read,
                          readError);
    return e;
  }
  const std::string writePath = resolve(files, request.write);
  const auto out = files.files.find(writePath);
  int writeError = 0;
  if (out != files.files.end() && out->second.directory) {
    writeError = EISDIR;
  } else if (out != files.files.end() && out->second.readOnly) {
    writeError = EACCES;
  }
  if (writeError != 0) {
    e.status = dorvaxel::kExitCannotOpenWriteFile;
    e.error = failureLine(dorvaxel::kMessageCannotOpenWriteFile, request.write,
                          writeError);
    return e;
  }
  if (writePath == readPath) {
    e.status = dorvaxel::kExitCannotOpenWriteFile;
    e.error = failureLine(dorvaxel::kMessageSameFile, request.write,
                          dorvaxel::kErrorIsReadFile);
    return e;
  }
  e.files[writePath] =
      referenceConversion(in->second.content, request.bom, !request.deleteMode);
  return e;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  // One argument per zero-separated piece, each in an allocation of its
  // own, exactly as long as the argument and its terminator, so that a
  // read past an argument's end is caught.
  std::vector<std::string> arguments;
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  while (!rest.empty()) {
    const std::size_t end = rest.find('\0');
    arguments.emplace_back(rest.substr(0, end));
    rest = end == std::string_view::npos ? "" : rest.substr(end + 1);
  }
  std::vector<std::unique_ptr<char[]>> owned;
  std::vector<const char*> argv = {"dorvaxel"};
  for (const std::string& argument : arguments) {
    owned.push_back(std::make_unique<char[]>(argument.size() + 1));
    std::memcpy(owned.back().get(), argument.c_str(), argument.size() + 1);
    argv.push_back(owned.back().get());
  }
  argv.push_back(nullptr);
  const int argc = static_cast<int>(argv.size() - 1);
  const Request request = referenceScan(arguments);

  // The scan alone, with the run's defaults.
  dorvaxel::RunSettings settings;
  settings.trimMode = 1;
  const dorvaxel::ScanOutcome outcome =
      dorvaxel::scanOptions(settings, argc, argv.data());
  DORVAXEL_FUZZ_CHECK((outcome == dorvaxel::ScanOutcome::kShowHelp) ==
                      request.help);
  if (!request.help) {
    DORVAXEL_FUZZ_CHECK(settings.readFileName == request.read);
    DORVAXEL_FUZZ_CHECK(settings.writeFileName == request.write);
    DORVAXEL_FUZZ_CHECK((settings.trimMode != 0) == request.deleteMode);
    DORVAXEL_FUZZ_CHECK(settings.trimMode == 0 || settings.trimMode == 1);
    // The first four decoded bytes, and never a fifth on the terminator.
    DORVAXEL_FUZZ_CHECK(std::memcmp(settings.bomCode, request.code.data(),
                                    dorvaxel::kMaxBomBytes) == 0);
    DORVAXEL_FUZZ_CHECK(settings.bomCode[dorvaxel::kMaxBomBytes] == 0);
  }

  // The whole run.
  FakeFileSystem files;
  populate(files);
  const Expected expected = expectedRun(request, files);
  FakeConsole console;
  const int status = dorvaxel::convertFile(argc, argv.data(), files, console);
  DORVAXEL_FUZZ_CHECK(status == expected.status);
  DORVAXEL_FUZZ_CHECK(console.output == expected.output);
  DORVAXEL_FUZZ_CHECK(console.error == expected.error);
  DORVAXEL_FUZZ_CHECK(contents(files) == expected.files);
  DORVAXEL_FUZZ_CHECK(files.openHandles() == 0);
  return 0;
}
