#include "fake_file_system.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>

namespace dorvaxel::testing {

// Follows one link only: a link that points to another link yields that second link's name.
std::string FakeFileSystem::resolve(const std::string& path) const {
  auto link = links.find(path);
  return link == links.end() ? path : link->second;
}

// Closed entries stay in the table, so a handle's number is not used again and a stale handle
// gives null. The pointer lasts only until the next open, which may move the table.
FakeFileSystem::Open* FakeFileSystem::find(FileHandle file) {
  const auto index = static_cast<std::size_t>(file);
  if (index >= open_.size() || !open_[index].isOpen) return nullptr;
  return &open_[index];
}

std::size_t FakeFileSystem::openHandles() const {
  return static_cast<std::size_t>(std::count_if(
      open_.begin(), open_.end(), [](const Open& o) { return o.isOpen; }));
}

IoStatus FakeFileSystem::openForReading(const char* path, FileHandle* file) {
  if (failOpenForReading != 0) return IoStatus{failOpenForReading};
  const std::string real = resolve(path);
  auto it = files.find(real);
  if (it == files.end()) return IoStatus{ENOENT};
  if (it->second.directory) return IoStatus{kErrorIsDirectory};
  open_.push_back(Open{real, false, true, 0});
  *file = static_cast<FileHandle>(open_.size() - 1);
  return IoStatus{};
}

IoStatus FakeFileSystem::openForWriting(const char* path, FileHandle* file,
                                        bool* found) {
  if (failOpenForWriting != 0) return IoStatus{failOpenForWriting};
  const std::string real = resolve(path);
  auto it = files.find(real);
  *found = it != files.end();
  // A missing file is a success with `*found` false and `*file` untouched, so the caller must look
  // at `*found` before using the handle.
  if (!*found) return IoStatus{};
  if (it->second.directory) return IoStatus{EISDIR};
  if (it->second.readOnly) return IoStatus{EACCES};
  // A device keeps nothing of what was written to it before.
  if (it->second.device) it->second.content.clear();
  open_.push_back(Open{real, true, true, 0});
  *file = static_cast<FileHandle>(open_.size() - 1);
  return IoStatus{};
}

IoStatus FakeFileSystem::describe(FileHandle file, FileFacts* facts) {
  Open* open = find(file);
  if (open == nullptr) return IoStatus{EBADF};
  const int failure =
      open->forWriting ? failDescribeWriteFile : failDescribeReadFile;
  if (failure != 0) return IoStatus{failure};
  const auto it = files.find(open->path);
  // An open handle does not keep its file in the map; once the entry is erased, there is nothing
  // to describe.
  if (it == files.end()) return IoStatus{ENOENT};
  facts->identified = true;
  facts->identity.device = 1;
  // The number is the file's place in the sorted map, from 1: with "in" and "out" they are 1 and
  // 2, but adding "a" makes them 2 and 3. Identities compare reliably only while no file is added
  // or removed.
  facts->identity.number =
      static_cast<std::uint64_t>(std::distance(files.begin(), it)) + 1;
  facts->regular = !it->second.device && !it->second.directory;
  facts->links = it->second.links;
  facts->standardStream = it->second.standardStream;
  return IoStatus{};
}

std::size_t FakeFileSystem::temporaryFiles() const {
  return static_cast<std::size_t>(
      std::count_if(files.begin(), files.end(), [this](const auto& entry) {
        return temporaryNames_.count(entry.first) != 0;
      }));
}

ReplacementOutcome FakeFileSystem::createReplacement(const char* path,
                                                     FileHandle existing,
                                                     const FileFacts& write,
                                                     FileHandle* temporary) {
  if (failCreateTemporary != 0 &&
      (failCreateTemporaryTimes == 0 ||
       createTemporaryFailures++ < failCreateTemporaryTimes)) {
    return ReplacementOutcome{IoStatus{failCreateTemporary}};
  }
  if (existing != kNoFile && find(existing) == nullptr)
    return ReplacementOutcome{IoStatus{EBADF}};
  // A link that leads to no file is refused, as the real systems do.
  if (existing == kNoFile && links.contains(path)) {
    return ReplacementOutcome{IoStatus{kErrorDanglingLink}};
  }
  // Not the name of any file, nor the write file's own name while it is
  // still to be created.
  const std::string target = resolve(path);
  std::string name;
  do {
    name = std::string(kTemporaryPrefix) + std::to_string(temporariesMade++);
  } while (files.contains(name) || links.contains(name) || name == target);
  temporaryNames_.insert(name);
  files[name] = File{};
  // A rename would part the write file from its other names or from the
  // caller's stream: the result is copied into it, as the real systems do.
  const bool copyIn =
      copyInAlways ||
      (existing != kNoFile && (write.standardStream || write.links > 1));
  open_.push_back(Open{name, true, true, 0, target, copyIn});
  *temporary = static_cast<FileHandle>(open_.size() - 1);
  return ReplacementOutcome{IoStatus{}};
}

// Closes a temporary file, the way `close` closes the write file.
IoStatus FakeFileSystem::closeTemporary(FileHandle file, Open** open) {
  *open = find(file);
  if (*open == nullptr || (*open)->replaces.empty()) return IoStatus{EBADF};
  (*open)->isOpen = false;
  // Logged even when the close is then reported as failed; the handle is gone either way.
  closed.push_back((*open)->replaces);
  return IoStatus{failCloseOfWriteFile};
}

ReplacementOutcome FakeFileSystem::finishReplacement(FileHandle temporary) {
  Open* open = nullptr;
  IoStatus status = closeTemporary(temporary, &open);
  if (open == nullptr) return ReplacementOutcome{status};
  if (status.ok() && failReplace != 0) status = IoStatus{failReplace};
  if (status.ok()) {
    if (open->copiesIn) ++copiedIn;
    files[open->replaces].content.swap(files[open->path].content);
  }
  files.erase(open->path);
  return ReplacementOutcome{status};
}

ReplacementOutcome FakeFileSystem::discardReplacement(FileHandle temporary) {
  Open* open = nullptr;
  const IoStatus status = closeTemporary(temporary, &open);
  if (open != nullptr) files.erase(open->path);
  return ReplacementOutcome{status};
}

IoStatus FakeFileSystem::read(FileHandle file, void* buffer,
                              std::size_t capacity, std::size_t* got) {
  Open* open = find(file);
  if (open == nullptr || open->forWriting) return IoStatus{EBADF};
  if (failRead != 0 && open->position >= failReadAfter) {
    return IoStatus{failRead};
  }
  const std::string& content = files[open->path].content;
  // At the end of the content this is 0, so the end of the file shows as a success with no bytes.
  std::size_t n = std::min(capacity, content.size() - open->position);
  const std::size_t limit =
      readChunks.empty() ? readChunk : readChunks[reads_++ % readChunks.size()];
  if (limit != 0) n = std::min(n, limit);
  // Cannot wrap, as the check above returned at or past the limit. With failReadAfter 10 and
  // position 8, at most 2 bytes go out and the next read fails.
  if (failRead != 0) n = std::min(n, failReadAfter - open->position);
  std::memcpy(buffer, content.data() + open->position, n);
  open->position += n;
  *got = n;
  return IoStatus{};
}

IoStatus FakeFileSystem::writeLimit(Open* open, std::size_t size,
                                    std::size_t* n) {
  if (open == nullptr || !open->forWriting) return IoStatus{EBADF};
  // Fault offsets are measured against the whole content, so bytes present before the open count
  // too.
  const std::size_t length = files[open->path].content.size();
  if (failWrite != 0 && length >= failWriteAfter) {
    return IoStatus{failWrite};
  }
  *n = size;
  // Decided before a chunk size is picked, so a stalled write does not use up an entry of
  // writeChunks.
  if (stallWrite && length >= stallWriteAfter) {
    *n = 0;
    return IoStatus{};
  }
  const std::size_t limit = writeChunks.empty()
                                ? writeChunk
                                : writeChunks[writes_++ % writeChunks.size()];
  if (limit != 0) *n = std::min(*n, limit);
  // A device filling up takes what fits, then fails on the next write.
  if (failWrite != 0) *n = std::min(*n, failWriteAfter - length);
  // With size 100, chunk limit 64, length 40 and failWriteAfter 50, 10 bytes are taken.
  if (stallWrite) *n = std::min(*n, stallWriteAfter - length);
  return IoStatus{};
}

IoStatus FakeFileSystem::write(FileHandle file, const void* data,
                               std::size_t size, std::size_t* written) {
  Open* open = find(file);
  std::size_t n = 0;
  // Also rejects a null or read-only `open`, which is why it is used unchecked below.
  const IoStatus status = writeLimit(open, size, &n);
  if (!status.ok()) return status;
  *written = n;
  if (n == 0) return IoStatus{};
  std::string& content = files[open->path].content;
  content.append(static_cast<const char*>(data), n);
  writeEnds.push_back(content.size());
  return IoStatus{};
}

IoStatus FakeFileSystem::writePieces(FileHandle file,
                                     std::span<const WritePiece> pieces,
                                     std::size_t* written) {
  // Without a gather write, as the platforms that have none.
  if (maxPieces == 0) return FileSystem::writePieces(file, pieces, written);
  // Like writev(): more pieces than the limit are refused, not cut.
  if (pieces.size() > maxPieces) return IoStatus{EINVAL};
  Open* open = find(file);
  std::size_t size = 0;
  // The pieces are limited as one write, using one chunk size for the whole call.
  for (const WritePiece& piece : pieces) size += piece.size;
  std::size_t n = 0;
  const IoStatus status = writeLimit(open, size, &n);
  if (!status.ok()) return status;
  *written = n;
  if (n == 0) return IoStatus{};
  std::string& content = files[open->path].content;
  for (const WritePiece& piece : pieces) {
    // Pieces of 4, 3 and 5 bytes with n at 6 give 4, 2 and 0.
    const std::size_t taken = std::min(n, piece.size);
    content.append(static_cast<const char*>(piece.data), taken);
    n -= taken;
  }
  writeEnds.push_back(content.size());
  ++pieceWrites;
  return IoStatus{};
}

IoStatus FakeFileSystem::close(FileHandle file) {
  Open* open = find(file);
  // A temporary file must go through finishReplacement or discardReplacement, or its map entry
  // would stay behind.
  if (open == nullptr || !open->replaces.empty()) return IoStatus{EBADF};
  open->isOpen = false;
  closed.push_back(open->path);
  const int failure =
      open->forWriting ? failCloseOfWriteFile : failCloseOfReadFile;
  return IoStatus{failure};
}

bool FakeConsole::writeLine(ConsoleStream stream,
                            std::initializer_list<LinePiece> pieces) {
  // Nothing of the line is kept, and the loss stays set for flush to report.
  if (stream == ConsoleStream::kOutput && failOutput != 0) {
    outputLost = true;
    return false;
  }
  const bool toOutput = stream == ConsoleStream::kOutput;
  std::string& target = toOutput ? output : error;
  std::string& kinds = toOutput ? outputKinds : errorKinds;
  for (const LinePiece& piece : pieces) {
    target.append(piece.bytes);
    // One letter for each piece, even an empty one: a message followed by a name adds "MN" and
    // then the line end.
    kinds += piece.kind == PieceKind::kMessage ? 'M'
             : piece.kind == PieceKind::kName  ? 'N'
                                               : 'R';
  }
  target.append("\r\n");
  kinds += '\n';
  return true;
}

IoStatus FakeConsole::flush(ConsoleStream stream) {
  if (stream == ConsoleStream::kOutput && outputLost) {
    return IoStatus{failOutput};
  }
  return IoStatus{};
}

}  // namespace dorvaxel::testing
