#include "convert/conversion_run.h"
#include "platform/console.h"
#include "platform/file_system.h"

#if defined(_WIN32)
#include <cwchar>
#include <string>
#include <vector>

#include "text/wtf8.h"

// Windows hands over the arguments in UTF-16, split and unquoted by the C
// runtime's usual rules. Each becomes its WTF-8 bytes, so the option scan
// sees the same bytes as on a UTF-8 POSIX system, and every name, even one
// with a surrogate no Unicode text can spell, gets back to the file system
// as the exact units it was given as.
int wmain(int argc, wchar_t** argv) {
  dorvaxel::openMissingStandardStreams();
  std::vector<std::string> bytes(static_cast<std::size_t>(argc));
  std::vector<const char*> arguments(static_cast<std::size_t>(argc) + 1);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const std::size_t units = std::wcslen(argv[i]);
    bytes[i].resize(3 * units);  // no unit takes more than 3 bytes
    bytes[i].resize(
        dorvaxel::wtf8FromUtf16(argv[i], units, bytes[i].data(), 3 * units));
    arguments[i] = bytes[i].c_str();
  }
  arguments[bytes.size()] = nullptr;
  return dorvaxel::convertFile(argc, arguments.data(),
                               dorvaxel::systemFileSystem(),
                               dorvaxel::systemConsole());
}
#else
int main(int argc, char** argv) {
  dorvaxel::openMissingStandardStreams();
  return dorvaxel::convertFile(argc, argv, dorvaxel::systemFileSystem(),
                               dorvaxel::systemConsole());
}
#endif
