// Writes one benchmark corpus of an exact size:
//
//   make_corpus dense|text|line SIZE PATH
//
// and prints how many ">" it holds and how far apart they are on average.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "corpus.h"

namespace {

// A short write, as on a full disk, returns false, which the corpus output remembers and which
// ends generation.
bool writeToFile(void* context, const unsigned char* bytes, std::size_t size) {
  return std::fwrite(bytes, 1, size, static_cast<std::FILE*>(context)) == size;
}

}  // namespace

int main(int argc, char** argv) {
  using dorvaxel::bench::CorpusKind;
  if (argc != 4) {
    std::fprintf(stderr, "usage: make_corpus dense|text|line SIZE PATH\n");
    return 2;
  }
  // Has no value yet: each branch below either sets it or returns.
  CorpusKind kind;
  if (std::strcmp(argv[1], "dense") == 0) {
    kind = CorpusKind::kDense;
  } else if (std::strcmp(argv[1], "text") == 0) {
    kind = CorpusKind::kText;
  } else if (std::strcmp(argv[1], "line") == 0) {
    kind = CorpusKind::kLine;
  } else {
    std::fprintf(stderr, "make_corpus: unknown kind %s\n", argv[1]);
    return 2;
  }
  const unsigned long long size = std::strtoull(argv[2], nullptr, 10);
  std::FILE* file = std::fopen(argv[3], "wb");
  if (file == nullptr) {
    std::perror(argv[3]);
    return 1;
  }
  unsigned long long breaks = 0;
  const bool written =
      dorvaxel::bench::makeCorpus(kind, size, writeToFile, file, &breaks);
  // fclose stands first so that the file is closed even when the corpus failed. It also writes out
  // what stdio still buffers, so a full disk may show only here.
  if (std::fclose(file) != 0 || !written) {
    std::perror(argv[3]);
    return 1;
  }
  std::printf("%s: %llu bytes, %llu \">\"", argv[3], size, breaks);
  // Without a ">", as in the line corpus, there is no average and the division would be by zero.
  // 1000 bytes with 80 breaks print 12.5.
  if (breaks > 0) {
    std::printf(", one every %.1f bytes",
                static_cast<double>(size) / static_cast<double>(breaks));
  }
  std::printf("\n");
  return 0;
}
