// Reading a locked page's element fields as its writers write them, for every strong format
// version: ` name="value"` in a fixed order, and numbers in their one canonical spelling.
#pragma once

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lockcore {

// Reads ` name="value"` at `at`, advancing past it; nullopt (and `at` unchanged) when the text
// there is anything else.
inline std::optional<std::string_view> ReadAttribute(std::string_view text, std::size_t& at, std::string_view name) {
  const std::string head = " " + std::string(name) + "=\"";
  if (text.compare(at, head.size(), head) != 0) return std::nullopt;
  const auto close = text.find('"', at + head.size());
  if (close == std::string_view::npos) return std::nullopt;
  const std::string_view value = text.substr(at + head.size(), close - at - head.size());
  at = close + 1;
  return value;
}

// A positive decimal number without leading zeros, at most 9 digits.
inline std::optional<std::uint32_t> CanonicalNumber(std::string_view text) {
  if (text.empty() || text.size() > 9 || text[0] == '0') return std::nullopt;
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace lockcore
