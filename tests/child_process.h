#ifndef DORVAXEL_TESTS_CHILD_PROCESS_H_
#define DORVAXEL_TESTS_CHILD_PROCESS_H_

// How the end-to-end tests of the POSIX and the Windows executable start a
// program: in a folder of their own, with standard input empty and both
// output streams going to files, or with streams the test hands in (a
// terminal, a pipe), and no other descriptor, whatever the test process
// itself was started with.

#include <filesystem>
#include <string>
#include <vector>

namespace dorvaxel::testing {

struct ChildProcess {
  // The program and its arguments; the program is found by its path.
  std::vector<std::string> arguments;
  // The folder it starts in, so that relative names resolve there; empty:
  // the test's own.
  std::filesystem::path folder;
  // Where standard output and standard error go, created or emptied; a
  // device such as /dev/full works too. An empty `stderrPath` sends
  // standard error where standard output goes.
  std::filesystem::path stdoutPath;
  std::filesystem::path stderrPath;
  // Descriptors of the test that become the program's standard input,
  // output or error instead of the above; -1 keeps the above.
  int stdinDescriptor = -1;
  int stdoutDescriptor = -1;
  int stderrDescriptor = -1;
  // "NAME=value" entries that replace or join the test's own environment.
  std::vector<std::string> environment;
  // Entries of the test's own environment that are left out: those that
  // begin with one of these ("LC_", "LANG=").
  std::vector<std::string> withoutPrefixes;
  // Another user to run as, with this group (-1: the number of the user)
  // and these supplementary groups (none when empty); -1 runs as the
  // test's own user. Only a test
  // run as root can do this: see canRunAsAnotherUser.
  int userId = -1;
  int groupId = -1;
  std::vector<unsigned> groups;
};

// The unprivileged user and group the tests run their attacker and other
// second users as ("nobody" on most systems).
inline constexpr int kOtherUser = 65534;
inline constexpr int kOtherGroup = 65534;

// Whether this test process may start programs as another user.
bool canRunAsAnotherUser();

// Starts the program; returns its process id, or -1 when it could not be
// started.
int startChildProcess(const ChildProcess& child);

struct ChildEnd {
  int status = -1;  // the exit status (0 to 255); -1 when it did not exit
  int signal = 0;   // the signal that ended it, if one did
};

// Waits for the started program `pid` to end.
ChildEnd waitForChildProcess(int pid);

// Starts the program and waits for it. Returns its exit status as POSIX
// reports it (0 to 255), or -1 when it could not be started or did not
// end by itself.
int runChildProcess(const ChildProcess& child);

}  // namespace dorvaxel::testing

#endif  // DORVAXEL_TESTS_CHILD_PROCESS_H_
