// The main window's helpers: the host style sheet, colours as HTML, the temp folder and the
// page's private folder in it, reading a dropped page.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <set>

#include "Main Application/AppendedBlock.h"
#include "Main Application/Main.h"
#include "tests/support/FakeSystems.h"
#include "tests/support/TempDir.h"

TEST(MainFormTest, HostStyleSheetFollowsItsTemplateByteForByte) {
  // Written out by hand from the template: CR LF between lines, none after the last.
  const std::string expected =
      "body {\r\n"
      "    background-color: #EBEBEB;\r\n"
      "    color: #000000;\r\n"
      "    font-family: \"Verdana\";\r\n"
      "    font-size: 8pt;\r\n"
      "    margin: 4px;\r\n"
      "}\r\n"
      "h1 {\r\n"
      "    font-size: 8pt;\r\n"
      "    font-weight: bold;\r\n"
      "    text-align: center;\r\n"
      "}\r\n"
      "input#button {\r\n"
      "    color: #000000;\r\n"
      "    font-family: \"Verdana\";\r\n"
      "    font-size: 8pt;\r\n"
      "}\r\n"
      ".ruled {\r\n"
      "    border-bottom: #BFCDDB solid 2px;\r\n"
      "    padding-bottom: 6px;\r\n"
      "}";
  EXPECT_EQ(HostStyleSheet("#EBEBEB", "#000000", "Verdana", 8, "#BFCDDB"), expected);
  // The text colour, font, size and rule colour all differ from the first call's, so a sheet with
  // one of those fixed in its text would pass above and fail here.
  const std::string other = HostStyleSheet("#010203", "#0A0B0C", "DejaVu Sans", 12, "#FFFFFF");
  // One search spans two lines, so the size must follow the font name directly, with CR LF between
  // them and the unit pt joined to the number.
  EXPECT_NE(other.find("    font-family: \"DejaVu Sans\";\r\n    font-size: 12pt;\r\n"), std::string::npos);
  EXPECT_NE(other.find("    color: #0A0B0C;\r\n"), std::string::npos);
  EXPECT_NE(other.find("border-bottom: #FFFFFF solid"), std::string::npos);
}

TEST(MainFormTest, ColorToHtmlWritesRedGreenBlue) {
  // A TColor has red in its low byte and blue in its high one, the reverse of HTML's order:
  // 0x563412 is red 0x12, green 0x34, blue 0x56, so "#123456". The grey and black rows read the
  // same both ways; the others would catch swapped bytes. Black also shows that leading zeros are
  // kept.
  const std::pair<TColor, const char*> rows[] = {
      {0xEBEBEB, "#EBEBEB"}, {0x0000FF, "#FF0000"}, {0x00FF00, "#00FF00"},
      {0xFF0000, "#0000FF"}, {0x563412, "#123456"}, {0x000000, "#000000"}};
  for (const auto& [color, html] : rows) {
    SCOPED_TRACE(html);
    EXPECT_EQ(ColorToHtml(color), html);
  }
}

TEST(MainFormTest, TempFolderEndsWithASlash) {
  FakeSystem system;
  UseSystem use(system);
  // A slash is added only where none ends the name, and an empty name stays empty: with a slash it
  // would mean the root folder.
  for (auto [reported, expected] : {std::pair{"/tmp", "/tmp/"}, {"/var/tmp/", "/var/tmp/"}, {"", ""}}) {
    system.temp = reported;
    EXPECT_EQ(TempFolder(), expected);
  }
}

TEST(MainFormTest, ThePrivateFolderMayGoToTheTempFolderThenTmpThenTheRuntimeFolder) {
  FakeSystem system;
  UseSystem use(system);
  const char* saved = g_getenv("XDG_RUNTIME_DIR");
  // Copied before the rows change the variable, since the pointer from g_getenv may not outlive a
  // g_setenv. After that, saved only tells whether the variable was set at all.
  const std::string runtime = saved ? saved : "";
  struct Row {
    const char* name;
    const char* temp;
    const char* runtime;  // nullptr: not set
    // In the order they are to be tried, each with its closing slash. When the temp folder is /tmp
    // itself, it is listed once, not twice.
    std::vector<std::string> expected;
  } rows[] = {
      {"all three", "/var/tmp", "/run/user/1000", {"/var/tmp/", "/tmp/", "/run/user/1000/"}},
      {"temp folder is /tmp", "/tmp/", "/run/user/1000/", {"/tmp/", "/run/user/1000/"}},
      {"no runtime folder", "/var/tmp", nullptr, {"/var/tmp/", "/tmp/"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    system.temp = row.temp;
    // Set or unset on every pass, or a row would inherit the value of the one before it.
    if (row.runtime) g_setenv("XDG_RUNTIME_DIR", row.runtime, TRUE);
    else g_unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(TempFolderCandidates(), row.expected);
  }
  // The environment belongs to the whole process, so later tests would see the last row's state. A
  // variable that was not set is unset again, which is not the same as empty.
  if (saved) g_setenv("XDG_RUNTIME_DIR", runtime.c_str(), TRUE);
  else g_unsetenv("XDG_RUNTIME_DIR");
}

// A dropped page is read by the program: only a regular file (never a pipe or a device that
// has no end) and no more than the limit.
TEST(MainFormTest, ADroppedPageIsReadOnlyWhenItIsARegularFileWithinTheLimit) {
  TempDir dir;
  WriteFileBytes(dir / "page.html", "<p>hello</p>");
  // 2 MiB, twice the limit of 1u << 20 that its row passes.
  WriteFileBytes(dir / "big.html", std::string(2u << 20, 'x'));
  std::filesystem::create_directory(dir / "notes");
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  EXPECT_EQ(ReadDroppedPage(dir / "page.html"), "<p>hello</p>");
  struct Row {
    const char* name;
    std::string path;
    std::uint64_t maxSize;
    // The whole message: it names the file by the last part of its path, so "/dev/zero" gives
    // "zero".
    std::string message;
  } rows[] = {
      {"a folder", dir / "notes", lockcore::kDefaultMaxPageSize, "notes is a folder, not a page"},
      {"a pipe (opening it would wait)", dir / "pipe", lockcore::kDefaultMaxPageSize, "pipe is not a regular file"},
      {"a missing file", dir / "gone.html", lockcore::kDefaultMaxPageSize, "gone.html: No such file or directory"},
      {"over the limit", dir / "big.html", 1u << 20, "big.html is larger than 1 MB, the most Veilmark reads"},
      {"a device without end", "/dev/zero", lockcore::kDefaultMaxPageSize, "zero is not a regular file"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    try {
      ReadDroppedPage(row.path, row.maxSize);
      // Records the failure without leaving the loop, so the remaining rows still run.
      ADD_FAILURE() << "read";
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(error.what(), row.message);
    }
  }
}

// The page's private folder: made in the first parent that takes one, filled with the page and
// its banner side by side, then emptied and removed once the page has loaded; the clean-up at
// close finds nothing left and says nothing.
TEST(MainFormTest, ThePagesPrivateFolderIsMadeFilledAndRemoved) {
  FakeSystem system;
  system.executable = "/opt/veilmark/veilmark";
  // The literal is split after \x7f because a hex escape takes every hex digit that follows, and
  // the E of ELF is one. The banner is given its length, 7, because its third byte is zero and
  // would otherwise end the string.
  system.files[system.executable] = {"\x7f" "ELF code" + PackBlock("INDEX.HTML", "<p>page</p>") +
                                     PackBlock("INDEX.GIF", std::string("\xFF\xD8\0jpeg", 7))};
  UseSystem use(system);
  const std::vector<std::string> parents = {"/var/tmp/", "/tmp/", "/run/user/1000/"};
  const struct {
    const char* name;
    // Written without the closing slash that the parents carry.
    std::set<std::string> unwritable;
    std::string parent;
  } rows[] = {
      {"the temp folder", {}, "/var/tmp/"},
      {"the temp folder refuses: /tmp", {"/var/tmp"}, "/tmp/"},
      {"both refuse: the runtime folder", {"/var/tmp", "/tmp"}, "/run/user/1000/"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Replaces the whole set, so no refusal carries over from the row before.
    system.unwritableFolders = row.unwritable;
    const std::string folder = UnpackPage(parents);
    // An assertion that ends the test, since the lines below cut off the last character as the
    // slash and append file names straight to the folder.
    ASSERT_TRUE(folder.starts_with(row.parent + "veilmark-") && folder.ends_with("/")) << folder;
    EXPECT_TRUE(system.folders.count(folder.substr(0, folder.size() - 1)));
    // The blocks come out under other names than they were packed with: INDEX.HTML as
    // Veilmark.html, INDEX.GIF as Header.jpg.
    EXPECT_EQ(system.ReadWholeFile(folder + "Veilmark.html"), "<p>page</p>");
    EXPECT_EQ(system.ReadWholeFile(folder + "Header.jpg"), std::string("\xFF\xD8\0jpeg", 7));

    DeleteUnpackedPage(folder);  // the page has loaded
    EXPECT_FALSE(system.FileExists(folder + "Veilmark.html"));
    EXPECT_FALSE(system.FileExists(folder + "Header.jpg"));
    EXPECT_FALSE(system.folders.count(folder.substr(0, folder.size() - 1))) << "the folder stays behind";
    EXPECT_NO_THROW(DeleteUnpackedPage(folder)) << "at close";
  }

  system.unwritableFolders = {"/var/tmp", "/tmp", "/run/user/1000"};
  try {
    UnpackPage(parents);
    FAIL() << "no parent takes a folder";
  } catch (const std::runtime_error& error) {
    // Every parent is listed in the order tried, each with its own reason, so the user sees why
    // none would do.
    EXPECT_STREQ(error.what(),
                 "Cannot create a private folder for the page in any temp folder:\n"
                 "\"/var/tmp/\": Permission denied\n\"/tmp/\": Permission denied\n"
                 "\"/run/user/1000/\": Permission denied");
  }
}
