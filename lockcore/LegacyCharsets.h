// The legacy encodings of web pages beyond UTF-8, UTF-16, windows-1252 and x-user-defined (which
// TextDecoding.cpp handles itself), through the system's own converter: iconv on Linux
// (LegacyCharsetsIconv.cpp), the code pages of MultiByteToWideChar on Windows
// (LegacyCharsetsWindows.cpp). Encodings are named as the Encoding Standard names them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lockcore {

// The text, with U+FFFD for bytes that do not decode; nullopt for an encoding not offered here.
std::optional<std::u16string> DecodeLegacy(std::string_view bytes, std::string_view encoding);
// The UTF-8 text in the encoding, or nullopt when a character cannot be held or the encoding is
// not offered here.
std::optional<std::string> EncodeLegacy(const std::string& text, std::string_view encoding);

}  // namespace lockcore
