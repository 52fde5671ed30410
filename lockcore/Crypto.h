// The cryptographic primitives lockcore builds on, behind one small interface so that each
// system supplies its own well-kept implementation: OpenSSL on Linux (CryptoOpenSsl.cpp), the
// system's CNG on Windows (CryptoWindows.cpp). CMake picks the file; nothing here is hand-made
// cryptography. Known-answer tests go through these functions, so every backend meets them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lockcore {

// PBKDF2 with HMAC-SHA256 (RFC 8018). Throws std::runtime_error on a backend failure.
std::vector<unsigned char> Pbkdf2HmacSha256(std::string_view password, std::span<const unsigned char> salt,
                                            std::uint32_t iterations, std::size_t length);
// AES-256-GCM with a 32-byte key and a 12-byte nonce: the cipher text followed by the 16-byte
// tag. Throws std::invalid_argument for other key or nonce sizes.
std::string AesGcmSeal(std::span<const unsigned char> key, std::span<const unsigned char> nonce,
                       std::string_view aad, std::string_view plain);
// The plain text, or nullopt when the tag does not match.
std::optional<std::string> AesGcmOpen(std::span<const unsigned char> key, std::span<const unsigned char> nonce,
                                      std::string_view aad, std::string_view sealed);
// HKDF with SHA-256 (RFC 5869); an empty salt is the salt of zeros.
std::vector<unsigned char> HkdfSha256(std::span<const unsigned char> secret, std::span<const unsigned char> salt,
                                      std::string_view info, std::size_t length);
// Bytes from the operating system's random source.
void RandomBytes(std::span<unsigned char> out);

}  // namespace lockcore
