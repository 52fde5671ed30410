/*
 * Keeps up to eight actions in a fixed array of atomic slots, which the signal handler can walk
 * without taking a lock. AddEndingAction fills slots under a mutex; RunActions calls them in slot
 * order.
 */
#include "lockcore/EndingSignals.h"

#include <atomic>
#include <mutex>
#include <stdexcept>

#include "lockcore/EndingActions.h"

namespace lockcore {
namespace {

std::atomic<void (*)()> gActions[8] = {};

}  // namespace

void ending::RunActions() {
  for (auto& slot : gActions)
    if (void (*action)() = slot.load(std::memory_order_acquire)) action();
}

void AddEndingAction(void (*action)()) {
  static std::mutex mutex;
  const std::lock_guard lock(mutex);
  for (auto& slot : gActions) {
    if (slot.load(std::memory_order_relaxed) != nullptr) continue;
    // The release store pairs with the handler's acquire load. Storing comes before installing, so
    // the new handler finds the first action.
    slot.store(action, std::memory_order_release);
    static std::once_flag once;
    std::call_once(once, ending::InstallHandler);
    return;
  }
  throw std::length_error("too many actions for the ending signals");
}

}  // namespace lockcore
