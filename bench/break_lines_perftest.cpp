// Micro-benchmark of the transform alone, in memory, a copy block at a
// time: bytes per second for the dense one-line XML and the plain text of
// the whole-process benchmark, and for the worst case of nothing but ">".
// Besides the forms the tool has (those this processor lacks are listed
// as errors), it measures two simple forms for comparison (a branch per
// byte; memchr to each ">" and memcpy of the run before it), so the
// figures show what the fast forms gain.
//
//   build/bench/bench/break_lines_perftest [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "convert/line_breaking_copy.h"
#include "convert/line_breaks.h"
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

using dorvaxel::LineBreakTransform;

void run(benchmark::State& state, LineBreakTransform transform,
         const std::vector<unsigned char>* in) {
  if (transform == nullptr) {
    state.SkipWithError("this processor lacks what the form needs");
    for (auto _ : state) {
    }
    return;
  }
  std::vector<unsigned char> out(kCopyBlockSize * kMaxExpansion);
  std::size_t at = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        transform(in->data() + at, kCopyBlockSize, out.data()));
    benchmark::ClobberMemory();
    at = (at + kCopyBlockSize) % in->size();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(kCopyBlockSize));
}

using dorvaxel::bench::CorpusKind;

// Whether this processor runs `form`.
bool runs(const dorvaxel::LineBreakForm& form) {
  for (const dorvaxel::LineBreakForm& runnable : dorvaxel::lineBreakForms()) {
    if (runnable.transform == form.transform) return true;
  }
  return false;
}

// Each form the transform has in this build (the first this processor has
// is the one the tool runs; one it lacks is reported as an error, not
// timed), then the two simple forms, on each corpus.
const bool kTransformsRegistered = [] {
  static const std::vector<unsigned char> dense = corpus<CorpusKind::kDense>();
  static const std::vector<unsigned char> text = corpus<CorpusKind::kText>();
  static const std::vector<unsigned char> breaks = allBreaks();
  std::vector<dorvaxel::LineBreakForm> forms;
  for (const dorvaxel::LineBreakForm& form : dorvaxel::builtLineBreakForms()) {
    forms.push_back(
        {form.name, runs(form) ? form.transform : nullptr, form.needs});
  }
  forms.push_back({"memchr", memchrSegments, ""});
  forms.push_back({"bytewise", bytewise, ""});
  for (const dorvaxel::LineBreakForm& form : forms) {
    const std::string name = form.name;
    benchmark::RegisterBenchmark((name + "/dense").c_str(), run, form.transform,
                                 &dense);
    benchmark::RegisterBenchmark((name + "/text").c_str(), run, form.transform,
                                 &text);
    benchmark::RegisterBenchmark((name + "/all_breaks").c_str(), run,
                                 form.transform, &breaks);
  }
  return true;
}();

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

// Says in the report's header which form the tool runs here.
const bool kFormNoted = [] {
  benchmark::AddCustomContext("form in use",
                              dorvaxel::runningLineBreakForm().name);
  return true;
}();

}  // namespace

BENCHMARK_MAIN();
