// The whole upload path as a person takes it, under Xvfb: the main window's "Upload Your Locked
// Pages" button starts veilmark-upload beside it, whose window uploads to a real sshd on loopback
// after asking about the server's unknown host key.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/UploadServers.h"

namespace fs = std::filesystem;

namespace {

std::string FindWindow(const std::string& title, std::size_t atLeast = 1) {
  std::string found;
  Eventually([&] {
    const std::string ids = Capture("xdotool search --all --onlyvisible --name '^" + title + "$' 2>/dev/null");
    std::size_t count = ids.empty() ? 0 : 1;
    for (char c : ids) count += c == '\n';
    if (count < atLeast) return false;
    found = ids.substr(ids.rfind('\n') == std::string::npos ? 0 : ids.rfind('\n') + 1);
    return true;
  }, 20000);
  return found;
}

void Screenshot(const std::string& name) {
  std::system(("mkdir -p " SCREENSHOT_DIR " && import -window root " SCREENSHOT_DIR "/" + name + ".png").c_str());
}

int Shell(const std::string& command) { return std::system(command.c_str()); }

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
  const std::string main = FindWindow("Veilmark");
  ASSERT_FALSE(main.empty());
  // The button's centre, from the stored form: at 8, 8 on the 41-high panel at the bottom.
  ASSERT_EQ(Shell("xdotool mousemove --window " + main + " " + std::to_string(8 + 193 / 2) + " " +
                std::to_string(649 - 41 + 20) + " click 1"),
            0);

  const std::string uploader = FindWindow("Upload Your Locked Pages");
  ASSERT_FALSE(uploader.empty()) << "the uploader's window did not open";
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  Screenshot("upload-window");
  // Enter presses Upload (the default button).
  ASSERT_EQ(Shell("xdotool windowfocus --sync " + uploader + " key Return"), 0);

  // The host is not in known_hosts: a question with its fingerprint, refusing by default.
  const std::string question = FindWindow("Upload Your Locked Pages", 2);
  ASSERT_FALSE(question.empty()) << "no question about the unknown host key";
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  Screenshot("upload-host-key");
  ASSERT_EQ(Shell("xdotool windowfocus --sync " + question + " key alt+t"), 0);  // "_Trust and remember"

  EXPECT_TRUE(Eventually([&] { return fs::exists(server.remote + "/www/images/a.png"); }, 30000));
  EXPECT_TRUE(Eventually([&] { return fs::exists(server.remote + "/www/index-locked.html"); }, 10000));
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  Screenshot("upload-done");
  EXPECT_EQ(ReadFileBytes(server.remote + "/www/index-locked.html"), ReadFileBytes(local / "site/index-locked.html"));
  EXPECT_EQ(ReadFileBytes(server.home + "/.ssh/known_hosts"), server.KnownHostsLine()) << "the trusted key is remembered";
  const std::string ini = ReadFileBytes(config / "veilmark/upload.ini");
  EXPECT_EQ(ini.find("\npassword"), std::string::npos) << ini;

  ASSERT_EQ(Shell("xdotool windowfocus --sync " + uploader + " key Escape"), 0);  // Close
  EXPECT_TRUE(Eventually([&] { return Capture("xdotool search --name '^Upload Your Locked Pages$' 2>/dev/null").empty(); }, 10000));
  veilmark.Kill();
}

}  // namespace
