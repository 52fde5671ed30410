/*
 * Checks option values and prepares text for the terminal. The parsers either return a value in
 * range or throw Failure with exit code 2, so callers have no error result to test. Say sends its
 * message through Shown, which replaces control and reordering characters with visible escapes,
 * and adds the program's name and the line end.
 */
#include "cli/Options.h"

#include <charconv>
#include <cstdio>
#include <limits>
#include <optional>
#include <ostream>

#include "cli/Password.h"
#include "lockcore/StrongPage.h"

namespace cli {

namespace {

// from_chars on an unsigned type takes no sign or leading space and reports overflow. At most one
// suffix letter may follow: "64K" gives 64 << 10 = 65536, while "64KB" is refused because two
// characters remain.
std::optional<std::uint64_t> ParseSize(const std::string& text) {
  std::uint64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [rest, error] = std::from_chars(text.data(), end, value);
  if (error != std::errc() || rest == text.data()) return std::nullopt;
  int shift = 0;
  if (rest != end) {
    if (rest + 1 != end) return std::nullopt;
    switch (*rest) {
      case 'k': case 'K': shift = 10; break;
      case 'm': case 'M': shift = 20; break;
      case 'g': case 'G': shift = 30; break;
      default: return std::nullopt;
    }
  }
  // Tested before the shift, which would silently drop high bits. With G the largest number
  // accepted is 17179869183.
  if (value > (std::numeric_limits<std::uint64_t>::max() >> shift)) return std::nullopt;
  return value << shift;
}

}  // namespace

std::uint64_t ParseMaxSize(const std::string& text) {
  const auto size = ParseSize(text);
  if (!size || *size == 0) throw Failure(2, "--max-size needs a size such as 100M, not " + text);
  return *size;
}




std::uint32_t ParseIterations(const std::string& text) {
  std::uint64_t value = 0;
  // Twelve digits always fit in 64 bits, so stoull cannot overflow. The value stays 64 bits wide
  // until the range checks; in 32 bits 4294967297 would already have become 1.
  const bool digits = !text.empty() && text.size() <= 12 &&
                      text.find_first_not_of("0123456789") == std::string::npos;
  if (digits) value = std::stoull(text);
  if (!digits) throw Failure(2, "--iterations needs a whole number, not " + text);
  if (value < lockcore::kMinIterations)
    throw Failure(2, "--iterations " + text + " is too few: at least " + std::to_string(lockcore::kMinIterations) +
                     ", or the password is cheap to guess");
  if (value > lockcore::kMaxIterations)
    throw Failure(2, "--iterations " + text + " is too many: at most " + std::to_string(lockcore::kMaxIterations) +
                     ", or the page takes minutes to open");
  return static_cast<std::uint32_t>(value);
}

std::string Shown(std::string_view text) {
  static constexpr char kHexDigits[] = "0123456789ABCDEF";
  std::string shown;
  const auto escapeByte = [&](unsigned char byte) {
    shown += "\\x";
    shown += kHexDigits[byte >> 4];
    shown += kHexDigits[byte & 15];
  };
  // Each pass consumes one ASCII byte, one whole valid sequence or one invalid byte. The escapes
  // are printable ASCII and a backslash is left alone, so text that has been through here once
  // comes out unchanged a second time.
  for (std::size_t k = 0; k < text.size();) {
    const auto byte = static_cast<unsigned char>(text[k]);
    if (byte < 0x80) {
      if (byte < 0x20 || byte == 0x7F) escapeByte(byte);
      else shown += static_cast<char>(byte);
      ++k;
      continue;
    }
    // One UTF-8 sequence: its length from the lead byte, each continuation byte checked, then
    // its code point (overlong forms and surrogates are not UTF-8).
    const std::size_t length = byte >= 0xC2 && byte <= 0xDF ? 2 : byte >= 0xE0 && byte <= 0xEF ? 3
                               : byte >= 0xF0 && byte <= 0xF4 ? 4 : 0;
    // Keeps the lead byte's payload bits; each continuation byte adds six. C3 A9 gives 3, then 3
    // << 6 | 0x29 = 0xE9.
    char32_t point = length == 2 ? byte & 0x1F : length == 3 ? byte & 0x0F : byte & 0x07;
    bool valid = length != 0 && k + length <= text.size();
    for (std::size_t i = 1; valid && i < length; ++i) {
      const auto next = static_cast<unsigned char>(text[k + i]);
      valid = (next & 0xC0) == 0x80;
      point = point << 6 | (next & 0x3F);
    }
    valid = valid && !(length == 3 && point < 0x800) && !(length == 4 && (point < 0x10000 || point > 0x10FFFF)) &&
            !(point >= 0xD800 && point <= 0xDFFF);
    // Only the lead byte is escaped, and the scan resumes at the next one, so E2 41 42 becomes
    // \xE2AB and the readable letters survive.
    if (!valid) {
      escapeByte(byte);
      ++k;
      continue;
    }
    const bool hidden = (point >= 0x80 && point <= 0x9F) || (point >= 0x202A && point <= 0x202E) ||
                        (point >= 0x2066 && point <= 0x2069) || point == 0x200E || point == 0x200F ||
                        point == 0x061C;
    if (hidden) {
      // The hidden code points end at 0x2069, so four hex digits suffice: six characters and the
      // NUL fit in eight.
      char code[8];
      std::snprintf(code, sizeof code, "\\u%04X", static_cast<unsigned>(point));
      shown += code;
    } else {
      shown.append(text.substr(k, length));
    }
    k += length;
  }
  return shown;
}

// A line break inside the message becomes \x0A, so one call cannot produce two lines.
void Say(std::ostream& err, std::string_view message) { err << "veilmark-cli: " << Shown(message) << '\n'; }

int ParseRememberDays(const std::string& text) {
  // Five digits at most keep stoi within int, and `digits` is tested first so that stoi never sees
  // other text.
  const bool digits = !text.empty() && text.size() <= 5 && text.find_first_not_of("0123456789") == std::string::npos;
  if (!digits || std::stoi(text) > lockcore::kMaxRememberDays)
    throw Failure(2, "--remember-days needs a whole number of days from 0 (until the browser closes) to " +
                         std::to_string(lockcore::kMaxRememberDays) + ", not " + text);
  return std::stoi(text);
}

void RefuseOption(const std::string& argument) {
  // A prefix test, so "--password=abc" matches too. This message leaves the argument out, as
  // repeating it would print the password. Valid --password-... options must be handled before
  // this call, or they are refused here.
  if (argument.rfind("--password", 0) == 0 || argument == "-p")
    throw Failure(2, "the password is never taken from the command line; use --password-stdin or --password-file");
  throw Failure(2, "unknown option " + argument + " (see --help)");
}

}  // namespace cli
