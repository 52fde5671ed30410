// Atomic writes and copies on file systems that lack what Linux file systems usually offer. FAT
// and some FUSE mounts refuse permission bits ("not supported") and hard links; older kernels and
// some network file systems have no copy_file_range and no renameat2 flags. This test executable
// stands in for such a file system by answering those calls itself (only while a row asks for
// it; otherwise they go straight to the kernel).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <map>
#include <set>
#include <stdexcept>

#include "lockcore/AtomicFile.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;

namespace {
// Each test drives lockcore's writes, copies and batches, then judges them by the names and bytes
// left in a fresh folder. Four switches, all off at the start, decide whether the replaced system
// calls below refuse or pass on to the kernel. The first test sets them from its table row and
// clears them before it checks the results. The batch tests leave them off and instead follow a
// file from its temporary name to its final one.
std::atomic<bool> gNoModes{false}, gNoLinks{false}, gNoRenameFlags{false}, gNoCopyRange{false};
}  // namespace

extern "C" {
// A definition in the executable is found before the C library's, so lockcore's calls land here.
// The pass-through has to use syscall(), because calling fchmod by name would call this function
// again. syscall() returns -1 and sets errno itself, so callers see the usual contract.
int fchmod(int fd, mode_t mode) noexcept {
  if (gNoModes) return errno = EOPNOTSUPP, -1;
  return static_cast<int>(::syscall(SYS_fchmod, fd, mode));
}
int link(const char* from, const char* to) noexcept {
  if (gNoLinks) return errno = EPERM, -1;
  // linkat with AT_FDCWD twice and no flags does what link does, and it also exists on
  // architectures that have no link system call.
  return static_cast<int>(::syscall(SYS_linkat, AT_FDCWD, from, AT_FDCWD, to, 0));
}
int linkat(int fromFolder, const char* from, int toFolder, const char* to, int flags) noexcept {
  if (gNoLinks) return errno = EPERM, -1;
  return static_cast<int>(::syscall(SYS_linkat, fromFolder, from, toFolder, to, flags));
}
int renameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned flags) noexcept {
  // Only calls with flags are refused, with the error the kernel gives for flags a file system
  // does not support. A plain rename through this call still works.
  if (gNoRenameFlags && flags != 0) return errno = EINVAL, -1;
  return static_cast<int>(::syscall(SYS_renameat2, fromFolder, from, toFolder, to, flags));
}
ssize_t copy_file_range(int in, off64_t* inAt, int out, off64_t* outAt, size_t length, unsigned flags) noexcept {
  if (gNoCopyRange) return errno = ENOSYS, -1;
  return ::syscall(SYS_copy_file_range, in, inAt, out, outAt, length, flags);
}
}

namespace {

// Includes hidden files, so a leftover temporary file would show up. The set makes the comparison
// independent of the order in which the folder lists its entries.
std::set<std::string> NamesIn(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename());
  return names;
}

TEST(AtomicFileTest, WritesAndCopiesWhereModesOrLinksAreMissing) {
  const struct {
    const char* name;
    bool noModes, noLinks, noRenameFlags, noCopyRange;
  } rows[] = {
      {"an ordinary file system", false, false, false, false},
      {"no permission bits", true, false, false, false},
      {"no hard links", false, true, false, false},
      {"no hard links and no renameat2 flags", false, true, true, false},
      {"FAT-like: no modes, no links, no renameat2 flags, no copy_file_range", true, true, true, true},
  };
  for (const auto& row : rows) {
    // A new folder for each row: with files left from the row before, the first write without
    // overwriting would fail.
    SCOPED_TRACE(row.name);
    TempDir dir;
    WriteFileBytes(dir / "source.bin", std::string(300000, 'b'));
    gNoModes = row.noModes, gNoLinks = row.noLinks, gNoRenameFlags = row.noRenameFlags, gNoCopyRange = row.noCopyRange;
    // An exception is turned into a test failure here so that the switches are still cleared below
    // and the remaining rows run.
    try {
      lockcore::WriteFileAtomically(dir / "page.html", "locked", false);
      lockcore::CopyFileAtomically(dir / "source.bin", dir / "copy.bin", {});
      // Asking for a link must also work in the rows that refuse links; the file then has to hold
      // the same bytes by other means.
      lockcore::CopyFileAtomically(dir / "source.bin", dir / "link.bin", {}, /*link=*/true);
      // Never over a file that exists, unless asked.
      EXPECT_THROW(lockcore::WriteFileAtomically(dir / "page.html", "other", false), lockcore::EFileExists);
      EXPECT_THROW(lockcore::CopyFileAtomically(dir / "source.bin", dir / "copy.bin", {}), lockcore::EFileExists);
      lockcore::WriteFileAtomically(dir / "page.html", "replaced", true);
    } catch (const std::exception& error) {
      ADD_FAILURE() << error.what();
    }
    // Cleared before the checks and before TempDir removes the folder, so both run on the ordinary
    // calls.
    gNoModes = gNoLinks = gNoRenameFlags = gNoCopyRange = false;
    EXPECT_EQ(ReadFileBytes(dir / "page.html"), "replaced");
    EXPECT_EQ(ReadFileBytes(dir / "copy.bin"), std::string(300000, 'b'));
    EXPECT_EQ(ReadFileBytes(dir / "link.bin"), std::string(300000, 'b'));
    EXPECT_EQ(NamesIn(dir.path()), (std::set<std::string>{"copy.bin", "link.bin", "page.html", "source.bin"}))
        << "no temporary file left";
  }
}

}  // namespace

namespace {

// Adds one for each name with the prefix. The tests also expect counts of 2 and 1, so a changed
// prefix in lockcore would fail them rather than make the zero checks pass for nothing.
std::size_t TemporaryFilesIn(const std::string& folder) {
  std::size_t count = 0;
  for (const auto& entry : fs::directory_iterator(folder)) count += entry.path().filename().string().starts_with(".veilmark-");
  return count;
}

}  // namespace

TEST(AtomicBatchTest, FilesAreInPlaceOnlyOnceCommittedAndNeverHalfWay) {
  TempDir dir;
  WriteFileBytes(dir / "taken.html", "someone else's");
  // A name missing from the map means its callback never ran. Declared before both batches, it
  // outlives the callbacks that refer to it.
  std::map<std::string, std::string> outcome;  // file -> "" (in place) or the failure
  const auto done = [&](const std::string& name) {
    return [&outcome, name](std::exception_ptr failure) {
      try {
        if (failure) std::rethrow_exception(failure);
        outcome[name] = "";
      } catch (const lockcore::EFileExists&) {
        outcome[name] = "exists";
      }
    };
  };
  // Hands the content over in two pieces, "first page" as "fir" and "st page", so a file has to be
  // put together from several writes. Content shorter than three characters would make substr
  // throw.
  const auto text = [](std::string content) {
    return [content](const lockcore::PieceWriter& write) { write(content.substr(0, 3)), write(content.substr(3)); };
  };
  {
    lockcore::AtomicBatch batch(/*overwrite=*/false);
    batch.Write(dir / "a.html", text("first page"), done("a"));
    batch.Write(dir / "late.html", text("mine"), done("late"));
    // A file that already exists is refused at once by Write, and its callback does not run:
    // "taken" is absent from the outcome below. The same holds for "thrown", whose content
    // function fails.
    EXPECT_THROW(batch.Write(dir / "taken.html", text("mine"), done("taken")), lockcore::EFileExists);
    EXPECT_THROW(batch.Write(dir / "thrown.html", [](const lockcore::PieceWriter&) { throw std::runtime_error("x"); },
                             done("thrown")),
                 std::runtime_error);
    EXPECT_FALSE(fs::exists(dir / "a.html")) << "in place before the flush";
    // The two are a.html and late.html; the write that threw has already removed its own.
    EXPECT_EQ(TemporaryFilesIn(dir.path()), 2u);
    // The name was free at Write and is taken by the time of Commit. The commit must notice this,
    // keep the other file, report the failure through the callback and still put a.html in place.
    WriteFileBytes(dir / "late.html", "appeared meanwhile");
    batch.Commit();
    EXPECT_EQ(ReadFileBytes(dir / "a.html"), "first page");
    EXPECT_EQ(ReadFileBytes(dir / "late.html"), "appeared meanwhile");
    EXPECT_EQ(ReadFileBytes(dir / "taken.html"), "someone else's");
    EXPECT_EQ(outcome, (std::map<std::string, std::string>{{"a", ""}, {"late", "exists"}}));
    EXPECT_EQ(TemporaryFilesIn(dir.path()), 0u);

    batch.Write(dir / "never.html", text("not committed"), done("never"));
  }
  EXPECT_FALSE(fs::exists(dir / "never.html"));
  EXPECT_EQ(TemporaryFilesIn(dir.path()), 0u) << "a batch ended without its commit leaves nothing";

  // Replacing, and more files than may wait at once: the first ones go in place on their own.
  lockcore::AtomicBatch replacing(/*overwrite=*/true);
  replacing.Write(dir / "taken.html", text("replaced"), done("taken"));
  // With taken.html this makes kWaitingFiles + 1 files, one more than may wait. The earlier ones
  // are then in place without a Commit, and only the last, numbered kWaitingFiles, is still
  // temporary.
  for (std::size_t k = 1; k < lockcore::AtomicBatch::kWaitingFiles + 1; ++k)
    replacing.Write(dir / ("p" + std::to_string(k)), text("page " + std::to_string(k)), done("p"));
  EXPECT_EQ(ReadFileBytes(dir / "taken.html"), "replaced");
  EXPECT_EQ(TemporaryFilesIn(dir.path()), 1u);
  replacing.Commit();
  EXPECT_EQ(ReadFileBytes(dir / ("p" + std::to_string(lockcore::AtomicBatch::kWaitingFiles))),
            "page " + std::to_string(lockcore::AtomicBatch::kWaitingFiles));
  EXPECT_EQ(TemporaryFilesIn(dir.path()), 0u);
}
