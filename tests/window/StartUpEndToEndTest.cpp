// The start-up step with the real packed executable, real files and real processes: the
// self-replacement hand-over, relocation off a read-only mount, and the ways they can fail.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>

#include "Main Application/AppendedBlock.h"
#include "tests/support/Process.h"
#include "tests/support/TempDir.h"
#include "tests/support/Wait.h"

namespace fs = std::filesystem;

namespace {

// Processes started by the program itself are not our children: find them by their path.
std::string PidsRunning(const std::string& path) { return Capture("pgrep -f -x '" + path + "( .*)?'"); }
void EndProgramsAt(const std::string& path) {
  std::system(("pkill -f -x '" + path + "( .*)?'").c_str());
  WaitUntil([&] { return PidsRunning(path).empty(); });
}

// Runs a program and captures its standard error, with a bound on the time.
struct Finished {
  int code;
  std::string stderrText;
};
Finished RunToEnd(const std::string& command) {
  const std::string out = Capture("timeout 60 " + command + " 2>&1 >/dev/null; echo \"#$?\"");
  const auto hash = out.rfind('#');
  return {std::stoi(out.substr(hash + 1)), out.substr(0, hash)};
}

TEST(StartUpEndToEndTest, HandOverReplacesTheExecutableWhichThenRemovesTheCopy) {
  TempDir dir;
  const std::string target = dir / "veilmark", copy = dir / "temp0a0.exe";
  // An older Veilmark executable: its own blocks appended after the code.
  WriteFileBytes(target, "#!/bin/sh\necho old version\n" + PackBlock("INDEX.HTML", "<html>old</html>") +
                             PackBlock("INDEX.GIF", "old banner"));
  fs::permissions(target, fs::perms(0750));
  fs::copy_file(VEILMARK_EXE, copy);

  Process handOver(copy, {target}, {"TMPDIR=" + dir.path()});
  EXPECT_EQ(handOver.WaitExit(), 0) << "the hand-over copy ends once it has handed over";
  EXPECT_TRUE(ReadFileBytes(target) == ReadFileBytes(VEILMARK_EXE));
  EXPECT_EQ(fs::status(target).permissions(), fs::perms(0750)) << "keeps the replaced file's mode";
  EXPECT_TRUE(WaitUntil([&] { return !fs::exists(copy); })) << "deltemp did not remove the copy";
  EXPECT_TRUE(WaitUntil([&] { return !PidsRunning(target + " deltemp").empty(); }))
      << "the replaced executable is not running";
  EndProgramsAt(target);
}

TEST(StartUpEndToEndTest, HandOverFailuresEndWithAClearMessage) {
  TempDir dir;
  const std::string copy = dir / "TEMP0A0.EXE", plain = dir / "veilmark", notes = dir / "notes.txt";
  fs::copy_file(VEILMARK_EXE, copy);
  fs::copy_file(VEILMARK_EXE, plain);
  WriteFileBytes(notes, "mine, not a program");
  struct Case {
    const char* name;
    std::string command;
    std::string message;
  };
  const Case cases[] = {
      {"hand-over without an argument", copy, "without the path of the executable to replace"},
      {"hand-over to a missing file", copy + " " + dir.path() + "/nowhere/veilmark",
       "the file does not exist"},
      {"deltemp without a hand-over file", plain + " deltemp", "temp0a0.exe\": the file does not exist"},
      {"hand-over to a file that is not Veilmark", copy + " " + notes,
       "Cannot replace \"" + notes + "\": it is not a Veilmark executable"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    const Finished result = RunToEnd(row.command);
    EXPECT_NE(result.code, 0);
    EXPECT_EQ(result.stderrText.rfind("veilmark: ", 0), 0u) << result.stderrText;
    EXPECT_NE(result.stderrText.find(row.message), std::string::npos) << result.stderrText;
  }
  EXPECT_TRUE(ReadFileBytes(plain) == ReadFileBytes(VEILMARK_EXE)) << "nothing else was written";
  EXPECT_EQ(ReadFileBytes(notes), "mine, not a program");
}

// A folder holding a read-only copy of the program, mounted read-only; needs root.
class ReadOnlyMedia {
 public:
  explicit ReadOnlyMedia(const TempDir& dir) : source_(dir / "media"), mount_(dir / "cdrom") {
    fs::create_directories(source_);
    fs::create_directories(mount_);
    fs::copy_file(VEILMARK_EXE, source_ + "/veilmark");
    fs::permissions(source_ + "/veilmark", fs::perms(0555));
    mounted_ = ::geteuid() == 0 &&
               ::mount(source_.c_str(), mount_.c_str(), nullptr, MS_BIND, nullptr) == 0;
    if (mounted_ &&
        ::mount(nullptr, mount_.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
      ::umount(mount_.c_str());
      mounted_ = false;
    }
  }
  ~ReadOnlyMedia() {
    if (mounted_) ::umount2(mount_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  std::string Executable() const { return mount_ + "/veilmark"; }
  const std::string& Folder() const { return mount_; }

 private:
  std::string source_, mount_;
  bool mounted_ = false;
};

TEST(StartUpEndToEndTest, ReadOnlyMediaRunsACopyFromTheHomeFolder) {
  TempDir dir;
  ReadOnlyMedia media(dir);
  if (!media.mounted()) GTEST_SKIP() << "skipped: a read-only bind mount needs root";
  const std::string home = dir / "home", copy = home + "/veilmark/veilmark";
  fs::create_directories(home);

  Process original(media.Executable(), {}, {"HOME=" + home, "TMPDIR=" + dir.path()});
  EXPECT_EQ(original.WaitExit(), 0) << "the original ends after starting the copy";
  ASSERT_TRUE(fs::exists(copy));
  EXPECT_TRUE(ReadFileBytes(copy) == ReadFileBytes(VEILMARK_EXE));
  EXPECT_TRUE(WaitUntil([&] { return !PidsRunning(copy).empty(); })) << "the copy is not running";
  EndProgramsAt(copy);

  // A second start from the media finds something else in the copy's place (a planted script
  // that would say it ran by writing its process id): it is replaced, never run.
  // The file stays busy until the last thread of the ended copy is gone.
  const std::string started = dir / "stand-in.pid";
  const std::string standIn = "#!/bin/sh\necho $$ > '" + started + "'\nexec sleep 30\n";
  ASSERT_TRUE(WaitUntil([&] {
    WriteFileBytes(copy, standIn);
    return ReadFileBytes(copy) == standIn;
  })) << "the ended copy never let go of its file";
  Process again(media.Executable(), {}, {"HOME=" + home, "TMPDIR=" + dir.path()});
  EXPECT_EQ(again.WaitExit(), 0);
  EXPECT_TRUE(ReadFileBytes(copy) == ReadFileBytes(VEILMARK_EXE)) << "a copy that is not this executable is replaced";
  EXPECT_TRUE(WaitUntil([&] { return !PidsRunning(copy).empty(); })) << "the copy is not running";
  EXPECT_FALSE(fs::exists(started)) << "the planted script ran";
  EndProgramsAt(copy);
}

TEST(StartUpEndToEndTest, AReadOnlyHomeFolderRunsTheCopyFromAPrivateTempFolder) {
  TempDir dir;
  ReadOnlyMedia media(dir);
  if (!media.mounted()) GTEST_SKIP() << "skipped: a read-only bind mount needs root";
  Process original(media.Executable(), {}, {"HOME=" + media.Folder(), "TMPDIR=" + dir.path()});
  EXPECT_EQ(original.WaitExit(), 0) << "the original ends after starting the copy";
  // The running copy unpacks its page into a "veilmark-" folder of its own beside it: the
  // copy's folder is the one that holds the program.
  std::string copy;
  for (const auto& entry : fs::directory_iterator(dir.path()))
    if (entry.path().filename().string().rfind("veilmark-", 0) == 0 && fs::exists(entry.path() / "veilmark"))
      copy = entry.path() / "veilmark";
  ASSERT_FALSE(copy.empty()) << "no folder for the copy in the temp folder";
  EXPECT_EQ(fs::status(fs::path(copy).parent_path()).permissions(), fs::perms(0700));
  EXPECT_TRUE(ReadFileBytes(copy) == ReadFileBytes(VEILMARK_EXE));
  EXPECT_TRUE(WaitUntil([&] { return !PidsRunning(copy).empty(); })) << "the copy is not running";
  EndProgramsAt(copy);
}

}  // namespace
