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
    app = std::make_unique<Process>(VEILMARK_EXE, std::vector<std::string>{}, std::vector<std::string>{"TMPDIR=" + dir / "tmp"});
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
  // Password box, the format choice (Classic stays), "Veilmark!".
  const std::string before = ScreenFingerprint();
  PressKeys(window, "Tab Tab Tab space");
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
  // Password box, the format choice (Left moves from Classic to Strong), "Veilmark!", and at once
  // "Save Locked Page": it saves the page once the lock is done.
  PressKeys(window, "Tab Tab Left Tab space Tab space");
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

}  // namespace
