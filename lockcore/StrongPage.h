// The strong locked page: a whole page's text enciphered with AES-256-GCM under a key derived
// from the password with PBKDF2-HMAC-SHA256, carried in a self-contained HTML page whose script
// asks for the password and unlocks it with WebCrypto. docs/locked-page-formats.md describes the
// format byte for byte. The primitives are lockcore/Crypto.h's; nothing here is a hand-written one.
//
// A batch derives the key once (DeriveStrongKey) and locks many pages with it and one salt
// (StrongLockedPageText); each page still gets a nonce of its own.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "lockcore/Base64.h"
#include "lockcore/Crypto.h"
#include "lockcore/PageFormat.h"
#include "lockcore/StrongFormat.h"

namespace lockcore {

// Whether a page may be written or read with this PBKDF2 iteration count (kMinIterations to
// kMaxIterations, both versions); RequireIterations throws std::invalid_argument outside it.
constexpr bool IterationsInRange(std::uint64_t iterations) {
  return iterations >= kMinIterations && iterations <= kMaxIterations;
}
void RequireIterations(std::uint32_t iterations);

// The version 1 page this file writes and reads (the format's values: StrongFormat.h).
constexpr int kStrongVersion = kStrongVersion1;

using StrongKey = std::array<unsigned char, 32>;
using StrongSalt = std::array<unsigned char, 16>;
using StrongNonce = std::array<unsigned char, 12>;

struct StrongParams {
  StrongSalt salt{};
  std::uint32_t iterations = kDefaultIterations;
  bool remember = false;   // the page offers "Remember on this device"
  bool shareLink = false;  // the page opens at once from locked.html#password=...
};

// The fields a strong locked page carries, as read from its text.
struct StrongFields {
  int version = 0;
  std::uint32_t iterations = 0;
  StrongSalt salt{};
  StrongNonce nonce{};
  bool remember = false, shareLink = false;
  std::string sealed;  // cipher text followed by the 16-byte tag
};

// Thrown when a strong page does not open: the password is wrong or a byte of the page has
// changed. The two cannot be told apart, by design.
struct EStrongUnlockFailed : std::runtime_error {
  EStrongUnlockFailed() : std::runtime_error("wrong password, or the locked page is damaged") {}
};

// --- The format. ------------------------------------------------------------------------------
StrongSalt NewStrongSalt();
StrongNonce NewStrongNonce();
// The password as UTF-8 (invalid sequences are read as U+FFFD, as a browser's encoder would see
// them). Throws std::invalid_argument for an iteration count outside the range above.
StrongKey DeriveStrongKey(std::string_view passwordUtf8, const StrongSalt& salt, std::uint32_t iterations);
// The additional data each page authenticates: the version and every key-derivation parameter.
std::string StrongAdditionalData(int version, std::uint32_t iterations, const StrongSalt& salt);
// The whole locked page for the document (the page's text as UTF-8), with a fresh nonce.
std::string StrongLockedPageText(std::string_view documentUtf8, const StrongKey& key, const StrongParams& params);
// The same with a given nonce. Never reuse a nonce with one key: this is for tests that compare
// two implementations byte for byte.
std::string StrongLockedPageText(std::string_view documentUtf8, const StrongKey& key, const StrongParams& params,
                                 const StrongNonce& nonce);
// The fields of a strong locked page as they stand in its text, each checked: numbers in
// decimal without leading zeros, flags 0 or 1, salt, nonce and cipher text in canonical base64
// of the right length. Nullopt unless the whole text is the page the writers write: the exact
// text before the fields, the fields in order, the exact text after the cipher text.
struct StrongFieldTexts {
  std::string_view version, iterations, salt, nonce, remember, shareLink, sealed;
};
std::optional<StrongFieldTexts> StrongPageFieldTexts(std::string_view page);
// The fields of a strong locked page, decoded, or nullopt when the text is not one (as
// StrongPageFieldTexts decides).
std::optional<StrongFields> StrongLockedFields(std::string_view page);
// The document a strong page holds. Throws EStrongUnlockFailed.
std::string UnlockStrongPage(const StrongFields& fields, std::string_view passwordUtf8);
std::string UnlockStrongPage(const StrongFields& fields, const StrongKey& key);

}  // namespace lockcore
