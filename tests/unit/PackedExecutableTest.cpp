// The built, packed veilmark executable carries its page and banner as the program expects.
#include <gtest/gtest.h>

#include "Main Application/ExeMod.h"
#include "tests/support/FakeSystems.h"
#include "tests/support/TempDir.h"

TEST(PackedExecutableTest, BlocksReadBackEqualToThePageFiles) {
  FixtureSystem system(VEILMARK_EXE);
  UseSystem use(system);
  SelfImage.clear();
  EXPECT_EQ(ReadBlock("INDEX.HTML"), ReadFileBytes(PAGE_DIR "/index.html"));
  EXPECT_EQ(ReadBlock("INDEX.GIF"), ReadFileBytes(PAGE_DIR "/header.jpg"));
  SelfImage.clear();
}

TEST(PackedExecutableTest, TheFirstTagInTheFileStartsThePageBlock) {
  const std::string image = ReadFileBytes(VEILMARK_EXE);
  const std::string html = ReadFileBytes(PAGE_DIR "/index.html");
  const std::string banner = ReadFileBytes(PAGE_DIR "/header.jpg");
  const std::size_t first = image.find("SO!#");
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(image.compare(first, 15, "SO!#INDEX.HTML\xB6"), 0);
  EXPECT_EQ(image.find("EO!#"), first + 15 + html.size()) << "an end tag stands before the page's";
  // Nothing follows the banner block.
  const std::string tail = "SO!#INDEX.GIF\xB6" + banner + "EO!#INDEX.GIF";
  ASSERT_GE(image.size(), tail.size());
  EXPECT_EQ(image.substr(image.size() - tail.size()), tail);
}
