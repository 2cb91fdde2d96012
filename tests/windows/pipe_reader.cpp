// Takes a program's output through a Windows named pipe slowly, the way a
// slow consumer (a network, a viewer) does, so that the program is still
// reading its own input seconds later. Usage: pipe_reader PIPE FILE
// COMMAND [CONNECTED]: creates the pipe \\.\pipe\PIPE, starts COMMAND (a
// whole command line, which writes into the pipe), creates the file
// CONNECTED once the program has opened the pipe, reads about a megabyte a
// second from it into FILE until the program closes its end, and ends with
// the program's exit code; 1003, saying why on standard error, when the
// program cannot be started. Built for Windows only, for the Wine tests.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdio>
#include <string>

int wmain(int argc, wchar_t** argv) {
  if (argc != 4 && argc != 5) return 1000;
  const std::wstring name = std::wstring(L"\\\\.\\pipe\\") + argv[1];
  HANDLE pipe =
      CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND,
                       PIPE_TYPE_BYTE | PIPE_WAIT, 1, 65536, 65536, 0, nullptr);
  if (pipe == INVALID_HANDLE_VALUE) return 1001;
  HANDLE kept = CreateFileW(argv[2], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (kept == INVALID_HANDLE_VALUE) return 1002;
  std::wstring line = argv[3];
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  if (CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                     nullptr, &startup, &process) == 0) {
    // Said on standard error for the test: Wine, loaded, now and then
    // cannot start a process, which is no result of the program's.
    std::fprintf(stderr, "pipe_reader: cannot start the program: error %lu\n",
                 static_cast<unsigned long>(GetLastError()));
    return 1003;
  }
  if ((ConnectNamedPipe(pipe, nullptr) == 0) &&
      GetLastError() != ERROR_PIPE_CONNECTED) {
    return 1004;
  }
  if (argc == 5) {
    HANDLE connected =
        CreateFileW(argv[4], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (connected == INVALID_HANDLE_VALUE) return 1007;
    CloseHandle(connected);
  }
  static char buffer[32768];
  DWORD got = 0;
  while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) != 0 && got > 0) {
    DWORD written = 0;
    if (WriteFile(kept, buffer, got, &written, nullptr) == 0 ||
        written != got) {
      return 1005;
    }
    Sleep(30);
  }
  CloseHandle(kept);
  CloseHandle(pipe);
  DWORD code = 1006;
  WaitForSingleObject(process.hProcess, INFINITE);
  GetExitCodeProcess(process.hProcess, &code);
  return static_cast<int>(code);
}
