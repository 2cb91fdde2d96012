#include "platform/signals_posix.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "platform/system_calls_posix.h"
#include "text/temporary_name.h"

namespace dorvaxel {
namespace {

// Read by the handler: the folder and the name are complete before
// `named` is set, and all three change only while the handled signals are
// blocked.
int signalFolder = -1;
char signalName[kTemporaryNameLength + 1];
volatile sig_atomic_t named = 0;

// The signals whose default action ends the process, but SIGKILL, which
// no handler can see. SIGSTOP and its kin only pause it; SIGCHLD, SIGURG
// and SIGWINCH are ignored by default. Signals 32 and 33 belong to the C
// library (SIGRTMIN lies above them).
constexpr int kTerminatingSignals[] = {
    SIGHUP,    SIGINT,  SIGQUIT,   SIGILL,  SIGTRAP, SIGABRT, SIGBUS,
    SIGFPE,    SIGUSR1, SIGSEGV,   SIGUSR2, SIGPIPE, SIGALRM, SIGTERM,
    SIGXCPU,   SIGXFSZ, SIGVTALRM, SIGPROF, SIGSYS,
#if defined(SIGPOLL)
    SIGPOLL,
#endif
#if defined(SIGSTKFLT)
    SIGSTKFLT,
#endif
#if defined(SIGPWR)
    SIGPWR,
#endif
#if defined(SIGEMT)
    SIGEMT,
#endif
};

// The signals given the handler; blocked together.
sigset_t handledSignals;

// Only async-signal-safe calls, made directly rather than through the
// table of system calls, which a test may be changing when the signal
// comes: unlink the prepared name relative to the prepared folder, then let the
// signal do what it would have done without this handler (installed with
// SA_RESETHAND; the raised signal arrives once this returns and the signal is
// unblocked again).
extern "C" void removeTemporaryOnSignal(int signal) {
  if (named != 0) {
    (void)::unlinkat(signalFolder, signalName, 0);
    named = 0;
  }
  (void)::raise(signal);  // nothing is left to do if even this fails
}

void installHandler(int signal) {
  struct sigaction previous {};
  if (posixCalls().sigaction(signal, nullptr, &previous) != 0) return;
  // A signal the caller ignores (nohup) stays ignored, and one that has a
  // handler already (a sanitizer's) keeps it.
  if ((previous.sa_flags & SA_SIGINFO) != 0 || previous.sa_handler != SIG_DFL) {
    return;
  }
  struct sigaction action {};
  action.sa_handler = removeTemporaryOnSignal;
  action.sa_flags = SA_RESETHAND;
  action.sa_mask = handledSignals;
  if (posixCalls().sigaction(signal, &action, nullptr) != 0) {
    (void)sigdelset(&handledSignals, signal);
  }
}

}  // namespace

void removeOnTerminatingSignals() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  sigemptyset(&handledSignals);
  for (const int signal : kTerminatingSignals) {
    sigaddset(&handledSignals, signal);
  }
#if defined(SIGRTMIN) && defined(SIGRTMAX)
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) {
    sigaddset(&handledSignals, signal);
  }
#endif
  // The whole set goes into each handler's mask before any is installed,
  // so that no handler interrupts another.
  for (const int signal : kTerminatingSignals) installHandler(signal);
#if defined(SIGRTMIN) && defined(SIGRTMAX)
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) {
    installHandler(signal);
  }
#endif
}

void removeOnSignal(int folder, const char* name) {
  signalFolder = folder;
  std::strncpy(signalName, name, sizeof signalName - 1);
  signalName[sizeof signalName - 1] = '\0';
  named = 1;
}

void keepOnSignal() { named = 0; }

bool isRemovedOnSignal() { return named != 0; }

SignalBlock::SignalBlock() {
  posixCalls().sigprocmask(SIG_BLOCK, &handledSignals, &saved_);
}

SignalBlock::~SignalBlock() {
  if (!kept_) posixCalls().sigprocmask(SIG_SETMASK, &saved_, nullptr);
}

}  // namespace dorvaxel
