// Conversions between UTF-8 and UTF-16 code units, as browsers do them: malformed UTF-8 and
// unpaired surrogates become U+FFFD.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace lockcore {
std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);
bool IsValidUtf8(std::string_view bytes);
// The code point whose UTF-8 starts at `at`, moving `at` past it; a malformed sequence gives
// U+FFFD and is passed over as Utf8ToUtf16 passes it (never past a byte that starts another).
char32_t DecodeUtf8At(std::string_view utf8, std::size_t& at);
// Appends the code point's UTF-8 bytes (one to four; the caller passes a scalar value).
void AppendUtf8(std::string& out, char32_t cp);
}  // namespace lockcore
