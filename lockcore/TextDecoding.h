// Turning an HTML file's bytes into text the way browsers do: a byte-order mark first, then a
// charset declared in a meta element within the first 1024 bytes, else UTF-8; bytes that declare
// nothing and are not valid UTF-8 are read as windows-1252. Labels mean what the WHATWG Encoding
// Standard says they mean.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lockcore {

// The canonical name of the encoding a label stands for ("latin1" -> "windows-1252"), or
// nullopt for a label the standard does not know.
std::optional<std::string> EncodingForLabel(std::string_view label);
// The encoding a meta element in the first 1024 bytes declares, as the HTML prescan finds it.
std::optional<std::string> PrescanMetaCharset(std::string_view bytes);
// The encoding the bytes are read in, by the rules above.
std::string SniffEncoding(std::string_view bytes);
// The bytes as UTF-16 text, decoded by the sniffed encoding (malformed input becomes U+FFFD).
std::u16string DecodeHtmlBytes(std::string_view bytes);
// Decodes bytes in a named encoding (a canonical name from EncodingForLabel).
std::u16string DecodeAs(std::string_view bytes, const std::string& encoding);
// The page's text by the same rules, as UTF-8 (a byte-order mark is not part of the text).
std::string DecodeHtmlBytesToUtf8(std::string bytes);

// A page's text (UTF-8) back as bytes a browser shows as that text: in the encoding its meta
// element declares where that encoding holds every character (the original bytes, for a page
// decoded from it), else as UTF-8 with the declaration changed to utf-8.
std::string EncodeAsDeclared(std::string text);

}  // namespace lockcore
