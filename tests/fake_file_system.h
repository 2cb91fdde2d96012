#ifndef DORVAXEL_TESTS_FAKE_FILE_SYSTEM_H_
#define DORVAXEL_TESTS_FAKE_FILE_SYSTEM_H_

#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/file_system.h"
#include "text/temporary_name.h"

namespace dorvaxel::testing {

// An in-memory file system that serves reads in chosen chunk sizes and
// fails any call on demand, so the conversion can be driven through every
// path without a disk.
class FakeFileSystem final : public FileSystem {
 public:
  struct File {
    std::string content;
    bool readOnly = false;
    bool directory = false;
    bool device = false;          // like NUL or a pipe: written in place
    std::size_t links = 1;        // hard links; more than one: copied into;
                                  // none: another program removed it
    bool standardStream = false;  // also the run's own standard output
  };

  // Files by path. A path listed in `links` names the file it points to.
  std::map<std::string, File> files;
  std::map<std::string, std::string> links;

  // Each read hands out at most this many bytes (0: no limit).
  std::size_t readChunk = 0;
  // Each write takes at most this many bytes (0: no limit).
  std::size_t writeChunk = 0;
  // When not empty, replace readChunk and writeChunk: successive calls take
  // their limits from these lists in turn, starting over at the end, so a
  // run can see a different chunk size at every call.
  std::vector<std::size_t> readChunks;
  std::vector<std::size_t> writeChunks;

  // The most pieces a gather write takes (0: it has none, as on Windows).
  // A gather write is cut like any write: its bytes count for writeChunk,
  // writeChunks and the faults below, wherever in its pieces they end.
  std::size_t maxPieces = 1024;

  // Fault injection: the error to return, 0 for none. A read fails once
  // `failReadAfter` bytes of the file have been handed out; a write fails
  // once `failWriteAfter` bytes have been written.
  int failOpenForReading = 0;
  int failOpenForWriting = 0;
  int failDescribeReadFile = 0;
  int failDescribeWriteFile = 0;
  int failCreateTemporary = 0;
  // How many times createReplacement fails with failCreateTemporary; 0:
  // always.
  std::size_t failCreateTemporaryTimes = 0;
  // Every temporary file is to be copied into its write file, as where the
  // folder refuses a rename.
  bool copyInAlways = false;
  int failReplace = 0;
  int failRead = 0;
  std::size_t failReadAfter = 0;
  int failWrite = 0;
  std::size_t failWriteAfter = 0;
  // A write that returns success but takes no byte, from this offset on.
  bool stallWrite = false;
  std::size_t stallWriteAfter = 0;
  int failCloseOfReadFile = 0;
  int failCloseOfWriteFile = 0;  // the write file's or the temporary file's

  // Temporary files are files named kTemporaryPrefix and a number, created
  // exclusively: a name some file already has is passed over, as the real
  // file systems do.

  // What happened, for the tests to check.
  std::vector<std::string> closed;  // paths, in closing order; a temporary
                                    // file counts as its write file
  // The size of the written file after each write call that succeeded.
  std::vector<std::size_t> writeEnds;
  std::size_t pieceWrites = 0;  // writePieces calls that took bytes
  [[nodiscard]] std::size_t openHandles() const;
  [[nodiscard]] bool created(const std::string& path) const {
    return files.contains(path);
  }
  [[nodiscard]] std::size_t temporaryFiles() const;  // still on "disk"
  std::size_t temporariesMade = 0;
  std::size_t copiedIn = 0;  // results copied into their write file

  IoStatus openForReading(const char* path, FileHandle* file) override;
  IoStatus openForWriting(const char* path, FileHandle* file,
                          bool* found) override;
  IoStatus describe(FileHandle file, FileFacts* facts) override;
  ReplacementOutcome createReplacement(const char* path, FileHandle existing,
                                       const FileFacts& write,
                                       FileHandle* temporary) override;
  ReplacementOutcome finishReplacement(FileHandle temporary) override;
  ReplacementOutcome discardReplacement(FileHandle temporary) override;
  IoStatus read(FileHandle file, void* buffer, std::size_t capacity,
                std::size_t* got) override;
  IoStatus write(FileHandle file, const void* data, std::size_t size,
                 std::size_t* written) override;
  [[nodiscard]] std::size_t maxWritePieces() const override {
    return maxPieces;
  }
  IoStatus writePieces(FileHandle file, std::span<const WritePiece> pieces,
                       std::size_t* written) override;
  IoStatus close(FileHandle file) override;

 private:
  struct Open {
    std::string path;  // after following links
    bool forWriting = false;
    bool isOpen = true;
    std::size_t position = 0;
    std::string replaces = {};  // a temporary file's write file
    bool copiesIn = false;      // its content is copied into that file
  };
  IoStatus closeTemporary(FileHandle file, Open** open);
  // How many of `size` bytes the next write takes, or its failure.
  IoStatus writeLimit(Open* open, std::size_t size, std::size_t* n);
  [[nodiscard]] std::string resolve(const std::string& path) const;
  Open* find(FileHandle file);
  std::vector<Open> open_;
  std::set<std::string> temporaryNames_;  // every temporary file made
  std::size_t reads_ = 0;   // calls so far, to pick from readChunks
  std::size_t writes_ = 0;  // calls so far, to pick from writeChunks
  std::size_t createTemporaryFailures = 0;
};

// A console that keeps what is written to each stream, as a file would
// receive it, and can fail.
class FakeConsole final : public Console {
 public:
  std::string output;
  std::string error;
  // The kinds of the pieces of each line: "M" message text, "N" file name,
  // "R" system reason, and "\n" after each line.
  std::string outputKinds;
  std::string errorKinds;
  int failOutput = 0;  // errno-like code; standard output then takes nothing
  bool outputLost = false;

  bool writeLine(ConsoleStream stream,
                 std::initializer_list<LinePiece> pieces) override;
  IoStatus flush(ConsoleStream stream) override;
};

}  // namespace dorvaxel::testing

#endif  // DORVAXEL_TESTS_FAKE_FILE_SYSTEM_H_
