#include "child_process.h"

#include <fcntl.h>
#include <grp.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace dorvaxel::testing {

bool canRunAsAnotherUser() { return geteuid() == 0; }

namespace {

// Puts `from` on descriptor `to` in the new process, unless it is there.
void moveDescriptor(int from, int to) {
  if (from != to) dup2(from, to);
}

// The same start as below, done by hand: posix_spawn cannot change the
// user. Between fork and exec only async-signal-safe calls; the child's
// descriptors, folder, groups and user are set in that order (the user
// last, since it takes away the right to set the others).
int startAsAnotherUser(const ChildProcess& child, const std::string& out,
                       const std::string& err, char* const* argv,
                       char* const* envp) {
  std::vector<gid_t> groups(child.groups.begin(), child.groups.end());
  const pid_t pid = fork();
  if (pid != 0) return pid < 0 ? -1 : pid;
  int in = child.stdinDescriptor;
  if (in < 0) in = open("/dev/null", O_RDONLY);
  int output = child.stdoutDescriptor;
  if (output < 0)
    output = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  int error = child.stderrDescriptor;
  if (error < 0 && !err.empty()) {
    error = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  if (in < 0 || output < 0) _exit(127);
  moveDescriptor(in, 0);
  moveDescriptor(output, 1);
  moveDescriptor(error < 0 ? 1 : error, 2);
  closefrom(3);
  if (!child.folder.empty() && chdir(child.folder.c_str()) != 0) _exit(127);
  const auto group =
      static_cast<gid_t>(child.groupId < 0 ? child.userId : child.groupId);
  const auto user = static_cast<uid_t>(child.userId);
  if (setgroups(groups.size(), groups.data()) != 0 ||
      setresgid(group, group, group) != 0 || setresuid(user, user, user) != 0) {
    _exit(127);
  }
  execve(argv[0], argv, envp);
  _exit(127);
}

}  // namespace

int startChildProcess(const ChildProcess& child) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The streams are opened by their full names before the child moves to
  // its folder; the test's own working folder never changes.
  namespace fs = std::filesystem;
  const std::string out = child.stdoutPath.empty()
                              ? std::string()
                              : fs::absolute(child.stdoutPath).string();
  const std::string err = child.stderrPath.empty()
                              ? std::string()
                              : fs::absolute(child.stderrPath).string();
  if (child.stdinDescriptor >= 0) {
    posix_spawn_file_actions_adddup2(&actions, child.stdinDescriptor, 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  if (child.stdoutDescriptor >= 0) {
    posix_spawn_file_actions_adddup2(&actions, child.stdoutDescriptor, 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  if (child.stderrDescriptor >= 0) {
    posix_spawn_file_actions_adddup2(&actions, child.stderrDescriptor, 2);
  } else if (err.empty()) {
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  } else {
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  // Only the three streams go to the program, whatever the test process
  // was started with: a test that wants more opens them in the child.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (!child.folder.empty()) {
    posix_spawn_file_actions_addchdir_np(&actions, child.folder.c_str());
  }
  std::vector<std::string> arguments = child.arguments;
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 1);
  for (std::string& a : arguments) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> variables = child.environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const std::string name = text.substr(0, text.find('=') + 1);
    bool replaced = false;
    for (const std::string& own : child.environment) {
      replaced = replaced || own.substr(0, own.find('=') + 1) == name;
    }
    for (const std::string& prefix : child.withoutPrefixes) {
      replaced = replaced || text.starts_with(prefix);
    }
    if (!replaced) variables.push_back(text);
  }
  std::vector<char*> envp;
  envp.reserve(variables.size() + 1);
  for (std::string& v : variables) envp.push_back(v.data());
  envp.push_back(nullptr);
  if (child.userId >= 0) {
    posix_spawn_file_actions_destroy(&actions);
    if (!canRunAsAnotherUser()) return -1;
    return startAsAnotherUser(child, out, err, argv.data(), envp.data());
  }
  pid_t pid = 0;
  const int spawned =
      posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return spawned == 0 ? pid : -1;
}

ChildEnd waitForChildProcess(int pid) {
  ChildEnd end;
  int status = 0;
  // A failed start passes -1 here, which waitpid would take as any child; it yields the default
  // end instead, status -1 and signal 0.
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return end;
  if (WIFSIGNALED(status)) end.signal = WTERMSIG(status);
  if (WIFEXITED(status)) end.status = WEXITSTATUS(status);
  return end;
}

int runChildProcess(const ChildProcess& child) {
  // A failed start and an end by signal both give -1 here; waitForChildProcess tells the signal.
  return waitForChildProcess(startChildProcess(child)).status;
}

}  // namespace dorvaxel::testing
