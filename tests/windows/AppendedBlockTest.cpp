// The appended blocks on a real Windows executable (PE) file: packed after the image, read back
// byte for byte, CR LF and 0x1A included (text-mode streams would turn them into something else).
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "Main Application/AppendedBlock.h"
#include "tests/support/TempDir.h"

namespace {

// Finds the file the test itself runs from, so that a genuine PE image can be packed without a
// fixture.
std::filesystem::path ThisExecutable() {
  std::wstring name(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
    // A path that doesn't fit is cut off and the buffer's full size returned, so only a smaller
    // length proves it whole. With a path of 300 characters the first call returns 260, the buffer
    // grows to 520 and the second call returns 300.
    if (length < name.size()) return name.substr(0, length);
    name.resize(name.size() * 2);
  }
}

std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(PackedPeFileTest, BlocksAfterTheImageReadBackByteForByte) {
  const std::string image = ReadAll(ThisExecutable());
  ASSERT_TRUE(image.starts_with("MZ")) << "a PE file starts with the DOS header";
  EXPECT_EQ(FindBlock(image, "INDEX.HTML"), "") << "the bare executable holds no tag";

  const std::string page = "<html>\r\nline one\r\n\x1A after the end-of-file byte\n</html>\r\n";
  // The length is given because of the NUL inside: without it the string would end after "GIF89a",
  // 6 bytes instead of 11.
  const std::string banner("GIF89a\0\x1A\r\n\xFF", 11);
  TempDir dir;
  const std::filesystem::path packed = std::filesystem::path(dir.path()) / "packed.exe";
  {
    // The inner scope closes the stream, so every byte is in the file before it is read back.
    std::ofstream out(packed, std::ios::binary);
    out << image << PackBlock("INDEX.HTML", page) << PackBlock("INDEX.GIF", banner);
  }
  const std::string read = ReadAll(packed);
  ASSERT_EQ(read.size(), image.size() + PackBlock("INDEX.HTML", page).size() + PackBlock("INDEX.GIF", banner).size());
  EXPECT_EQ(FindBlock(read, "INDEX.HTML"), page);
  EXPECT_EQ(FindBlock(read, "INDEX.GIF"), banner);
  EXPECT_EQ(FindBlock(read, "index.html"), "") << "names keep their letter case";
}

}  // namespace
