// Runs one command several times as a child process and prints, on one
// line, the median wall time of the runs in seconds, the median processor
// time (user and system) of the child in seconds, and the largest peak
// resident set size of them in KiB: "SECONDS CPU_SECONDS KIB".
//
//   run_measured [-n RUNS] [-i STDIN] [-o STDOUT] [-d PATH] -- PROGRAM ARGS...
//
// -i and -o redirect the child's standard input and output to files (the
// output file is created anew), so a command like `sed ... < in > out` needs
// no shell in between whose time and memory would be counted. -d removes
// PATH before every run, outside the timed span, so every run writes a new
// file instead of first emptying the one of the previous run. The peak
// resident size comes from wait4, the kernel's count for the child alone.
// Any failing run makes this program fail.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kMaxRuns = 99;

double now() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Opens `path` onto descriptor `target` in the child; ends the child on
// failure.
void redirect(const char* path, int flags, int target) {
  const int fd = open(path, flags, 0644);
  if (fd < 0 || dup2(fd, target) < 0) {
    std::fprintf(stderr, "run_measured: %s: %s\n", path, std::strerror(errno));
    _exit(126);
  }
  close(fd);
}

double median(double* values, int count) {
  std::sort(values, values + count);
  return count % 2 == 1 ? values[count / 2]
                        : (values[count / 2 - 1] + values[count / 2]) / 2;
}

int usage() {
  std::fprintf(stderr,
               "usage: run_measured [-n RUNS] [-i STDIN] [-o STDOUT] "
               "[-d PATH] -- PROGRAM ARGS...\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 1;
  const char* input = nullptr;
  const char* output = nullptr;
  const char* removed = nullptr;
  int next = 1;
  for (; next < argc; ++next) {
    if (std::strcmp(argv[next], "--") == 0) {
      ++next;
      break;
    }
    if (next + 1 >= argc) return usage();
    const char* value = argv[next + 1];
    if (std::strcmp(argv[next], "-n") == 0) {
      runs = std::atoi(value);
    } else if (std::strcmp(argv[next], "-i") == 0) {
      input = value;
    } else if (std::strcmp(argv[next], "-o") == 0) {
      output = value;
    } else if (std::strcmp(argv[next], "-d") == 0) {
      removed = value;
    } else {
      return usage();
    }
    ++next;
  }
  if (next >= argc || runs < 1 || runs > kMaxRuns) return usage();

  double seconds[kMaxRuns];
  double processorSeconds[kMaxRuns];
  long peakKib = 0;
  for (int run = 0; run < runs; ++run) {
    if (removed != nullptr && unlink(removed) != 0 && errno != ENOENT) {
      std::fprintf(stderr, "run_measured: %s: %s\n", removed,
                   std::strerror(errno));
      return 1;
    }
    const double start = now();
    const pid_t child = fork();
    if (child < 0) {
      std::perror("run_measured: fork");
      return 1;
    }
    if (child == 0) {
      if (input != nullptr) redirect(input, O_RDONLY, 0);
      if (output != nullptr) redirect(output, O_WRONLY | O_CREAT | O_TRUNC, 1);
      execvp(argv[next], argv + next);
      std::fprintf(stderr, "run_measured: %s: %s\n", argv[next],
                   std::strerror(errno));
      _exit(127);
    }
    int status = 0;
    rusage usage{};
    pid_t waited;
    do {
      waited = wait4(child, &status, 0, &usage);
    } while (waited < 0 && errno == EINTR);
    const double elapsed = now() - start;
    if (waited != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      std::fprintf(stderr, "run_measured: %s failed (status %d)\n", argv[next],
                   WIFEXITED(status) ? WEXITSTATUS(status) : -1);
      return 1;
    }
    seconds[run] = elapsed;
    processorSeconds[run] =
        static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
        static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) *
            1e-6;
    peakKib = std::max(peakKib, static_cast<long>(usage.ru_maxrss));
  }
  std::printf("%.4f %.4f %ld\n", median(seconds, runs),
              median(processorSeconds, runs), peakKib);
  return 0;
}
