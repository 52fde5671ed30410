// Base64 (the standard alphabet, "=" padding), the one codec of the project: the strong pages'
// fields, data: addresses of inlined assets, the uploader's key fingerprints.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace lockcore {

std::string Base64Encode(std::string_view bytes);
// The same without the trailing "=" (as OpenSSH shows a key's SHA256 fingerprint).
std::string Base64EncodeUnpadded(std::string_view bytes);
// Writes the base64 of the bytes at `at`: Base64Size(bytes.size()) characters.
void Base64EncodeTo(std::string_view bytes, char* at);
constexpr std::size_t Base64Size(std::size_t bytes) { return (bytes + 2) / 3 * 4; }
// Strict: the canonical padded alphabet only, or nullopt.
std::optional<std::string> Base64Decode(std::string_view text);
// The number of bytes canonical base64 text decodes to, or nullopt when the text is not
// canonical base64 (the standard alphabet, "=" padding, unused bits zero); reads nothing else.
std::optional<std::size_t> CanonicalBase64Size(std::string_view text);

}  // namespace lockcore
