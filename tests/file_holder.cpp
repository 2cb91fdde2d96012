// Holds a file open the way another program may: for reading, sharing
// reading and writing but not deletion, so that the file can be written but
// not replaced. Usage: file_holder FILE HELD RELEASE [MODE]. Once FILE is
// held it creates the file HELD, then keeps FILE until the file RELEASE
// appears (or a minute has passed). MODE "lock" also locks one byte of
// FILE, past 4 GiB, for this program alone, as a database does; "map" also
// maps FILE into memory, as a viewer does. Built for Windows only, for the
// Wine tests.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cwchar>

int wmain(int argc, wchar_t** argv) {
  if (argc != 4 && argc != 5) return 2;
  const wchar_t* mode = argc == 5 ? argv[4] : L"";
  HANDLE held =
      CreateFileW(argv[1], GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (held == INVALID_HANDLE_VALUE) return 3;
  if (std::wcscmp(mode, L"lock") == 0) {
    OVERLAPPED past4GiB = {};
    past4GiB.OffsetHigh = 1;
    if (LockFileEx(held, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0,
                   1, 0, &past4GiB) == 0) {
      return 5;
    }
  } else if (std::wcscmp(mode, L"map") == 0) {
    HANDLE mapping =
        CreateFileMappingW(held, nullptr, PAGE_READONLY, 0, 0, nullptr);
    if (mapping == nullptr ||
        MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0) == nullptr) {
      return 6;
    }
  } else if (*mode != L'\0') {
    return 2;
  }
  HANDLE marker = CreateFileW(argv[2], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (marker == INVALID_HANDLE_VALUE) return 4;
  CloseHandle(marker);
  for (int waited = 0; waited < 1200; ++waited) {
    if (GetFileAttributesW(argv[3]) != INVALID_FILE_ATTRIBUTES) break;
    Sleep(50);
  }
  CloseHandle(held);
  return 0;
}
