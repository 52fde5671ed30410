// The one way a test waits: on a condition, never for a fixed time.
#pragma once

#include <glib.h>

#include <chrono>
#include <functional>

using namespace std::chrono_literals;

// Checks the condition until it holds or the time is up; returns whether it held. Between checks
// GLib's default main context gets a turn, so the windows, web views and child watches of a test
// that hosts them keep answering while it waits (in a test without any, the turn costs nothing).
inline bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 15s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(1000);
  }
  return true;
}

// Only for showing that something does NOT happen, which no condition can wait for: lets the
// program (and this test's own windows) run for that long.
inline void KeepRunning(std::chrono::milliseconds duration) {
  WaitUntil([] { return false; }, duration);
}
