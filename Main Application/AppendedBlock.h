// The appended-block format, in one place for the reader (ExeMod), the packer
// (tools/appendblocks), the tests and the benchmark. After the executable image the blocks lie
// one after another, nothing between them and nothing after the last:
//   start tag ("so!#" in upper case), the name, the byte 0xB6, the content,
//   end tag ("eo!#" in upper case), the name again.
// There is no length field: a block's extent is known only from its tags, and every search
// starts at the file's first byte. So the program must never hold either tag in upper case as a
// constant: only the lower-case texts are constants here, and the tags are formed at run time.
#pragma once

#include <cctype>
#include <cstring>
#include <string>
#include <string_view>

inline constexpr char kBlockStartTagLower[] = "so!#";
inline constexpr char kBlockEndTagLower[] = "eo!#";
inline constexpr char kBlockSeparator = '\xB6';

// ASCII letters upper-cased, every other byte left alone. std::toupper lives in the C library,
// so the compiler cannot fold the tags into upper-case constants in the program's data.
inline std::string AsciiUpperCase(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) c = static_cast<char>(std::toupper(byte));
  }
  return upper;
}

inline std::string BlockStartTag() { return AsciiUpperCase(kBlockStartTagLower); }
inline std::string BlockEndTag() { return AsciiUpperCase(kBlockEndTagLower); }
// What stands before a block's content, and what ends it.
inline std::string BlockStartMarker(std::string_view name) {
  return BlockStartTag().append(name) + kBlockSeparator;
}
inline std::string BlockEndMarker(std::string_view name) { return BlockEndTag().append(name); }

// One whole block, as the packer appends it.
inline std::string PackBlock(std::string_view name, std::string_view content) {
  return BlockStartMarker(name).append(content) + BlockEndMarker(name);
}

// The content of the first block of that name in the image, or empty: no start marker, no end
// marker, or the first end marker before the content (both searches start at the first byte).
// A name is compared exactly, letter case included.
inline std::string_view FindBlock(std::string_view image, std::string_view name) {
  // The standard library's find (memchr on the first byte, then a compare) keeps pace with glibc's
  // memmem on executable images, and Windows has no memmem.
  const auto find = [image](const std::string& needle) { return image.find(needle); };
  const std::string startMarker = BlockStartMarker(name);
  const std::size_t start = find(startMarker);
  if (start == std::string_view::npos) return {};
  const std::size_t contentStart = start + startMarker.size();
  const std::size_t end = find(BlockEndMarker(name));
  if (end == std::string_view::npos || end < contentStart) return {};
  return image.substr(contentStart, end - contentStart);
}
