#ifndef DORVAXEL_BENCH_CORPUS_H_
#define DORVAXEL_BENCH_CORPUS_H_

#include <cstddef>

namespace dorvaxel::bench {

// The kinds of data the benchmarks run on. None holds a zero byte, so
// line-based tools see all of it.
enum class CorpusKind {
  kDense,  // one-line XML after a UTF-8 BOM, a ">" about every ten bytes
  kText,   // CR LF lines of 40 to 100 bytes, a ">" in one line of 1000
  kLine,   // one line of words: neither line end nor ">"
};

// Receives the corpus in pieces, in order; returns false to stop on a
// failure of its own.
using CorpusSink = bool (*)(void* context, const unsigned char* bytes,
                            std::size_t size);

// Produces exactly `size` bytes of `kind`, the same bytes on every run and
// machine, and counts the ">" among them into `*breaks`. Returns false
// when the sink failed.
bool makeCorpus(CorpusKind kind, unsigned long long size, CorpusSink sink,
                void* context, unsigned long long* breaks);

}  // namespace dorvaxel::bench

#endif  // DORVAXEL_BENCH_CORPUS_H_
