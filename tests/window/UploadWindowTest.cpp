// The uploader's window as a person uses it, under Xvfb: opened by the main window's "Upload
// Your Locked Pages" button, it lists what it will send (an original page left out), asks about
// an unknown host key and uploads to a real sshd; its warnings stay beside the outcome; a server
// that never answers ends the job with one message, and Cancel is quick.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "lockcore/PageCipher.h"
#include "tests/support/Desktop.h"
#include "tests/support/UploadServers.h"

namespace fs = std::filesystem;

namespace {

constexpr char kTitle[] = "Upload Your Locked Pages";

std::string Locked(const std::string& text) {
  return lockcore::LockPage("<html><body><p>" + text + "</p></body></html>", u"a long test password");
}

// A folder as the main window leaves it: the locked page beside its original, and an image.
void MakeSite(const std::string& site) {
  fs::create_directories(site + "/images");
  WriteFileBytes(site + "/index-locked.html", Locked("the locked page"));
  WriteFileBytes(site + "/index.html", "<html><body><p>the original, in plain text</p></body></html>\n");
  WriteFileBytes(site + "/images/a.png", std::string(5000, '\x89'));
}

// The uploader started on its own, as the main window starts it, its messages to standard error
// kept in `log`.
struct UploaderWindow {
  UploaderWindow(const std::string& offered, const std::string& home, const std::string& config, const std::string& logFile)
      : process("/bin/sh", {"-c", "exec \"$0\" \"$@\" 2>>\"$LOG\"", VEILMARK_UPLOAD, offered},
                {"HOME=" + home, "XDG_CONFIG_HOME=" + config, "LOG=" + logFile}),
        log(logFile) {
    window = WaitForWindow(kTitle, process.pid());
  }
  std::string Log() const { return ReadFileBytes(log); }

  Process process;
  std::string log;
  std::string window;
};

std::size_t Occurrences(const std::string& text, const std::string& what) {
  std::size_t count = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

TEST(UploadWindowTest, TheButtonOpensTheUploaderWhichSendsOnlyLockedPagesAfterAskingAboutTheHostKey) {
  SshServer server;
  ASSERT_TRUE(server.ready);
  TempDir install, config, tmp, local;
  fs::copy_file(VEILMARK_EXE, install / "veilmark");
  fs::copy_file(VEILMARK_UPLOAD, install / "veilmark-upload");
  MakeSite(local / "site");
  // What the uploader remembers from an earlier run: server, user, folder, SSH key. No password.
  fs::create_directories(config / "veilmark");
  WriteFileBytes(config / "veilmark/upload.ini",
                 "[upload]\nserver=" + server.Url("www") + "\nuser=" + CurrentUser() + "\nfolder=" + local / "site" +
                     "\nuse-ssh-key=true\nremember-password=false\n");

  Process veilmark(install / "veilmark", {},
                   {"HOME=" + server.home, "XDG_CONFIG_HOME=" + config.path(), "TMPDIR=" + tmp.path()});
  const std::string main = WaitForWindow("Veilmark", veilmark.pid());
  ASSERT_FALSE(main.empty());
  // The button's centre, from the stored form: at 8, 8 on the 41-high panel at the bottom.
  ClickAt(main, 8 + 193 / 2, 649 - 41 + 20);

  const std::string uploader = WaitForWindow(kTitle);
  ASSERT_FALSE(uploader.empty()) << "the uploader's window did not open";
  Screenshot("upload-window-list");  // index.html greyed out: "left out: not a locked page"
  PressKeys(uploader, "Return");  // Upload, the default button

  // The host is not in known_hosts: a question with its fingerprint, refusing by default.
  const std::string question = WaitForWindow(kTitle, 0, 2);
  ASSERT_FALSE(question.empty()) << "no question about the unknown host key";
  Screenshot("upload-host-key");
  PressKeys(question, "alt+t");  // "_Trust and remember"

  EXPECT_TRUE(WaitUntil([&] { return fs::exists(server.remote + "/www/images/a.png"); }, 30s));
  EXPECT_TRUE(WaitUntil([&] { return fs::exists(server.remote + "/www/index-locked.html"); }, 10s));
  Screenshot("upload-done");
  EXPECT_EQ(ReadFileBytes(server.remote + "/www/index-locked.html"), ReadFileBytes(local / "site/index-locked.html"));
  EXPECT_FALSE(fs::exists(server.remote + "/www/index.html")) << "the original is never published";
  EXPECT_EQ(ReadFileBytes(server.home + "/.ssh/known_hosts"), server.KnownHostsLine()) << "the trusted key is remembered";
  const std::string ini = ReadFileBytes(config / "veilmark/upload.ini");
  EXPECT_EQ(ini.find("\npassword"), std::string::npos) << ini;

  PressKeys(uploader, "Escape");  // Close
  EXPECT_TRUE(WaitUntil([&] { return !WindowShowing(kTitle); }, 10s));
  veilmark.Kill();
}

TEST(UploadWindowTest, WarningsStayBesideTheOutcomeAndAPasswordWithoutAKeyringIsNotRemembered) {
  FtpServer server(/*tls=*/false);
  ASSERT_TRUE(server.ready);
  TempDir home, config, local;
  MakeSite(local / "site");
  fs::create_directories(config / "veilmark");
  WriteFileBytes(config / "veilmark/upload.ini", "[upload]\nserver=" + server.Url(false, "www") + "\nuser=" +
                                                    FtpServer::kUser + "\nremember-password=false\n");
  UploaderWindow uploader(local / "site", home.path(), config.path(), home / "log");
  ASSERT_FALSE(uploader.window.empty());

  // The focus is in the password box: the password, "Remember password", Upload.
  Xdotool("windowfocus --sync " + uploader.window + " type --delay 20 '" + std::string(FtpServer::kPassword) + "'");
  PressKeys(uploader.window, "alt+r alt+u");
  ASSERT_TRUE(WaitUntil([&] { return uploader.Log().find("files uploaded") != std::string::npos; }, 30s)) << uploader.Log();
  // Both warnings (no keyring; plain FTP) still show under the outcome.
  Screenshot("upload-warnings");
  EXPECT_NE(uploader.Log().find("Done. 2 of 2 files uploaded."), std::string::npos) << uploader.Log();
  EXPECT_TRUE(fs::exists(server.root + "/www/index-locked.html"));
  EXPECT_TRUE(fs::exists(server.root + "/www/images/a.png"));
  EXPECT_FALSE(fs::exists(server.root + "/www/index.html")) << "the original is never published";
  const std::string ini = ReadFileBytes(config / "veilmark/upload.ini");
  EXPECT_NE(ini.find("remember-password=false"), std::string::npos) << "a wish that was not kept is not recorded:\n" << ini;

  PressKeys(uploader.window, "Escape");
  EXPECT_TRUE(uploader.process.WaitExit(10s));
}

TEST(UploadWindowTest, ASilentServerEndsTheJobWithOneMessageAndCancelIsQuick) {
  SilentServer silent;
  TempDir home, config, local;
  MakeSite(local / "site");
  fs::create_directories(config / "veilmark");
  WriteFileBytes(config / "veilmark/upload.ini", "[upload]\nuser=me\nuse-ssh-key=true\n");
  UploaderWindow uploader(local / "site", home.path(), config.path(), home / "log");
  ASSERT_FALSE(uploader.window.empty());

  // Upload with no server: what is missing is said.
  PressKeys(uploader.window, "alt+u");
  Screenshot("upload-no-server");

  Xdotool("windowfocus --sync " + uploader.window + " key alt+s type --delay 10 'sftp://127.0.0.1:" +
          std::to_string(silent.port) + "/~/www'");
  PressKeys(uploader.window, "alt+u");
  ASSERT_TRUE(WaitUntil([&] { return silent.Connections() == 1; }, 10s));
  const auto cancelled = std::chrono::steady_clock::now();
  PressKeys(uploader.window, "Escape");  // Cancel, while the upload runs
  ASSERT_TRUE(WaitUntil([&] { return uploader.Log().find("Cancelled") != std::string::npos; }, 10s)) << uploader.Log();
  const auto took = std::chrono::steady_clock::now() - cancelled;
  EXPECT_LT(took, 2s) << "a key press and a second at most";
  Screenshot("upload-cancelled");

  const auto started = std::chrono::steady_clock::now();
  PressKeys(uploader.window, "alt+u");
  ASSERT_TRUE(WaitUntil([&] { return uploader.Log().find("Could not reach") != std::string::npos; }, 25s)) << uploader.Log();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
  Screenshot("upload-unreachable");
  EXPECT_EQ(Occurrences(uploader.Log(), "Could not reach 127.0.0.1:" + std::to_string(silent.port) +
                                            " within 15 s; nothing was uploaded. 0 of 2 files uploaded."),
            1u)
      << uploader.Log();
  EXPECT_EQ(silent.Connections(), 2) << "one connection per job, none for tidying up";

  PressKeys(uploader.window, "Escape");
  EXPECT_TRUE(uploader.process.WaitExit(10s));
}

}  // namespace
