// The strong format's fixed values, defined once. lockcore reads them here; the build puts the
// same values into the locking page (as `StrongFormat.kName`) and into the locked pages'
// templates (where a template says `{{kName}}`), so the window, veilmark-cli and the pages'
// own scripts cannot disagree (cmake/StrongPageTemplates.cmake reads this file).
//
// The build reads only declarations of the form `inline constexpr TYPE kName = VALUE;`, VALUE a
// decimal number, a plain string literal or a raw one `R"(...)"`, of printable ASCII without a
// backslash, backtick, `$` or `;`.
// docs/locked-page-formats.md says what each value means.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace lockcore {

inline constexpr int kStrongVersion1 = 1;
inline constexpr int kStrongVersion2 = 2;

// PBKDF2-HMAC-SHA256 iterations. Fewer than the minimum make guessing too cheap; more than the
// maximum make a page that takes minutes to open. Pages outside the range are refused when
// locking and when unlocking, in both versions.
inline constexpr std::uint32_t kDefaultIterations = 600000;
inline constexpr std::uint32_t kMinIterations = 100000;
inline constexpr std::uint32_t kMaxIterations = 10000000;

// The start of the element that carries a strong page's fields (both versions), and the line
// that stands for the whole element in lockcore/templates/strong-page-v*.html.
inline constexpr std::string_view kLockedElementStart = R"(<script type="application/x-veilmark-locked" id="veilmark-locked")";
inline constexpr std::string_view kLockedElementEnd = "</script>";
inline constexpr std::string_view kTemplateElementLine = "<!--veilmark-locked-element-->";

// Version 1: the additional data each page authenticates; {N} is the iteration count, {SALT}
// the salt's base64.
inline constexpr std::string_view kV1AdditionalData =
    "veilmark-strong/1 kdf=PBKDF2-HMAC-SHA256 iterations={N} salt={SALT} keylen=32 cipher=AES-256-GCM";

// Version 2. The header H: {SITE} the site id (base64url), {N}, {SALT} and {CHUNK} (kChunkSize).
inline constexpr std::string_view kV2Header =
    "veilmark-strong/2 site={SITE} kdf=PBKDF2-HMAC-SHA256 iterations={N} salt={SALT} cipher=AES-256-GCM chunk={CHUNK}";
// Plain-text bytes per sealed chunk.
inline constexpr std::size_t kChunkSize = 1048576;
// A slot's additional data is H followed by one of these.
inline constexpr std::string_view kV2PasswordSlotSuffix = " slot=p";
inline constexpr std::string_view kV2LinkSlotSuffix = " slot=k";
// HKDF-SHA256 info texts, each followed by the site id (base64url).
inline constexpr std::string_view kV2LinkKeyInfo = "veilmark-strong/2 link site=";
inline constexpr std::string_view kV2PageKeyInfo = "veilmark-strong/2 page site=";
// The longest a remembered key may last, in days ("data-remember").
inline constexpr int kMaxRememberDays = 3650;
// How long a page offers to keep its key when its owner does not say (veilmark-cli --remember-days).
inline constexpr int kDefaultRememberDays = 30;

// A site's other files, sealed one by one (docs/locked-page-formats.md, "Sealed files"): the
// file's first bytes, then a version byte (kStrongVersion2) and the site id and the file's salt.
inline constexpr std::string_view kSealedFileMagic = "VMSEALED";
inline constexpr std::size_t kSealedFileHeaderSize = 41;
// HKDF-SHA256 info of a file's key: this, the site id (base64url), " path=", the file's path
// under the site's root ("/"-separated, as the address names it once decoded).
inline constexpr std::string_view kV2FileKeyInfo = "veilmark-strong/2 file site=";
inline constexpr std::string_view kV2FileKeyPath = " path=";
// The service worker that opens sealed files for a reader who has unlocked the site, at the
// root of the site.
inline constexpr std::string_view kServiceWorkerName = "veilmark-sw.js";

// The key ring file.
inline constexpr std::string_view kKeyRingFormat = "veilmark-keyring/1";
// A key ring slot's KEK sealed under CK: additional data H followed by one of these.
inline constexpr std::string_view kKeyRingPasswordSlotSuffix = " keyring slot=p";
inline constexpr std::string_view kKeyRingLinkSlotSuffix = " keyring slot=k";

}  // namespace lockcore
