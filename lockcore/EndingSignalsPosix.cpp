// The ending actions' handler on POSIX systems: SIGINT, SIGTERM and SIGHUP.
#include <signal.h>

#include <cerrno>
#include <iterator>

#include "lockcore/EndingActions.h"

namespace lockcore {
namespace {

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};

// What was installed for each signal before, at the same index as in kEndingSignals;
// InstallHandler fills it and OnEndingSignal reads it.
struct sigaction gPrevious[std::size(kEndingSignals)];

void OnEndingSignal(int signal, siginfo_t* info, void* context) {
  for (std::size_t k = 0; k < std::size(kEndingSignals); ++k) {
    if (kEndingSignals[k] != signal) continue;
    const struct sigaction& previous = gPrevious[k];
    // The flag tells which of the two handler fields is in use, so it is tested before either is
    // read.
    if (previous.sa_flags & SA_SIGINFO) return previous.sa_sigaction(signal, info, context);
    if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) return previous.sa_handler(signal);
  }
  // The actions may change errno, which the interrupted code could be about to read.
  const int saved = errno;
  ending::RunActions();
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  ::sigaction(signal, &fallback, nullptr);
  errno = saved;
  ::raise(signal);  // delivered as this handler returns: the process ends as the signal says
}

}  // namespace

void ending::InstallHandler() {
  struct sigaction action {};
  action.sa_sigaction = OnEndingSignal;
  action.sa_flags = SA_SIGINFO | SA_RESTART;
  sigemptyset(&action.sa_mask);
  // Blocks the other ending signals while one is handled, so a SIGTERM during SIGINT cannot run
  // the actions a second time inside the first.
  for (const int signal : kEndingSignals) sigaddset(&action.sa_mask, signal);
  for (std::size_t k = 0; k < std::size(kEndingSignals); ++k) {
    ::sigaction(kEndingSignals[k], nullptr, &gPrevious[k]);
    if (!(gPrevious[k].sa_flags & SA_SIGINFO) && gPrevious[k].sa_handler == SIG_IGN) continue;
    ::sigaction(kEndingSignals[k], &action, nullptr);
  }
}

}  // namespace lockcore
