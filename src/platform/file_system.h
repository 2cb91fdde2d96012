#ifndef DORVAXEL_PLATFORM_FILE_SYSTEM_H_
#define DORVAXEL_PLATFORM_FILE_SYSTEM_H_

#include <cstddef>
#include <cstdint>

namespace dorvaxel {

// An open file as the platform knows it: a descriptor on POSIX, a HANDLE
// value on Windows, an index in the test doubles. Only the FileSystem that
// produced it may interpret it.
using FileHandle = std::intptr_t;

// Result of one file operation. `error` is 0 on success; a positive value is
// the platform's own code (errno, GetLastError); negative values are this
// tool's own reasons, listed below, so every failure has a reason to print.
struct IoStatus {
  int error = 0;
  [[nodiscard]] bool ok() const { return error == 0; }
};

inline constexpr int kErrorNoProgress = -2;    // a write that took no byte
inline constexpr int kErrorIsDirectory = -3;   // opened, but is a folder

// The seam between the conversion and the disk. The real implementation
// wraps the operating system; the tests substitute one that serves bytes in
// any chunking and fails on demand. A path is the bytes of the argument,
// whole, of any length: on POSIX the bytes the system takes, on Windows the
// WTF-8 form of the UTF-16 name (see wtf8.h). Whatever the system refuses,
// a length included, fails with the system's own code. Every call reports
// its own status and nothing is retried behind the caller's back except
// interrupted calls.
class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Opens an existing file for binary reading; other programs may still
  // read and write it. Folders are refused.
  virtual IoStatus openForReading(const char* path, FileHandle* file) = 0;

  // Opens the file for binary writing, creating it when it does not exist
  // but leaving any content in place: the caller empties it with
  // `truncate` only once it has made sure it is not the file being read.
  virtual IoStatus openForWriting(const char* path, FileHandle* file) = 0;

  // Tells whether two open files are one and the same file on disk,
  // whatever names, links or spellings led to them.
  virtual IoStatus isSameFile(FileHandle a, FileHandle b, bool* same) = 0;

  // Empties a file opened by `openForWriting` (devices and pipes are left
  // alone: they cannot be emptied and need not be).
  virtual IoStatus truncate(FileHandle file) = 0;

  // Reads at most `capacity` bytes; `*got` is 0 only at the end of the file.
  virtual IoStatus read(FileHandle file, void* buffer, std::size_t capacity,
                        std::size_t* got) = 0;

  // Writes at most `size` bytes; a short count is not an error, the caller
  // writes the rest.
  virtual IoStatus write(FileHandle file, const void* data, std::size_t size,
                         std::size_t* written) = 0;

  // Closes the file; the handle is invalid afterwards even on failure.
  virtual IoStatus close(FileHandle file) = 0;
};

// Writes all `size` bytes, resuming after short writes. A write that takes
// no byte at all fails with kErrorNoProgress instead of looping for ever.
IoStatus writeAll(FileSystem& files, FileHandle file, const void* data,
                  std::size_t size);

// The operating system's file system. Lives for the whole process.
FileSystem& systemFileSystem();

// Puts the reason for `error` into `text` (NUL-terminated, cut to fit):
// the system's wording for its own codes, fixed English for this tool's.
void describeError(int error, char* text, std::size_t capacity);

// The platform's own wording for one of its positive error codes; used by
// `describeError`. On Windows the text is UTF-8.
void describeSystemError(int error, char* text, std::size_t capacity);

#if defined(_WIN32)
// The system's wording for a Windows error code as it gives it, in UTF-16
// (NUL-terminated; a text that does not fit is replaced by the code).
void describeSystemErrorWide(int error, wchar_t* text, std::size_t capacity);
#endif

}  // namespace dorvaxel

#endif  // DORVAXEL_PLATFORM_FILE_SYSTEM_H_
