// The straightforward way to write the line-breaking copy, kept only to
// measure against: buffered binary streams, at most 254 bytes a read with
// fgets into a 256-byte buffer, and each piece of text written with fputs,
// ">" CR LF in place of every ">".
//
//   line_by_line_baseline IN OUT
//
// Being text-based, it drops the bytes of a read after a zero byte; the
// benchmark corpora hold none, so its output is comparable. It leaves a
// BOM in place, as sed and perl do.
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: line_by_line_baseline IN OUT\n");
    return 2;
  }
  std::FILE* in = std::fopen(argv[1], "rb");
  if (in == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  std::FILE* out = std::fopen(argv[2], "wb");
  if (out == nullptr) {
    std::perror(argv[2]);
    return 1;
  }
  char line[256];
  while (std::fgets(line, 255, in) != nullptr) {
    char* text = line;
    char* found;
    while ((found = std::strchr(text, '>')) != nullptr) {
      *found = '\0';
      std::fputs(text, out);
      std::fputs(">\r\n", out);
      text = found + 1;
    }
    std::fputs(text, out);
  }
  const bool readFailed = std::ferror(in) != 0;
  const bool writeFailed = std::ferror(out) != 0;
  if (std::fclose(out) != 0 || writeFailed) {
    std::perror(argv[2]);
    return 1;
  }
  if (std::fclose(in) != 0 || readFailed) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
