// The start-up step's decisions, on an in-memory system.
#include <gtest/gtest.h>

#include "Main Application/ExeMod.h"
#include "tests/support/FakeSystems.h"

namespace {

constexpr char kExe[] = "/media/cd/veilmark";
constexpr char kCopy[] = "/home/user/veilmark/veilmark";
using Opened = std::vector<std::pair<std::string, std::string>>;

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
  EXPECT_EQ(system.currentDirectory, "/media/cd");
  EXPECT_TRUE(system.opened.empty());
  EXPECT_TRUE(system.written.empty());
  EXPECT_FALSE(system.quitRequested);
}

TEST_F(StartUpTest, ReadOnlyButFlippableStaysClearedWithoutACopy) {
  system.files[kExe].mode = 0555;
  RunStartUpStep();
  EXPECT_EQ(system.files[kExe].mode, 0755u);
  EXPECT_TRUE(system.opened.empty());
  EXPECT_TRUE(system.written.empty());
}

TEST_F(StartUpTest, ReadOnlyMediaCopiesTheProgramHomeAndStartsTheCopy) {
  system.files[kExe] = {"image bytes", 0555, /*readOnlyLocked=*/true};
  RunStartUpStep();
  EXPECT_TRUE(system.folders.count("/home/user/veilmark"));
  EXPECT_EQ(system.files[kCopy].bytes, "image bytes");
  EXPECT_EQ(system.files[kCopy].mode & 0700, 0700u) << "the copy must be startable";
  EXPECT_EQ(system.opened, (Opened{{kCopy, ""}}));
  EXPECT_TRUE(system.quitRequested);
}

TEST_F(StartUpTest, AnExistingCopyIsStartedUnchanged) {
  system.files[kExe] = {"new image", 0555, true};
  system.files[kCopy] = {"old image", 0755};
  RunStartUpStep();
  EXPECT_EQ(system.files[kCopy].bytes, "old image");
  EXPECT_TRUE(system.written.empty());
  EXPECT_EQ(system.opened, (Opened{{kCopy, ""}}));
  EXPECT_TRUE(system.quitRequested);
}

TEST_F(StartUpTest, AnUnwritableHomeFolderIsAnError) {
  system.files[kExe] = {"image", 0555, true};
  system.unwritableFolders = {"/home/user"};
  try {
    RunStartUpStep();
    FAIL() << "an unwritable home folder must end the start";
  } catch (const platform::ESystemError& error) {
    EXPECT_STREQ(error.what(), "Cannot create \"/home/user/veilmark/veilmark\": Permission denied");
  }
  EXPECT_TRUE(system.opened.empty());
}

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
  system.files["/media/cd/temp0a0.exe"] = {"old", 0555, false, /*busyDeletes=*/3};
  RunStartUpStep();
  EXPECT_EQ(system.deleted, (std::vector<std::string>{"/media/cd/temp0a0.exe"}));
  EXPECT_FALSE(system.quitRequested) << "the replaced program runs on normally";
}

TEST_F(StartUpTest, HandOverArgumentIsCaseSensitive) {
  system.arguments = {"DELTEMP"};
  system.files["/media/cd/temp0a0.exe"] = {"old", 0644};
  RunStartUpStep();
  EXPECT_TRUE(system.deleted.empty());
}

TEST_F(StartUpTest, HandOverCopyReplacesTheTargetAndStartsIt) {
  for (const char* name : {"temp0a0.exe", "TEMP0A0.EXE", "Temp0a0.Exe"}) {
    SCOPED_TRACE(name);
    FakeSystem fresh;
    UseSystem use2(fresh);
    fresh.executable = std::string("/opt/app/") + name;
    fresh.files[fresh.executable] = {"new image", 0755};
    fresh.files["/opt/app/veilmark"] = {"old image", 0750, false, /*busyDeletes=*/2};
    fresh.arguments = {"/opt/app/veilmark"};
    RunStartUpStep();
    EXPECT_EQ(fresh.files["/opt/app/veilmark"].bytes, "new image");
    EXPECT_EQ(fresh.files["/opt/app/veilmark"].mode, 0750u) << "keeps the replaced file's mode";
    EXPECT_EQ(fresh.opened, (Opened{{"/opt/app/veilmark", "deltemp"}}));
    EXPECT_TRUE(fresh.quitRequested);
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
    if (row.createTarget) fresh.files["/media/cd/app"] = {"busy", 0755, false, 0, true};
    EXPECT_THROW(RunStartUpStep(1000), EStartUpError);
    EXPECT_LE(fresh.ticks, 1100u) << "the wait is bounded";
    EXPECT_TRUE(fresh.opened.empty());
    EXPECT_TRUE(fresh.written.empty());
  }
}

}  // namespace
