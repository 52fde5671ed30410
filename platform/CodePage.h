// The system's 8-bit code page, which is UTF-8 here, and its conversion to UTF-16 for the
// browser interfaces.
#pragma once

#include <string>
#include <string_view>

namespace platform {
// Malformed bytes become U+FFFD, as a code-page conversion would substitute them.
std::u16string SystemCodePageToUtf16(std::string_view text);
std::string Utf16ToSystemCodePage(std::u16string_view text);
}  // namespace platform
