// The whole job in Veilmark's own window under Xvfb, as a person does it with the keyboard:
// choose the page in GTK's file dialog, keep the default password, lock, save through GTK's
// Save dialog. The saved file must equal veilmark-cli's locked page for the same input.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "cli/Cli.h"
#include "tests/support/Desktop.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;

namespace {

std::string CliLock(const std::string& input, const std::string& password) {
  std::istringstream in(password + "\n");
  std::ostringstream out, err;
  EXPECT_EQ(cli::Run({"lock", input, "-o", "-", "--classic", "--password-stdin"}, {in, out, err, nullptr}), 0) << err.str();
  return out.str();
}

// The program started with a temp folder of its own and a page to lock beside it.
struct LockingWindowTest : ::testing::Test {
  void SetUp() override {
    fs::copy_file(std::string(FIXTURES_DIR) + "/emoji-utf8.html", source);
    fs::create_directory(dir / "tmp");
    // The window starts with the format it kept last: here Classic.
    fs::create_directories(dir / "config/veilmark");
    WriteFileBytes(dir / "config/veilmark/veilmark.ini", "[window]\nformat=classic\n");
    app = std::make_unique<Process>(VEILMARK_EXE, std::vector<std::string>{},
                                    std::vector<std::string>{"TMPDIR=" + dir / "tmp", "XDG_CONFIG_HOME=" + dir / "config"});
    window = WaitForWindow("Veilmark", app->pid());
    ASSERT_FALSE(window.empty());
    // The program unpacks its page into the temp folder before the window shows, and removes it
    // once the page's document is complete.
    ASSERT_TRUE(WaitUntil([&] { return fs::is_empty(dir / "tmp"); })) << "the page did not load";
  }

  TempDir dir;
  const std::string source = dir / "notes.html";
  std::unique_ptr<Process> app;
  std::string window;
};

TEST_F(LockingWindowTest, ChooseLockAndSaveAsAPersonWould) {
  const std::string saved = dir / "saved-page.html";
  // The focus starts in the file input: space opens the file chooser.
  PressKeys(window, "space");
  AnswerFileDialog("Select File", "ctrl+l", source);
  // Password box, Generate, the format choice (Classic stays), "Veilmark!".
  const std::string before = ScreenFingerprint();
  PressKeys(window, "Tab Tab Tab Tab space");
  EXPECT_TRUE(WaitUntil([&] { return ScreenFingerprint() != before; })) << "the window did not change";
  Screenshot("locking-window");

  PressKeys(window, "Tab space");  // "Save Locked Page"
  AnswerFileDialog("Save Locked Page", "ctrl+a", saved);
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(saved); })) << "not saved";
  EXPECT_TRUE(ReadFileBytes(saved) == CliLock(source, "Kingfish")) << "the saved page differs from veilmark-cli's";

  // Asked to end while the Save dialog is open, the program still ends, cleanly.
  PressKeys(window, "space");
  ASSERT_FALSE(WaitForWindow("Save Locked Page").empty());
  ::kill(app->pid(), SIGTERM);
  EXPECT_EQ(app->WaitExit(5s), 0);
  EXPECT_TRUE(fs::is_empty(dir / "tmp")) << "the unpacked page was left behind";
}

TEST_F(LockingWindowTest, StrongLockInTheWindowUnlocksWithTheCli) {
  const std::string saved = dir / "strong-page.html";
  PressKeys(window, "space");  // the focus starts in the file input
  AnswerFileDialog("Select File", "ctrl+l", source);
  // Password box, Generate, the format choice (Left moves from Classic to Strong), past the strong
  // options and "Look of the locked page…", "Veilmark!", and at once "Save Locked Page": it saves
  // the page once the lock is done.
  PressKeys(window, "Tab Tab Tab Left Tab Tab Tab Tab space Tab space");
  AnswerFileDialog("Save Locked Page", "ctrl+a", saved);
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(saved); })) << "not saved";
  Screenshot("locking-window-strong");
  EXPECT_EQ(ReadFileBytes(saved).rfind("<!DOCTYPE html>", 0), 0u) << "a strong locked page";

  std::istringstream in("Kingfish\n");
  std::ostringstream out, err;
  EXPECT_EQ(cli::Run({"unlock", saved, "-o", "-", "--password-stdin"}, {in, out, err, nullptr}), 0) << err.str();
  EXPECT_TRUE(out.str() == ReadFileBytes(source)) << "veilmark-cli unlock gives back the page";

  ::kill(app->pid(), SIGTERM);
  EXPECT_EQ(app->WaitExit(5s), 0);
}

// Esc with a locked page not yet saved asks first; kept open, nothing is lost; once saved, Esc
// closes at once.
TEST_F(LockingWindowTest, EscWithAnUnsavedLockAsks) {
  const std::string saved = dir / "kept.html";
  PressKeys(window, "space");
  AnswerFileDialog("Select File", "ctrl+l", source);
  const std::string before = ScreenFingerprint();
  PressKeys(window, "Tab Tab Tab Tab space");
  ASSERT_TRUE(WaitUntil([&] { return ScreenFingerprint() != before; })) << "nothing was locked";
  Screenshot("locked-not-saved");  // once the screen stands still: the lock is done
  PressKeys(window, "Escape");
  const std::string question = WaitForWindow("Veilmark", app->pid(), 2, 5s);
  ASSERT_FALSE(question.empty()) << "Esc closed without asking";
  Screenshot("esc-asks-before-closing");
  PressKeys(question, "Escape");  // keeps the window open
  EXPECT_TRUE(WaitUntil([&] { return VisibleWindows("Veilmark", app->pid()).size() == 1; }, 5s));
  EXPECT_TRUE(app->Running());

  PressKeys(window, "ctrl+s");
  AnswerFileDialog("Save Locked Page", "ctrl+a", saved);
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(saved); })) << "not saved";
  PressKeys(window, "Escape");
  EXPECT_EQ(app->WaitExit(5s), 0) << "saved: Esc closes at once";
}

}  // namespace
