#ifndef DORVAXEL_PLATFORM_FILE_SYSTEM_H_
#define DORVAXEL_PLATFORM_FILE_SYSTEM_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace dorvaxel {

// What makes a file one file whatever names lead to it: the device (or
// volume) that holds it and its number there. File numbers are only unique
// within one device, so neither half alone identifies a file.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t number = 0;
  bool operator==(const FileIdentity&) const = default;
};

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

// A write took no byte, or claimed more than it was offered.
inline constexpr int kErrorNoProgress = -2;
inline constexpr int kErrorIsDirectory = -3;  // opened, but is a folder
// The name leads somewhere a replacement would not reach: it no longer
// names the file that was opened (swapped during the run), or it is a
// symbolic link and the folder of the file it leads to cannot be known
// (POSIX without /proc). The run opens the name again, a few times.
inline constexpr int kErrorNotReplaceable = -4;
// The write file's folder refuses this user a new file (no right to
// write it, read-only). Reported for a new write file (on Windows, where
// the system's own reason says only "access denied"); an existing one
// gets the result by a copy once it is whole instead.
inline constexpr int kErrorFolderRefuses = -5;
// The write name is a symbolic link that leads to no file. Creating through
// it would put the result where the link's owner chose, so it is refused.
inline constexpr int kErrorDanglingLink = -6;
// The write file is the file being read (by another name, a link or a
// mount that shows it again): writing it would destroy the data to read.
inline constexpr int kErrorIsReadFile = -7;
// The write file belongs to another user and lies in a folder that others
// (anyone, or its group) may write and only owners may rename in (sticky,
// like /tmp): it may be a trap laid for this run, and the system refuses
// to create through such a name too.
inline constexpr int kErrorSharedStickyFolder = -8;
// The whole result was in a temporary file that was to be kept, and that
// file is gone (its folder was removed during the run, say): no name can
// be given for it.
inline constexpr int kErrorResultLost = -9;
// The write file is a FIFO that no program reads, even after a moment's
// wait: opening it would wait for a reader for ever.
inline constexpr int kErrorNoReader = -10;
// The kernel found no file under the write name, and a moment later the
// name is a symbolic link that leads to one: someone put it there while
// the run opened the name, and creating through it would write where they
// chose.
inline constexpr int kErrorBecameLink = -11;
// Another program kept its lock on the write file (or, on Windows, kept
// it open without sharing it) past the run's bounded wait.
inline constexpr int kErrorHeldByAnother = -12;
// The system's folder for temporary files was removed during the run,
// before the whole result in it could be given a name: the result is gone
// with it, while the write file is as it was.
inline constexpr int kErrorTemporaryFolderGone = -13;
// Goes with a kept result's name that may no longer lead to it: its folder
// was moved during the run, and where to cannot be read from the system.
inline constexpr int kErrorFolderMoved = -14;

// The pauses, in milliseconds, between the tries of a step that another
// program refuses for a moment (holding a lock, or a file for a scan):
// about a second in all, then the step is given up.
inline constexpr unsigned kRetryPauseMilliseconds[] = {10,  20,  40, 80,
                                                       160, 320, 400};

// No file: `existing` of `createReplacement` when the write file is new.
inline constexpr FileHandle kNoFile = -1;

// One piece of a gather write: `size` bytes at `data`.
struct WritePiece {
  const void* data;
  std::size_t size;
};

// What `FileSystem::describe` tells of an open file.
struct FileFacts {
  // False for consoles, pipes and devices that have no identity to show
  // (on Windows); such a file is never the file at the other end.
  bool identified = false;
  // The file's identity, whatever names, links or spellings led to it.
  FileIdentity identity;
  // A plain file on a disk, not a device, pipe or folder.
  bool regular = false;
  // Names the file has (hard links).
  std::uint64_t links = 0;
  // The file is also one of this process's standard streams (a write name
  // such as /dev/stdout), or the run cannot tell that it is not: replacing
  // it would part it from the stream.
  bool standardStream = false;
  // Shown through an overlay mount, which gives a file the number of the
  // file beneath it with a device of its own: the same file reached beneath
  // the mount shows another device and the same number, or, where the
  // overlay unifies the numbers of layers on several file systems (xino),
  // a number that is the overlay's number without its high bits.
  bool overlaid = false;
};

// Whether two open files may be one file: the same identity, or, where an
// overlay mount may have given one of them its device, the same number or
// the number the overlay gave in place of the other's.
bool maybeSameFile(const FileFacts& a, const FileFacts& b);

// How a replacement's step ended: its status, and the names its messages
// give. The names stay valid until the next replacement begins.
struct ReplacementOutcome {
  IoStatus status{};
  // After a failed finish: the file that still holds the whole result (a
  // path, in the form of the names), when the failure left the write file
  // without it (its name gone, its content broken by a copy that broke
  // off, or a temporary file that could not be removed); else empty.
  // `keptReason` is 0, or why that name may not lead to it
  // (kErrorFolderMoved).
  std::string_view keptName{};
  int keptReason = 0;
  // Whatever the outcome: a temporary file that holds no whole result, or
  // a copy of a result that is in place, where its name could not be
  // removed (a path, in the form of the names); else empty. `leftReason`
  // is why it could not be removed.
  std::string_view leftName{};
  int leftReason = 0;
  // The system's folder for temporary files, as given (TMPDIR, TMP), where
  // the temporary file is (or was to be) made there rather than beside the
  // write file; else empty. A failure to make or write that file is that
  // folder's, and is said of it.
  std::string_view folderName{};
};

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

  // Opens an existing file for binary writing, neither creating nor
  // emptying it: the run first makes sure it may write it and that it is
  // not the file being read. When the name names no file, `*found` is false
  // and the status ok, and nothing is left behind (the system may be asked
  // whether the name can be created). The open never waits for the other
  // end of a FIFO or device: on POSIX, a FIFO that no program reads within
  // about a second fails with kErrorNoReader. A file that is written as
  // the data comes (no regular file) and that may be a trap fails with
  // kErrorSharedStickyFolder (see there) before it is opened for writing.
  virtual IoStatus openForWriting(const char* path, FileHandle* file,
                                  bool* found) = 0;

  // What the run must know of an open file before it writes over it.
  virtual IoStatus describe(FileHandle file, FileFacts* facts) = 0;

  // Creates a new, empty file that is to hold the whole result before the
  // write file `path` gets it. `existing` is the write file when there is
  // one (open, from `openForWriting`), else kNoFile; `route` says how it
  // is to get the result.
  //
  // Where it can, the new file is made in the folder of the file that
  // `path` leads to (as the system resolves it), exclusively, under a name
  // no other program can predict, with the write file's permissions (and
  // owner, where the run may set it), and `finishReplacement` renames it
  // over the write file in one step. Where the write file must keep its
  // identity (`write`, its facts as `describe` gave them, tells of other
  // names or of a standard stream that a rename would part from it), where
  // the folder refuses this user a new entry or the rename, or where who
  // may read and write the write file cannot be given to a new file, the
  // new file is private, made in that folder or else in the system's
  // folder for temporary files, and `finishReplacement` copies the whole
  // result into the write file under a lock on all of it; a standard
  // stream is written through the stream at its own offset, which moves
  // past the result, the rest of the file untouched. So the write file
  // only ever holds its earlier content or the whole result. The engine's
  // one table of routes chooses among these (replacement_engine.h);
  // `write` is not read for a new file (`existing` kNoFile).
  //
  // Until it is replaced or discarded, an interrupted run (Ctrl-C, a
  // termination signal, a closed console) removes it. Fails with
  // kErrorNotReplaceable when `path` no longer leads to `existing` (another
  // program replaced or removed it: the caller opens the name again), with
  // kErrorDanglingLink for a name that is a symbolic link to no file, with
  // kErrorBecameLink for one that came to lead to a file after the open
  // found none, and with kErrorSharedStickyFolder (see there; a symbolic
  // link of another user's there too). Nothing is written to the write
  // file here.
  virtual ReplacementOutcome createReplacement(const char* path,
                                               FileHandle existing,
                                               const FileFacts& write,
                                               FileHandle* temporary) = 0;

  // Closes the temporary file and, when the close succeeded, puts its
  // content in the place of the write file: by one rename, or by a copy
  // into the write file (see createReplacement). On failure the write file
  // is as it was and the temporary file is gone, unless the outcome's
  // `keptName` names it. The caller closes its own handle of the write
  // file first: Windows would not replace a file that is still open.
  virtual ReplacementOutcome finishReplacement(FileHandle temporary) = 0;

  // Closes and removes a temporary file; the write file stays as it was.
  // One that cannot be removed is named by the outcome's `leftName`.
  virtual ReplacementOutcome discardReplacement(FileHandle temporary) = 0;

  // Reads at most `capacity` bytes; `*got` is 0 only at the end of the file.
  virtual IoStatus read(FileHandle file, void* buffer, std::size_t capacity,
                        std::size_t* got) = 0;

  // Writes at most `size` bytes; a short count is not an error, the caller
  // writes the rest.
  virtual IoStatus write(FileHandle file, const void* data, std::size_t size,
                         std::size_t* written) = 0;

  // The most pieces one `writePieces` call takes; 0 when the platform has
  // no gather write, and the caller then copies its pieces together and
  // calls `write`. (Windows has none for ordinary files.)
  [[nodiscard]] virtual std::size_t maxWritePieces() const { return 0; }

  // Writes the bytes of `pieces` (at most maxWritePieces() of them), in
  // order, as one `write` of their bytes one after the other would; a
  // short count is not an error, the caller writes the rest. Without a
  // gather write, it writes part of the first piece that is not empty.
  virtual IoStatus writePieces(FileHandle file,
                               std::span<const WritePiece> pieces,
                               std::size_t* written);

  // Closes the file; the handle is invalid afterwards even on failure.
  virtual IoStatus close(FileHandle file) = 0;
};

// The one loop behind every write of a whole buffer: offers the `size`
// units not yet taken to `writeSome(done, left, &written)` until all are
// taken. A call that fails ends the loop with its status; one that takes
// no unit, or claims more than it was offered, ends it with
// kErrorNoProgress instead of looping for ever.
template <typename WriteSome>
IoStatus writeWhole(std::size_t size, WriteSome&& writeSome) {
  std::size_t done = 0;
  while (done < size) {
    std::size_t written = 0;
    const IoStatus status = writeSome(done, size - done, &written);
    if (!status.ok()) return status;
    if (written == 0 || written > size - done) {
      return IoStatus{kErrorNoProgress};
    }
    done += written;
  }
  return IoStatus{};
}

// Writes all `size` bytes, resuming after short writes (`writeWhole`).
IoStatus writeAll(FileSystem& files, FileHandle file, const void* data,
                  std::size_t size);

// Writes all the bytes of `pieces`, in calls of at most
// files.maxWritePieces() pieces, each resumed exactly where a short write
// stopped; like `writeAll`, a call that takes no byte fails with
// kErrorNoProgress. The pieces are used up as they are written: on return
// their sizes and places say nothing of use.
IoStatus writeAllPieces(FileSystem& files, FileHandle file,
                        std::span<WritePiece> pieces);

// The operating system's file system. Lives for the whole process.
FileSystem& systemFileSystem();

// Gives each standard stream that the process was started without (a
// closed descriptor 0, 1 or 2 on POSIX) the null device, before any file
// is opened: otherwise the read or write file would take its number and
// be taken for a standard stream. Call first thing in the process.
void openMissingStandardStreams();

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
