#ifndef DORVAXEL_PLATFORM_SIGNALS_POSIX_H_
#define DORVAXEL_PLATFORM_SIGNALS_POSIX_H_

// The signals that end a run: each gets a handler that removes the one
// named temporary file of the run, if there is one, and then lets the
// signal end the process as it would have. The replacement blocks them
// while the file and its name come and go together, and for good once
// the write file holds the result.

#include <csignal>

namespace dorvaxel {

// Installs the handlers, once: for every signal whose default action ends
// the process (SIGKILL aside, which no handler sees), unless the run was
// started with the signal ignored or handled (a sanitizer's).
void removeOnTerminatingSignals();

// From now on a terminating signal removes the file `name` (copied) of the
// open folder `folder`, until `keepOnSignal`. Call both with a SignalBlock
// held.
void removeOnSignal(int folder, const char* name);
void keepOnSignal();

// Whether a terminating signal would remove a file now.
bool isRemovedOnSignal();

// Blocks the handled signals for its lifetime.
class SignalBlock {
 public:
  SignalBlock();
  ~SignalBlock();
  SignalBlock(const SignalBlock&) = delete;
  SignalBlock& operator=(const SignalBlock&) = delete;

  // Once the write file holds the result, a signal must not end the run
  // with a status that says it failed: the signals stay blocked until the
  // process exits, and the run ends with 0.
  void keepUntilExit() { kept_ = true; }

 private:
  sigset_t saved_{};
  bool kept_ = false;
};

}  // namespace dorvaxel

#endif  // DORVAXEL_PLATFORM_SIGNALS_POSIX_H_
