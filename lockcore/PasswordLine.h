// A password given on standard input or in a file: its first line. A password line is short; a
// longer first line is the wrong file or input (/dev/zero, a page), refused once this much has
// been read rather than read to its end. veilmark-cli and veilmark-upload share this rule.
#pragma once

#include <cstddef>
#include <istream>
#include <string>

namespace lockcore {

inline constexpr std::size_t kLongestPasswordLine = std::size_t{64} << 10;

enum class PasswordLine { kRead, kTooLong, kNothing };

// The first line of `in` into `line`, without its LF or CR LF end. kNothing when `in` holds no
// byte at all; kTooLong past kLongestPasswordLine (the CR of a CR LF end may follow the longest).
inline PasswordLine ReadPasswordLine(std::istream& in, std::string& line) {
  line.clear();
  char c = 0;
  bool any = false;
  while (in.get(c)) {
    any = true;
    if (c == '\n') break;
    if (line.size() > kLongestPasswordLine || (line.size() == kLongestPasswordLine && c != '\r'))
      return PasswordLine::kTooLong;
    line.push_back(c);
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return any ? PasswordLine::kRead : PasswordLine::kNothing;
}

}  // namespace lockcore
