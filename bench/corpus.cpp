/*
 * Builds pseudo-random XML, text or words from a fixed seed and streams them to the caller's sink.
 * The generators loop while the output wants more and write small pieces; the output cuts the last
 * piece at the exact size, counts the ">" it keeps and hands over each full buffer. makeCorpus
 * then flushes the remainder, and only after that is the failure flag final.
 */
#include "corpus.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace dorvaxel::bench {
namespace {

// Gathers bytes into a fixed buffer for the sink and stops at the size.
class Output {
 public:
  Output(unsigned long long size, CorpusSink sink, void* context)
      : left_(size), sink_(sink), context_(context) {}

  bool more() const { return left_ > 0 && !failed_; }
  bool failed() const { return failed_; }
  unsigned long long breaks() const { return breaks_; }

  void put(const char* bytes, std::size_t n) {
    for (std::size_t k = 0; k < n && left_ > 0; ++k, --left_) {
      if (bytes[k] == '>') ++breaks_;
      buffer_[used_++] = static_cast<unsigned char>(bytes[k]);
      if (used_ == sizeof buffer_) flush();
    }
  }
  void put(const char* text) { put(text, std::strlen(text)); }

  void flush() {
    if (used_ > 0 && !failed_ && !sink_(context_, buffer_, used_)) {
      failed_ = true;
    }
    // Emptied even after a failure, so that the rest of a put still finds room in the buffer.
    used_ = 0;
  }

 private:
  unsigned long long left_;
  CorpusSink sink_;
  void* context_;
  unsigned long long breaks_ = 0;
  bool failed_ = false;
  std::size_t used_ = 0;
  unsigned char buffer_[1 << 14];
};

// xorshift64*: small, fast and the same everywhere.
class Random {
 public:
  unsigned below(unsigned bound) {
    state_ ^= state_ >> 12;
    state_ ^= state_ << 25;
    state_ ^= state_ >> 27;
    // The shift keeps the top 31 bits of the product, and the remainder lies in 0 to bound - 1, so
    // bound must not be 0.
    return static_cast<unsigned>(((state_ * 0x2545F4914F6CDD1Du) >> 33) %
                                 bound);
  }

 private:
  // Must not be zero: the shifts and XORs would then yield zero forever.
  std::uint64_t state_ = 0x9E3779B97F4A7C15u;
};

// The length must not exceed the 32 letters of the buffer; the generators here ask for 16 at most.
void word(Output& out, Random& random, unsigned length) {
  char letters[32];
  for (unsigned k = 0; k < length; ++k) {
    letters[k] = static_cast<char>('a' + random.below(26));
  }
  out.put(letters, length);
}

// Elements with and without attributes, with and without text, mixed so
// that the distance between two ">" varies around ten bytes.
void dense(Output& out, Random& random) {
  out.put("\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?><data>");
  static const char* const kNames[] = {"r", "id", "name", "v", "item"};
  while (out.more()) {
    const char* name = kNames[random.below(5)];
    out.put("<");
    out.put(name);
    if (random.below(3) == 0) {
      char attribute[32];
      std::snprintf(attribute, sizeof attribute, " k=\"%u\"",
                    random.below(100000));
      out.put(attribute);
    }
    out.put(">");
    if (random.below(5) != 0) word(out, random, 1 + random.below(16));
    out.put("</");
    out.put(name);
    out.put(">");
  }
}

void text(Output& out, Random& random) {
  while (out.more()) {
    const unsigned length = 40 + random.below(61);
    const bool arrow = random.below(1000) == 0;
    // Stops within 12 bytes of the length, leaving room for the line's end. For a length of 40 the
    // loop ends with 28 to 38 bytes written, and the last word, full stop and CR LF add 4 to 8.
    for (unsigned written = 0; written + 12 < length;) {
      const unsigned n = 1 + random.below(10);
      word(out, random, n);
      out.put(" ");
      written += n + 1;
    }
    if (arrow) out.put("a -> b ");
    word(out, random, 1 + random.below(5));
    out.put(".\r\n");
  }
}

void line(Output& out, Random& random) {
  while (out.more()) {
    word(out, random, 1 + random.below(10));
    out.put(random.below(12) == 0 ? ", " : " ");
  }
}

}  // namespace

bool makeCorpus(CorpusKind kind, unsigned long long size, CorpusSink sink,
                void* context, unsigned long long* breaks) {
  Output output(size, sink, context);
  Random random;
  switch (kind) {
    case CorpusKind::kDense:
      dense(output, random);
      break;
    case CorpusKind::kText:
      text(output, random);
      break;
    case CorpusKind::kLine:
      line(output, random);
      break;
  }
  output.flush();
  *breaks = output.breaks();
  return !output.failed();
}

}  // namespace dorvaxel::bench
