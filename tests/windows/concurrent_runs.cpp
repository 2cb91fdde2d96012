// Starts several programs at the same moment, round after round, the way
// people or scripts that share a folder do. Usage: concurrent_runs ROUNDS
// WRITE COMMAND... Each round starts every COMMAND (a whole command line)
// at once and waits for all; then it keeps what WRITE holds as
// "round-N.xml" and the programs' exit codes, one a line, as
// "round-N.status", for the test to judge. Built for Windows only, for the
// Wine tests.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

int wmain(int argc, wchar_t** argv) {
  if (argc < 4) return 1000;
  const int rounds = static_cast<int>(std::wcstol(argv[1], nullptr, 10));
  for (int round = 0; round < rounds; ++round) {
    std::vector<PROCESS_INFORMATION> started;
    for (int i = 3; i < argc; ++i) {
      std::wstring line = argv[i];
      STARTUPINFOW startup = {};
      startup.cb = sizeof startup;
      PROCESS_INFORMATION process = {};
      if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0,
                          nullptr, nullptr, &startup, &process)) {
        return 1001;
      }
      started.push_back(process);
    }
    std::string codes;
    for (PROCESS_INFORMATION& process : started) {
      DWORD code = 1002;
      WaitForSingleObject(process.hProcess, INFINITE);
      GetExitCodeProcess(process.hProcess, &code);
      codes += std::to_string(static_cast<int>(code)) + "\n";
      CloseHandle(process.hThread);
      CloseHandle(process.hProcess);
    }
    const std::wstring name = L"round-" + std::to_wstring(round);
    if (!CopyFileW(argv[2], (name + L".xml").c_str(), FALSE)) return 1003;
    FILE* status = _wfopen((name + L".status").c_str(), L"wb");
    if (status == nullptr) return 1004;
    std::fputs(codes.c_str(), status);
    std::fclose(status);
  }
  return 0;
}
