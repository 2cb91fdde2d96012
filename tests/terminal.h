#ifndef DORVAXEL_TESTS_TERMINAL_H_
#define DORVAXEL_TESTS_TERMINAL_H_

// A pseudo-terminal for the tests: the tool, or a console under test,
// writes to its terminal side as to a user's terminal, and the test reads
// back the bytes from the other side. The terminal is raw, so the bytes
// arrive as written: no CR is added before LF.

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#include <cstdlib>

#include <string>

namespace dorvaxel::testing {

class Terminal {
 public:
  Terminal() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    const char* name = ptsname(master_);
    if (name == nullptr) return;
    path_ = name;
    terminal_ = open(name, O_RDWR | O_NOCTTY);
    termios mode{};
    if (terminal_ < 0 || tcgetattr(terminal_, &mode) != 0) return;
    cfmakeraw(&mode);
    if (tcsetattr(terminal_, TCSANOW, &mode) != 0) return;
    // A size, as a terminal window has, for programs that lay out lines;
    // wide enough that no line of the tests wraps.
    winsize size{};
    size.ws_row = 40;
    size.ws_col = 1000;
    if (ioctl(terminal_, TIOCSWINSZ, &size) != 0) return;
    ready_ = true;
  }
  ~Terminal() {
    if (terminal_ >= 0) close(terminal_);
    if (master_ >= 0) close(master_);
  }
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  [[nodiscard]] bool ready() const { return ready_; }
  // The terminal side, for writing, open until `closeAndRead`.
  [[nodiscard]] int fd() const { return terminal_; }
  [[nodiscard]] const std::string& path() const { return path_; }

  // Closes the terminal side and returns everything written to it. Every
  // other writer must have closed it already (a child process by ending):
  // the system hands out what is buffered, then reports the end.
  std::string closeAndRead() {
    if (terminal_ >= 0) close(terminal_);
    terminal_ = -1;
    std::string bytes;
    char buffer[4096];
    for (ssize_t n = 0; (n = read(master_, buffer, sizeof buffer)) > 0;) {
      bytes.append(buffer, static_cast<std::size_t>(n));
    }
    return bytes;
  }
  // For a writer that may leave helpers behind holding the terminal open:
  // what arrives until it contains `wanted`, or until `waitMs` pass
  // without a byte.
  std::string readUntil(const std::string& wanted, int waitMs) {
    std::string bytes;
    while (bytes.find(wanted) == std::string::npos) {
      pollfd ready{master_, POLLIN, 0};
      if (poll(&ready, 1, waitMs) <= 0 || (ready.revents & POLLIN) == 0) break;
      char buffer[4096];
      const ssize_t n = read(master_, buffer, sizeof buffer);
      if (n <= 0) break;
      bytes.append(buffer, static_cast<std::size_t>(n));
    }
    return bytes;
  }

 private:
  int master_ = -1;
  int terminal_ = -1;
  std::string path_;
  bool ready_ = false;
};

// Whether this machine hands out pseudo-terminals at all (a container may
// have no /dev/pts); the tests that need one are skipped without.
inline bool terminalsAvailable() { return Terminal().ready(); }

}  // namespace dorvaxel::testing

#endif  // DORVAXEL_TESTS_TERMINAL_H_
