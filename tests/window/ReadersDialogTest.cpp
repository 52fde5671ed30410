// The folder dialog's key ring and its "Readers…" dialog in the real packed veilmark under Xvfb,
// driven with xdotool as a person would: a ring made and a reader added from the window, the
// folder locked with it, and the ring's last password kept when its removal is asked for.
#include <gtest/gtest.h>

#include <filesystem>

#include "lockcore/KeyRing.h"
#include "lockcore/LockedPage.h"
#include "lockcore/PageCipher.h"
#include "lockcore/StrongPage.h"
#include "lockcore/StrongPageV2.h"
#include "tests/support/Desktop.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;

namespace {

// "Lock a folder…" sits left of "Close" in the bar under the page (the stored 800 x 649 form).
constexpr int kPanelMiddle = 649 - 41 + 20, kLockFolderX = 800 - 9 - 95 - 8 - 120 / 2;

struct ReadersDialogTest : ::testing::Test {
  TempDir dir;
  Process app{VEILMARK_EXE, {}, {"TMPDIR=" + dir.path(), "XDG_CONFIG_HOME=" + dir.path() + "/config"}};

  // The newest window of that title, focused, with these keys typed into it.
  std::string Keys(const std::string& title, const std::string& keys) {
    const std::string window = WaitForWindow(title, app.pid());
    EXPECT_FALSE(window.empty()) << "no \"" << title << "\" window";
    if (!window.empty()) PressKeys(window, keys);
    return window;
  }
  void Type(const std::string& title, const std::string& text) {
    const std::string window = WaitForWindow(title, app.pid());
    EXPECT_FALSE(window.empty()) << "no \"" << title << "\" window";
    if (!window.empty()) Xdotool("windowfocus --sync " + window + " type --delay 5 '" + text + "'");
  }
  // The readers' password asked for, once the folder dialog's password boxes are empty.
  void AnswerPassword(const std::string& password) {
    Type("Password", password);
    ReturnUntilClosed(WaitForWindow("Password", app.pid()), "Password", app.pid());
  }
  std::vector<std::string> Readers(const std::string& ring) {
    std::vector<std::string> names;
    if (!fs::exists(ring)) return names;
    for (const auto& slot : lockcore::ParseKeyRing(ReadFileBytes(ring)).slots) names.push_back(slot.name);
    return names;
  }
};

TEST_F(ReadersDialogTest, ARingMadeInTheWindowLocksTheFolderForEachReaderAndKeepsItsLastPassword) {
  fs::copy(SITE_FIXTURE, dir / "site", fs::copy_options::recursive);
  const std::string out = dir / "out", ring = dir / "site.vmkeys";
  const std::string window = WaitForWindow("Veilmark", app.pid());
  ASSERT_FALSE(window.empty());
  ClickAt(window, kLockFolderX, kPanelMiddle);
  Type("Lock a folder", dir / "site");
  Keys("Lock a folder", "Tab Tab");
  Type("Lock a folder", out);
  Keys("Lock a folder", "Tab Tab");
  Type("Lock a folder", "Kingfish");
  Keys("Lock a folder", "Tab");
  Type("Lock a folder", "Kingfish");
  Keys("Lock a folder", "alt+k");
  Type("Lock a folder", ring);

  // Readers… with no ring yet: adding Bob makes the ring, its first reader "owner" with the
  // password typed in the folder dialog, then adds him.
  Keys("Lock a folder", "alt+d");
  Keys("Readers", "alt+a");
  Type("Add a reader", "bob");
  Keys("Add a reader", "Tab");
  Type("Add a reader", "Heron-Bob-77");
  Keys("Add a reader", "Tab");
  Type("Add a reader", "Heron-Bob-77");
  ReturnUntilClosed(WaitForWindow("Add a reader", app.pid()), "Add a reader", app.pid());
  ASSERT_TRUE(WaitUntil([&] { return Readers(ring) == std::vector<std::string>{"owner", "bob"}; }, 30s));
  Screenshot("readers-dialog-added");
  Keys("Readers", "alt+c");
  ASSERT_TRUE(WaitUntil([&] { return !WindowShowing("Readers", app.pid()); }));

  // The folder locked with the ring: every page opens with either reader's password, and with
  // no other; the key ring file is kept for the next job.
  Keys("Lock a folder", "alt+l");
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(out + "/index.html") && fs::exists(out + "/docs/guide.html"); }, 60s));
  Screenshot("readers-dialog-locked");
  const lockcore::KeyRingFile file = lockcore::ParseKeyRing(ReadFileBytes(ring));
  for (const char* page : {"/index.html", "/docs/guide.html"}) {
    SCOPED_TRACE(page);
    const std::string bytes = ReadFileBytes(out + page);
    const auto fields = lockcore::StrongPageV2Fields(bytes);
    ASSERT_TRUE(fields);
    EXPECT_EQ(fields->params.site.id, file.site.id);
    EXPECT_EQ(fields->params.slots.size(), 2u);
    for (const char* password : {"Kingfish", "Heron-Bob-77"}) {
      SCOPED_TRACE(password);
      EXPECT_NE(lockcore::MakeStrongCipher(password, file.site.iterations, std::nullopt)->Unlock(bytes).find("<title>"),
                std::string::npos);
    }
    EXPECT_THROW(lockcore::MakeStrongCipher("Kingfisher", file.site.iterations, std::nullopt)->Unlock(bytes),
                 std::runtime_error);
  }
  EXPECT_NE(ReadFileBytes(dir / "config/veilmark/veilmark.ini").find("folder-keyring=" + ring), std::string::npos);

  // Back in the form (its password boxes emptied by the job), the dialog asks for a reader's
  // password: Bob goes; the owner, the last password, stays.
  Keys("Lock a folder", "alt+l");  // the summary's Close
  ASSERT_TRUE(WaitUntil([&] { return !WindowShowing("Lock a folder", app.pid()); }));
  ClickAt(window, kLockFolderX, kPanelMiddle);
  Keys("Lock a folder", "alt+d");
  Keys("Readers", "Down alt+r");
  AnswerPassword("Kingfish");
  ASSERT_TRUE(WaitUntil([&] { return Readers(ring) == std::vector<std::string>{"owner"}; }, 30s));
  Keys("Readers", "alt+r");
  AnswerPassword("Kingfish");
  // A link made next shows that the refused removal has been dealt with (the dialog takes one
  // action after the other) and left the owner in the ring.
  Keys("Readers", "alt+l");
  Type("Make a link", "later");
  ReturnUntilClosed(WaitForWindow("Make a link", app.pid()), "Make a link", app.pid());
  AnswerPassword("Kingfish");
  ASSERT_TRUE(WaitUntil([&] { return Readers(ring) == std::vector<std::string>{"owner", "later"}; }, 30s));
  Screenshot("readers-dialog-link");
  EXPECT_TRUE(app.Running());
}

}  // namespace
