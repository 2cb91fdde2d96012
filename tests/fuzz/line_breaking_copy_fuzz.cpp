// Fuzzes the transform: random data, cut into random chunks, through
// `breakLines`, and through `copyWithLineBreaks` on an in-memory file
// system whose reads and writes take random amounts, sometimes failing part
// way; both compared with the one-shot simple transform.
//
// FuzzedDataProvider takes the numbers (the shape byte, the chunk sizes, the
// head's length, the fault) from the end of the input, and the bytes (the
// head taken from the read file before the copy, then the data) from the
// front.
#include <fuzzer/FuzzedDataProvider.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cli/run_settings.h"
#include "convert/line_breaking_copy.h"
#include "fake_file_system.h"
#include "reference.h"

namespace {

using dorvaxel::CopyResult;
using dorvaxel::fuzz::referenceBreakLines;

std::string_view asText(const std::vector<unsigned char>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Splits `data` at the sizes in `chunks` (in turn; 0 takes all the rest)
// and transforms each piece separately, each in allocations of exactly its
// size and of the room the contract asks for, so that any access outside
// them is caught.
std::string breakInChunks(std::string_view data,
                          const std::vector<std::size_t>& chunks) {
  std::string out;
  std::size_t at = 0;
  for (std::size_t call = 0; at < data.size(); ++call) {
    std::size_t size = chunks[call % chunks.size()];
    if (size == 0 || size > data.size() - at) size = data.size() - at;
    const std::vector<unsigned char> piece(data.begin() + at,
                                           data.begin() + at + size);
    std::vector<unsigned char> room(size * dorvaxel::kMaxExpansion);
    const std::size_t n = dorvaxel::breakLines(piece.data(), size, room.data());
    DORVAXEL_FUZZ_CHECK(n <= room.size());
    out.append(reinterpret_cast<const char*>(room.data()), n);
    at += size;
  }
  return out;
}

enum class Fault { kNone, kRead, kWrite };

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes,
                                      std::size_t size) {
  FuzzedDataProvider provider(bytes, size);
  const auto shape = provider.ConsumeIntegral<std::uint8_t>();
  std::vector<std::size_t> readChunks(1 + shape % 4);
  std::vector<std::size_t> writeChunks(1 + (shape >> 2) % 4);
  for (std::size_t& chunk : readChunks) {
    chunk = provider.ConsumeIntegral<std::uint16_t>();
  }
  for (std::size_t& chunk : writeChunks) {
    chunk = provider.ConsumeIntegral<std::uint16_t>();
  }
  const std::vector<unsigned char> head = provider.ConsumeBytes<unsigned char>(
      provider.ConsumeIntegralInRange<std::size_t>(0, dorvaxel::kMaxBomBytes));
  const auto faultKind = provider.ConsumeIntegral<std::uint8_t>();
  const auto faultAt = provider.ConsumeIntegral<std::uint32_t>();
  const std::vector<unsigned char> input =
      provider.ConsumeRemainingBytes<unsigned char>();

  // The transform in chunks, against the transform of the whole.
  const std::string_view data = asText(input);
  DORVAXEL_FUZZ_CHECK(breakInChunks(data, readChunks) ==
                      referenceBreakLines(data));

  // One input in sixteen is repeated past two copy blocks, so that blocks
  // and the output fill up and their boundaries fall at every offset of
  // the data. Such a copy takes pieces of at least 4 KiB at a time: a
  // million one-byte calls would only slow the search down. The large
  // strings are kept from run to run, to spare the allocator fresh pages
  // for every input.
  static std::string content;
  static std::string contentOut;
  static std::string expected;
  static std::string inFile;
  static std::string outFile;
  content.assign(data);
  contentOut.assign(referenceBreakLines(data));
  if ((shape >> 4) == 0xF && !content.empty()) {
    constexpr std::size_t kLeast = 2 * dorvaxel::kCopyBlockSize + 3;
    content.reserve(2 * kLeast);
    contentOut.reserve(2 * kLeast * dorvaxel::kMaxExpansion);
    while (content.size() < kLeast) {  // doubling: few calls
      content.append(content.data(), content.size());
      contentOut.append(contentOut.data(), contentOut.size());
    }
    for (std::vector<std::size_t>* chunks : {&readChunks, &writeChunks}) {
      for (std::size_t& chunk : *chunks) {
        if (chunk != 0 && chunk < 4096) chunk = 4096;
      }
    }
  }

  // The copy, after `head` was taken from the file.
  expected.assign(referenceBreakLines(asText(head)));
  expected.append(contentOut);
  dorvaxel::testing::FakeFileSystem files;
  inFile.assign(content);
  outFile.clear();
  files.files["in"].content.swap(inFile);
  files.files["out"].content.swap(outFile);
  files.readChunks = readChunks;
  files.writeChunks = writeChunks;
  Fault fault = Fault::kNone;
  std::size_t cut = 0;
  if (faultKind % 3 == 1) {
    // Fails once `cut` bytes were read; at the end, the read that would
    // have seen the end fails.
    fault = Fault::kRead;
    cut = faultAt % (content.size() + 1);
    files.failRead = EIO;
    files.failReadAfter = cut;
  } else if (faultKind % 3 == 2) {
    // The device has room for `cut` bytes; with room for all, no fault.
    cut = faultAt % (expected.size() + 1);
    fault = cut < expected.size() ? Fault::kWrite : Fault::kNone;
    files.failWrite = ENOSPC;
    files.failWriteAfter = cut;
  }
  dorvaxel::FileHandle in = 0;
  dorvaxel::FileHandle out = 0;
  DORVAXEL_FUZZ_CHECK(files.openForReading("in", &in).ok());
  bool found = false;
  DORVAXEL_FUZZ_CHECK(files.openForWriting("out", &out, &found).ok() && found);
  const CopyResult result =
      dorvaxel::copyWithLineBreaks(files, in, out, head.data(), head.size());
  const std::string& written = files.files["out"].content;
  switch (fault) {
    case Fault::kNone:
      DORVAXEL_FUZZ_CHECK(result.failure == CopyResult::Failure::kNone);
      DORVAXEL_FUZZ_CHECK(written == expected);
      break;
    case Fault::kRead:
      DORVAXEL_FUZZ_CHECK(result.failure == CopyResult::Failure::kRead);
      DORVAXEL_FUZZ_CHECK(result.error == EIO);
      DORVAXEL_FUZZ_CHECK(expected.starts_with(written));
      break;
    case Fault::kWrite:
      // Everything that fits arrives, then the refusal is reported.
      DORVAXEL_FUZZ_CHECK(result.failure == CopyResult::Failure::kWrite);
      DORVAXEL_FUZZ_CHECK(result.error == ENOSPC);
      DORVAXEL_FUZZ_CHECK(written.size() == cut &&
                          expected.compare(0, cut, written) == 0);
      break;
  }
  DORVAXEL_FUZZ_CHECK(files.files["in"].content == content);
  DORVAXEL_FUZZ_CHECK(files.close(out).ok());
  DORVAXEL_FUZZ_CHECK(files.close(in).ok());
  files.files["in"].content.swap(inFile);
  files.files["out"].content.swap(outFile);
  return 0;
}
