// The built, packed veilmark executable carries its page and banner as the program expects.
#include <gtest/gtest.h>

#include "Main Application/AppendedBlock.h"
#include "Main Application/ExeMod.h"
#include "tests/support/FakeSystems.h"
#include "tests/support/TempDir.h"

TEST(PackedExecutableTest, BlocksReadBackEqualToThePageFiles) {
  FixtureSystem system(VEILMARK_EXE);
  UseSystem use(system);
  EXPECT_EQ(ReadBlock("INDEX.HTML"), ReadFileBytes(PAGE_HTML));
  EXPECT_EQ(ReadBlock("INDEX.GIF"), ReadFileBytes(PAGE_BANNER));
}

TEST(PackedExecutableTest, ThePageThenTheBannerCloseTheFileAndNoTagStandsBeforeThem) {
  const std::string image = ReadFileBytes(VEILMARK_EXE);
  const std::string html = ReadFileBytes(PAGE_HTML);
  // The order of the two calls is what the test pins: the page's block first, then the banner's.
  const std::string blocks = PackBlock("INDEX.HTML", html) + PackBlock("INDEX.GIF", ReadFileBytes(PAGE_BANNER));
  // Without this stop, a shorter image would make the unsigned subtractions below wrap round to a
  // huge offset, and substr would throw.
  ASSERT_GE(image.size(), blocks.size());
  EXPECT_EQ(image.substr(image.size() - blocks.size()), blocks) << "nothing follows the banner block";
  const std::size_t programEnd = image.size() - blocks.size();
  // A search from byte 0 finds the first start tag, so equality with programEnd rules out an
  // earlier one.
  EXPECT_EQ(image.find(BlockStartTag()), programEnd) << "a start tag stands in the program's own bytes";
  // The first end tag has to come right after the start marker and the page's bytes, so the page
  // itself cannot hold one either.
  EXPECT_EQ(image.find(BlockEndTag()), programEnd + BlockStartMarker("INDEX.HTML").size() + html.size())
      << "an end tag stands before the page's";
}

TEST(PackedExecutableTest, ThePageIsCrLfTextThatStartsWithALineBreak) {
  FixtureSystem system(VEILMARK_EXE);
  UseSystem use(system);
  const std::string page = ReadBlock("INDEX.HTML");
  ASSERT_GE(page.size(), 2u);
  EXPECT_EQ(page.substr(0, 2), "\r\n");
  // The test for at > 0 comes first because a line feed at byte 0 has no byte before it to look
  // at.
  for (std::size_t at = page.find('\n'); at != std::string::npos; at = page.find('\n', at + 1))
    ASSERT_TRUE(at > 0 && page[at - 1] == '\r') << "a bare line feed at byte " << at;
}
