#include "convert/conversion_run.h"

#include <cstring>
#include <span>
#include <string_view>

#include "cli/help_screen.h"
#include "cli/option_scan.h"
#include "cli/run_settings.h"
#include "convert/exit_status.h"
#include "convert/line_breaking_copy.h"
#include "convert/messages.h"

namespace dorvaxel {
namespace {

constexpr unsigned char kDefaultBom[] = {0xEF, 0xBB, 0xBF};

static_assert(kCopyOutputSize >= minCopyOutputSize(kCopyPageSize),
              "the output buffer must take several slices");
static_assert(kCopyBlockSize > kMaxBomBytes, "the head must fit in a block");

// Static, not on the stack (the buffers are larger than some platforms'
// default stack) and not on the heap (their size is fixed). A run copies
// one file, once.
unsigned char copyInput[kCopyBlockSize];
unsigned char copyOutput[kCopyOutputSize];
WritePiece copyPieces[kCopyPieceCount];

// Big enough for any system reason; a longer one is cut, not overrun.
constexpr std::size_t kReasonCapacity = 256;

// "<message> <name>: <reason>" on standard error.
void reportFailure(Console& console, std::string_view message,
                   std::string_view name, int error) {
  char reason[kReasonCapacity];
  describeError(error, reason, sizeof reason);
  console.writeLine(ConsoleStream::kError,
                    {messageText(message), messageText(" "), fileName(name),
                     messageText(": "), systemReason(reason)});
}

// Keeps the first failure of a run; later ones (a close after a failed
// write, say) only follow from it and would bury the real reason.
struct Failure {
  int status = kExitSuccess;
  std::string_view message;
  std::string_view name;
  int error = 0;
  // The file that holds the result after a replacement that failed midway,
  // and what may be said of its name.
  std::string_view kept;
  int keptError = 0;
  // A temporary file that could not be removed, whatever the outcome, and
  // why.
  std::string_view left;
  int leftError = 0;

  // Notes the temporary file that the replacement's last step left.
  void noteLeft(const ReplacementOutcome& outcome) {
    left = outcome.leftName;
    leftError = outcome.leftReason;
  }

  void note(int newStatus, std::string_view newMessage,
            std::string_view newName, int newError) {
    if (status != kExitSuccess) return;
    status = newStatus;
    message = newMessage;
    name = newName;
    error = newError;
  }
};

// Reads up to `size` bytes, fewer only at the end of the file: a pipe or a
// slow device may hand out the head of the data in pieces.
IoStatus readHead(FileSystem& files, FileHandle in, unsigned char* head,
                  std::size_t size, std::size_t* got) {
  *got = 0;
  while (*got < size) {
    std::size_t n = 0;
    const IoStatus status = files.read(in, head + *got, size - *got, &n);
    if (!status.ok()) return status;
    if (n == 0) break;
    *got += n;
  }
  return IoStatus{};
}

// The BOM stage and the copy, on two open files. Closes neither. A write
// failure is said of `outName`.
void convertOpenFiles(const RunSettings& settings, FileSystem& files,
                      FileHandle in, FileHandle out, std::string_view outName,
                      Failure& failure) {
  const std::span<const unsigned char> bom(settings.bomCode,
                                           bomLength(settings));
  unsigned char head[kMaxBomBytes] = {};
  std::size_t headSize = 0;
  // In add mode the mark goes through the copy's output buffer like the
  // data, so that the copy's writes still end on whole pages.
  std::span<const unsigned char> mark = bom;
  if (settings.trimMode != 0) {
    mark = {};
    const IoStatus status = readHead(files, in, head, bom.size(), &headSize);
    if (!status.ok()) {
      failure.note(kExitInputOutputError, kMessageReadError,
                   settings.readFileName, status.error);
      return;
    }
    // Only the whole mark is removed; a partial match is data.
    if (headSize == bom.size() &&
        std::memcmp(head, bom.data(), bom.size()) == 0) {
      headSize = 0;
    }
  }
  const CopyBuffers buffers{copyInput,       kCopyBlockSize,    copyOutput,
                            kCopyOutputSize, kCopyPageSize,     copyPieces,
                            kCopyPieceCount, kCopySparseSpacing};
  const CopyResult copied = copyWithLineBreaks(
      files, in, out, mark, std::span<const unsigned char>(head, headSize),
      buffers);
  if (copied.failure == CopyResult::Failure::kRead) {
    failure.note(kExitInputOutputError, kMessageReadError,
                 settings.readFileName, copied.error);
  } else if (copied.failure == CopyResult::Failure::kWrite) {
    failure.note(kExitInputOutputError, kMessageWriteError, outName,
                 copied.error);
  }
}

// The name a failure of the temporary file is said of: the system's
// temporary folder `folder` where it is made there, else the write file's.
std::string_view temporaryFileName(std::string_view folder, const char* name) {
  return folder.empty() ? std::string_view(name) : folder;
}

// How the converted data reaches the write file.
enum class WriteMode {
  kRefused,  // not at all: a failure was noted
  kRetry,    // not yet: the name no longer leads to the file opened
  kReplace,  // into a temporary file that then takes the write file's place
  kStream,   // into the write file as it comes: a pipe, terminal or device
};

// Opening the write name again after another program replaced or removed
// the file it led to: a few tries, so that concurrent runs into one write
// file all succeed, but a name that keeps changing ends the run.
constexpr int kWriteOpenAttempts = 8;

// How the existing write file is written, from what the platform tells
// of it; the route of a replacement is the file system's to choose.
WriteMode writeModeOf(const FileFacts& write) {
  // A device, pipe or console can only take the data as it comes.
  if (!write.regular) return WriteMode::kStream;
  // No name leads to the file any more: another run replaced it, or it was
  // removed. Writing it would put the result nowhere.
  if (write.links == 0) return WriteMode::kRetry;
  return WriteMode::kReplace;
}

// Makes sure the existing write file `out` is not the read file (writing
// over it would destroy the data about to be read) and tells how it can be
// written; `write` gets its facts, from which a replacement takes its
// route. A file whose identity cannot be read is blamed by name.
WriteMode checkExistingWriteFile(const RunSettings& settings, FileSystem& files,
                                 FileHandle in, FileHandle out,
                                 FileFacts& write, Failure& failure) {
  FileFacts read;
  IoStatus status = files.describe(in, &read);
  if (!status.ok()) {
    failure.note(kExitCannotOpenReadFile, kMessageCannotOpenReadFile,
                 settings.readFileName, status.error);
    return WriteMode::kRefused;
  }
  status = files.describe(out, &write);
  if (!status.ok()) {
    failure.note(kExitCannotOpenWriteFile, kMessageCannotOpenWriteFile,
                 settings.writeFileName, status.error);
    return WriteMode::kRefused;
  }
  if (maybeSameFile(read, write)) {
    failure.note(kExitCannotOpenWriteFile, kMessageSameFile,
                 settings.writeFileName, kErrorIsReadFile);
    return WriteMode::kRefused;
  }
  return writeModeOf(write);
}

// Makes the temporary file that is to give its content to the write file
// `existing` (kNoFile for a new one). An existing write file is closed once
// the temporary file is there: not held during the conversion, so that
// another run can replace it meanwhile (Windows renames no file over one
// that is open).
// `*folder` is the system's temporary folder where the temporary file is
// made there.
WriteMode createReplacement(FileSystem& files, const char* name,
                            FileHandle existing, const FileFacts& write,
                            FileHandle* temporary, std::string_view* folder,
                            Failure& failure) {
  const ReplacementOutcome created =
      files.createReplacement(name, existing, write, temporary);
  failure.noteLeft(created);
  *folder = created.folderName;
  if (!created.status.ok()) {
    *temporary = kNoFile;
    const int error = created.status.error;
    if (error == kErrorNotReplaceable) return WriteMode::kRetry;
    // The write file was never the trouble where the temporary folder was.
    if (folder->empty()) {
      failure.note(kExitCannotOpenWriteFile, kMessageCannotOpenWriteFile, name,
                   error);
    } else {
      failure.note(kExitCannotOpenWriteFile, kMessageCannotCreateTemporary,
                   *folder, error);
    }
    return WriteMode::kRefused;
  }
  return WriteMode::kReplace;
}

// Opens the write name and decides how it is written: one try. `*out` is
// the write file when it is to be streamed into, `*temporary` the file the
// data goes into otherwise (in the system's temporary folder `*folder`
// where it is made there).
WriteMode openWriteFile(const RunSettings& settings, FileSystem& files,
                        FileHandle in, FileHandle* out, FileHandle* temporary,
                        std::string_view* folder, Failure& failure) {
  const char* name = settings.writeFileName;
  bool found = false;
  const IoStatus opened = files.openForWriting(name, out, &found);
  if (!opened.ok()) {
    failure.note(kExitCannotOpenWriteFile, kMessageCannotOpenWriteFile, name,
                 opened.error);
    return WriteMode::kRefused;
  }
  if (!found) *out = kNoFile;
  FileFacts write;
  WriteMode mode =
      found ? checkExistingWriteFile(settings, files, in, *out, write, failure)
            : WriteMode::kReplace;
  if (mode == WriteMode::kReplace) {
    mode =
        createReplacement(files, name, *out, write, temporary, folder, failure);
  }
  if (mode != WriteMode::kStream && *out != kNoFile) {
    const IoStatus closed = files.close(*out);
    *out = kNoFile;
    if (!closed.ok() && mode != WriteMode::kRefused) {
      failure.note(kExitInputOutputError, kMessageWriteError, name,
                   closed.error);
    }
  }
  return mode;
}

// Opens the write file when it exists, without emptying it, and checks it.
// The data then goes into a temporary file that gives the write file its
// content only once all of it was written and both files were closed, so
// that any failure leaves the write file as it was (or absent). Only a
// pipe, terminal or device is written as the data comes.
// Returns the temporary file, still to be put in place or discarded once
// the read file is closed too, or kNoFile.
FileHandle openWriteFileAndConvert(const RunSettings& settings,
                                   FileSystem& files, FileHandle in,
                                   Failure& failure) {
  const char* name = settings.writeFileName;
  FileHandle out = kNoFile;
  FileHandle temporary = kNoFile;
  std::string_view folder;
  WriteMode mode = WriteMode::kRetry;
  for (int attempt = 0;
       attempt < kWriteOpenAttempts && mode == WriteMode::kRetry; ++attempt) {
    mode =
        openWriteFile(settings, files, in, &out, &temporary, &folder, failure);
  }
  if (mode == WriteMode::kRetry) {
    failure.note(kExitCannotOpenWriteFile, kMessageCannotOpenWriteFile, name,
                 kErrorNotReplaceable);
    return kNoFile;
  }
  if (mode == WriteMode::kRefused) return temporary;
  if (mode == WriteMode::kReplace) {
    convertOpenFiles(settings, files, in, temporary,
                     temporaryFileName(folder, name), failure);
  } else {
    convertOpenFiles(settings, files, in, out, name, failure);
  }
  // Closing writes out what the system still holds; its failure loses data.
  if (mode == WriteMode::kStream) {
    const IoStatus closed = files.close(out);
    if (!closed.ok()) {
      failure.note(kExitInputOutputError, kMessageWriteError, name,
                   closed.error);
    }
  }
  return temporary;
}

// Puts the finished temporary file in the write file's place, or removes
// it after any failure of the run.
void finishReplacement(const RunSettings& settings, FileSystem& files,
                       FileHandle temporary, Failure& failure) {
  const ReplacementOutcome finished = failure.status == kExitSuccess
                                          ? files.finishReplacement(temporary)
                                          : files.discardReplacement(temporary);
  failure.noteLeft(finished);
  const int error = finished.status.error;
  if (!finished.status.ok()) {
    // A result lost with the temporary folder is that folder's failure.
    failure.note(
        kExitInputOutputError, kMessageWriteError,
        error == kErrorTemporaryFolderGone
            ? temporaryFileName(finished.folderName, settings.writeFileName)
            : std::string_view(settings.writeFileName),
        error);
    failure.kept = finished.keptName;
    failure.keptError = finished.keptReason;
  }
}

int runWithSettings(const RunSettings& settings, FileSystem& files,
                    Console& console) {
  if (settings.readFileName[0] == '\0') {
    console.writeLine(ConsoleStream::kOutput,
                      {messageText(kMessageNoReadFileName)});
    return kExitNoReadFileName;
  }
  if (settings.writeFileName[0] == '\0') {
    console.writeLine(ConsoleStream::kOutput,
                      {messageText(kMessageNoWriteFileName)});
    return kExitNoWriteFileName;
  }
  Failure failure;
  FileHandle in = 0;
  const IoStatus opened = files.openForReading(settings.readFileName, &in);
  if (!opened.ok()) {
    failure.note(kExitCannotOpenReadFile, kMessageCannotOpenReadFile,
                 settings.readFileName, opened.error);
  } else {
    const FileHandle temporary =
        openWriteFileAndConvert(settings, files, in, failure);
    const IoStatus closed = files.close(in);
    if (!closed.ok()) {
      failure.note(kExitInputOutputError, kMessageReadError,
                   settings.readFileName, closed.error);
    }
    if (temporary != kNoFile) {
      finishReplacement(settings, files, temporary, failure);
    }
  }
  if (failure.status != kExitSuccess) {
    reportFailure(console, failure.message, failure.name, failure.error);
    if (!failure.kept.empty() && failure.keptError != 0) {
      reportFailure(console, kMessageResultKept, failure.kept,
                    failure.keptError);
    } else if (!failure.kept.empty()) {
      console.writeLine(ConsoleStream::kError,
                        {messageText(kMessageResultKept), messageText(" "),
                         fileName(failure.kept)});
    }
  }
  // Whatever the run's outcome: a file that stays is said, and why.
  if (!failure.left.empty()) {
    reportFailure(console, kMessageTemporaryLeft, failure.left,
                  failure.leftError);
  }
  return failure.status;
}

// Like a failed write to the write file, a lost help screen or message is
// a failure: said on standard error, and never status 0.
int checkStandardOutput(Console& console, int status) {
  const IoStatus flushed = console.flush(ConsoleStream::kOutput);
  if (flushed.ok()) return status;
  char reason[kReasonCapacity];
  describeError(flushed.error, reason, sizeof reason);
  console.writeLine(ConsoleStream::kError,
                    {messageText(kMessageWriteError), messageText(" "),
                     messageText(kStandardOutputName), messageText(": "),
                     systemReason(reason)});
  console.flush(ConsoleStream::kError);
  return status == kExitSuccess ? kExitInputOutputError : status;
}

}  // namespace

int convertFile(int argumentCount, const char* const* arguments,
                FileSystem& files, Console& console) {
  RunSettings settings;
  settings.trimMode = 1;
  settings.bomCode[0] = 0;
  int status = kExitSuccess;
  if (scanOptions(settings, argumentCount, arguments) ==
      ScanOutcome::kShowHelp) {
    printUsage(console);
  } else {
    if (settings.bomCode[0] == 0) {
      // Bytes after a leading zero are not part of the code; they must not
      // survive behind the default.
      std::memset(settings.bomCode, 0, sizeof settings.bomCode);
      std::memcpy(settings.bomCode, kDefaultBom, sizeof kDefaultBom);
    }
    status = runWithSettings(settings, files, console);
  }
  status = checkStandardOutput(console, status);
  console.flush(ConsoleStream::kError);
  return status;
}

}  // namespace dorvaxel
