#ifndef DORVAXEL_TESTS_END_TO_END_SUPPORT_H_
#define DORVAXEL_TESTS_END_TO_END_SUPPORT_H_

// What the end-to-end tests of the POSIX and the Windows executable share:
// whole-file reads and writes, the fixtures in tests/data, and the bytes of
// the messages on standard error.

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "text/temporary_name.h"

namespace dorvaxel::testing {

inline std::string readAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

inline void writeAll(const std::filesystem::path& path,
                     const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A file of tests/data, such as the expected console bytes.
inline std::string fixture(const std::string& name) {
  return readAll(std::filesystem::path(DORVAXEL_TEST_DATA) / name);
}

// The Shift_JIS message heads of the failures on standard error, written
// out here rather than taken from the tool's sources, so that a wrong byte
// there shows up.
inline const std::string kCannotOpenRead =
    "\x93\xC7\x8D\x9E\x82\xDD\x83t\x83@\x83"
    "C\x83\x8B\x82\xF0\x8AJ\x82\xAF"
    "\x82\xDC\x82\xB9\x82\xF1\x81"
    "B";
inline const std::string kCannotOpenWrite =
    "\x8F\x91\x8D\x9E\x82\xDD\x83t\x83@\x83"
    "C\x83\x8B\x82\xF0\x8AJ\x82\xAF"
    "\x82\xDC\x82\xB9\x82\xF1\x81"
    "B";
inline const std::string kReadError =
    "\x93\xC7\x8D\x9E\x82\xDD\x92\x86\x82\xC9\x83G\x83\x89\x81[\x82\xAA\x94"
    "\xAD\x90\xB6\x82\xB5\x82\xDC\x82\xB5\x82\xBD\x81"
    "B";
inline const std::string kWriteError =
    "\x8F\x91\x8D\x9E\x82\xDD\x92\x86\x82\xC9\x83G\x83\x89\x81[\x82\xAA\x94"
    "\xAD\x90\xB6\x82\xB5\x82\xDC\x82\xB5\x82\xBD\x81"
    "B";
inline const std::string kSameFile =
    "\x93\xC7\x8D\x9E\x82\xDD\x83t\x83@\x83"
    "C\x83\x8B\x82\xC6\x8F\x91\x8D"
    "\x9E\x82\xDD\x83t\x83@\x83"
    "C\x83\x8B\x82\xAA\x93\xAF\x82\xB6\x83t\x83@"
    "\x83"
    "C\x83\x8B\x82\xC5\x82\xB7\x81"
    "B";

// The environment of a run under the preloaded test I/O library `shim`
// (io_shim/interrupting_io.cpp) with its `settings`. Under the sanitizers
// their runtime wants to be loaded first; the library only passes calls
// on, so the order does not matter, and the option joins any the caller
// set, which would otherwise hide it.
inline std::vector<std::string> shimmedEnvironment(
    const char* shim, const std::vector<std::string>& settings) {
  const char* asan = std::getenv("ASAN_OPTIONS");
  std::vector<std::string> environment = {
      std::string("LD_PRELOAD=") + shim,
      "ASAN_OPTIONS=" +
          (asan != nullptr ? std::string(asan) + ":" : std::string()) +
          "verify_asan_link_order=0"};
  environment.insert(environment.end(), settings.begin(), settings.end());
  return environment;
}

// 変換結果はこのファイルに残っています。: the line that names a kept result.
inline const std::string kResultKept =
    "\x95\xCF\x8A\xB7\x8C\x8B\x89\xCA\x82\xCD\x82\xB1\x82\xCC\x83t\x83@"
    "\x83"
    "C\x83\x8B\x82\xC9\x8E"
    "c\x82\xC1\x82\xC4\x82\xA2\x82\xDC\x82"
    "\xB7\x81"
    "B";

// 一時ファイルを削除できません。: the line that names a temporary file
// that could not be removed.
inline const std::string kTemporaryLeft =
    "\x88\xEA\x8E\x9E\x83t\x83@\x83"
    "C\x83\x8B\x82\xF0\x8D\xED\x8F\x9C\x82\xC5\x82\xAB\x82\xDC\x82\xB9"
    "\x82\xF1\x81"
    "B";

// 一時フォルダにファイルを作成できません。: the system's folder for
// temporary files failed the run.
inline const std::string kCannotCreateTemporary =
    "\x88\xEA\x8E\x9E\x83t\x83H\x83\x8B\x83_\x82\xC9\x83t\x83@\x83"
    "C\x83\x8B\x82\xF0\x8D\xEC\x90\xAC\x82\xC5\x82\xAB\x82\xDC\x82\xB9"
    "\x82\xF1\x81"
    "B";

// The temporary files of the tool in `folder`, sorted; none if the folder
// is missing.
inline std::vector<std::string> temporaryFilesIn(
    const std::filesystem::path& folder) {
  std::vector<std::string> names;
  std::error_code missing;
  for (const auto& entry :
       std::filesystem::directory_iterator(folder, missing)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(dorvaxel::kTemporaryPrefix)) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace dorvaxel::testing

#endif  // DORVAXEL_TESTS_END_TO_END_SUPPORT_H_
