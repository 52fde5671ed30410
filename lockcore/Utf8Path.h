// The one crossing between the UTF-8 text the program keeps names in (arguments, messages, JSON,
// the folder job's relative names) and std::filesystem::path. A path made from a std::string
// takes the bytes in the system's narrow encoding, which on Windows is a code page, not UTF-8:
// "café.html" would name another file. Through char8_t both systems read and give back UTF-8
// (on Linux it is the same bytes).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace lockcore {

inline std::filesystem::path PathFromUtf8(std::string_view utf8) {
  return {std::u8string_view(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size())};
}

inline std::string Utf8FromPath(const std::filesystem::path& path) {
  const std::u8string utf8 = path.u8string();
  return {utf8.begin(), utf8.end()};
}

// With '/' between names on every system: names relative to a site's root, as a URL has them.
inline std::string GenericUtf8FromPath(const std::filesystem::path& path) {
  const std::u8string utf8 = path.generic_u8string();
  return {utf8.begin(), utf8.end()};
}

}  // namespace lockcore
