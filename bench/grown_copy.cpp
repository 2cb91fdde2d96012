// The floors of the benchmark: a plain copy through user space, like
// `dd bs=1M`, that writes as many bytes as dorvaxel writes, so that what
// is left between the two is the transform and nothing else. Each block
// of up to 1 MiB read is written in one write, grown in proportion (the
// bytes past the data come from the buffer as it is, so no byte is copied
// in user space), and the writes add up to exactly BYTES.
//
//   grown_copy IN OUT BYTES       # overwrites OUT in place, as dd does
//   grown_copy -r IN OUT BYTES    # the same promise as dorvaxel's
//
// With -r the copy keeps the promise dorvaxel keeps when it replaces a
// write file: the data goes into a new file beside OUT, which is then
// renamed over OUT in one step, so that OUT is never seen half written
// (no fsync, as dorvaxel does none). Making and renaming a file costs by
// itself, and that is dorvaxel's floor; the in-place copy is shown beside
// it so that the price of the promise is not taken for the transform's.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr std::size_t kBlock = std::size_t{1} << 20;
// Room for a block written up to three times its size, the most
// dorvaxel writes.
unsigned char buffer[3 * kBlock + 8];

bool writeAll(int fd, const unsigned char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

int usage() {
  std::fprintf(stderr, "usage: grown_copy [-r] IN OUT BYTES\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  bool replace = false;
  int next = 1;
  if (argc > 1 && std::strcmp(argv[1], "-r") == 0) {
    replace = true;
    next = 2;
  }
  if (argc - next != 3) return usage();
  const char* inPath = argv[next];
  const char* outPath = argv[next + 1];
  char* end = nullptr;
  const unsigned long long total = std::strtoull(argv[next + 2], &end, 10);
  if (end == argv[next + 2] || *end != '\0') return usage();

  const int in = open(inPath, O_RDONLY);
  struct stat facts {};
  if (in < 0 || fstat(in, &facts) != 0) {
    std::perror(inPath);
    return 1;
  }
  const auto inSize = static_cast<unsigned long long>(facts.st_size);
  if (total > 3 * inSize) {
    std::fprintf(stderr, "grown_copy: more than three times %s\n", inPath);
    return 1;
  }
  std::string temporary;
  int out;
  if (replace) {
    temporary = std::string(outPath) + ".floor-XXXXXX";
    out = mkstemp(temporary.data());
  } else {
    out = open(outPath, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  if (out < 0) {
    std::perror(outPath);
    return 1;
  }
  unsigned long long taken = 0;
  unsigned long long written = 0;
  for (;;) {
    const ssize_t got = read(in, buffer, kBlock);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      std::perror(inPath);
      return 1;
    }
    if (got == 0) break;
    taken += static_cast<unsigned long long>(got);
    // As far as the output of the data read so far goes.
    const unsigned long long due =
        inSize == 0 ? total
                    : static_cast<unsigned long long>(
                          static_cast<long double>(taken) * total / inSize);
    const unsigned long long size = (due > total ? total : due) - written;
    if (!writeAll(out, buffer, static_cast<std::size_t>(size))) {
      std::perror(outPath);
      return 1;
    }
    written += size;
  }
  if (written < total) {
    std::fprintf(stderr, "grown_copy: %s shorter than it was\n", inPath);
    return 1;
  }
  if (close(out) != 0) {
    std::perror(outPath);
    return 1;
  }
  if (replace && std::rename(temporary.c_str(), outPath) != 0) {
    std::perror(outPath);
    return 1;
  }
  close(in);
  return 0;
}
