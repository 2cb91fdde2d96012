#ifndef DORVAXEL_TESTS_END_TO_END_SUPPORT_H_
#define DORVAXEL_TESTS_END_TO_END_SUPPORT_H_

// What the end-to-end tests of the POSIX and the Windows executable share:
// whole-file reads and writes, the fixtures in tests/data, and the bytes of
// the messages on standard error.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace dorvaxel::testing {

inline std::string readAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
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
    "\x93\xC7\x8D\x9E\x82\xDD\x83t\x83@\x83" "C\x83\x8B\x82\xF0\x8AJ\x82\xAF"
    "\x82\xDC\x82\xB9\x82\xF1\x81" "B";
inline const std::string kCannotOpenWrite =
    "\x8F\x91\x8D\x9E\x82\xDD\x83t\x83@\x83" "C\x83\x8B\x82\xF0\x8AJ\x82\xAF"
    "\x82\xDC\x82\xB9\x82\xF1\x81" "B";
inline const std::string kReadError =
    "\x93\xC7\x8D\x9E\x82\xDD\x92\x86\x82\xC9\x83G\x83\x89\x81[\x82\xAA\x94"
    "\xAD\x90\xB6\x82\xB5\x82\xDC\x82\xB5\x82\xBD\x81" "B";
inline const std::string kWriteError =
    "\x8F\x91\x8D\x9E\x82\xDD\x92\x86\x82\xC9\x83G\x83\x89\x81[\x82\xAA\x94"
    "\xAD\x90\xB6\x82\xB5\x82\xDC\x82\xB5\x82\xBD\x81" "B";
inline const std::string kSameFile =
    "\x93\xC7\x8D\x9E\x82\xDD\x83t\x83@\x83" "C\x83\x8B\x82\xC6\x8F\x91\x8D"
    "\x9E\x82\xDD\x83t\x83@\x83" "C\x83\x8B\x82\xAA\x93\xAF\x82\xB6\x83t\x83@"
    "\x83" "C\x83\x8B\x82\xC5\x82\xB7\x81" "B";

}  // namespace dorvaxel::testing

#endif  // DORVAXEL_TESTS_END_TO_END_SUPPORT_H_
