// EndingSignals.h on Windows: the console's control events (Ctrl-C, Ctrl-Break, the window
// closed, logoff, shutdown) take the place of the signals. The handler runs on a thread of its
// own while the program goes on; after the actions it hands the event on, and the system's
// default handler ends the process.
#include <windows.h>

#include <atomic>
#include <mutex>
#include <stdexcept>

#include "lockcore/EndingSignals.h"

namespace lockcore {
namespace {

std::atomic<void (*)()> gActions[8] = {};

BOOL WINAPI OnControlEvent(DWORD /*event*/) {
  for (auto& slot : gActions)
    if (void (*action)() = slot.load(std::memory_order_acquire)) action();
  return FALSE;  // the next handler: the default one ends the process
}

}  // namespace

void AddEndingAction(void (*action)()) {
  static std::mutex mutex;
  const std::lock_guard lock(mutex);
  for (auto& slot : gActions) {
    if (slot.load(std::memory_order_relaxed) != nullptr) continue;
    slot.store(action, std::memory_order_release);
    static std::once_flag once;
    std::call_once(once, [] { SetConsoleCtrlHandler(OnControlEvent, TRUE); });
    return;
  }
  throw std::length_error("too many actions for the ending signals");
}

}  // namespace lockcore
