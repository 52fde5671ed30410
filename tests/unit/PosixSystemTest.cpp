// The real system's file and folder actions on real files: what they do, and that every failure
// is an ESystemError reading `Cannot <verb> "<path>": <reason>`.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "platform/PosixSystem.h"
#include "tests/support/TempDir.h"

namespace {

TEST(PosixSystemTest, APrivateFolderIsOnlyTheUsersAndGoesAgainOnceEmpty) {
  TempDir dir;
  platform::PosixSystem system;
  const std::string folder = system.CreatePrivateFolder(dir.path() + "/", "veilmark-");
  EXPECT_TRUE(folder.starts_with(dir.path() + "/veilmark-")) << folder;
  // Only the length of the X's counts: six characters that make the name unique follow the prefix.
  // The parent is passed with its slash, and the prefix follows it directly.
  EXPECT_EQ(folder.size(), (dir.path() + "/veilmark-XXXXXX").size());
  struct stat info {};
  ASSERT_EQ(::stat(folder.c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  // The mask takes in the set-user, set-group and sticky bits besides the nine permission bits, so
  // none of those may be set either.
  EXPECT_EQ(info.st_mode & 07777, 0700u);
  EXPECT_NE(system.CreatePrivateFolder(dir.path() + "/", "veilmark-"), folder) << "a fresh name each time";

  WriteFileBytes(folder + "/page.html", "x");
  // RemoveFolder does not empty a folder first, so a caller has to delete the files and then the
  // folder, as the next two lines do.
  EXPECT_THROW(system.RemoveFolder(folder), platform::ESystemError) << "a folder with a file in it stays";
  system.DeleteFile(folder + "/page.html");
  system.RemoveFolder(folder);
  EXPECT_FALSE(std::filesystem::exists(folder));
}

TEST(PosixSystemTest, FailuresNameTheActionThePathAndTheReason) {
  TempDir dir;
  platform::PosixSystem system;
  const std::string missing = dir / "missing";
  WriteFileBytes(dir / "file", "x");
  std::filesystem::create_directory(dir / "full");
  // The file inside is what makes removing this folder fail with ENOTEMPTY.
  WriteFileBytes(dir / "full/inside", "x");
  // In the expected messages dir / "file" is joined first, since / binds tighter than +. The words
  // name the step that failed, which need not be the action called: flipping read-only has to read
  // the current permissions first, so that is what its message reports. Creating a folder where a
  // plain file has the name gives EEXIST as well.
  const struct {
    const char* name;
    std::function<void()> action;
    std::string message;
    int error;
  } rows[] = {
      {"read", [&] { system.ReadWholeFile(missing); }, "Cannot open \"" + missing + "\": No such file or directory", ENOENT},
      {"write", [&] { system.WriteWholeFile(missing + "/x", "b"); },
       "Cannot create \"" + missing + "/x\": No such file or directory", ENOENT},
      {"delete", [&] { system.DeleteFile(missing); }, "Cannot remove \"" + missing + "\": No such file or directory", ENOENT},
      {"create a folder that exists", [&] { system.CreateFolder(dir / "file"); },
       "Cannot create \"" + dir / "file" + "\": File exists", EEXIST},
      {"private folder in a missing parent", [&] { system.CreatePrivateFolder(missing + "/", "veilmark-"); },
       "Cannot create a private folder in \"" + missing + "/\": No such file or directory", ENOENT},
      {"remove a folder with a file in it", [&] { system.RemoveFolder(dir / "full"); },
       "Cannot remove \"" + dir / "full" + "\": Directory not empty", ENOTEMPTY},
      {"permissions", [&] { system.FileMode(missing); },
       "Cannot read the permissions of \"" + missing + "\": No such file or directory", ENOENT},
      {"flip read-only", [&] { system.FlipReadOnly(missing); },
       "Cannot read the permissions of \"" + missing + "\": No such file or directory", ENOENT},
      {"current directory", [&] { system.SetCurrentDirectory(missing); },
       "Cannot change into \"" + missing + "\": No such file or directory", ENOENT},
      {"open", [&] { system.Open(missing, ""); }, "Cannot open \"" + missing + "\": No such file or directory", ENOENT},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    try {
      row.action();
      // Reached when the action returns without throwing; otherwise such a row would pass with
      // nothing compared.
      ADD_FAILURE() << "no failure reported";
    } catch (const platform::ESystemError& error) {
      EXPECT_EQ(error.what(), row.message);
      // The number is kept beside the text, so a caller can tell one failure from another without
      // reading the message.
      EXPECT_EQ(error.Error(), row.error);
    }
  }
  // Succeeded turns the outcome into a bool: the ESystemError of a failed delete becomes false and
  // does not reach the caller. The second call deletes the file written at the start, which the
  // rows above have left in place.
  EXPECT_FALSE(platform::Succeeded([&] { system.DeleteFile(missing); }));
  EXPECT_TRUE(platform::Succeeded([&] { system.DeleteFile(dir / "file"); }));
}

}  // namespace
