// The real packed veilmark executable under Xvfb: its window, its temporary files, its buttons
// and keys, driven with xdotool and looked at with screenshots.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "tests/support/Desktop.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::string> VeilmarkWindows(pid_t pid) { return VisibleWindows("Veilmark", pid); }

// The running program, with a temp folder of its own so its files can be watched.
struct Veilmark {
  // An empty tmp selects the struct's own folder; a path given here is passed on as TMPDIR without
  // being created, so it may name a folder that does not exist.
  explicit Veilmark(const std::string& exe = VEILMARK_EXE, const std::string& tmp = "")
      : tmpdir(tmp.empty() ? own.path() : tmp), process(exe, {}, {"TMPDIR=" + tmpdir}) {}

  // The leading :: reaches the free function, which the member of the same name would otherwise
  // hide.
  std::string WaitForWindow() const { return ::WaitForWindow("Veilmark", process.pid()); }
  // fs::is_empty throws when the folder does not exist, so call this only with a TMPDIR that is
  // really there.
  bool TempFolderEmpty() const { return fs::is_empty(tmpdir); }

  // Keep this order: tmpdir is initialised from own, and process from tmpdir. Destruction runs
  // backwards, so process goes before the folder it was given.
  TempDir own;
  std::string tmpdir;
  Process process;
};

// Button centres, window-relative, from the stored form (800 x 649, the panel 41 high).
constexpr int kPanelMiddle = 649 - 41 + 20;
// Integer division gives 8 + 96 = 104 for upload and 800 - 9 - 47 = 744 for close; both are
// clicked at height 649 - 41 + 20 = 628.
constexpr int kUploadX = 8 + 193 / 2, kCloseX = 800 - 9 - 95 / 2;

TEST(MainWindowTest, OpensAtTheStoredSizeShowsThePageAndCleansUp) {
  Veilmark app;
  // Both unpacked files sit in one private folder until the page has loaded.
  fs::path folder;
  // The unpacked files are short-lived, so polling starts right after launch, before waiting for
  // the window.
  ASSERT_TRUE(WaitUntil([&] {
    for (const auto& entry : fs::directory_iterator(app.tmpdir)) {
      if (fs::exists(entry.path() / "Veilmark.html") && fs::exists(entry.path() / "Header.jpg")) {
        folder = entry.path();
        return true;
      }
    }
    return false;
  })) << "never saw the page and banner unpacked side by side";
  // The mask drops bits such as setgid or sticky, leaving exactly 0700 to compare.
  EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
  // rfind with position 0 can match only at the start, which makes this a prefix test.
  EXPECT_EQ(folder.filename().string().rfind("veilmark-", 0), 0u);

  const std::string window = app.WaitForWindow();
  ASSERT_FALSE(window.empty());
  const WindowPlace place = PlaceOf(window);
  EXPECT_EQ(std::pair(place.width, place.height), std::pair(800, 649));
  EXPECT_TRUE(WaitUntil([&] { return app.TempFolderEmpty(); })) << "files left after the page loaded";
  Screenshot("main-window");
  // The host style sheet reached the page: its body has the window's colour, not white.
  EXPECT_EQ(PixelColor(window, 400, 560), "#EBEBEB");
  app.process.Kill();
  EXPECT_TRUE(app.TempFolderEmpty());
}

TEST(MainWindowTest, EscAndCloseEndTheProgramCleanly) {
  {
    Veilmark app;
    const std::string window = app.WaitForWindow();
    ASSERT_FALSE(window.empty());
    PressKeys(window, "Escape");
    EXPECT_EQ(app.process.WaitExit(), 0);
    EXPECT_TRUE(app.TempFolderEmpty());
  }
  {
    Veilmark app;
    const std::string window = app.WaitForWindow();
    ASSERT_FALSE(window.empty());
    ClickAt(window, kCloseX, kPanelMiddle);
    EXPECT_EQ(app.process.WaitExit(), 0);
  }
}

TEST(MainWindowTest, UploadStartsTheProgramBesideTheExecutableOrSaysWhatIsMissing) {
  TempDir install;
  fs::copy_file(VEILMARK_EXE, install / "veilmark");
  // Stand-ins that write how many arguments they were given into a marker file of their own.
  const auto standIn = [&](const std::string& name) {
    // The script's echo writes the argument count and a newline, so a start without arguments
    // leaves "0\n" in the marker.
    WriteFileBytes(install / name, "#!/bin/sh\necho \"$#\" > '" + install / (name + ".started") + "'\n");
    fs::permissions(install / name, fs::perms::owner_all);
    return install / (name + ".started");
  };
  const auto started = [](const std::string& marker) {
    // The shell creates the marker empty before echo fills it, so existence alone could let a test
    // read it too early.
    return WaitUntil([&] { return fs::exists(marker) && fs::file_size(marker) > 0; }, 5s);
  };
  const std::string ftpExe = standIn("FTP.exe"), companion = standIn("veilmark-upload");

  Veilmark app(install / "veilmark");
  const std::string window = app.WaitForWindow();
  ASSERT_FALSE(window.empty());
  ClickAt(window, kUploadX, kPanelMiddle);
  EXPECT_TRUE(started(ftpExe)) << "an FTP.exe beside the program comes first";
  EXPECT_EQ(ReadFileBytes(ftpExe), "0\n") << "FTP.exe is given no arguments";
  EXPECT_FALSE(fs::exists(companion));

  // Only the script goes; its marker stays. The same running program is clicked again, so it has
  // to look for the uploader at each click.
  fs::remove(install / "FTP.exe");
  ClickAt(window, kUploadX, kPanelMiddle);
  EXPECT_TRUE(started(companion)) << "without FTP.exe the companion uploader starts";
  EXPECT_EQ(ReadFileBytes(companion), "0\n") << "nothing saved yet: no folder to offer";

  fs::remove(install / "veilmark-upload");
  ClickAt(window, kUploadX, kPanelMiddle);
  EXPECT_TRUE(WaitUntil([&] { return VeilmarkWindows(app.process.pid()).size() == 2; }, 5s))
      << "expected a message saying which uploader was looked for";
  Screenshot("upload-missing");
  EXPECT_TRUE(app.process.Running());
  for (const auto& other : VeilmarkWindows(app.process.pid()))
    if (other != window) PressKeys(other, "Return");  // OK closes the message
  // The message has to be gone before Escape is sent, so that the key ends the program from its
  // main window.
  EXPECT_TRUE(WaitUntil([&] { return VeilmarkWindows(app.process.pid()).size() == 1; }, 5s));
  PressKeys(window, "Escape");
  EXPECT_EQ(app.process.WaitExit(), 0);
}

TEST(MainWindowTest, TwoCopiesAtOnceBothLoadTheirPage) {
  TempDir shared;
  Veilmark first(VEILMARK_EXE, shared.path()), second(VEILMARK_EXE, shared.path());
  EXPECT_FALSE(first.WaitForWindow().empty());
  EXPECT_FALSE(second.WaitForWindow().empty());
  // The shared folder also starts out empty, so this is checked only after both windows have
  // appeared.
  EXPECT_TRUE(WaitUntil([&] { return fs::is_empty(shared.path()); })) << "a page did not load";
  EXPECT_TRUE(first.process.Running());
  EXPECT_TRUE(second.process.Running());
}

TEST(MainWindowTest, ATempFolderThatCannotBeUsedFallsBackToTmp) {
  TempDir dir;
  Veilmark app(VEILMARK_EXE, dir / "missing");
  const std::string window = app.WaitForWindow();
  ASSERT_FALSE(window.empty());
  // TMPDIR does not exist here and cannot be watched for emptying, so the page's colour is polled
  // instead.
  EXPECT_TRUE(WaitUntil([&] { return PixelColor(window, 400, 560) == "#EBEBEB"; })) << "the page did not load";
  EXPECT_EQ(VeilmarkWindows(app.process.pid()).size(), 1u) << "a message box opened";
}

TEST(MainWindowTest, WhenNoTempFolderCanBeUsedAMessageSaysSoAndTheWindowStillOpens) {
  // /tmp read-only for this program alone (a mount namespace of its own), and no usable $TMPDIR
  // or $XDG_RUNTIME_DIR.
  TempDir dir;
  // Below dir this adds 40 + 1 + 60 + 1 + 80 = 182 characters, with no spaces to break at.
  const std::string longMissing = dir / (std::string(40, 'a') + "/" + std::string(60, 'b') + "/" + std::string(80, 'c'));
  // Tries the same unshare options on a command that does nothing, so a system that forbids them
  // skips the test rather than failing it.
  Process probe("/usr/bin/unshare", {"-m", "--propagation", "private", "true"});
  if (probe.WaitExit() != 0) GTEST_SKIP() << "no mount namespace here, so /tmp cannot be made unusable";
  // /tmp is first bound onto itself because only a mount point can be remounted read-only. The
  // argument after the script becomes $0, and exec replaces the shell, so app.pid() is the
  // program's own pid when its windows are looked up.
  Process app("/usr/bin/unshare", {"-m", "--propagation", "private", "/bin/sh", "-c",
                                   "mount --bind /tmp /tmp && mount -o remount,bind,ro /tmp && exec \"$0\"", VEILMARK_EXE},
              {"TMPDIR=" + longMissing, "XDG_RUNTIME_DIR=" + dir / "no-runtime"});
  std::vector<std::string> windows;
  // Each poll stores its result, so the loop below works on the last list seen.
  EXPECT_TRUE(WaitUntil([&] { return (windows = VeilmarkWindows(app.pid())).size() == 2; }))
      << "expected the window and the message box";
  Screenshot("main-window-error");
  for (const auto& window : windows) {
    const auto [x, y, width, height] = PlaceOf(window);
    // The main window is recognised by its stored size; whatever else is listed counts as the
    // message box.
    if (width == 800 && height == 649) continue;
    EXPECT_LT(width, 700) << "the message box grew with the long path instead of wrapping it";
  }
  // The streamed part runs only if the check fails, and then gives -1 when no exit code is
  // available.
  EXPECT_TRUE(app.Running()) << "exit code " << app.WaitExit(0ms).value_or(-1);
}

}  // namespace
