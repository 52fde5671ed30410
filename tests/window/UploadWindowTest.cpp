// The whole upload path as a person takes it, under Xvfb: the main window's "Upload Your Locked
// Pages" button starts veilmark-upload beside it, whose window uploads to a real sshd on loopback
// after asking about the server's unknown host key.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/Desktop.h"
#include "tests/support/UploadServers.h"

namespace fs = std::filesystem;

namespace {

TEST(UploadWindowTest, TheButtonOpensTheUploaderWhichUploadsAfterAskingAboutTheHostKey) {
  SshServer server;
  ASSERT_TRUE(server.ready);
  TempDir install, config, tmp, local;
  fs::copy_file(VEILMARK_EXE, install / "veilmark");
  fs::copy_file(VEILMARK_UPLOAD, install / "veilmark-upload");
  fs::create_directories(local / "site/images");
  WriteFileBytes(local / "site/index-locked.html", "<html><body>locked</body></html>\n");
  WriteFileBytes(local / "site/images/a.png", std::string(5000, '\x89'));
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

  const std::string uploader = WaitForWindow("Upload Your Locked Pages");
  ASSERT_FALSE(uploader.empty()) << "the uploader's window did not open";
  Screenshot("upload-window");
  PressKeys(uploader, "Return");  // Upload, the default button

  // The host is not in known_hosts: a question with its fingerprint, refusing by default.
  const std::string question = WaitForWindow("Upload Your Locked Pages", 0, 2);
  ASSERT_FALSE(question.empty()) << "no question about the unknown host key";
  Screenshot("upload-host-key");
  PressKeys(question, "alt+t");  // "_Trust and remember"

  EXPECT_TRUE(WaitUntil([&] { return fs::exists(server.remote + "/www/images/a.png"); }, 30s));
  EXPECT_TRUE(WaitUntil([&] { return fs::exists(server.remote + "/www/index-locked.html"); }, 10s));
  Screenshot("upload-done");
  EXPECT_EQ(ReadFileBytes(server.remote + "/www/index-locked.html"), ReadFileBytes(local / "site/index-locked.html"));
  EXPECT_EQ(ReadFileBytes(server.home + "/.ssh/known_hosts"), server.KnownHostsLine()) << "the trusted key is remembered";
  const std::string ini = ReadFileBytes(config / "veilmark/upload.ini");
  EXPECT_EQ(ini.find("\npassword"), std::string::npos) << ini;

  PressKeys(uploader, "Escape");  // Close
  EXPECT_TRUE(WaitUntil([&] { return Capture("xdotool search --name '^Upload Your Locked Pages$' 2>/dev/null").empty(); }, 10s));
  veilmark.Kill();
}

}  // namespace
