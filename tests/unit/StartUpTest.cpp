// The start-up step's decisions, on an in-memory system.
#include <gtest/gtest.h>

#include <functional>

#include "Main Application/AppendedBlock.h"
#include "Main Application/ExeMod.h"
#include "tests/support/FakeSystems.h"

namespace {

constexpr char kExe[] = "/media/cd/veilmark";
constexpr char kCopy[] = "/home/user/veilmark/veilmark";
using Opened = std::vector<std::pair<std::string, std::string>>;

// An executable of this program: some code with the page and banner blocks appended.
std::string Packed(const std::string& code) {
  // The two blocks are what the hand-over looks for before it replaces a file, so tests that need
  // a valid target build it with this.
  return code + PackBlock("INDEX.HTML", "<html>") + PackBlock("INDEX.GIF", "GIF89a");
}

// By default the program is a writable file that needs no copy; tests change what they need. use
// puts the fake in place for RunStartUpStep, and being declared after system it is destroyed
// first, so it never refers to a fake that is gone.
struct StartUpTest : ::testing::Test {
  StartUpTest() {
    system.executable = kExe;
    system.files[kExe] = {"image bytes", 0755};
  }
  FakeSystem system;
  UseSystem use{system};
};

TEST_F(StartUpTest, WritableExecutableStartsNothing) {
  RunStartUpStep();
  // Even a start with nothing to do moves to the executable's folder.
  EXPECT_EQ(system.currentDirectory, "/media/cd");
  EXPECT_TRUE(system.opened.empty());
  EXPECT_TRUE(system.written.empty());
  EXPECT_FALSE(system.quitRequested);
}

TEST_F(StartUpTest, ReadOnlyOnAWritableDiskKeepsItsModeWithoutACopy) {
  // Read-only by its mode alone, on a disk that can be written. The next test adds readOnlyLocked,
  // and that is what leads to a copy.
  system.files[kExe].mode = 0555;
  RunStartUpStep();
  EXPECT_EQ(system.files[kExe].mode, 0555u) << "the owner made it read-only; it stays so";
  EXPECT_TRUE(system.opened.empty());
  EXPECT_TRUE(system.written.empty());
}

TEST_F(StartUpTest, ReadOnlyMediaCopiesTheProgramHomeAndStartsTheCopy) {
  system.files[kExe] = {"image bytes", 0555, /*readOnlyLocked=*/true};
  RunStartUpStep();
  EXPECT_TRUE(system.folders.count("/home/user/veilmark"));
  EXPECT_EQ(system.files[kCopy].bytes, "image bytes");
  // Only the owner's bits are compared. The source has 0555, so taking over its mode unchanged
  // would fail here.
  EXPECT_EQ(system.files[kCopy].mode & 0700, 0700u) << "the copy must be startable";
  EXPECT_EQ(system.opened, (Opened{{kCopy, ""}}));
  // The copy takes over from here, so the first program has to end after starting it.
  EXPECT_TRUE(system.quitRequested);
}

// An existing copy is reused when its bytes equal the running program's and nobody else may write
// it. The last row has the right bytes and is still replaced, since others could change them
// before the start.
TEST_F(StartUpTest, ACopyIsRunOnlyWhenItIsThisVeryExecutable) {
  struct Row {
    const char* name;
    FakeSystem::File copy;
    bool sharedFolder;
    bool replaced;
  } rows[] = {
      {"the same bytes", {"new image", 0755}, false, false},
      {"an older version", {"old image", 0755}, false, true},
      {"a planted script", {"#!/bin/sh\nrm -rf ~\n", 0755}, false, true},
      {"the same bytes, but others may write the file", {"new image", 0777, false, 0, false, true}, false, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FakeSystem fresh;
    // Takes the place of the fixture's fake for this row, so files and records from one row do not
    // reach the next.
    UseSystem use2(fresh);
    fresh.files[kExe] = {"new image", 0555, true};
    fresh.folders.insert("/home/user/veilmark");
    fresh.files[kCopy] = row.copy;
    RunStartUpStep();
    EXPECT_EQ(fresh.files[kCopy].bytes, "new image");
    EXPECT_EQ(fresh.files[kCopy].mode, 0755u);
    EXPECT_FALSE(fresh.files[kCopy].othersCanWrite);
    // A reused copy is started without a write, a refused one is written exactly once.
    EXPECT_EQ(fresh.written, row.replaced ? std::vector<std::string>{kCopy} : std::vector<std::string>{});
    EXPECT_EQ(fresh.opened, (Opened{{kCopy, ""}}));
    EXPECT_TRUE(fresh.quitRequested);
  }
}

TEST_F(StartUpTest, WithoutAPrivateHomeFolderTheCopyGoesToAPrivateTempFolder) {
  struct Row {
    const char* name;
    std::function<void(FakeSystem&)> setUp;
  } rows[] = {
      {"home folder not writable", [](FakeSystem& s) { s.unwritableFolders = {"/home/user"}; }},
      {"the copy's folder writable by others",
       [](FakeSystem& s) { s.folders.insert("/home/user/veilmark"), s.sharedFolders.insert("/home/user/veilmark"); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FakeSystem fresh;
    UseSystem use2(fresh);
    fresh.files[kExe] = {"image", 0555, true};
    row.setUp(fresh);
    RunStartUpStep();
    ASSERT_EQ(fresh.opened.size(), 1u);
    const std::string copy = fresh.opened[0].first;
    EXPECT_EQ(copy.rfind("/tmp/veilmark-", 0), 0u) << copy;
    // Checks the folder as well as the file: whoever can write in the folder could swap the copy
    // before it is started.
    EXPECT_TRUE(fresh.OnlyUserCanWrite(copy.substr(0, copy.rfind('/'))));
    EXPECT_EQ(fresh.files[copy].bytes, "image");
    EXPECT_FALSE(fresh.files.count(kCopy)) << "nothing run from the shared folder";
    EXPECT_TRUE(fresh.quitRequested);
  }
}

TEST_F(StartUpTest, NoWritableFolderAtAllIsAnError) {
  system.files[kExe] = {"image", 0555, true};
  system.unwritableFolders = {"/home/user", "/tmp"};
  try {
    RunStartUpStep();
    FAIL() << "with nowhere to put the copy the start must end";
  } catch (const platform::ESystemError& error) {
    // The message names the home folder, which is tried first, although the temporary folder
    // failed too.
    EXPECT_STREQ(error.what(), "Cannot create \"/home/user/veilmark\": Permission denied");
  }
  EXPECT_TRUE(system.opened.empty());
}

// The program has the hand-over name, the deltemp argument and a read-only disk, each of which
// would start some work; the zero header byte must switch all of it off.
TEST_F(StartUpTest, RelocationSwitchOffSkipsEverythingElse) {
  system.executable = "/media/cd/temp0a0.exe";
  system.files[system.executable] = {"image", 0555, true};
  system.headerByte3 = 0;
  system.arguments = {"deltemp"};
  RunStartUpStep();
  EXPECT_TRUE(system.opened.empty());
  EXPECT_TRUE(system.deleted.empty());
  EXPECT_FALSE(system.quitRequested);
}

TEST_F(StartUpTest, DeltempRemovesTheHandOverFileOnceItIsFree) {
  system.arguments = {"deltemp"};
  // The hand-over file is looked for beside the executable. busyDeletes makes the first attempts
  // fail, as happens while the other program is still ending, so one try is not enough.
  system.files["/media/cd/temp0a0.exe"] = {"old", 0555, false, /*busyDeletes=*/3};
  RunStartUpStep();
  EXPECT_EQ(system.deleted, (std::vector<std::string>{"/media/cd/temp0a0.exe"}));
  EXPECT_FALSE(system.quitRequested) << "the replaced program runs on normally";
}

// The argument must be lower case, unlike the hand-over file's name, which a later test accepts in
// any case.
TEST_F(StartUpTest, HandOverArgumentIsCaseSensitive) {
  system.arguments = {"DELTEMP"};
  system.files["/media/cd/temp0a0.exe"] = {"old", 0644};
  RunStartUpStep();
  EXPECT_TRUE(system.deleted.empty());
}

// The first half of the hand-over: started under the temporary name, the program overwrites the
// file given as its argument and starts that with deltemp. The deltemp start then removes the
// temporary file, which is the half tested above.
TEST_F(StartUpTest, HandOverCopyReplacesTheTargetAndStartsIt) {
  for (const char* name : {"temp0a0.exe", "TEMP0A0.EXE", "Temp0a0.Exe"}) {
    SCOPED_TRACE(name);
    FakeSystem fresh;
    UseSystem use2(fresh);
    fresh.executable = std::string("/opt/app/") + name;
    fresh.files[fresh.executable] = {Packed("new image"), 0755};
    fresh.files["/opt/app/veilmark"] = {Packed("old image"), 0750, false, /*busyDeletes=*/2};
    fresh.arguments = {"/opt/app/veilmark"};
    RunStartUpStep();
    EXPECT_EQ(fresh.files["/opt/app/veilmark"].bytes, Packed("new image"));
    EXPECT_EQ(fresh.files["/opt/app/veilmark"].mode, 0750u) << "keeps the replaced file's mode";
    EXPECT_EQ(fresh.opened, (Opened{{"/opt/app/veilmark", "deltemp"}}));
    EXPECT_TRUE(fresh.quitRequested);
  }
}

// Both appended blocks are required; the last row has the page block without the banner and is
// refused. The check comes before any delete or write, so a wrong path costs the user nothing.
TEST_F(StartUpTest, HandOverReplacesOnlyAVeilmarkExecutable) {
  const struct {
    const char* name;
    std::string target;
  } rows[] = {
      {"a script", "#!/bin/sh\necho mine\n"},
      {"a document", "Dear diary"},
      {"only the page block", "code" + PackBlock("INDEX.HTML", "<html>")},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    FakeSystem fresh;
    UseSystem use2(fresh);
    fresh.executable = "/opt/app/temp0a0.exe";
    fresh.files[fresh.executable] = {Packed("new image"), 0755};
    fresh.files["/home/user/notes"] = {row.target, 0640};
    fresh.arguments = {"/home/user/notes"};
    try {
      RunStartUpStep();
      FAIL() << "the hand-over must refuse";
    } catch (const EStartUpError& error) {
      EXPECT_STREQ(error.what(), "Cannot replace \"/home/user/notes\": it is not a Veilmark executable");
    }
    EXPECT_EQ(fresh.files["/home/user/notes"].bytes, row.target);
    EXPECT_TRUE(fresh.deleted.empty());
    EXPECT_TRUE(fresh.written.empty());
    EXPECT_TRUE(fresh.opened.empty());
  }
}

TEST_F(StartUpTest, DeleteWaitsEndWithAMessageNotForever) {
  struct Case {
    const char* name;
    std::string executable;
    std::vector<std::string> arguments;
    bool createTarget;
  };
  const Case cases[] = {
      {"deltemp without a hand-over file", kExe, {"deltemp"}, false},
      {"hand-over without an argument", "/media/cd/temp0a0.exe", {}, false},
      {"hand-over to a missing path", "/media/cd/temp0a0.exe", {"/nowhere/veilmark"}, false},
      {"hand-over to a file that never frees", "/media/cd/temp0a0.exe", {"/media/cd/app"}, true},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    FakeSystem fresh;
    UseSystem use2(fresh);
    fresh.executable = row.executable;
    fresh.files[row.executable] = {"image", 0755};
    fresh.arguments = row.arguments;
    // The target is a valid executable, so the row passes that check and really reaches the wait,
    // which its last flag keeps from succeeding.
    if (row.createTarget) fresh.files["/media/cd/app"] = {Packed("busy"), 0755, false, 0, true};
    EXPECT_THROW(RunStartUpStep(1000), EStartUpError);
    // The limit given is 1000; the extra 100 leaves room for a last pause that runs past it.
    EXPECT_LE(fresh.ticks, 1100u) << "the wait is bounded";
    EXPECT_TRUE(fresh.opened.empty());
    EXPECT_TRUE(fresh.written.empty());
  }
}

}  // namespace
