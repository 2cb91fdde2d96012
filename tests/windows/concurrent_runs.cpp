// Starts several programs at the same moment, round after round, the way
// people or scripts that share a folder do. Usage:
//   concurrent_runs [-restore FROM TO] [-after FLAG] ROUNDS KEEP COMMAND...
// Each round first copies FROM over TO when asked (so that every round
// starts from the same files), then starts every COMMAND (a whole command
// line) at once, or, with -after, the first one, and the others once the
// file FLAG appears (made by the first, when it is where the test wants it;
// removed again), and waits for all; then it keeps what KEEP holds as
// "round-N.xml", the programs' exit codes, one a line, as "round-N.status",
// and what each program wrote to standard output and standard error as
// "round-N-I.txt", for the test to judge. A program that cannot be
// started ends the whole run with status 1001 and "start-failure.txt",
// which names the round, the program and the error. Built for Windows
// only, for the Wine tests.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

namespace {

// A file the started program inherits as its standard output and error.
HANDLE messagesFile(const std::wstring& name) {
  SECURITY_ATTRIBUTES inherited = {};
  inherited.nLength = sizeof inherited;
  inherited.bInheritHandle = TRUE;
  return CreateFileW(name.c_str(), GENERIC_WRITE,
                     FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited,
                     CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Wine, loaded, now and then fails to start a process: says which and why
// in a file of its own, for the test to tell apart from what the started
// programs did, once those have ended, so that none is still at work when
// the test looks or tries again.
void reportStartFailure(int round, int program,
                        std::vector<PROCESS_INFORMATION>& started) {
  const DWORD error = GetLastError();
  for (PROCESS_INFORMATION& running : started) {
    WaitForSingleObject(running.hProcess, INFINITE);
    CloseHandle(running.hThread);
    CloseHandle(running.hProcess);
  }
  FILE* failure = _wfopen(L"start-failure.txt", L"wb");
  if (failure != nullptr) {
    std::fprintf(failure, "round %d, program %d: error %lu\n", round, program,
                 static_cast<unsigned long>(error));
    std::fclose(failure);
  }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  int first = 1;
  const wchar_t* restoreFrom = nullptr;
  const wchar_t* restoreTo = nullptr;
  const wchar_t* flag = nullptr;
  for (;;) {
    if (argc > first + 2 && std::wcscmp(argv[first], L"-restore") == 0) {
      restoreFrom = argv[first + 1];
      restoreTo = argv[first + 2];
      first += 3;
    } else if (argc > first + 1 && std::wcscmp(argv[first], L"-after") == 0) {
      flag = argv[first + 1];
      first += 2;
    } else {
      break;
    }
  }
  if (argc < first + 3) return 1000;
  const int rounds = static_cast<int>(std::wcstol(argv[first], nullptr, 10));
  const wchar_t* keep = argv[first + 1];
  for (int round = 0; round < rounds; ++round) {
    const std::wstring name = L"round-" + std::to_wstring(round);
    if (restoreFrom != nullptr &&
        (CopyFileW(restoreFrom, restoreTo, FALSE) == 0)) {
      return 1005;
    }
    std::vector<PROCESS_INFORMATION> started;
    for (int i = first + 2; i < argc; ++i) {
      if (i == first + 3 && flag != nullptr) {
        for (int waited = 0; waited < 600; ++waited) {
          if (GetFileAttributesW(flag) != INVALID_FILE_ATTRIBUTES) break;
          Sleep(20);
        }
        DeleteFileW(flag);
      }
      std::wstring line = argv[i];
      HANDLE messages =
          messagesFile(name + L"-" + std::to_wstring(i - first - 2) + L".txt");
      if (messages == INVALID_HANDLE_VALUE) return 1006;
      STARTUPINFOW startup = {};
      startup.cb = sizeof startup;
      startup.dwFlags = STARTF_USESTDHANDLES;
      startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
      startup.hStdOutput = messages;
      startup.hStdError = messages;
      PROCESS_INFORMATION process = {};
      const BOOL created =
          CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0,
                         nullptr, nullptr, &startup, &process);
      CloseHandle(messages);
      if (created == 0) {
        reportStartFailure(round, i - first - 2, started);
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
    if (CopyFileW(keep, (name + L".xml").c_str(), FALSE) == 0) return 1003;
    FILE* status = _wfopen((name + L".status").c_str(), L"wb");
    if (status == nullptr) return 1004;
    std::fputs(codes.c_str(), status);
    std::fclose(status);
  }
  return 0;
}
