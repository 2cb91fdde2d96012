// Micro-benchmark of the transform alone, in memory, a copy block at a
// time: bytes per second for the dense one-line XML and the plain text of
// the whole-process benchmark, and for the worst case of nothing but ">".
// Besides the forms the tool has, it measures two simple forms for
// comparison (a branch per byte; memchr to each ">" and memcpy of the run
// before it), so the figures show what the fast forms gain.
//
//   build/bench/bench/break_lines_perftest [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "convert/line_breaking_copy.h"
#include "corpus.h"

namespace {

using dorvaxel::kCopyBlockSize;
using dorvaxel::kMaxExpansion;

bool append(void* context, const unsigned char* bytes, std::size_t size) {
  auto* data = static_cast<std::vector<unsigned char>*>(context);
  data->insert(data->end(), bytes, bytes + size);
  return true;
}

// Data is transformed one copy block at a time, as the copy does, going
// round a corpus much larger than a block: on one block repeated, the
// processor's branch predictor would learn where the ">" are and flatter
// every form that branches on them.
constexpr std::size_t kCorpusSize = 32 * kCopyBlockSize;

template <dorvaxel::bench::CorpusKind kind>
std::vector<unsigned char> corpus() {
  std::vector<unsigned char> data;
  unsigned long long breaks = 0;
  dorvaxel::bench::makeCorpus(kind, kCorpusSize, append, &data, &breaks);
  return data;
}

std::vector<unsigned char> allBreaks() {
  return std::vector<unsigned char>(kCorpusSize, '>');
}

// The simplest form: one byte at a time with a branch.
std::size_t bytewise(const unsigned char* in, std::size_t size,
                     unsigned char* out) {
  unsigned char* o = out;
  for (std::size_t i = 0; i < size; ++i) {
    *o++ = in[i];
    if (in[i] == '>') {
      *o++ = '\r';
      *o++ = '\n';
    }
  }
  return static_cast<std::size_t>(o - out);
}

// The library search: memchr to the next ">", memcpy of the run before it.
std::size_t memchrSegments(const unsigned char* in, std::size_t size,
                           unsigned char* out) {
  unsigned char* o = out;
  const unsigned char* end = in + size;
  while (in < end) {
    const auto* found = static_cast<const unsigned char*>(
        std::memchr(in, '>', static_cast<std::size_t>(end - in)));
    const unsigned char* stop = found == nullptr ? end : found + 1;
    std::memcpy(o, in, static_cast<std::size_t>(stop - in));
    o += stop - in;
    if (found != nullptr) {
      *o++ = '\r';
      *o++ = '\n';
    }
    in = stop;
  }
  return static_cast<std::size_t>(o - out);
}

using Transform = std::size_t (*)(const unsigned char*, std::size_t,
                                  unsigned char*);

template <Transform transform, std::vector<unsigned char> (*make)()>
void run(benchmark::State& state) {
  const std::vector<unsigned char> in = make();
  std::vector<unsigned char> out(kCopyBlockSize * kMaxExpansion);
  std::size_t at = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        transform(in.data() + at, kCopyBlockSize, out.data()));
    benchmark::ClobberMemory();
    at = (at + kCopyBlockSize) % in.size();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(kCopyBlockSize));
}

using dorvaxel::bench::CorpusKind;

#define DORVAXEL_TRANSFORM_BENCHMARKS(transform)                           \
  BENCHMARK(run<transform, corpus<CorpusKind::kDense>>)                    \
      ->Name(#transform "/dense");                                         \
  BENCHMARK(run<transform, corpus<CorpusKind::kText>>)                     \
      ->Name(#transform "/text");                                          \
  BENCHMARK(run<transform, allBreaks>)->Name(#transform "/all_breaks")

DORVAXEL_TRANSFORM_BENCHMARKS(dorvaxel::breakLines);
DORVAXEL_TRANSFORM_BENCHMARKS(dorvaxel::breakLinesWordwise);
DORVAXEL_TRANSFORM_BENCHMARKS(memchrSegments);
DORVAXEL_TRANSFORM_BENCHMARKS(bytewise);

// Only what memcpy costs for the same amount of data, as the ceiling.
void copyOnly(benchmark::State& state) {
  const std::vector<unsigned char> in = corpus<CorpusKind::kDense>();
  std::vector<unsigned char> out(kCopyBlockSize);
  std::size_t at = 0;
  for (auto _ : state) {
    std::memcpy(out.data(), in.data() + at, kCopyBlockSize);
    benchmark::ClobberMemory();
    at = (at + kCopyBlockSize) % in.size();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(kCopyBlockSize));
}
BENCHMARK(copyOnly)->Name("memcpy");

// Says in the report's header which form breakLines uses here.
const bool kFormNoted = [] {
  benchmark::AddCustomContext(
      "vector form", dorvaxel::breakLinesVectorUsed()
                         ? "SSSE3 shuffles"
                         : "the word form (no SSSE3 on this processor)");
  return true;
}();

}  // namespace

BENCHMARK_MAIN();
