// Windows on the test's X display, used as a person uses them: found by title with xdotool,
// given keys and clicks, file dialogs answered, looked at with ImageMagick's import. The same
// helpers serve a program under test and windows that live in the test's own process (every
// wait gives GLib's main context its turn, so those keep answering).
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/Process.h"
#include "tests/support/TempDir.h"
#include "tests/support/Wait.h"

// Runs a shell command line (an X tool) to its end; its exit status, or -1 when it did not end in
// time (it is then ended).
inline int RunX(const std::string& command, std::chrono::milliseconds timeout = 15s) {
  Process shell("/bin/sh", {"-c", command});
  return shell.WaitExit(timeout).value_or(-1);
}

// xdotool with these arguments; a failure fails the test (and returns from the caller's helper).
inline void Xdotool(const std::string& arguments) { ASSERT_EQ(RunX("xdotool " + arguments), 0) << arguments; }

// The visible windows titled exactly `title` (of process `pid`, when given), in the X server's
// stacking order: the newest last.
inline std::vector<std::string> VisibleWindows(const std::string& title, pid_t pid = 0) {
  const std::string ids = Capture("xdotool search --all --onlyvisible" +
                                  (pid > 0 ? " --pid " + std::to_string(pid) : std::string()) + " --name '^" + title +
                                  "$' 2>/dev/null");
  std::vector<std::string> windows;
  for (std::size_t at = 0; at < ids.size();) {
    const auto end = std::min(ids.find('\n', at), ids.size());
    windows.push_back(ids.substr(at, end - at));
    at = end + 1;
  }
  return windows;
}

inline bool WindowShowing(const std::string& title, pid_t pid = 0) { return !VisibleWindows(title, pid).empty(); }

// Once at least `count` such windows show, the newest of them; empty when they do not show in time.
inline std::string WaitForWindow(const std::string& title, pid_t pid = 0, std::size_t count = 1,
                                 std::chrono::milliseconds timeout = 20s) {
  std::string found;
  WaitUntil([&] {
    const auto windows = VisibleWindows(title, pid);
    if (windows.size() >= count) found = windows.back();
    return !found.empty();
  }, timeout);
  return found;
}

struct WindowPlace {
  int x = 0, y = 0, width = 0, height = 0;
};

// Where the window is on the screen, and its size.
inline WindowPlace PlaceOf(const std::string& window) {
  const std::string shell = Capture("xdotool getwindowgeometry --shell " + window);
  const auto number = [&](const std::string& key) {
    const auto at = shell.find("\n" + key + "=");
    return at == std::string::npos ? -1 : std::stoi(shell.substr(at + key.size() + 2));
  };
  return {number("X"), number("Y"), number("WIDTH"), number("HEIGHT")};
}

// The colour ("#RRGGBB") of the pixel at a place given relative to the window's top-left corner.
inline std::string PixelColor(const std::string& window, int x, int y) {
  const WindowPlace place = PlaceOf(window);
  return Capture("import -window root -crop 1x1+" + std::to_string(place.x + x) + "+" + std::to_string(place.y + y) +
                 " -depth 8 txt:- | grep -o '#[0-9A-F]\\{6\\}'");
}

// A click at a place given relative to the window's top-left corner.
inline void ClickAt(const std::string& window, int x, int y) {
  Xdotool("mousemove --window " + window + " " + std::to_string(x) + " " + std::to_string(y) + " click 1");
}

// Keys typed into the window, as xdotool names them ("Tab", "ctrl+a", "space"), one after another.
inline void PressKeys(const std::string& window, const std::string& keys) {
  Xdotool("windowfocus --sync " + window + " key --delay 60 " + keys);
}

// Presses Return in the dialog until it closes (a first Return can go to the name entry's
// completion instead of the dialog).
inline void ReturnUntilClosed(const std::string& dialog, const std::string& title, pid_t pid = 0) {
  const auto gone = [&] {
    const auto windows = VisibleWindows(title, pid);
    return std::find(windows.begin(), windows.end(), dialog) == windows.end();
  };
  RunX("xdotool windowfocus --sync " + dialog + " key Return", 5s);
  for (int tries = 0; tries < 3 && !WaitUntil(gone, 3s); ++tries)
    RunX("xdotool windowfocus --sync " + dialog + " key Return", 5s);  // not sent once the dialog is gone
  ASSERT_TRUE(gone()) << "the \"" << title << "\" dialog did not close";
}

// Answers a GTK file dialog as a person does: `keys` first (ctrl+l for the location of an open
// dialog, ctrl+a over the name a Save dialog proposes), then the path, then Return.
inline void AnswerFileDialog(const std::string& title, const std::string& keys, const std::string& path,
                             pid_t pid = 0) {
  const std::string dialog = WaitForWindow(title, pid);
  ASSERT_FALSE(dialog.empty()) << "no \"" << title << "\" dialog";
  Xdotool("windowfocus --sync " + dialog + " key --delay 60 " + keys + " type --delay 5 '" + path + "'");
  ReturnUntilClosed(dialog, title, pid);
}

// A fingerprint of what the screen shows now, to see when it changes or stands still.
inline std::string ScreenFingerprint() { return Capture("import -window root -depth 8 rgb:- | md5sum"); }

// A screenshot of the whole screen in the build's screenshot folder, for a person to look at,
// taken at once: for a screen that is meant to be moving (a job's progress).
inline void ScreenshotNow(const std::string& name) {
  std::filesystem::create_directories(SCREENSHOT_DIR);
  RunX("import -window root '" SCREENSHOT_DIR "/" + name + ".png'");
}

// The same, taken once the screen stands still (the same picture twice in a row; at most 5 s).
inline void Screenshot(const std::string& name) {
  std::string last;
  WaitUntil([&] {
    std::string now = ScreenFingerprint();
    const bool still = now == last;
    last = std::move(now);
    return still;
  }, 5s);
  ScreenshotNow(name);
}
