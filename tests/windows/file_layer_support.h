#ifndef DORVAXEL_TESTS_WINDOWS_FILE_LAYER_SUPPORT_H_
#define DORVAXEL_TESTS_WINDOWS_FILE_LAYER_SUPPORT_H_

// What the Windows test programs that run the file layer whole in their
// own process under Wine share (file_layer_test.cpp,
// replacement_guards_test.cpp): a console that catches the run's lines,
// files read, written and listed with the system's own calls rather than
// the layer under test, and the tally of failed checks that decides the
// program's status.

#include "platform/windows_api.h"

#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/file_system.h"
#include "text/wtf8.h"

namespace dorvaxel::testing {

// The run's lines, each as the bytes of its pieces.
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

// The UTF-16 name of the WTF-8 `bytes`, or "?" when they are not WTF-8.
inline std::wstring wide(const std::string& bytes) {
  std::wstring text(bytes.size(), L'\0');
  std::size_t count = 0;
  if (!dorvaxel::utf16FromWtf8(bytes.data(), bytes.size(), text.data(),
                               &count)) {
    return L"?";
  }
  text.resize(count);
  return text;
}

// `text` for a failure line: ASCII as it is, anything else as '?'.
inline std::string narrow(const std::wstring& text) {
  std::string shown;
  for (wchar_t c : text) shown += static_cast<char>(c < 128 ? c : '?');
  return shown;
}

inline bool writeFileBytes(const std::wstring& name, const std::string& bytes) {
  HANDLE file = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr,
                            CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const BOOL ok = WriteFile(
      file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  CloseHandle(file);
  return ok != FALSE && written == bytes.size();
}

// The file's bytes, or "<absent>" when there is no such file.
inline std::string readFileBytes(const std::wstring& name) {
  HANDLE file = CreateFileW(name.c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return "<absent>";
  std::string bytes;
  char buffer[65536];
  DWORD got = 0;
  while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) != FALSE &&
         got > 0) {
    bytes.append(buffer, got);
  }
  CloseHandle(file);
  return bytes;
}

// The file index of `name`: the same after a copy into the file, another
// after a replacement; 0 when there is no such file.
inline unsigned long long fileIndex(const std::wstring& name) {
  HANDLE file =
      CreateFileW(name.c_str(), FILE_READ_ATTRIBUTES,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 0;
  BY_HANDLE_FILE_INFORMATION info;
  unsigned long long index = 0;
  if (GetFileInformationByHandle(file, &info) != FALSE) {
    index = (static_cast<unsigned long long>(info.nFileIndexHigh) << 32) |
            info.nFileIndexLow;
  }
  CloseHandle(file);
  return index;
}

// The names in `folder`, without "." and "..", in the system's order.
inline std::vector<std::wstring> namesIn(const std::wstring& folder) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    const std::wstring name = found.cFileName;
    if (name != L"." && name != L"..") names.push_back(name);
  } while (FindNextFileW(search, &found) != FALSE);
  FindClose(search);
  return names;
}

// The full path of `name` as the system makes it, "C:\..." form.
inline std::wstring fullPath(const std::wstring& name) {
  std::wstring full(32768, L'\0');
  full.resize(GetFullPathNameW(name.c_str(), 32768, full.data(), nullptr));
  return full;
}

// The folder the system gives for temporary files, with its backslash.
// Points TMP and TEMP (which GetTempPathW reads, for the tool as for the
// checks) at a folder "tmp" of the current case folder: the prefix's own
// is shared by every Wine test running at the same time, and what another
// test leaves there for a moment is no result of this one.
inline void useOwnTemporaryFolder() {
  CreateDirectoryW(L"tmp", nullptr);
  wchar_t path[MAX_PATH + 1];
  const DWORD length = GetFullPathNameW(L"tmp", MAX_PATH + 1, path, nullptr);
  if (length == 0 || length > MAX_PATH) return;
  SetEnvironmentVariableW(L"TMP", path);
  SetEnvironmentVariableW(L"TEMP", path);
}

inline std::wstring systemTemporaryFolder() {
  wchar_t path[MAX_PATH + 1];
  const DWORD length = GetTempPathW(MAX_PATH + 1, path);
  return {path, length};
}

// The reason the tool's messages give for the Windows error `code`.
inline std::string reasonOf(int code) {
  char text[256];
  dorvaxel::describeError(code, text, sizeof text);
  return text;
}

// What out.xml holds before a run that replaces it.
inline const std::string kEarlier = "earlier content, longer than nothing";

// The checks that failed in the whole program: its status is 0 only when
// none did.
inline int failures = 0;

// Counts a failed check of the row or case `name`, and says what failed.
inline void check(bool ok, const char* name, const std::string& what) {
  if (!ok) {
    ++failures;
    std::printf("  FAILED %s: %s\n", name, what.c_str());
  }
}

}  // namespace dorvaxel::testing

#endif  // DORVAXEL_TESTS_WINDOWS_FILE_LAYER_SUPPORT_H_
