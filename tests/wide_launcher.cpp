// Starts a program with a command line that cmd cannot type: each argument
// after the program's path is passed on with "{XXXX}" replaced by the
// UTF-16 unit of that hexadecimal value, so a test can hand dorvaxel.exe a
// surrogate without its partner. Standard handles are passed on; the exit
// code is the program's. Built for Windows only, for the Wine tests.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cwchar>
#include <cwctype>
#include <string>

namespace {

std::wstring withUnits(const wchar_t* text) {
  std::wstring out;
  for (const wchar_t* p = text; *p != L'\0'; ++p) {
    if (p[0] == L'{' && std::wcslen(p) >= 6 && p[5] == L'}' &&
        (std::iswxdigit(p[1]) != 0) && (std::iswxdigit(p[2]) != 0) &&
        (std::iswxdigit(p[3]) != 0) && (std::iswxdigit(p[4]) != 0)) {
      out += static_cast<wchar_t>(
          std::wcstoul(std::wstring(p + 1, 4).c_str(), nullptr, 16));
      p += 5;
    } else {
      out += *p;
    }
  }
  return out;
}

// Quoted so that the C runtime's splitting gives the argument back; the
// tests pass no quote or backslash before a quote.
void appendArgument(std::wstring& line, const std::wstring& argument) {
  line += L" \"";
  line += argument;
  line += L"\"";
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 1000;
  std::wstring line = L"\"";
  line += argv[1];
  line += L"\"";
  for (int i = 2; i < argc; ++i) appendArgument(line, withUnits(argv[i]));
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process = {};
  if (CreateProcessW(argv[1], line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                     nullptr, &startup, &process) == 0) {
    return 1001;
  }
  DWORD code = 1002;
  if (WaitForSingleObject(process.hProcess, INFINITE) != WAIT_OBJECT_0 ||
      (GetExitCodeProcess(process.hProcess, &code) == 0)) {
    code = 1003;
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return static_cast<int>(code);
}
