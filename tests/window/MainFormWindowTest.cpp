// Veilmark's main window as a person uses it, under Xvfb: keys and clicks go through the X
// server (xdotool), the file and Save dialogs are GTK's own. The window lives in this test's
// process, and the test executable is packed with the page and banner as the program is, so the
// test can read what the page shows (its message line, its text area) after each step.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <sstream>

#include "Main Application/Main.h"
#include "cli/Cli.h"
#include "lockcore/PageCipher.h"
#include "lockcore/StrongPage.h"
#include "lockcore/StrongPageV2.h"
#include "platform/PosixSystem.h"
#include "tests/support/FakeSystems.h"
#include "tests/support/GtkTestSupport.h"
#include "tests/support/TempDir.h"

#include <gdk/gdkx.h>  // last: X's headers define names such as Button1
// X's names for the mouse buttons, not the form's.
#undef Button1
#undef Button2
#undef Button3

namespace fs = std::filesystem;

namespace {

// Counts GTK's critical warnings, so a test can say none was printed.
int gtkCriticals = 0;

struct CountGtkCriticals : ::testing::Environment {
  void SetUp() override {
    g_log_set_handler("Gtk", G_LOG_LEVEL_CRITICAL, [](const gchar* domain, GLogLevelFlags level, const gchar* message,
                                                     gpointer) {
      if (level & G_LOG_LEVEL_CRITICAL) ++gtkCriticals;
      g_log_default_handler(domain, level, message, nullptr);
    }, nullptr);
  }
};
::testing::Environment* const countGtkCriticals = ::testing::AddGlobalTestEnvironment(new CountGtkCriticals);

std::string XidOf(GtkWidget* window) {
  return std::to_string(GDK_WINDOW_XID(gtk_widget_get_window(window)));
}

// This process's window with that title (a dialog that shows), for what only GTK can say of it.
GtkWidget* GtkWindowTitled(const std::string& title) {
  GtkWidget* found = nullptr;
  GList* windows = gtk_window_list_toplevels();
  for (GList* item = windows; item; item = item->next) {
    const gchar* text = gtk_window_get_title(GTK_WINDOW(item->data));
    if (text && title == text && gtk_widget_get_mapped(GTK_WIDGET(item->data))) found = GTK_WIDGET(item->data);
  }
  g_list_free(windows);
  return found;
}

class MainFormWindowTest : public ::testing::Test {
 protected:
  // The window as it starts with the classic format kept in its settings (most tests compare
  // with veilmark-cli's classic pages).
  void SetUp() override {
    WriteFileBytes(Settings(), "[window]\nformat=classic\n");
    Open();
  }
  void Open(const std::string& pageToChoose = {}) {
    form_.reset();
    form_ = std::make_unique<TMainForm>(Settings(), pageToChoose);
    form_->Show();
    // Loaded and started: the page's start puts the focus in the file input, last.
    ASSERT_TRUE(WaitUntil([&] { return Js("document.readyState + ' ' + document.activeElement.id") == "\"complete inputfile\""; }))
        << "the page did not load";
    window_ = XidOf(form_->Handle());
  }
  std::string Settings() { return dir_ / "veilmark.ini"; }
  void TearDown() override { form_.reset(); }

  std::string Js(const std::string& script) {
    return EvalJs(form_->WebBrowser1.View(), script).value_or("<exception>");
  }
  std::string Message() { return Js("document.getElementById('_msg_').textContent"); }
  std::string TextArea() { return Js("document.getElementById('_ta_').value"); }
  std::string PasswordNote() { return Js("document.getElementById('_pwnote_').textContent"); }
  std::string Clipboard() {
    gchar* text = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
    const std::string copied = text ? text : "";
    g_free(text);
    return copied;
  }

  // Keys typed into the main window, as xdotool names them.
  void Keys(const std::string& keys) { PressKeys(window_, keys); }

  // Accepts the Save dialog as it stands: its folder and the name it proposes.
  void AcceptSaveDialog() {
    const std::string dialog = WaitForWindow("Save Locked Page", ::getpid());
    ASSERT_FALSE(dialog.empty()) << "no Save dialog";
    ReturnUntilClosed(dialog, "Save Locked Page", ::getpid());
  }

  // The focus starts in the file input: space opens the file dialog; the file is chosen there.
  void ChooseFile(const std::string& path) {
    Keys("space");
    AnswerFileDialog("Select File", "ctrl+l", path, ::getpid());
    ASSERT_TRUE(WaitUntil([&] { return ChosenName() == fs::path(path).filename().string(); }, 5s))
        << "the page did not take " << path << " (it has \"" << ChosenName() << "\")";
  }
  // The name of the file the page's file input holds ("" when none).
  std::string ChosenName() {
    const std::string value = Js("(f => f.files.length ? f.files[0].name : '')(document.getElementById('inputfile'))");
    return value.size() >= 2 ? value.substr(1, value.size() - 2) : value;
  }
  // Chooses the file through the dialog a click on the file input opens. The typed location can
  // be lost to the dialog's completion now and then; a person would type it again, and so do we.
  void ClickAndChooseFile(const std::string& path) {
    const std::string name = fs::path(path).filename().string();
    for (int tries = 0; tries < 3 && ChosenName() != name; ++tries) {
      ClickOn("#inputfile");
      ASSERT_FALSE(WaitForWindow("Select File", ::getpid()).empty());
      AnswerFileDialog("Select File", "ctrl+l", path, ::getpid());
      WaitUntil([&] { return ChosenName() == name; }, 3s);
    }
    ASSERT_EQ(ChosenName(), name) << "the page did not take " << path;
  }
  void Lock() {
    Keys("Tab Tab Tab Tab space");  // from the file input, past the password, Generate and the format, "Veilmark!"
    ASSERT_TRUE(WaitUntil([&] { return TextArea().find("<HTML>") == 1; })) << "nothing was locked";
  }
  // A click in the middle of the page's element, as a person clicks; returns once the element
  // has had it.
  void ClickOn(const std::string& selector) {
    const std::string element = "document.querySelector(\"" + selector + "\")";
    const auto box = Js("(r => [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)])(" + element +
                        ".getBoundingClientRect())");
    int x = 0, y = 0;
    ASSERT_EQ(std::sscanf(box.c_str(), "[%d,%d]", &x, &y), 2) << selector << ": " << box;
    Js(element + ".addEventListener('click', () => { window.testClicked = true; }, { once: true });"
       " window.testClicked = false");
    auto [ox, oy] = WindowOrigin(GTK_WIDGET(form_->WebBrowser1.View()));
    Xdotool("mousemove " + std::to_string(ox + x) + " " + std::to_string(oy + y) + " click 1");
    ASSERT_TRUE(WaitUntil([&] { return Js("window.testClicked") == "true"; }, 5s)) << "the click missed " << selector;
  }
  std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

  std::string CliLock(const std::string& input, const std::string& password) {
    std::istringstream in(password + "\n");
    std::ostringstream out, err;
    EXPECT_EQ(cli::Run({"lock", input, "--classic", "-o", "-", "--password-stdin"}, {in, out, err, nullptr}), 0) << err.str();
    return out.str();
  }

  TempDir dir_;
  std::unique_ptr<TMainForm> form_;
  std::string window_;
};

TEST_F(MainFormWindowTest, SaveOpensBesideTheChosenPageAndSaysWhereItSaved) {
  fs::create_directories(dir_ / "site/pages");
  const std::string page = dir_ / "site/pages/notes.html", saved = dir_ / "site/pages/notes-locked.html";
  fs::copy_file(std::string(FIXTURES_DIR) + "/simple.html", page);
  gtkCriticals = 0;
  ChooseFile(page);
  Lock();
  Keys("Tab space");  // "Save Locked Page"
  AcceptSaveDialog();  // as proposed: beside the page, under its name
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(saved); }, 3s)) << "not saved as " << saved;
  EXPECT_TRUE(ReadFileBytes(saved) == CliLock(page, "Kingfish"));
  EXPECT_TRUE(WaitUntil([&] { return Message() == "\"Saved as " + saved + "\""; }, 3s)) << Message();
  Screenshot("saved-as-message");
  EXPECT_EQ(gtkCriticals, 0) << "GTK printed critical warnings while the dialogs were answered with Return";
}

TEST_F(MainFormWindowTest, AFailedSaveSaysWhyAndKeepsTheLockedPage) {
  const std::string page = dir_ / "notes.html";
  fs::copy_file(std::string(FIXTURES_DIR) + "/simple.html", page);
  ChooseFile(page);
  Lock();
  const std::string locked = TextArea();
  Keys("Tab space");
  AnswerFileDialog("Save Locked Page", "ctrl+a", "/proc/notes-locked.html", ::getpid());  // no file can be made there
  EXPECT_TRUE(WaitUntil([&] { return Message().find("The locked page was not saved: ") == 1; }, 3s)) << Message();
  // The page's text as JSON: the message's own quotes come escaped.
  EXPECT_NE(Message().find("Cannot create a file in \\\"/proc\\\": "), std::string::npos) << "the message says why";
  EXPECT_EQ(TextArea(), locked);
}

// "Upload Your Locked Pages" after a real save: the uploader beside the program is offered the
// saved page's folder. The system here is the real one except that it records what it starts.
TEST_F(MainFormWindowTest, UploadIsOfferedTheFolderOfThePageSavedLast) {
  struct RecordingSystem : platform::PosixSystem {
    std::string opened, argument;
    bool FileExists(const std::string& path) override {
      return path.ends_with("/veilmark-upload") || PosixSystem::FileExists(path);
    }
    void Open(const std::string& path, const std::string& given) override {
      opened = path;
      argument = given;
    }
  } system;
  const auto clickUpload = [&] {
    UseSystem use(system);
#pragma push_macro("Button2")
#undef Button2  // X's name for the mouse button, not the form's
    gtk_button_clicked(GTK_BUTTON(form_->Button2));
#pragma pop_macro("Button2")
  };
  clickUpload();
  EXPECT_TRUE(system.opened.ends_with("/veilmark-upload")) << system.opened;
  EXPECT_EQ(system.argument, "") << "nothing saved yet";

  fs::create_directories(dir_ / "site/pages");
  const std::string page = dir_ / "site/pages/notes.html";
  fs::copy_file(std::string(FIXTURES_DIR) + "/simple.html", page);
  ChooseFile(page);
  Lock();
  Keys("Tab space");  // "Save Locked Page"
  AcceptSaveDialog();
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(dir_ / "site/pages/notes-locked.html"); }, 3s));
  clickUpload();
  EXPECT_EQ(system.argument, dir_ / "site/pages");
  EXPECT_EQ(gtk_label_get_text(GTK_LABEL(form_->UploadLabel)), "Upload offers " + ShortPath(dir_ / "site/pages"))
      << "the window names what Upload offers";

  // A folder job since: its output is offered instead.
  fs::create_directories(dir_ / "site2");
  fs::copy_file(std::string(FIXTURES_DIR) + "/simple.html", dir_ / "site2/a.html");
  gtk_button_clicked(GTK_BUTTON(form_->Button3));
  TFolderDialog* folder = form_->FolderDialog();
  ASSERT_TRUE(folder);
  const std::string dialog = WaitForWindow("Lock a folder", ::getpid());
  ASSERT_FALSE(dialog.empty());
  Xdotool("windowfocus --sync " + dialog + " type --delay 5 '" + (dir_ / "site2") + "'");
  Xdotool("key Tab Tab");
  Xdotool("type --delay 5 '" + (dir_ / "out") + "'");
  Xdotool("key Tab Tab");
  Xdotool("type --delay 5 'a long folder password'");
  Xdotool("key Tab");
  Xdotool("type --delay 5 'a long folder password'");
  Xdotool("key Return");
  ASSERT_TRUE(WaitUntil([&] { return form_->UploadFolder() == dir_ / "out"; }, 30s)) << form_->UploadFolder();
  clickUpload();
  EXPECT_EQ(system.argument, dir_ / "out");
  PressKeys(dialog, "Escape");
  EXPECT_TRUE(WaitUntil([&] { return !gtk_widget_get_visible(folder->Handle()); }, 5s)) << "Esc closes the dialog";
}

// The real uploader, started by "Upload Your Locked Pages" after a save beside the original:
// the original page is in the folder it is offered, and its list leaves it out.
TEST_F(MainFormWindowTest, TheUploadersListLeavesTheUnlockedOriginalOut) {
  const std::string page = dir_ / "notes.html";
  fs::copy_file(std::string(FIXTURES_DIR) + "/simple.html", page);
  ChooseFile(page);
  Lock();
  Keys("Tab space");
  AcceptSaveDialog();
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(dir_ / "notes-locked.html"); }, 3s));
  g_setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), TRUE);  // for the uploader only: GTK here has read its own
#pragma push_macro("Button2")
#undef Button2
  gtk_button_clicked(GTK_BUTTON(form_->Button2));
#pragma pop_macro("Button2")
  const std::string uploader = WaitForWindow("Upload Your Locked Pages");
  ASSERT_FALSE(uploader.empty()) << "the uploader beside the program did not start";
  const pid_t pid = std::stoi(Capture("xdotool getwindowpid " + uploader));
  Screenshot("upload-list-from-window");  // notes.html greyed: "left out: not a locked page"
  const std::string command = ReadFileBytes("/proc/" + std::to_string(pid) + "/cmdline");
  EXPECT_NE(command.find(std::string("\0") + dir_.path() + std::string(1, '\0')), std::string::npos)
      << "not offered the saved page's folder";
  // What that window lists, as the uploader's own list says it.
  const std::string listed = Capture(std::string("'") + UPLOADER + "' --cli --list sftp://nobody@127.0.0.1/~/www '" +
                                     dir_.path() + "' 2>&1");
  EXPECT_NE(listed.find("notes-locked.html"), std::string::npos) << listed;
  EXPECT_NE(listed.find("notes.html"), std::string::npos) << listed;
  EXPECT_EQ(listed.find("notes.html", listed.find("notes-locked.html") + 1) == std::string::npos &&
                listed.find("notes.html") < listed.find("notes-locked.html"),
            true)
      << "the original is named as left out first:\n" << listed;
  ::kill(pid, SIGTERM);
  EXPECT_TRUE(WaitUntil([&] { return !WindowShowing("Upload Your Locked Pages"); }, 10s));
}

constexpr char kStartingText[] = "\"Your locked page contents will appear here.\\n\"";
constexpr char kDefaultPasswordMessage[] =
    "Locked with the default password: anyone who has Veilmark can open this page. Type your own to keep it private.";

TEST_F(MainFormWindowTest, FocusStartsInTheFileInputAndTabGoesThroughEveryControlInOrder) {
  const auto focused = [&] { return Js("(e => e.id || e.value)(document.activeElement)"); };
  std::vector<std::string> order{focused()};
  for (int i = 0; i < 6; ++i) {
    Keys("Tab");
    std::string now;
    WaitUntil([&] { return (now = focused()) != order.back(); }, 3s);
    order.push_back(now);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"\"inputfile\"", "\"userpassword\"", "\"_generate_\"", "\"_classic_\"",
                                             "\"_lock_\"", "\"Save Locked Page\"", "\"_ta_\""}));
}

TEST_F(MainFormWindowTest, EnterInThePasswordBoxLocks) {
  const std::string page = dir_ / "notes.html";
  fs::copy_file(std::string(FIXTURES_DIR) + "/simple.html", page);
  ChooseFile(page);
  Keys("Tab ctrl+a");
  Xdotool("type --delay 20 'my own words'");
  Keys("Return");
  ASSERT_TRUE(WaitUntil([&] { return TextArea().find("<HTML>") == 1; })) << "Enter did not lock";
  EXPECT_EQ(Message(), "\"\"") << "no word about the default password when it is not used";
}

TEST_F(MainFormWindowTest, ALockWithTheDefaultPasswordSaysSo) {
  const std::string page = dir_ / "notes.html";
  fs::copy_file(std::string(FIXTURES_DIR) + "/simple.html", page);
  ChooseFile(page);
  Lock();
  EXPECT_EQ(Message(), Quoted(kDefaultPasswordMessage));
  Screenshot("default-password-message");
  ClickOn("#_strong_");  // the strong format says the same
  ClickOn("input[value='Veilmark!']");
  ASSERT_TRUE(WaitUntil([&] { return TextArea().find("veilmark-locked") != std::string::npos; }, 20s));
  EXPECT_EQ(Message(), Quoted(kDefaultPasswordMessage));
}

TEST_F(MainFormWindowTest, AChangeAfterALockClearsItAndSaveLocksAnew) {
  const std::string page = dir_ / "notes.html", saved = dir_ / "notes-locked.html";
  fs::copy_file(std::string(FIXTURES_DIR) + "/simple.html", page);
  ChooseFile(page);
  Lock();
  ClickOn("#userpassword");
  Keys("ctrl+a");
  Xdotool("type --delay 20 'second thoughts'");
  EXPECT_TRUE(WaitUntil([&] { return Js("document.getElementById('userpassword').value") == "\"second thoughts\""; }));
  EXPECT_EQ(TextArea(), kStartingText) << "the lock made with the old password still shows";
  ClickOn("input[value='Save Locked Page']");
  AcceptSaveDialog();
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(saved); }, 3s));
  EXPECT_TRUE(ReadFileBytes(saved) == CliLock(page, "second thoughts")) << "the saved page is not the new lock";
  std::istringstream in("second thoughts\n");
  std::ostringstream out, err;
  EXPECT_EQ(cli::Run({"unlock", saved, "-o", "-", "--password-stdin"}, {in, out, err, nullptr}), 0) << err.str();
  EXPECT_NE(out.str().find("<h1>Our plans</h1>"), std::string::npos) << out.str();
}

TEST_F(MainFormWindowTest, FilesThatAreNotTextOrAlreadyLockedAreRefused) {
  const std::string png = dir_ / "picture.png", classic = dir_ / "classic-locked.html", strong = dir_ / "strong-locked.html";
  WriteFileBytes(png, std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x06\0\0\0", 33));
  WriteFileBytes(classic, CliLock(std::string(FIXTURES_DIR) + "/simple.html", "pw"));
  WriteFileBytes(strong, lockcore::StrongLockedPageText("<p>hello</p>", lockcore::StrongKey{}, lockcore::StrongParams{}));
  struct Row {
    const char* name;
    std::string path, message;
  } rows[] = {
      {"a PNG picture", png, "This file is not text, so it can't be locked."},
      {"a classic locked page", classic, "This page is already locked."},
      {"a strong locked page", strong, "This page is already locked."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ClickOn("#inputfile");
    ASSERT_FALSE(WaitForWindow("Select File", ::getpid()).empty());
    GtkWidget* dialog = GtkWindowTitled("Select File");
    ASSERT_TRUE(dialog);
    GtkFileFilter* filter = gtk_file_chooser_get_filter(GTK_FILE_CHOOSER(dialog));
    EXPECT_STREQ(filter ? gtk_file_filter_get_name(filter) : "", "HTML") << "HTML pages are offered first";
    AnswerFileDialog("Select File", "ctrl+l", row.path, ::getpid());
    if (!WaitUntil([&] { return ChosenName() == fs::path(row.path).filename().string(); }, 3s))
      ClickAndChooseFile(row.path);
    ClickOn("input[value='Veilmark!']");
    EXPECT_TRUE(WaitUntil([&] { return Message() == Quoted(row.message); }, 5s)) << Message();
    EXPECT_EQ(TextArea(), kStartingText) << "something was produced";
  }
  Screenshot("refused-already-locked");
  // A good page chosen since: the last refusal no longer holds, and is gone.
  const std::string good = dir_ / "good.html";
  fs::copy_file(std::string(FIXTURES_DIR) + "/simple.html", good);
  ClickAndChooseFile(good);
  EXPECT_TRUE(WaitUntil([&] { return Message() == "\"\""; }, 3s)) << Message();
}

// A page dropped from a file manager is the chosen page: its name shows in the file input, and
// it locks and saves as a chosen one does, to the CLI's very bytes. The deeply nested page is
// past the engines' nesting limit, where WebKitGTK's parser and veilmark-cli's must agree.
TEST_F(MainFormWindowTest, ADroppedPageBecomesTheChosenPage) {
  std::string nested;
  for (int i = 0; i < 600; ++i) nested += "<div>";
  nested += "deep<!--note--><p>para";
  for (int i = 0; i < 600; ++i) nested += "</div>";
  WriteFileBytes(dir_ / "nested.html", nested + "after");
  fs::copy_file(std::string(FIXTURES_DIR) + "/simple.html", dir_ / "saved page.html");
  struct Row {
    const char* name;
    std::string file;
  } rows[] = {{"a saved page", "saved page.html"}, {"600 nested divs", "nested.html"}};
  auto [ox, oy] = WindowOrigin(form_->Handle());
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string page = dir_ / row.file, saved = page.substr(0, page.size() - 5) + "-locked.html";
    gchar* uri = g_filename_to_uri(page.c_str(), nullptr, nullptr);
    {
      DragSource file(uri);
      ASSERT_TRUE(file.DragTo(ox + 400, oy + 500));
    }
    g_free(uri);
    ASSERT_TRUE(WaitUntil([&] { return Js("(f => f.length && f[0].name)(document.getElementById('inputfile').files)") ==
                                       Quoted(row.file); }, 5s))
        << "the dropped page is not the chosen one";
    EXPECT_EQ(Js("location.href"), Quoted(form_->WebBrowser1.PageUri())) << "the drop navigated";
    if (&row == rows) Screenshot("dropped-page-chosen");
    Lock();
    Keys("Tab space");  // "Save Locked Page"
    AcceptSaveDialog();  // beside the dropped page, under its name
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(saved); }, 3s)) << "not saved as " << saved;
    EXPECT_TRUE(ReadFileBytes(saved) == CliLock(page, "Kingfish")) << "the window's locked page is not the CLI's";
  }

  // A folder is no page: the message says so, and the chosen page stays.
  fs::create_directory(dir_ / "folder");
  gchar* uri = g_filename_to_uri((dir_ / "folder").c_str(), nullptr, nullptr);
  {
    DragSource folder(uri);
    ASSERT_TRUE(folder.DragTo(ox + 400, oy + 500));
  }
  g_free(uri);
  EXPECT_TRUE(WaitUntil([&] { return Message() == Quoted("The page could not be read: folder is a folder, not a page"); },
                        3s))
      << Message();
  EXPECT_EQ(Js("document.getElementById('inputfile').files[0].name"), Quoted("nested.html"));
}

TEST_F(MainFormWindowTest, ADroppedWebAddressIsRefusedWithAMessage) {
  auto [ox, oy] = WindowOrigin(form_->Handle());
  {
    DragSource link("https://example.org/page.html");
    ASSERT_TRUE(link.DragTo(ox + 400, oy + 500));
  }
  EXPECT_TRUE(WaitUntil([&] { return Message().find("A web address can't be locked") == 1; }, 3s)) << Message();
  EXPECT_EQ(Js("location.href"), Quoted(form_->WebBrowser1.PageUri())) << "the drop navigated";
  Screenshot("dropped-link-message");
}

// Past the engines' nesting limit, veilmark-cli's parser must build the body WebKitGTK builds in
// the window, whatever the shape: the locking page serialises DOMParser's body. Rows: around the
// limit, content and end tags after it, and the parts of the parser that insert elements in
// other ways (implied, reconstructed, adopted, foster-parented, foreign, void).
TEST_F(MainFormWindowTest, DeepPagesParseAsTheWindowsEngineParsesThem) {
  const auto times = [](const std::string& text, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += text;
    return out;
  };
  const struct Row {
    const char* name;
    std::string page;
  } rows[] = {
      {"510 levels, the deepest left as they are", times("<div>", 510) + "x"},
      {"511 levels", times("<div>", 511) + "x"},
      {"600 levels with a comment", times("<div>", 600) + "x<!--c-->" + times("</div>", 600) + "y"},
      {"5000 levels", times("<div>", 5000) + "deep<!--note--><p>para" + times("</div>", 5000) + "after"},
      {"fewer end tags than start tags", times("<div>", 600) + "x" + times("</div>", 100) + "y"},
      {"comments and void elements in a row", times("<div>", 600) + "<!--a--><!--b--><img><br>x"},
      {"tables whose cells imply their rows", times("<table><td>", 200) + "x"},
      {"tables with rows", times("<table><tr><td>", 200) + "x"},
      {"formatting reopened", times("<div>", 505) + "<b><i><u><s><em><code><p>x</p><p>y</p><p>z"},
      {"formatting misnested", times("<div>", 505) + "<b><i><div><div><div><div><div><div>x</b>y</i>z"},
      {"text before a table's rows", times("<div>", 511) + "<table>x<tr><td>y"},
      {"svg and its foreign object", times("<div>", 508) + "<svg><foreignObject><div><div>x</div></div></foreignObject></svg>y"},
      {"template", times("<div>", 510) + "<template>" + times("<div>", 10) + "x</template>y"},
      {"script", times("<div>", 600) + "<script>var a;</script>x"},
      {"a comment after the body", times("<div>", 600) + "</body><!--c-->x"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    gchar* page = g_base64_encode(reinterpret_cast<const guchar*>(row.page.data()), row.page.size());
    const std::string encoded =
        Js(std::string("btoa(new DOMParser().parseFromString(atob('") + page + "'), 'text/html').body.innerHTML)");
    g_free(page);
    ASSERT_GT(encoded.size(), 2u) << encoded;
    gsize length = 0;
    guchar* webkit = g_base64_decode(encoded.substr(1, encoded.size() - 2).c_str(), &length);
    const std::string window(reinterpret_cast<const char*>(webkit), length), cli = lockcore::PageBodyMarkup(row.page);
    g_free(webkit);
    const auto at = std::mismatch(window.begin(), window.end(), cli.begin(), cli.end()).first - window.begin();
    EXPECT_TRUE(window == cli) << "first difference at " << at << "\n  window: " << window.substr(at, 80)
                               << "\n  cli:    " << cli.substr(at, 80);
  }
}

// Saving over the page that was locked is refused, by its path or through a link to it: a
// message over the Save dialog, which stays for another name; the original keeps its bytes.
TEST_F(MainFormWindowTest, SavingOverTheOriginalIsRefused) {
  const std::string page = dir_ / "notes.html", link = dir_ / "link.html", other = dir_ / "notes-safe.html";
  fs::copy_file(std::string(FIXTURES_DIR) + "/simple.html", page);
  fs::create_hard_link(page, link);
  const std::string original = ReadFileBytes(page);
  ChooseFile(page);
  Lock();
  Keys("Tab space");  // "Save Locked Page"
  const std::string dialog = WaitForWindow("Save Locked Page", ::getpid());
  ASSERT_FALSE(dialog.empty());
  for (const std::string& path : {page, link}) {
    SCOPED_TRACE(path);
    Xdotool("windowfocus --sync " + dialog + " key --delay 60 ctrl+a type --delay 5 '" + path + "'");
    // The message box (titled as the main window) shows over the dialog; the dialog stays. (A
    // first Return can go to the name entry's completion.)
    std::string box;
    for (int tries = 0; tries < 3 && box.empty(); ++tries) {
      Xdotool("windowfocus --sync " + dialog + " key Return");
      box = WaitForWindow("Veilmark", ::getpid(), 2, 3s);
    }
    ASSERT_FALSE(box.empty()) << "no message";
    EXPECT_TRUE(WaitUntil([&] { return Message().find("Not saved: ") == 1; }, 3s)) << Message();
    if (path == page) Screenshot("save-over-original-refused");
    ReturnUntilClosed(box, "Veilmark", ::getpid());  // OK
    EXPECT_TRUE(WindowShowing("Save Locked Page", ::getpid())) << "the Save dialog closed";
    EXPECT_TRUE(ReadFileBytes(page) == original) << "the original was written over";
  }
  Xdotool("windowfocus --sync " + dialog + " key --delay 60 ctrl+a type --delay 5 '" + other + "'");
  ReturnUntilClosed(dialog, "Save Locked Page", ::getpid());
  EXPECT_TRUE(WaitUntil([&] { return fs::exists(other); }, 3s)) << "another name is saved";
  EXPECT_TRUE(ReadFileBytes(page) == original);
}

// The note under the password box as the reader types: the default password, a short one, a
// long one; Generate puts a strong random password in the box, shows it, and copies it.
TEST_F(MainFormWindowTest, ShortPasswordWarningAndGenerator) {
  EXPECT_EQ(PasswordNote(), Quoted("This is the default password: anyone who has Veilmark can open pages locked with it. "
                                   "Type your own, or Generate one."));
  ClickOn("#userpassword");
  Keys("ctrl+a");
  Xdotool("type --delay 20 'short one'");
  EXPECT_TRUE(WaitUntil([&] { return PasswordNote().find("Short password") == 1; }, 3s)) << PasswordNote();
  EXPECT_EQ(Js("getComputedStyle(document.getElementById('_pwnote_')).display"), "\"block\"") << "the note shows";
  Screenshot("short-password-warning");
  Xdotool("type --delay 20 's ok'");  // twelve characters
  EXPECT_TRUE(WaitUntil([&] { return PasswordNote() == "\"\""; }, 3s)) << PasswordNote();

  ClickOn("#_generate_");
  std::string generated;
  ASSERT_TRUE(WaitUntil([&] { return (generated = Js("document.getElementById('userpassword').value")) != "\"short ones ok\""; }, 3s));
  generated = generated.substr(1, generated.size() - 2);
  EXPECT_TRUE(g_regex_match_simple("^[A-HJ-NP-Za-km-z2-9]{5}(-[A-HJ-NP-Za-km-z2-9]{5}){3}$", generated.c_str(),
                                   GRegexCompileFlags(0), GRegexMatchFlags(0)))
      << generated;
  EXPECT_TRUE(WaitUntil([&] { return Clipboard() == generated; }, 3s)) << "not copied: " << Clipboard();
  EXPECT_NE(PasswordNote().find("Generated: " + generated), std::string::npos) << PasswordNote();
  Screenshot("generated-password");
  ClickOn("#_generate_");
  EXPECT_TRUE(WaitUntil([&] { return Clipboard() != generated && Clipboard().size() == generated.size(); }, 3s))
      << "each one new";
}

// The default-password notice is not a passing message: "Saved as" leaves it showing.
TEST_F(MainFormWindowTest, TheDefaultPasswordNoticeStaysWhileTheDefaultIsInTheBox) {
  const std::string page = dir_ / "notes.html";
  fs::copy_file(std::string(FIXTURES_DIR) + "/simple.html", page);
  ChooseFile(page);
  Lock();
  Keys("Tab space");
  AcceptSaveDialog();
  ASSERT_TRUE(WaitUntil([&] { return Message().find("Saved as ") == 1; }, 3s)) << Message();
  EXPECT_NE(PasswordNote().find("This is the default password"), std::string::npos) << PasswordNote();
  Screenshot("default-password-notice-after-save");
}

// The share link names the file as it was saved, stays until the next lock, and copies.
TEST_F(MainFormWindowTest, TheShareLinkNamesTheSavedFileAndCopies) {
  const std::string page = dir_ / "notes.html", saved = dir_ / "our plans.html";
  fs::copy_file(std::string(FIXTURES_DIR) + "/simple.html", page);
  ChooseFile(page);
  ClickOn("#_strong_");
  ClickOn("#_sharelink_");
  ClickOn("#_lock_");
  ASSERT_TRUE(WaitUntil([&] { return TextArea().find("veilmark-locked") != std::string::npos; }, 30s));
  const auto shareText = [&] { return Js("document.getElementById('_sharetext_').textContent"); };
  // The link: the page's name and the link slot's token (base64url of 16 bytes), new each lock.
  const std::regex shown(R"re("Share link \(opens the page without the password\): ([^#"]*)#k=([A-Za-z0-9_-]{22})")re");
  const auto link = [&]() -> std::pair<std::string, std::string> {
    std::smatch match;
    const std::string text = shareText();
    if (!std::regex_match(text, match, shown)) return {"", text};
    return {match[1], match[2]};
  };
  const auto [offered, token] = link();
  EXPECT_EQ(offered, "notes-locked.html") << "before saving: the name offered; " << token;
  ClickOn("input[value='Save Locked Page']");
  AnswerFileDialog("Save Locked Page", "ctrl+a", saved, ::getpid());
  ASSERT_TRUE(WaitUntil([&] { return Message().find("Saved as ") == 1; }, 5s)) << Message();
  EXPECT_EQ(link(), std::make_pair(std::string("our%20plans.html"), token)) << "stays, with the saved name";
  ClickOn("#_copylink_");
  EXPECT_TRUE(WaitUntil([&] { return Clipboard() == "our%20plans.html#k=" + token; }, 3s)) << Clipboard();
  Screenshot("share-link-after-save");
  ClickOn("#_lock_");  // the next lock
  EXPECT_TRUE(WaitUntil([&] { return link().first == "notes-locked.html" && link().second != token; }, 30s))
      << "the new lock's link: " << shareText();
}

// With nothing kept the window starts with Strong; the format chosen is kept for next time.
TEST_F(MainFormWindowTest, TheWindowKeepsTheLastChosenFormat) {
  fs::remove(Settings());
  Open();
  EXPECT_EQ(Js("document.getElementById('_strong_').checked"), "true") << "Strong when nothing is kept";
  ClickOn("#_classic_");
  EXPECT_TRUE(WaitUntil([&] { return fs::exists(Settings()) && ReadFileBytes(Settings()).find("format=classic") != std::string::npos; }, 3s));
  Open();
  EXPECT_EQ(Js("document.getElementById('_classic_').checked"), "true");
  ClickOn("#_strong_");
  EXPECT_TRUE(WaitUntil([&] { return ReadFileBytes(Settings()).find("format=strong") != std::string::npos; }, 3s));
}

// Ctrl+O and Ctrl+S, also with the focus in the bar under the page: choose, then lock and save.
TEST_F(MainFormWindowTest, CtrlOChoosesAndCtrlSSaves) {
  const std::string page = dir_ / "notes.html", saved = dir_ / "notes-locked.html";
  fs::copy_file(std::string(FIXTURES_DIR) + "/simple.html", page);
  gtk_widget_grab_focus(form_->Button1);
  Keys("ctrl+o");
  AnswerFileDialog("Select File", "ctrl+l", page, ::getpid());
  ASSERT_TRUE(WaitUntil([&] { return Js("document.getElementById('inputfile').files.length") == "1"; }, 3s));
  Keys("ctrl+s");  // locks, then saves
  AcceptSaveDialog();
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(saved); }, 5s));
  EXPECT_TRUE(ReadFileBytes(saved) == CliLock(page, "Kingfish"));
}

// `veilmark page.html`: the page named is the chosen one once the window has loaded.
TEST_F(MainFormWindowTest, APageNamedAtStartIsChosen) {
  const std::string page = dir_ / "from the desktop.html";
  fs::copy_file(std::string(FIXTURES_DIR) + "/simple.html", page);
  Open(page);
  EXPECT_TRUE(WaitUntil([&] { return Js("(f => f.length && f[0].name)(document.getElementById('inputfile').files)") ==
                                     Quoted("from the desktop.html"); }, 5s));
  Lock();
}

// A small window (700 x 500) still shows every control, the strong options too, and their
// text is as large as the format choice's.
TEST_F(MainFormWindowTest, ASmallWindowShowsEveryControl) {
  gtk_window_resize(GTK_WINDOW(form_->Handle()), 700, 500);
  ASSERT_TRUE(WaitUntil([&] { return Js("window.innerHeight") != "" && std::stoi(Js("window.innerHeight")) < 480; }, 5s))
      << Js("window.innerHeight");
  ClickOn("#_strong_");
  for (const char* id : {"inputfile", "userpassword", "_generate_", "_remember_", "_sharelink_", "_lookopen_", "_lock_", "_ta_"}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(Js(std::string("(r => r.bottom <= innerHeight && r.right <= innerWidth && r.height > 0)(document.getElementById('") +
                 id + "').getBoundingClientRect())"),
              "true");
  }
  EXPECT_EQ(Js("getComputedStyle(document.getElementById('_sharelink_').parentNode).fontSize"), "\"13.333333px\"")
      << "10 points, as the format choice";
  Screenshot("small-window-strong");
  gtk_window_resize(GTK_WINDOW(form_->Handle()), TMainForm::kWidth, TMainForm::kHeight);  // as stored
  ASSERT_TRUE(WaitUntil([&] { return std::stoi(Js("window.innerHeight")) > 560; }, 5s)) << Js("window.innerHeight");
  EXPECT_EQ(Js("document.documentElement.scrollHeight <= innerHeight"), "true") << "cut off at the stored size";
  Screenshot("stored-size-strong");
}

}  // namespace

namespace {

// The look of the locked page, as a person sets it: the panel from the strong options, a title
// and an accent colour typed in, a colour pair under 4.5:1 refused with its ratio and nothing kept,
// then a readable one kept in the settings file and carried by the next strong page (lockcore
// reads it back).
TEST_F(MainFormWindowTest, TheLookPanelGivesTheNextStrongPageItsLook) {
  WriteFileBytes(Settings(), "[window]\nformat=strong\n");
  Open();
  const std::string page = dir_ / "notes.html", saved = dir_ / "notes-locked.html";
  fs::copy_file(std::string(FIXTURES_DIR) + "/simple.html", page);
  ChooseFile(page);
  const auto panelShown = [&] { return Js("document.getElementById('_lookpanel_').style.display") == "\"\""; };
  const auto panelMessage = [&] { return Js("document.getElementById('_lookmsg_').textContent"); };
  // Past the password, Generate, the format and the strong options: "Look of the locked page…".
  Keys("Tab Tab Tab Tab Tab Tab space");
  ASSERT_TRUE(WaitUntil(panelShown, 5s)) << "no panel";
  EXPECT_EQ(Js("document.activeElement.id"), "\"_looktitleinput_\"");
  Xdotool("type --delay 20 'Members only'");
  Keys("Tab Tab Tab Tab Tab Tab");  // instructions, button, wrong password, hint, language: the accent
  Xdotool("type --delay 20 '#FFFF00'");
  const std::string refused =
      "\"Colours refused: the accent #FFFF00 on the background #FFFFFF has a contrast of 1.07:1 (text needs 4.50:1, "
      "WCAG AA)\"";
  ASSERT_TRUE(WaitUntil([&] { return panelMessage() == refused; }, 10s)) << panelMessage();
  Screenshot("look-panel-refused");
  Keys("Tab Tab Tab Tab Tab Tab space");  // background, logo's two buttons, template's two: "Use this look"
  ASSERT_TRUE(WaitUntil([&] { return Js("lookShown.action") == "\"keep\""; }, 10s)) << "no answer";
  EXPECT_EQ(panelMessage(), refused);
  EXPECT_TRUE(panelShown());
  EXPECT_EQ(ReadFileBytes(Settings()).find("[look]"), std::string::npos) << "a refused look was kept";

  Keys("shift+Tab shift+Tab shift+Tab shift+Tab shift+Tab shift+Tab ctrl+a");  // back to the accent
  Xdotool("type --delay 20 '#1F4E79'");
  ASSERT_TRUE(WaitUntil([&] { return panelMessage() == "\"\""; }, 10s)) << panelMessage();
  Screenshot("look-panel");
  Keys("Tab Tab Tab Tab Tab Tab space");
  ASSERT_TRUE(WaitUntil([&] { return !panelShown(); }, 10s)) << panelMessage();
  const std::string kept = ReadFileBytes(Settings());
  EXPECT_NE(kept.find("[look]\ntitle=Members only\naccent=#1F4E79\n"), std::string::npos) << kept;
  EXPECT_NE(kept.find("format=strong"), std::string::npos) << "the other settings stay";

  Keys("Tab space");  // "Veilmark!"
  ASSERT_TRUE(WaitUntil([&] { return TextArea().find("<!DOCTYPE html>") == 1; }, 60s)) << "nothing was locked";
  Keys("Tab space");  // "Save Locked Page"
  AcceptSaveDialog();
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(saved); }, 5s)) << "not saved";
  const auto fields = lockcore::StrongPageV2Fields(ReadFileBytes(saved));
  ASSERT_TRUE(fields) << "not a strong page as lockcore reads it";
  EXPECT_EQ(fields->params.look.title, std::optional<std::string>("Members only"));
  EXPECT_EQ(fields->params.look.accent, (std::optional<lockcore::Rgb>(lockcore::Rgb{0x1F, 0x4E, 0x79})));
  EXPECT_FALSE(fields->params.look.background);
}

// A kept look that can no longer serve (its logo file is gone) is never dropped in silence: the
// window says so under the format choice, and its lock says why and locks nothing.
TEST_F(MainFormWindowTest, AKeptLookThatCannotServeStopsTheLockWithItsReason) {
  const std::string logo = dir_ / "gone.svg";
  WriteFileBytes(Settings(), "[window]\nformat=strong\n\n[look]\ntitle=Members only\nlogo=" + logo + "\n");
  Open();
  EXPECT_EQ(Js("document.getElementById('_looknote_').textContent"),
            "\"The look kept cannot be used: The logo " + logo + " cannot be read\"");
  const std::string page = dir_ / "notes.html";
  fs::copy_file(std::string(FIXTURES_DIR) + "/simple.html", page);
  ChooseFile(page);
  ClickOn("#_lock_");
  ASSERT_TRUE(WaitUntil([&] { return Message() != "\"\"" && Message().find("Locking") == std::string::npos; }, 10s));
  EXPECT_EQ(Message(), "\"The look of the locked page cannot be used: The logo " + logo + " cannot be read\"");
  EXPECT_EQ(TextArea().find("veilmark-locked"), std::string::npos) << "locked without the look";
}

// The widget of that name under `widget`, or nullptr.
GtkWidget* Named(GtkWidget* widget, const std::string& name) {
  if (name == gtk_widget_get_name(widget)) return widget;
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  GtkWidget* found = nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  for (GList* child = children; child && !found; child = child->next) found = Named(GTK_WIDGET(child->data), name);
  g_list_free(children);
  return found;
}

// From "Lock a folder" the same panel: the dialog steps aside while it shows and comes back when
// it closes (Esc), as it was.
TEST_F(MainFormWindowTest, LockAFolderOpensTheLookPanelAndComesBackAfter) {
  gtk_button_clicked(GTK_BUTTON(form_->Button3));
  ASSERT_TRUE(form_->FolderDialog());
  GtkWidget* dialog = form_->FolderDialog()->Handle();
  ASSERT_TRUE(WaitUntil([&] { return gtk_widget_get_mapped(dialog) != FALSE; }, 5s));
  GtkWidget* look = Named(dialog, "FolderDialogLook");
  ASSERT_TRUE(look);
  gtk_button_clicked(GTK_BUTTON(look));
  ASSERT_TRUE(WaitUntil([&] { return Js("document.getElementById('_lookpanel_').style.display") == "\"\""; }, 5s));
  EXPECT_FALSE(gtk_widget_get_visible(dialog));
  Screenshot("look-panel-from-folder-dialog");
  Keys("Escape");
  EXPECT_TRUE(WaitUntil([&] { return gtk_widget_get_mapped(dialog) != FALSE; }, 5s)) << "the dialog did not come back";
  EXPECT_EQ(Js("document.getElementById('_lookpanel_').style.display"), "\"none\"");
}

}  // namespace
