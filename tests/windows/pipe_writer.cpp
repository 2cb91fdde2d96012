// Serves a file through a Windows named pipe, the way a producer program
// hands its output to the next: usage pipe_writer PIPE FILE READY [HOLD].
// Creates the pipe \\.\pipe\PIPE, then the file READY, waits for one
// reader, writes all of FILE in pieces and closes its end, which the
// reader sees as the end of the data (ERROR_BROKEN_PIPE). With HOLD, it
// stops after the first piece until the file HOLD appears (or a minute has
// passed), so that the reader is caught midway. Built for Windows only,
// for the Wine tests.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string>

int wmain(int argc, wchar_t** argv) {
  if (argc != 4 && argc != 5) return 2;
  const std::wstring name = std::wstring(L"\\\\.\\pipe\\") + argv[1];
  HANDLE pipe =
      CreateNamedPipeW(name.c_str(), PIPE_ACCESS_OUTBOUND,
                       PIPE_TYPE_BYTE | PIPE_WAIT, 1, 65536, 65536, 0, nullptr);
  if (pipe == INVALID_HANDLE_VALUE) return 3;
  HANDLE data = CreateFileW(argv[2], GENERIC_READ, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (data == INVALID_HANDLE_VALUE) return 4;
  HANDLE ready = CreateFileW(argv[3], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
  if (ready == INVALID_HANDLE_VALUE) return 5;
  CloseHandle(ready);
  if ((ConnectNamedPipe(pipe, nullptr) == 0) &&
      GetLastError() != ERROR_PIPE_CONNECTED) {
    return 6;
  }
  static char buffer[10000];  // pieces that end nowhere in particular
  DWORD got = 0;
  while (ReadFile(data, buffer, sizeof buffer, &got, nullptr) != 0 && got > 0) {
    DWORD written = 0;
    if (WriteFile(pipe, buffer, got, &written, nullptr) == 0 ||
        written != got) {
      return 7;
    }
    for (int waited = 0; argc == 5 && waited < 1200; ++waited) {
      if (GetFileAttributesW(argv[4]) != INVALID_FILE_ATTRIBUTES) break;
      Sleep(50);
    }
  }
  FlushFileBuffers(pipe);
  CloseHandle(data);
  CloseHandle(pipe);
  return 0;
}
