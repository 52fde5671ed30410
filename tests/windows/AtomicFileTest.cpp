// Atomic writes on Windows: the folder holds the old file or the whole new one, and never a
// temporary file, whether the write fails, the process is killed halfway, or another program
// puts the target there meanwhile.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "lockcore/AtomicFile.h"
#include "lockcore/Utf8Path.h"
#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using lockcore::PathFromUtf8;

// Sorted, since a directory is listed in no promised order. Tests compare the whole list, so a
// leftover temporary file fails them as well. The order is by UTF-8 byte: "ö.html" starts with
// 0xC3 and comes after "a.html".
std::vector<std::string> Names(const TempDir& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(PathFromUtf8(dir.path())))
    names.push_back(lockcore::Utf8FromPath(entry.path().filename()));
  std::sort(names.begin(), names.end());
  return names;
}

// A file that can't be opened reads as an empty string, so a missing target fails a comparison
// with the expected bytes instead of throwing.
std::string Read(const std::string& path) {
  std::ifstream in(PathFromUtf8(path), std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A plain write, independent of the code under test: it sets up old files and plays the other
// program. The unnamed stream is closed at the end of the statement, so the bytes are in place on
// return.
void Write(const std::string& path, const std::string& bytes) {
  std::ofstream(PathFromUtf8(path), std::ios::binary | std::ios::trunc) << bytes;
}

// CR LF, a lone CR and 0x1A bytes: what a write in text mode would change.
const std::string kBytes("<p>\r\none\rtwo\x1a three\x1a\r\n", 24);

TEST(WindowsAtomicFileTest, WritesANewFileUnderItsUtf8Name) {
  TempDir dir;
  lockcore::WriteFileAtomically(dir / "größe.html", kBytes, false);
  EXPECT_EQ(Names(dir), std::vector<std::string>{"größe.html"});
  EXPECT_EQ(Read(dir / "größe.html"), kBytes);
}

TEST(WindowsAtomicFileTest, KilledHalfwayLeavesNoTemporaryFile) {
  // The write runs in a child process that runs this test again from its start: the folder has
  // a fixed name, so that both look at the same one.
  const fs::path folder = fs::temp_directory_path() / "veilmark-killed-write";
  // Clears what an interrupted earlier run may have left. The child process passes here too,
  // before its write begins.
  fs::remove_all(folder);
  fs::create_directory(folder);
  const std::string target = lockcore::Utf8FromPath(folder / "page.html");
  EXPECT_EXIT(lockcore::WriteFileAtomicallyFrom(
                  target,
                  [](const lockcore::PieceWriter& write) {
                    write("half of the page");
                    // Ends the process without unwinding the stack, so no destructor or catch
                    // block can remove the half-written file. The exit code 9 tells this end apart
                    // from any other failure in the child.
                    TerminateProcess(GetCurrentProcess(), 9);  // as Task Manager ends it
                  },
                  false),
              testing::ExitedWithCode(9), "");
  // Reached only in the parent, after the child has ended.
  EXPECT_TRUE(fs::is_empty(folder));
  fs::remove_all(folder);
}

TEST(WindowsAtomicFileTest, AFailedWriteLeavesTheOldFile) {
  TempDir dir;
  const std::string target = dir / "page.html";
  Write(target, "old");
  EXPECT_THROW(lockcore::WriteFileAtomicallyFrom(
                   target,
                   [](const lockcore::PieceWriter& write) {
                     write("half");
                     // Leaves through the writer and must reach the caller with its type
                     // unchanged. Replacing is allowed in this call, so the old content can only
                     // survive because the write failed, not because an existing target was
                     // refused.
                     throw std::runtime_error("the page ends early");
                   },
                   true),
               std::runtime_error);
  EXPECT_EQ(Names(dir), std::vector<std::string>{"page.html"});
  EXPECT_EQ(Read(target), "old");
}

TEST(WindowsAtomicFileTest, AnExistingFileIsReplacedOnlyWhenAskedTo) {
  TempDir dir;
  const std::string target = dir / "page.html";
  Write(target, "old");
  EXPECT_THROW(lockcore::WriteFileAtomically(target, kBytes, false), lockcore::EFileExists);
  // The refused call must leave the content alone; the same call with true then replaces it.
  EXPECT_EQ(Read(target), "old");
  lockcore::WriteFileAtomically(target, kBytes, true);
  EXPECT_EQ(Read(target), kBytes);
  EXPECT_EQ(Names(dir), std::vector<std::string>{"page.html"});
}

TEST(WindowsAtomicFileTest, ATargetThatAppearsDuringTheWriteIsNotReplaced) {
  TempDir dir;
  const std::string target = dir / "page.html";
  EXPECT_THROW(lockcore::WriteFileAtomicallyFrom(
                   target,
                   [&](const lockcore::PieceWriter& write) {
                     write(kBytes);
                     // The target is absent when the write begins, so a check made only at the
                     // start would let this through. The refusal has to come when the finished
                     // file is put in place.
                     Write(target, "theirs");
                   },
                   false),
               lockcore::EFileExists);
  EXPECT_EQ(Read(target), "theirs");
  EXPECT_EQ(Names(dir), std::vector<std::string>{"page.html"});
}

TEST(WindowsAtomicFileTest, CopiesAndLinksKeepEveryByte) {
  TempDir dir;
  Write(dir / "café.bin", kBytes);
  // The same checks with the last argument off and on. The second call finds the target made by
  // the first and must refuse it, in either mode.
  for (const bool link : {false, true}) {
    const std::string target = dir / (link ? "linked-ü.bin" : "copied-ü.bin");
    lockcore::CopyFileAtomically(dir / "café.bin", target, lockcore::AtomicWriteOptions{}, link);
    EXPECT_EQ(Read(target), kBytes) << target;
    EXPECT_THROW(lockcore::CopyFileAtomically(dir / "café.bin", target, lockcore::AtomicWriteOptions{}, link),
                 lockcore::EFileExists);
  }
  EXPECT_EQ(Names(dir), (std::vector<std::string>{"café.bin", "copied-ü.bin", "linked-ü.bin"}));
}

TEST(WindowsAtomicFileTest, ABatchPutsItsFilesInPlaceOnCommit) {
  TempDir dir;
  // Declared outside the batch's scope, because the callbacks hold it by reference and must not
  // outlive it. A null exception pointer is recorded as "ok", so two files in place give two
  // entries.
  std::vector<std::string> failures;
  {
    lockcore::AtomicBatch batch(false);
    for (const char* name : {"a.html", "ö.html"})
      batch.Write(dir / name, [](const lockcore::PieceWriter& write) { write(kBytes); },
                  [&](std::exception_ptr failure) { failures.push_back(failure ? "failed" : "ok"); });
    batch.Commit();
  }
  // Checked once the batch has been committed and destroyed, so a late callback would show up as
  // an extra entry.
  EXPECT_EQ(failures, (std::vector<std::string>{"ok", "ok"}));
  EXPECT_EQ(Names(dir), (std::vector<std::string>{"a.html", "ö.html"}));
  EXPECT_EQ(Read(dir / "ö.html"), kBytes);
}

}  // namespace
