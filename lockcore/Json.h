// Text as a JSON string, for the lines that scripts read (the leak audit's findings, the folder
// job's failures and summary).
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace lockcore {

// Appends the text as a quoted JSON string: quotes, backslashes and control characters escaped.
inline void AppendJsonString(std::string& out, std::string_view text) {
  out.push_back('"');
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (byte < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
      out += escaped;
    } else {
      out.push_back(c);
    }
  }
  out.push_back('"');
}

}  // namespace lockcore
