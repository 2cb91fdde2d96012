// The floor for data that grows on its way: a plain copy through user
// space, like `dd bs=1M`, that writes 1.2 times what it reads. Each block
// of up to 1 MiB read is written in one write together with a fifth of its
// size more, taken from the buffer's zero bytes after it, so no byte is
// copied in user space. Dense XML grows by that much when CR LF follows
// every ">", so this is what writing as many bytes as dorvaxel costs.
//
//   grown_copy IN OUT
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>

namespace {

constexpr std::size_t kBlock = std::size_t{1} << 20;
unsigned char buffer[kBlock + kBlock / 5];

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

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: grown_copy IN OUT\n");
    return 2;
  }
  const int in = open(argv[1], O_RDONLY);
  if (in < 0) {
    std::perror(argv[1]);
    return 1;
  }
  const int out = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (out < 0) {
    std::perror(argv[2]);
    return 1;
  }
  for (;;) {
    const ssize_t got = read(in, buffer, kBlock);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      std::perror(argv[1]);
      return 1;
    }
    if (got == 0) break;
    const auto size = static_cast<std::size_t>(got);
    if (!writeAll(out, buffer, size + size / 5)) {
      std::perror(argv[2]);
      return 1;
    }
  }
  if (close(out) != 0) {
    std::perror(argv[2]);
    return 1;
  }
  close(in);
  return 0;
}
