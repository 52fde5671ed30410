// The window's "Lock a folder…" job in the real packed veilmark under Xvfb, driven with xdotool:
// the dialog filled in from the keyboard, the job run to its summary, and a job cancelled.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <filesystem>

#include "lockcore/LockedPage.h"
#include "lockcore/PageCipher.h"
#include "lockcore/StrongPage.h"
#include "tests/support/Desktop.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;

namespace {

// "Lock a folder…" sits left of "Close" in the bar under the page (the stored 800 x 649 form).
constexpr int kPanelMiddle = 649 - 41 + 20, kLockFolderX = 800 - 9 - 95 - 8 - 120 / 2;

// The real program started in a temp folder of its own.
struct FolderDialogRun {
  TempDir dir;
  Process app{VEILMARK_EXE, {}, {"TMPDIR=" + dir.path(), "XDG_CONFIG_HOME=" + dir.path() + "/config"}};

  // Opens the dialog and fills it in; the boxes are ticked with their mnemonics.
  std::string OpenAndFill(const std::string& source, const std::string& output, bool inlineAssets, bool classic,
                          bool remember = false) {
    const std::string window = WaitForWindow("Veilmark", app.pid());
    EXPECT_FALSE(window.empty());
    ClickAt(window, kLockFolderX, kPanelMiddle);
    const std::string dialog = WaitForWindow("Lock a folder", app.pid());
    EXPECT_FALSE(dialog.empty());
    Xdotool("windowfocus --sync " + dialog + " type --delay 5 '" + source + "'");
    Xdotool("key Tab Tab");
    Xdotool("type --delay 5 '" + output + "'");
    Xdotool("key Tab Tab");
    Xdotool("type --delay 5 'Kingfish'");
    Xdotool("key Tab");
    Xdotool("type --delay 5 'Kingfish'");
    if (inlineAssets) Xdotool("key alt+i");
    if (classic) Xdotool("key alt+a");
    if (remember) Xdotool("key alt+m");
    return dialog;
  }
};

struct FolderDialogTest : ::testing::Test, FolderDialogRun {};

TEST_F(FolderDialogTest, LocksTheFolderInTheBackgroundAndShowsTheSummary) {
  fs::copy(SITE_FIXTURE, dir / "site", fs::copy_options::recursive);
  const std::string out = dir / "out";
  OpenAndFill(dir / "site", out, true, false, /*remember=*/true);
  Screenshot("folder-dialog-form");
  Xdotool("key Return");
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(out + "/docs/deep/legacy.htm"); }, 30s));
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(out + "/index.html") && fs::exists(out + "/docs/guide.html"); }));
  Screenshot("folder-dialog-summary");
  // Strong by default; inline assets were asked for: the style sheet travels inside the page.
  const std::string page = ReadFileBytes(out + "/index.html");
  ASSERT_EQ(lockcore::LockedPageFormat(page), lockcore::LockedFormat::kStrongV2);
  const std::string document = lockcore::MakeStrongCipher("Kingfish", lockcore::kDefaultIterations, std::nullopt)->Unlock(page);
  EXPECT_NE(document.find("<style>/* The fixture site's look"), std::string::npos);
  // "Remember on this device" was ticked (it starts unticked): the pages offer it for the
  // default days, and the choice is kept for the next job.
  const auto fields = lockcore::StrongPageV2Fields(page);
  ASSERT_TRUE(fields);
  EXPECT_EQ(fields->params.rememberDays, lockcore::kDefaultRememberDays);
  EXPECT_NE(ReadFileBytes(dir / "config/veilmark/veilmark.ini").find("folder-remember=true"), std::string::npos);
  EXPECT_EQ(ReadFileBytes(out + "/locked.html"), ReadFileBytes(dir / "site/locked.html"));
  EXPECT_TRUE(app.Running());
}

TEST_F(FolderDialogTest, CancelStopsTheJobAndLeavesNoHalfFiles) {
  // Enough pages that the job is still running when Cancel is pressed.
  fs::create_directories(dir / "big");
  std::string body;
  for (int k = 0; k < 6000; ++k) body += "<p>Paragraph " + std::to_string(k) + " of a long page.</p>\n";
  constexpr int kPages = 600;
  for (int k = 0; k < kPages; ++k) WriteFileBytes(dir / ("big/page" + std::to_string(k) + ".html"), body);
  const std::string out = dir / "out";
  OpenAndFill(dir / "big", out, false, true);
  Xdotool("key Return");
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(out) && !fs::is_empty(out); }, 30s));
  ScreenshotNow("folder-dialog-progress");  // while the job runs, before Cancel
  Xdotool("key alt+c");
  // The job ends early: once the count stops moving, fewer pages than asked for were written.
  // (Standing still for a third of a second is what "stopped" means here: a running job writes
  // a page every few milliseconds.)
  std::size_t written = 0, before = 1;
  ASSERT_TRUE(WaitUntil([&] {
    before = written;
    written = 0;
    for (const auto& entry : fs::directory_iterator(out)) written += entry.path().extension() == ".html";
    KeepRunning(300ms);
    return written == before;
  }, 30s));
  Screenshot("folder-dialog-cancelled");
  EXPECT_LT(written, static_cast<std::size_t>(kPages));
  for (const auto& entry : fs::directory_iterator(out)) {
    SCOPED_TRACE(entry.path().string());
    EXPECT_EQ(entry.path().filename().string().rfind(".veilmark", 0), std::string::npos) << "a half-written file";
    EXPECT_TRUE(lockcore::LockedCipherText(ReadFileBytes(entry.path())).has_value());
  }
  EXPECT_TRUE(app.Running());
}

// Ended by SIGTERM or SIGHUP while a folder job writes: the window ends cleanly, and none of
// the job's half-written files is left in the folder it wrote to.
TEST(FolderDialogSignalTest, EndingSignalsLeaveNoHalfFiles) {
  for (const int signal : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    FolderDialogRun run;
    fs::create_directories(run.dir / "big");
    std::string body;
    for (int k = 0; k < 40000; ++k) body += "<p>Paragraph " + std::to_string(k) + " of a long page.</p>\n";
    for (int k = 0; k < 200; ++k) WriteFileBytes(run.dir / ("big/page" + std::to_string(k) + ".html"), body);
    const std::string out = run.dir / "out";
    run.OpenAndFill(run.dir / "big", out, false, true);
    Xdotool("key Return");
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(out) && !fs::is_empty(out); }, 30s));
    ::kill(run.app.pid(), signal);
    EXPECT_EQ(run.app.WaitExit(20s), 0) << "the window did not end cleanly";
    std::size_t pages = 0;
    for (const auto& entry : fs::directory_iterator(out)) {
      EXPECT_EQ(entry.path().filename().string().rfind(".veilmark", 0), std::string::npos)
          << "a half-written file: " << entry.path();
      ++pages;
    }
    EXPECT_LT(pages, 200u) << "the job was not under way when the signal came";
  }
}

}  // namespace
