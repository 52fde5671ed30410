// The whole job in Veilmark's own window under Xvfb, as a person does it with the keyboard:
// choose the page in GTK's file dialog, keep the default password, lock, save through GTK's
// Save dialog. The saved file must equal veilmark-cli's locked page for the same input.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "cli/Cli.h"
#include "tests/support/Process.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;

namespace {

void Xdo(const std::string& arguments) {
  ASSERT_EQ(std::system(("xdotool " + arguments).c_str()), 0) << arguments;
}

void Pause(int milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

// The id of the visible window with exactly this title, once it shows (empty after 15 s).
std::string WaitForWindow(const std::string& title) {
  for (int tries = 0; tries < 300; ++tries) {
    const std::string ids = Capture("xdotool search --onlyvisible --name '^" + title + "$' 2>/dev/null");
    if (!ids.empty()) return ids.substr(0, ids.find('\n'));
    Pause(50);
  }
  return "";
}

bool WindowShowing(const std::string& title) {
  return !Capture("xdotool search --onlyvisible --name '^" + title + "$' 2>/dev/null").empty();
}

// Types a path into a GTK file dialog's name or location entry and accepts it.
void AnswerFileDialog(const std::string& title, const std::string& keys, const std::string& path) {
  const std::string dialog = WaitForWindow(title);
  ASSERT_FALSE(dialog.empty()) << "no \"" << title << "\" dialog";
  Pause(300);
  Xdo("windowfocus --sync " + dialog + " key " + keys);
  Pause(200);
  Xdo("type --delay 5 '" + path + "'");
  Pause(500);  // let the entry's completion settle, or it takes the Return
  Xdo("key Return");
  for (int tries = 0; tries < 40 && WindowShowing(title); ++tries) Pause(50);
  if (WindowShowing(title)) Xdo("windowfocus --sync " + dialog + " key Return");
  for (int tries = 0; tries < 40 && WindowShowing(title); ++tries) Pause(50);
  ASSERT_FALSE(WindowShowing(title)) << "the \"" << title << "\" dialog did not take the path";
}

std::string CliLock(const std::string& input, const std::string& password) {
  std::istringstream in(password + "\n");
  std::ostringstream out, err;
  EXPECT_EQ(cli::Run({"lock", input, "-o", "-", "--classic", "--password-stdin"}, {in, out, err, nullptr}), 0) << err.str();
  return out.str();
}

TEST(LockingWindowTest, ChooseLockAndSaveAsAPersonWould) {
  TempDir dir;
  const std::string source = dir / "notes.html", saved = dir / "saved-page.html";
  fs::copy_file(std::string(FIXTURES_DIR) + "/emoji-utf8.html", source);
  fs::create_directory(dir / "tmp");
  Process app(VEILMARK_EXE, {}, {"TMPDIR=" + dir / "tmp"});
  const std::string window = WaitForWindow("Veilmark");
  ASSERT_FALSE(window.empty());
  Pause(1500);  // the page loads

  // The focus starts in the file input: space opens the file chooser.
  Xdo("windowfocus --sync " + window + " key space");
  AnswerFileDialog("Select File", "ctrl+l", source);
  // Password box, the format choice (Classic stays), "Veilmark!".
  Xdo("windowfocus --sync " + window + " key Tab key Tab key Tab key space");
  Pause(1500);
  std::system("mkdir -p " SCREENSHOT_DIR " && import -window root " SCREENSHOT_DIR "/locking-window.png");

  Xdo("key Tab key space");  // "Save Locked Page"
  AnswerFileDialog("Save Locked Page", "ctrl+a", saved);
  ASSERT_TRUE(fs::exists(saved));
  EXPECT_TRUE(ReadFileBytes(saved) == CliLock(source, "Kingfish")) << "the saved page differs from veilmark-cli's";

  // Asked to end while the Save dialog is open, the program still ends, cleanly.
  Xdo("windowfocus --sync " + window + " key space");
  ASSERT_FALSE(WaitForWindow("Save Locked Page").empty());
  ::kill(app.pid(), SIGTERM);
  EXPECT_EQ(app.WaitExit(5000), 0);
  EXPECT_TRUE(fs::is_empty(dir / "tmp")) << "the unpacked page was left behind";
}

TEST(LockingWindowTest, StrongLockInTheWindowUnlocksWithTheCli) {
  TempDir dir;
  const std::string source = dir / "notes.html", saved = dir / "strong-page.html";
  fs::copy_file(std::string(FIXTURES_DIR) + "/emoji-utf8.html", source);
  fs::create_directory(dir / "tmp");
  Process app(VEILMARK_EXE, {}, {"TMPDIR=" + dir / "tmp"});
  const std::string window = WaitForWindow("Veilmark");
  ASSERT_FALSE(window.empty());
  Pause(1500);  // the page loads

  Xdo("windowfocus --sync " + window + " key space");  // the focus starts in the file input
  AnswerFileDialog("Select File", "ctrl+l", source);
  // Password box, the format choice (Left moves from Classic to Strong), "Veilmark!", and at once
  // "Save Locked Page": it saves the page once the lock is done.
  Xdo("windowfocus --sync " + window + " key Tab key Tab key Left key Tab key space key Tab key space");
  AnswerFileDialog("Save Locked Page", "ctrl+a", saved);
  std::system("mkdir -p " SCREENSHOT_DIR " && import -window root " SCREENSHOT_DIR "/locking-window-strong.png");
  ASSERT_TRUE(fs::exists(saved));
  EXPECT_EQ(ReadFileBytes(saved).rfind("<!DOCTYPE html>", 0), 0u) << "a strong locked page";

  std::istringstream in("Kingfish\n");
  std::ostringstream out, err;
  EXPECT_EQ(cli::Run({"unlock", saved, "-o", "-", "--password-stdin"}, {in, out, err, nullptr}), 0) << err.str();
  EXPECT_TRUE(out.str() == ReadFileBytes(source)) << "veilmark-cli unlock gives back the page";

  ::kill(app.pid(), SIGTERM);
  EXPECT_EQ(app.WaitExit(5000), 0);
}

}  // namespace
