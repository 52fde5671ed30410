// The Debian package as a person gets it: made by CPack from this build, unpacked into a scratch
// root with dpkg -x, and its programs run from there. A file the package lacks, a dependency
// dpkg-shlibdeps did not find, or a veilmark that lost its page on the way fails here.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "generated/Version.h"
#include "tests/support/Desktop.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;

namespace {

// One package for all the tests: making it takes a while.
class DebianPackageTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    scratch_ = new TempDir;
    const std::string out = Capture("cpack --config '" + std::string(CPACK_CONFIG) + "' -B " + *scratch_ / "out" +
                                    " 2>&1; echo \"#$?\"");
    for (const auto& entry : fs::directory_iterator(*scratch_ / "out"))
      if (entry.path().extension() == ".deb") deb_ = new std::string(entry.path());
    if (!deb_) {
      log_ = new std::string(out);
      return;
    }
    root_ = new std::string(*scratch_ / "root");
    Capture("dpkg -x '" + *deb_ + "' " + *root_);
  }
  static void TearDownTestSuite() {
    delete deb_;
    delete root_;
    delete log_;
    delete scratch_;
    deb_ = root_ = log_ = nullptr;
    scratch_ = nullptr;
  }
  void SetUp() override { ASSERT_NE(deb_, nullptr) << "cpack made no package:\n" << (log_ ? *log_ : ""); }

  static std::string Installed(const std::string& path) { return *root_ + "/usr/" + path; }
  static std::string Field(const std::string& name) { return Capture("dpkg-deb -f '" + *deb_ + "' " + name); }

  static TempDir* scratch_;
  static std::string *deb_, *root_, *log_;
};

TempDir* DebianPackageTest::scratch_ = nullptr;
std::string *DebianPackageTest::deb_ = nullptr, *DebianPackageTest::root_ = nullptr, *DebianPackageTest::log_ = nullptr;

TEST_F(DebianPackageTest, IsOursWithItsDependenciesAndEveryFile) {
  EXPECT_EQ(Field("Package"), "veilmark");
  EXPECT_EQ(Field("Version"), PROJECT_VERSION);
  EXPECT_EQ(fs::path(*deb_).filename().string(), "veilmark_" PROJECT_VERSION "_" + Field("Architecture") + ".deb");
  EXPECT_NE(Field("Description").find("PBKDF2; the classic"), std::string::npos) << "the description lost its text";
  // Found by dpkg-shlibdeps from the programs' libraries, not written by hand.
  const std::string depends = Field("Depends");
  for (const char* library : {"libwebkit2gtk-4.1-0", "libgtk-3-0", "libssl3", "libssh-4", "libcurl", "libsecret-1-0"})
    EXPECT_NE(depends.find(library), std::string::npos) << library << " not in Depends: " << depends;
  const char* files[] = {
      "bin/veilmark", "bin/veilmark-cli", "bin/veilmark-upload",
      "share/man/man1/veilmark.1.gz", "share/man/man1/veilmark-cli.1.gz", "share/man/man1/veilmark-upload.1.gz",
      "share/bash-completion/completions/veilmark-cli", "share/bash-completion/completions/veilmark-upload",
      "share/zsh/vendor-completions/_veilmark-cli", "share/zsh/vendor-completions/_veilmark-upload",
      "share/fish/vendor_completions.d/veilmark-cli.fish", "share/fish/vendor_completions.d/veilmark-upload.fish",
      "share/applications/veilmark.desktop", "share/metainfo/org.veilmark.Veilmark.metainfo.xml",
      "share/icons/hicolor/32x32/apps/veilmark.png", "share/icons/hicolor/48x48/apps/veilmark.png",
      "share/icons/hicolor/128x128/apps/veilmark.png",
      "share/doc/veilmark/copyright", "share/doc/veilmark/changelog.gz",
  };
  for (const char* file : files) EXPECT_TRUE(fs::is_regular_file(Installed(file))) << file << " not in the package";
  // Nothing of the vendored parser's own installation (its headers, libraries, CMake files).
  const std::string contents = Capture("dpkg-deb -c '" + *deb_ + "'");
  EXPECT_EQ(contents.find("lexbor"), std::string::npos) << contents;
  EXPECT_EQ(contents.find("/usr/lib"), std::string::npos) << contents;
}

TEST_F(DebianPackageTest, InstalledCommandLineProgramsLockUnlockAndSayTheirVersion) {
  TempDir tmp;
  const std::string page = "<!DOCTYPE html>\n<html><head><title>Minutes</title></head>\n<body><p>Board minutes</p></body></html>\n";
  WriteFileBytes(tmp / "page.html", page);
  WriteFileBytes(tmp / "pw.txt", "correct horse battery\n");
  const std::string cli = Installed("bin/veilmark-cli");
  for (const std::string format : {"", " --classic"}) {
    SCOPED_TRACE(format.empty() ? "strong" : "classic");
    const std::string run = "cd " + tmp.path() + " && " + cli + " lock page.html -o locked.html --force --password-file pw.txt" +
                            format + " && " + cli + " unlock locked.html -o - --password-file pw.txt; echo \"#$?\"";
    const std::string out = Capture(run);
    EXPECT_EQ(out.substr(out.rfind('#')), "#0") << out;
    EXPECT_NE(out.find("<p>Board minutes</p>"), std::string::npos) << out;
    EXPECT_EQ(ReadFileBytes(tmp / "locked.html").find("Board minutes"), std::string::npos);
  }
  EXPECT_EQ(Capture(cli + " --version"), std::string("veilmark-cli ") + veilmark::kVersionText);
  EXPECT_EQ(Capture("env -u DISPLAY " + Installed("bin/veilmark-upload") + " --version"),
            std::string("veilmark-upload ") + veilmark::kVersionText);
}

TEST_F(DebianPackageTest, InstalledWindowOpensItsPage) {
  TempDir tmp;
  fs::create_directory(tmp / "home");
  Process app(Installed("bin/veilmark"), {}, {"TMPDIR=" + tmp.path(), "HOME=" + tmp / "home"});
  // The page and banner come out of the installed executable into a private folder...
  ASSERT_TRUE(WaitUntil([&] {
    for (const auto& entry : fs::directory_iterator(tmp.path()))
      if (fs::exists(entry.path() / "Veilmark.html") && fs::exists(entry.path() / "Header.jpg")) return true;
    return false;
  })) << "the installed veilmark never unpacked its page (blocks lost on the way into the package?)";
  const std::string window = WaitForWindow("Veilmark", app.pid());
  ASSERT_FALSE(window.empty());
  // ...which is removed once the page has loaded.
  EXPECT_TRUE(WaitUntil([&] {
    for (const auto& entry : fs::directory_iterator(tmp.path()))
      if (entry.path().filename() != "home") return false;
    return true;
  })) << "the page never finished loading";
  // The window's colour reached the page: it is the locking page, not an empty view.
  EXPECT_TRUE(WaitUntil([&] { return PixelColor(window, 400, 560) == "#EBEBEB"; }));
  Screenshot("package-installed-window");
  app.Kill();
}

// Each shell finds the installed completions where it looks for them: bash-completion's loader
// and fish under XDG_DATA_DIRS, zsh's compinit on its vendor folder.
TEST_F(DebianPackageTest, EachShellFindsTheInstalledCompletions) {
  const std::string share = Installed("share"), path = Installed("bin") + ":/usr/bin:/bin";
  TempDir home;  // fish, read as a person's, keeps its files there
  for (const std::string program : {"veilmark-cli", "veilmark-upload"}) {
    SCOPED_TRACE(program);
    EXPECT_NE(Capture("XDG_DATA_DIRS=" + share + " bash --norc -c 'source /usr/share/bash-completion/bash_completion; "
                      "__load_completion " + program + "; complete -p " + program + "' 2>&1").find(" -F "),
              std::string::npos);
    EXPECT_NE(Capture("HOME=" + home.path() + " PATH=" + path + " XDG_DATA_DIRS=" + share + " fish -c 'complete -C\"" + program +
                      " --\"' 2>&1").find("--help"),
              std::string::npos);
    EXPECT_EQ(Capture("zsh -f -c 'fpath=(" + share + "/zsh/vendor-completions $fpath); autoload -Uz compinit; "
                      "compinit -D; print ${_comps[" + program + "]}' 2>&1"),
              "_" + program);
  }
}

TEST_F(DebianPackageTest, LintianFindsNoErrors) {
  const std::string out = Capture("lintian --tag-display-limit 0 '" + *deb_ + "' 2>&1");
  std::cout << (out.empty() ? "lintian: no tags" : out) << '\n';
  EXPECT_FALSE(std::regex_search(out, std::regex("(^|\n)E: "))) << out;
}

}  // namespace
