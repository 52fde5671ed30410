// The real packed veilmark executable under Xvfb: its window, its temporary files, its buttons
// and keys, driven with xdotool and looked at with screenshots.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "tests/support/Process.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::string> VeilmarkWindows(pid_t pid) {
  const std::string ids = Capture("xdotool search --all --onlyvisible --pid " + std::to_string(pid) +
                                  " --name '^Veilmark$' 2>/dev/null");
  std::vector<std::string> windows;
  for (std::size_t at = 0; at < ids.size();) {
    const auto end = ids.find('\n', at);
    windows.push_back(ids.substr(at, end - at));
    at = end == std::string::npos ? ids.size() : end + 1;
  }
  return windows;
}

// The running program, with a temp folder of its own so its files can be watched.
struct Veilmark {
  explicit Veilmark(const std::string& exe = VEILMARK_EXE, const std::string& tmp = "")
      : tmpdir(tmp.empty() ? own.path() : tmp), process(exe, {}, {"TMPDIR=" + tmpdir}) {}

  std::string WaitForWindow() {
    std::string id;
    Eventually([&] {
      auto windows = VeilmarkWindows(process.pid());
      if (!windows.empty()) id = windows.front();
      return !id.empty();
    });
    return id;
  }
  bool TempFolderEmpty() const { return fs::is_empty(tmpdir); }

  TempDir own;
  std::string tmpdir;
  Process process;
};

// Clicks at a place given relative to the window's top-left corner.
void ClickAt(const std::string& window, int x, int y) {
  ASSERT_EQ(std::system(("xdotool mousemove --window " + window + " " + std::to_string(x) + " " +
                         std::to_string(y) + " click 1")
                            .c_str()),
            0);
}

void Key(const std::string& window, const std::string& key) {
  ASSERT_EQ(std::system(("xdotool windowfocus --sync " + window + " key " + key).c_str()), 0);
}

// Button centres, window-relative, from the stored form (800 x 649, the panel 41 high).
constexpr int kPanelMiddle = 649 - 41 + 20;
constexpr int kUploadX = 8 + 193 / 2, kCloseX = 800 - 9 - 95 / 2;

std::string PixelColor(const std::string& window, int x, int y) {
  const std::string geometry = Capture("xdotool getwindowgeometry --shell " + window);
  const auto number = [&](const std::string& key) {
    const auto at = geometry.find(key + "=");
    return std::stoi(geometry.substr(at + key.size() + 1));
  };
  return Capture("import -window root -crop 1x1+" + std::to_string(number("X") + x) + "+" +
                 std::to_string(number("Y") + y) + " -depth 8 txt:- | grep -o '#[0-9A-F]\\{6\\}'");
}

TEST(MainWindowTest, OpensAtTheStoredSizeShowsThePageAndCleansUp) {
  Veilmark app;
  // Both unpacked files sit in one private folder until the page has loaded.
  fs::path folder;
  ASSERT_TRUE(Eventually([&] {
    for (const auto& entry : fs::directory_iterator(app.tmpdir)) {
      if (fs::exists(entry.path() / "Veilmark.html") && fs::exists(entry.path() / "Header.jpg")) {
        folder = entry.path();
        return true;
      }
    }
    return false;
  })) << "never saw the page and banner unpacked side by side";
  EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(folder.filename().string().rfind("veilmark-", 0), 0u);

  const std::string window = app.WaitForWindow();
  ASSERT_FALSE(window.empty());
  EXPECT_NE(Capture("xdotool getwindowgeometry " + window).find("Geometry: 800x649"), std::string::npos);
  EXPECT_TRUE(Eventually([&] { return app.TempFolderEmpty(); })) << "files left after the page loaded";
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  std::system("mkdir -p " SCREENSHOT_DIR " && import -window root " SCREENSHOT_DIR "/main-window.png");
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
    Key(window, "Escape");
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
    WriteFileBytes(install / name, "#!/bin/sh\necho \"$#\" > '" + install / (name + ".started") + "'\n");
    fs::permissions(install / name, fs::perms::owner_all);
    return install / (name + ".started");
  };
  const auto started = [](const std::string& marker) {
    return Eventually([&] { return fs::exists(marker) && fs::file_size(marker) > 0; }, 5000);
  };
  const std::string ftpExe = standIn("FTP.exe"), companion = standIn("veilmark-upload");

  Veilmark app(install / "veilmark");
  const std::string window = app.WaitForWindow();
  ASSERT_FALSE(window.empty());
  ClickAt(window, kUploadX, kPanelMiddle);
  EXPECT_TRUE(started(ftpExe)) << "an FTP.exe beside the program comes first";
  EXPECT_EQ(ReadFileBytes(ftpExe), "0\n") << "FTP.exe is given no arguments";
  EXPECT_FALSE(fs::exists(companion));

  fs::remove(install / "FTP.exe");
  ClickAt(window, kUploadX, kPanelMiddle);
  EXPECT_TRUE(started(companion)) << "without FTP.exe the companion uploader starts";
  EXPECT_EQ(ReadFileBytes(companion), "0\n") << "nothing saved yet: no folder to offer";

  fs::remove(install / "veilmark-upload");
  ClickAt(window, kUploadX, kPanelMiddle);
  EXPECT_TRUE(Eventually([&] { return VeilmarkWindows(app.process.pid()).size() == 2; }, 5000))
      << "expected a message saying which uploader was looked for";
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::system("mkdir -p " SCREENSHOT_DIR " && import -window root " SCREENSHOT_DIR "/upload-missing.png");
  EXPECT_TRUE(app.process.Running());
  for (const auto& other : VeilmarkWindows(app.process.pid()))
    if (other != window) Key(other, "Return");  // OK closes the message
  EXPECT_TRUE(Eventually([&] { return VeilmarkWindows(app.process.pid()).size() == 1; }, 5000));
  Key(window, "Escape");
  EXPECT_EQ(app.process.WaitExit(), 0);
}

TEST(MainWindowTest, TwoCopiesAtOnceBothLoadTheirPage) {
  TempDir shared;
  Veilmark first(VEILMARK_EXE, shared.path()), second(VEILMARK_EXE, shared.path());
  EXPECT_FALSE(first.WaitForWindow().empty());
  EXPECT_FALSE(second.WaitForWindow().empty());
  EXPECT_TRUE(Eventually([&] { return fs::is_empty(shared.path()); })) << "a page did not load";
  EXPECT_TRUE(first.process.Running());
  EXPECT_TRUE(second.process.Running());
}

TEST(MainWindowTest, ATempFolderThatCannotBeUsedFallsBackToTmp) {
  TempDir dir;
  Veilmark app(VEILMARK_EXE, dir / "missing");
  const std::string window = app.WaitForWindow();
  ASSERT_FALSE(window.empty());
  EXPECT_TRUE(Eventually([&] { return PixelColor(window, 400, 560) == "#EBEBEB"; })) << "the page did not load";
  EXPECT_EQ(VeilmarkWindows(app.process.pid()).size(), 1u) << "a message box opened";
}

std::pair<int, int> WindowSize(const std::string& window) {
  const std::string geometry = Capture("xdotool getwindowgeometry --shell " + window);
  const auto number = [&](const std::string& key) { return std::stoi(geometry.substr(geometry.find(key + "=") + key.size() + 1)); };
  return {number("WIDTH"), number("HEIGHT")};
}

TEST(MainWindowTest, WhenNoTempFolderCanBeUsedAMessageSaysSoAndTheWindowStillOpens) {
  // /tmp read-only for this program alone (a mount namespace of its own), and no usable $TMPDIR
  // or $XDG_RUNTIME_DIR.
  TempDir dir;
  const std::string longMissing = dir / (std::string(40, 'a') + "/" + std::string(60, 'b') + "/" + std::string(80, 'c'));
  Process probe("/usr/bin/unshare", {"-m", "--propagation", "private", "true"});
  if (probe.WaitExit() != 0) GTEST_SKIP() << "no mount namespace here, so /tmp cannot be made unusable";
  Process app("/usr/bin/unshare", {"-m", "--propagation", "private", "/bin/sh", "-c",
                                   "mount --bind /tmp /tmp && mount -o remount,bind,ro /tmp && exec \"$0\"", VEILMARK_EXE},
              {"TMPDIR=" + longMissing, "XDG_RUNTIME_DIR=" + dir / "no-runtime"});
  std::vector<std::string> windows;
  EXPECT_TRUE(Eventually([&] { return (windows = VeilmarkWindows(app.pid())).size() == 2; }))
      << "expected the window and the message box";
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  std::system("mkdir -p " SCREENSHOT_DIR " && import -window root " SCREENSHOT_DIR "/main-window-error.png");
  for (const auto& window : windows) {
    const auto [width, height] = WindowSize(window);
    if (width == 800 && height == 649) continue;
    EXPECT_LT(width, 700) << "the message box grew with the long path instead of wrapping it";
  }
  EXPECT_TRUE(app.Running()) << "exit code " << app.WaitExit(0).value_or(-1);
}

}  // namespace
