// Fuzzes the transform: random data, cut into random chunks, through every
// form of the transform this processor has (and `breakLines` as it
// dispatches), each chunk at random alignments of input and output, and
// through `copyWithLineBreaks` with small buffers of random sizes on an
// in-memory file system whose reads and writes take random amounts,
// sometimes failing part way; both compared with the one-shot simple
// transform. The copy transforms every block, writes every block in
// pieces, or chooses by a random rule, with room for a random number of
// pieces and a random limit of the file system's gather write (none at
// times).
//
// FuzzedDataProvider takes the numbers (the shape byte, the alignments,
// the buffer sizes, the chunk sizes, the lengths of mark and head, the
// fault, the pieces) from the end of the input, and the bytes (the mark
// written first, the head taken from the read file before the copy, then
// the data) from the front.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/run_settings.h"
#include "convert/line_breaking_copy.h"
#include "convert/line_breaks.h"
#include "fake_file_system.h"
#include "reference.h"
#include "reference_conversion.h"

namespace {

using dorvaxel::CopyResult;
using dorvaxel::testing::referenceBreakLines;

std::string_view asText(const std::vector<unsigned char>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Splits `data` at the sizes in `chunks` (in turn; 0 takes all the rest)
// and transforms each piece separately, each in allocations that end
// exactly where its bytes and the room the contract asks for end, so that
// any access past them is caught; the piece starts `inShift` bytes and its
// room `outShift` bytes into its allocation, so that the vector forms meet
// every alignment.
std::string breakInChunks(dorvaxel::LineBreakTransform transform,
                          std::string_view data,
                          const std::vector<std::size_t>& chunks,
                          std::size_t inShift, std::size_t outShift) {
  std::string out;
  std::size_t at = 0;
  for (std::size_t call = 0; at < data.size(); ++call) {
    std::size_t size = chunks[call % chunks.size()];
    if (size == 0 || size > data.size() - at) size = data.size() - at;
    std::vector<unsigned char> piece(inShift + size);
    std::copy(data.begin() + at, data.begin() + at + size,
              piece.begin() + static_cast<std::ptrdiff_t>(inShift));
    std::vector<unsigned char> room(outShift + size * dorvaxel::kMaxExpansion);
    const std::size_t n =
        transform(piece.data() + inShift, size, room.data() + outShift);
    DORVAXEL_FUZZ_CHECK(n <= size * dorvaxel::kMaxExpansion);
    out.append(reinterpret_cast<const char*>(room.data() + outShift), n);
    at += size;
  }
  return out;
}

enum class Fault { kNone, kRead, kWrite };

std::span<const unsigned char> asBytes(const std::vector<unsigned char>& v) {
  return {v.data(), v.size()};
}

}  // namespace

// Longer than the limit: each step takes its sizes from the same input in
// turn, and split up the steps would only pass that input along.
// NOLINTNEXTLINE(readability-function-size)
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes,
                                      std::size_t size) {
  FuzzedDataProvider provider(bytes, size);
  const auto shape = provider.ConsumeIntegral<std::uint8_t>();
  const auto alignments = provider.ConsumeIntegral<std::uint8_t>();
  // Small buffers, so that short data crosses blocks and fills the output
  // buffer at every offset. The head must be shorter than a block.
  const auto blockSize = provider.ConsumeIntegralInRange<std::size_t>(
      dorvaxel::kMaxBomBytes + 1, 1024);
  const auto pageSize = provider.ConsumeIntegralInRange<std::size_t>(1, 64);
  const std::size_t outputSize =
      dorvaxel::minCopyOutputSize(pageSize) +
      provider.ConsumeIntegralInRange<std::size_t>(0, 1024);
  std::vector<std::size_t> readChunks(1 + shape % 4);
  std::vector<std::size_t> writeChunks(1 + (shape >> 2) % 4);
  for (std::size_t& chunk : readChunks) {
    chunk = provider.ConsumeIntegralInRange<std::size_t>(0, 2 * blockSize);
  }
  for (std::size_t& chunk : writeChunks) {
    chunk = provider.ConsumeIntegralInRange<std::size_t>(0, 2 * outputSize);
  }
  const std::vector<unsigned char> mark = provider.ConsumeBytes<unsigned char>(
      provider.ConsumeIntegralInRange<std::size_t>(0, dorvaxel::kMaxBomBytes));
  const std::vector<unsigned char> head = provider.ConsumeBytes<unsigned char>(
      provider.ConsumeIntegralInRange<std::size_t>(0, dorvaxel::kMaxBomBytes));
  const auto faultKind = provider.ConsumeIntegral<std::uint8_t>();
  const auto faultAt = provider.ConsumeIntegral<std::uint32_t>();
  const auto pieceCount = provider.ConsumeIntegralInRange<std::size_t>(0, 40);
  const auto maxPieces = provider.ConsumeIntegralInRange<std::size_t>(0, 40);
  // 0: every block transformed; 1: every block in pieces; more: by the rule.
  const std::size_t sparseSpacing =
      (shape >> 4) % 3 == 2
          ? provider.ConsumeIntegralInRange<std::size_t>(2, 64)
          : (shape >> 4) % 3;
  const std::vector<unsigned char> input =
      provider.ConsumeRemainingBytes<unsigned char>();

  // Each form in chunks, against the transform of the whole.
  const std::string_view data = asText(input);
  const std::string dataOut = referenceBreakLines(data);
  const std::size_t inShift = alignments % 64;
  const std::size_t outShift = std::size_t{alignments} / 64 * 21;
  for (const dorvaxel::LineBreakForm& form : dorvaxel::lineBreakForms()) {
    DORVAXEL_FUZZ_CHECK(breakInChunks(form.transform, data, readChunks, inShift,
                                      outShift) == dataOut);
  }
  DORVAXEL_FUZZ_CHECK(breakInChunks(dorvaxel::breakLines, data, readChunks,
                                    inShift, outShift) == dataOut);

  // The copy, after `head` was taken from the file, with `mark` first.
  const std::string expected =
      std::string(asText(mark)) + referenceBreakLines(asText(head)) + dataOut;
  dorvaxel::testing::FakeFileSystem files;
  files.files["in"].content = data;
  files.readChunks = readChunks;
  files.writeChunks = writeChunks;
  files.maxPieces = maxPieces;
  Fault fault = Fault::kNone;
  std::size_t cut = 0;
  if (faultKind % 3 == 1) {
    // Fails once `cut` bytes were read; at the end, the read that would
    // have seen the end fails.
    fault = Fault::kRead;
    cut = faultAt % (data.size() + 1);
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
  files.files["out"];  // an existing write file, written in place
  bool found = false;
  DORVAXEL_FUZZ_CHECK(files.openForWriting("out", &out, &found).ok() && found);
  // Allocated at exactly their sizes, so that any access outside is caught.
  std::vector<unsigned char> inputBlock(blockSize);
  std::vector<unsigned char> outputBlock(outputSize);
  std::vector<dorvaxel::WritePiece> pieces(pieceCount);
  const dorvaxel::CopyBuffers buffers{
      inputBlock.data(), blockSize,     outputBlock.data(), outputSize,
      pageSize,          pieces.data(), pieceCount,         sparseSpacing};
  const CopyResult result = dorvaxel::copyWithLineBreaks(
      files, in, out, asBytes(mark), asBytes(head), buffers);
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
  // Whole pages, but for the last write, when the writes are not split.
  if (writeChunks.size() == 1 && writeChunks[0] == 0) {
    for (std::size_t k = 0; k + 1 < files.writeEnds.size(); ++k) {
      DORVAXEL_FUZZ_CHECK(files.writeEnds[k] % pageSize == 0);
    }
  }
  DORVAXEL_FUZZ_CHECK(files.files["in"].content == data);
  DORVAXEL_FUZZ_CHECK(files.close(out).ok());
  DORVAXEL_FUZZ_CHECK(files.close(in).ok());
  return 0;
}
