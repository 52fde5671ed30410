#include "lockcore/EndingSignals.h"

#include <signal.h>

#include <atomic>
#include <cerrno>
#include <iterator>
#include <mutex>
#include <stdexcept>

namespace lockcore {
namespace {

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};

std::atomic<void (*)()> gActions[8] = {};
struct sigaction gPrevious[std::size(kEndingSignals)];

void OnEndingSignal(int signal, siginfo_t* info, void* context) {
  for (std::size_t k = 0; k < std::size(kEndingSignals); ++k) {
    if (kEndingSignals[k] != signal) continue;
    const struct sigaction& previous = gPrevious[k];
    if (previous.sa_flags & SA_SIGINFO) return previous.sa_sigaction(signal, info, context);
    if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) return previous.sa_handler(signal);
  }
  const int saved = errno;
  for (auto& slot : gActions)
    if (void (*action)() = slot.load(std::memory_order_acquire)) action();
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  ::sigaction(signal, &fallback, nullptr);
  errno = saved;
  ::raise(signal);  // delivered as this handler returns: the process ends as the signal says
}

void InstallHandler() {
  struct sigaction action {};
  action.sa_sigaction = OnEndingSignal;
  action.sa_flags = SA_SIGINFO | SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (const int signal : kEndingSignals) sigaddset(&action.sa_mask, signal);
  for (std::size_t k = 0; k < std::size(kEndingSignals); ++k) {
    ::sigaction(kEndingSignals[k], nullptr, &gPrevious[k]);
    if (!(gPrevious[k].sa_flags & SA_SIGINFO) && gPrevious[k].sa_handler == SIG_IGN) continue;
    ::sigaction(kEndingSignals[k], &action, nullptr);
  }
}

}  // namespace

void AddEndingAction(void (*action)()) {
  static std::mutex mutex;
  const std::lock_guard lock(mutex);
  for (auto& slot : gActions) {
    if (slot.load(std::memory_order_relaxed) != nullptr) continue;
    slot.store(action, std::memory_order_release);
    static std::once_flag once;
    std::call_once(once, InstallHandler);
    return;
  }
  throw std::length_error("too many actions for the ending signals");
}

}  // namespace lockcore
