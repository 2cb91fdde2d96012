// The Windows floor of the benchmark: bench/grown_copy.cpp with Win32
// calls (ReadFile and WriteFile of 1 MiB blocks, the writes grown so that
// they add up to BYTES), keeping the promise dorvaxel.exe keeps: the data
// goes into a new file beside OUT, which then replaces OUT in one rename.
// Cross-built with MinGW by bench/run.sh and run in Wine next to
// dorvaxel.exe. It is entered through wmain (-municode), as dorvaxel.exe
// is: splitting the command line itself through CommandLineToArgvW would
// load shell32.dll, which under Wine alone makes a run slower than the
// tool's, and a floor must be as fast as a copy with the same promise
// can be.
//
//   win32_copy.exe IN OUT BYTES
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

constexpr DWORD kBlock = DWORD{1} << 20;
unsigned char buffer[3 * kBlock + 8];

bool writeAll(HANDLE file, const unsigned char* data, DWORD size) {
  while (size > 0) {
    DWORD n = 0;
    if (WriteFile(file, data, size, &n, nullptr) == FALSE || n == 0) {
      return false;
    }
    data += n;
    size -= n;
  }
  return true;
}

int fail(const char* what) {
  std::fprintf(stderr, "win32_copy: %s failed (error %lu)\n", what,
               GetLastError());
  return 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: win32_copy IN OUT BYTES\n");
    return 2;
  }
  const unsigned long long total = std::wcstoull(argv[3], nullptr, 10);
  HANDLE in = CreateFileW(argv[1], GENERIC_READ, FILE_SHARE_READ, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  LARGE_INTEGER inSize{};
  if (in == INVALID_HANDLE_VALUE || GetFileSizeEx(in, &inSize) == FALSE) {
    return fail("opening the read file");
  }
  const auto size = static_cast<unsigned long long>(inSize.QuadPart);
  if (total > 3 * size) return fail("checking BYTES");
  const std::wstring temporary = std::wstring(argv[2]) + L".floor";
  HANDLE out = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr,
                           CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (out == INVALID_HANDLE_VALUE) return fail("creating the new file");
  unsigned long long taken = 0;
  unsigned long long written = 0;
  for (;;) {
    DWORD got = 0;
    if (ReadFile(in, buffer, kBlock, &got, nullptr) == FALSE) {
      return fail("ReadFile");
    }
    if (got == 0) break;
    taken += got;
    const unsigned long long due =
        size == 0 ? total
                  : static_cast<unsigned long long>(
                        static_cast<long double>(taken) * total / size);
    const auto piece =
        static_cast<DWORD>((due > total ? total : due) - written);
    if (!writeAll(out, buffer, piece)) return fail("WriteFile");
    written += piece;
  }
  if (written < total) return fail("reading all of the read file");
  if (CloseHandle(out) == FALSE) return fail("closing the new file");
  if (MoveFileExW(temporary.c_str(), argv[2], MOVEFILE_REPLACE_EXISTING) ==
      FALSE) {
    return fail("the rename");
  }
  CloseHandle(in);
  return 0;
}
