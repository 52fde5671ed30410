// The appended-block reader and the file helpers, on fixture "executables" made by each test.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "Main Application/AppendedBlock.h"
#include "Main Application/ExeMod.h"
#include "tests/support/FakeSystems.h"
#include "tests/support/TempDir.h"

namespace {

// Pieces of the format for the malformed images of the cases below.
const std::string kStart = BlockStartTag(), kEnd = BlockEndTag(), kSep(1, kBlockSeparator);

// The bytes the packer writes and the program reads are fixed: written out here by hand.
TEST(AppendedBlockTest, PackBlockWritesTheFormatByteForByte) {
  // The expected bytes are start tag, name, one 0xB6 separator, content, end tag, and the name
  // again. No length is stored, so the reader has to find the end by searching for the end tag.
  EXPECT_EQ(PackBlock("INDEX.HTML", "<p>"), std::string("SO!#INDEX.HTML\xB6<p>EO!#INDEX.HTML"));
  // The length 13 is needed because the content holds a zero byte, where a plain C string would
  // stop: 5 bytes of start tag and name, 1 separator, 2 of content, 5 of end tag and name. The
  // literal is split before EO because E is a hex digit and would join the escape \xB6.
  EXPECT_EQ(PackBlock("A", std::string("\0\xB6", 2)), std::string("SO!#A\xB6\0\xB6" "EO!#A", 13));
  EXPECT_EQ(PackBlock("x", ""), "SO!#x\xB6" "EO!#x") << "the name keeps its letter case";
}

// An executable image made of some code bytes and then the given tail.
class ExeModTest : public ::testing::Test {
 protected:
  // The code part is 20 bytes and ends in zeros, so a search that treats the image as a C string
  // stops short of the tail. SelfImage outlives one call, so it is emptied here to keep the next
  // lookup from being answered with the previous row's image.
  void MakeExecutable(const std::string& tail) {
    WriteFileBytes(exe_, std::string("\x7f" "ELF code and data\0\0", 20) + tail);
    SelfImage.clear();
  }
  // Extracting a block moves into the executable's folder, which goes with the test: the folder
  // the test started in is put back, so later tests do not run in a removed one.
  struct KeepCurrentFolder {
    std::filesystem::path folder = std::filesystem::current_path();
    ~KeepCurrentFolder() { std::filesystem::current_path(folder); }
  };
  // Members are destroyed in reverse order, so keep_ comes first to note the folder before
  // anything else runs and to restore it last. The rest depend on each other in turn: exe_ is
  // built from dir_, system_ from exe_, and use_ from system_.
  KeepCurrentFolder keep_;
  TempDir dir_;
  std::string exe_ = dir_ / "veilmark";
  FixtureSystem system_{exe_};
  UseSystem use_{system_};
};

// An empty expected value covers both a block that is not found and a block with no content, since
// ReadBlock gives the same answer for the two.
struct LookupCase {
  const char* name;
  std::string tail;
  std::string ask;
  std::string expected;
};

TEST_F(ExeModTest, ReadBlockFindsBlocksByTheirTags) {
  // These 8 bytes put zeros, separators and the first three characters of a start tag inside the
  // content, so a reader that reacts to a partial tag or a lone separator would cut it.
  const std::string binary = std::string("\0\xB6\xFF\0", 4) + kStart.substr(0, 3) + kSep;  // half a tag
  // The name must be followed directly by the separator. Asking for A in a block named AB meets B
  // where 0xB6 is due, so there is no match. The end is the first matching end tag, so "keep", an
  // end tag for A and then "lost" reads as "keep".
  const LookupCase cases[] = {
      {"two blocks back to back", PackBlock("INDEX.HTML", "<p>page</p>") + PackBlock("INDEX.GIF", "jpeg"),
       "INDEX.GIF", "jpeg"},
      {"first of two blocks", PackBlock("INDEX.HTML", "<p>page</p>") + PackBlock("INDEX.GIF", "jpeg"),
       "INDEX.HTML", "<p>page</p>"},
      {"name in other letter case", PackBlock("INDEX.HTML", "page"), "index.html", ""},
      {"unknown name", PackBlock("INDEX.HTML", "page"), "INDEX.GIF", ""},
      {"first block of a name wins", PackBlock("A", "first") + PackBlock("A", "second"), "A", "first"},
      {"start tag without the separator byte", kStart + "A-bytes" + kEnd + "A", "A", ""},
      {"longer name is not a match", PackBlock("AB", "x"), "A", ""},
      {"content holding its own end tag is cut", PackBlock("A", "keep" + kEnd + "A" "lost"), "A", "keep"},
      {"no end tag", kStart + "A" + kSep + "content", "A", ""},
      {"empty block", PackBlock("A", ""), "A", ""},
      {"end tag only before the start tag", kEnd + "A" + kStart + "A" + kSep + "content", "A", ""},
      {"zero and 0xB6 bytes come out unchanged", PackBlock("A", binary), "A", binary},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    MakeExecutable(row.tail);
    EXPECT_EQ(ReadBlock(row.ask), row.expected);
  }
}

TEST_F(ExeModTest, ExtractBlockWritesOnlyNonEmptyBlocks) {
  // OPEN has a start tag and separator but no end tag, so it counts as having no content, just
  // like the missing and the empty block.
  MakeExecutable(PackBlock("GOOD", "content") + PackBlock("EMPTY", "") + kStart + "OPEN" + kSep + "no end");
  const std::string kept = dir_ / "kept.txt";
  WriteFileBytes(kept, "existing");
  for (const char* name : {"MISSING", "EMPTY", "OPEN"}) {
    SCOPED_TRACE(name);
    // Both targets are tried because there are two ways to go wrong: creating an empty file where
    // none was, and truncating one that exists.
    ExtractBlockToFile(name, dir_ / "out.txt");
    EXPECT_FALSE(std::filesystem::exists(dir_ / "out.txt"));
    ExtractBlockToFile(name, kept);
    EXPECT_EQ(ReadFileBytes(kept), "existing");
  }
  ExtractBlockToFile("GOOD", kept);
  EXPECT_EQ(ReadFileBytes(kept), "content");
}

TEST_F(ExeModTest, RelativePathsLandBesideTheExecutable) {
  MakeExecutable(PackBlock("A", "beside"));
  TempDir elsewhere;
  // The working folder is moved away first, so a relative name resolved against it would land in
  // elsewhere and fail the last check.
  ASSERT_EQ(::chdir(elsewhere.path().c_str()), 0);
  ExtractBlockToFile("A", "relative.txt");
  EXPECT_EQ(ReadFileBytes(dir_ / "relative.txt"), "beside");
  EXPECT_FALSE(std::filesystem::exists(elsewhere / "relative.txt"));
}

TEST_F(ExeModTest, SaveSelfImageCopiesTheWholeFile) {
  // The zero byte inside the block shows that the copy goes by length and does not end at the
  // first zero.
  MakeExecutable(PackBlock("A", std::string("x\0y", 3)));
  SaveSelfImage(dir_ / "copy");
  EXPECT_EQ(ReadFileBytes(dir_ / "copy"), ReadFileBytes(exe_));
  WriteStringToFile("", dir_ / "never");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "never"));
}

TEST_F(ExeModTest, FileFailuresNameTheFileAndTheReason) {
  ::unlink(exe_.c_str());
  // The file is gone, but an image read earlier could still answer, so the cache is emptied to
  // force a fresh open.
  SelfImage.clear();
  try {
    ReadBlock("A");
    FAIL() << "reading a missing executable must throw";
  } catch (const platform::ESystemError& error) {
    EXPECT_EQ(error.what(), "Cannot open \"" + exe_ + "\": No such file or directory");
  }

  MakeExecutable(PackBlock("A", "content"));
  const std::string target = dir_ / "missing-folder/out.txt";
  try {
    ExtractBlockToFile("A", target);
    FAIL() << "writing into a missing folder must throw";
  } catch (const platform::ESystemError& error) {
    EXPECT_EQ(error.what(), "Cannot create \"" + target + "\": No such file or directory");
  }
}

TEST_F(ExeModTest, WriteDoesNotFollowALinkPlantedAtThePath) {
  MakeExecutable(PackBlock("A", "content"));
  WriteFileBytes(dir_ / "victim", "precious");
  std::filesystem::create_symlink(dir_ / "victim", dir_ / "link");
  EXPECT_THROW(ExtractBlockToFile("A", dir_ / "link"), platform::ESystemError);
  EXPECT_EQ(ReadFileBytes(dir_ / "victim"), "precious");
}

TEST(WaitPumpingTest, LastsItsFullLengthAcrossTheTickCounterWrap) {
  // The last two starts wrap during the wait: 0xFFFFFFFF - 5 plus 10 ends at 4, and 0xFFFFFFFF
  // plus 10 ends at 9. A loop comparing against an absolute end tick would stop at once or run on;
  // the unsigned difference is still 10.
  for (std::uint32_t startTick : {0u, 1000u, 0xFFFFFFFFu - 5u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(startTick);
    FakeSystem system;
    UseSystem use(system);
    system.ticks = startTick;
    WaitPumping(10);
    EXPECT_EQ(static_cast<std::uint32_t>(system.ticks - startTick), 10u);
  }
}

TEST(WaitPumpingTest, RealClockWaitsAtLeastTheTime) {
  platform::PosixSystem real;
  const auto before = real.TickCount();
  WaitPumping(30);
  // Only a lower bound is checked, since a loaded machine may wake the process late.
  EXPECT_GE(real.TickCount() - before, 30u);
}

}  // namespace
