// The strong locked page, version 2: one random content key (CK) per site, wrapped into key
// slots (a password slot under PBKDF2-HMAC-SHA256 of a reader's password, a link slot under
// HKDF-SHA256 of a random token), and each page's text sealed under a page key derived from CK
// and a random per-page salt, in chunks whose nonces carry the chunk's index and a last-chunk
// flag (so no chunk can be dropped, moved or cut off). docs/locked-page-formats.md describes every
// byte; page/strong-writer.js writes the same bytes in a browser. The primitives are lockcore/Crypto.h's.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lockcore/PromptLook.h"
#include "lockcore/StrongPage.h"

namespace lockcore {

using SiteId = std::array<unsigned char, 16>;
using LinkToken = std::array<unsigned char, 16>;
using WrappedKey = std::array<unsigned char, 48>;  // a 32-byte key sealed: cipher text and tag

// What every page of a site shares: its id, the password slots' salt and iteration count.
struct StrongSite {
  SiteId id{};
  StrongSalt salt{};
  std::uint32_t iterations = kDefaultIterations;
};

enum class SlotKind : char { kPassword = 'p', kLink = 'k' };

// One key slot: CK sealed under the slot's key (KEK), the header and the kind authenticated.
struct StrongSlot {
  SlotKind kind = SlotKind::kPassword;
  StrongNonce nonce{};
  WrappedKey wrapped{};
  bool operator==(const StrongSlot&) const = default;
};

// --- Primitives. ------------------------------------------------------------------------------
// Base64url without padding (RFC 4648 §5); the decoder takes the canonical form only.
std::string Base64UrlEncode(std::string_view bytes);
std::optional<std::string> Base64UrlDecode(std::string_view text);

// --- Keys and slots. --------------------------------------------------------------------------
SiteId NewSiteId();
StrongKey NewContentKey();
LinkToken NewLinkToken();
std::string SiteIdText(const SiteId& id);
std::string LinkTokenText(const LinkToken& token);
std::optional<LinkToken> ParseLinkToken(std::string_view text);
// The header H that slots authenticate (docs/locked-page-formats.md).
std::string StrongHeaderV2(const StrongSite& site);
// A slot's KEK. Throws std::invalid_argument for an iteration count out of range.
StrongKey PasswordSlotKey(std::string_view passwordUtf8, const StrongSite& site);
StrongKey LinkSlotKey(const LinkToken& token, const StrongSite& site);
StrongSlot SealSlot(const StrongSite& site, SlotKind kind, const StrongKey& kek, const StrongKey& contentKey,
                    const StrongNonce& nonce);
// CK, or nullopt when the key does not open the slot.
std::optional<StrongKey> OpenSlot(const StrongSite& site, const StrongSlot& slot, const StrongKey& kek);
// "p.NONCE.WRAPPED" / "k.NONCE.WRAPPED", and its strict reading.
std::string SlotText(const StrongSlot& slot);
std::optional<StrongSlot> ParseSlot(std::string_view text);
StrongKey StrongPageKey(const StrongKey& contentKey, const StrongSalt& pageSalt, const StrongSite& site);

// --- Pages. -----------------------------------------------------------------------------------
// An owner's template, filled in (OwnerTemplate.h): the page's text before the element, and
// after the unlock script that follows it.
struct PageFrame {
  std::string before, after;
  bool operator==(const PageFrame&) const = default;
};

struct StrongPageV2Params {
  StrongSite site;
  std::vector<StrongSlot> slots;    // in the page's order; at least one password slot
  std::optional<int> rememberDays;  // nullopt: the page does not offer remembering
  // The way from the page to its site's root ("./", "../", "../../", ...) when the site's other
  // files are sealed (lockcore/SealedFile.h): the page then starts the site's service worker
  // there. Empty: the site's files are not sealed.
  std::string siteRoot;
  OwnerLook look;                   // the owner's words and look; empty: the prompt as it comes
  std::optional<PageFrame> frame;   // the owner's template around the prompt; nullopt: ours
};

// Whether `text` is a site root as a page carries it: "./" or "../" one or more times.
bool IsSiteRootText(std::string_view text);

// The prompt (the form and the notices the unlock script fills in) and its style sheet, as our
// page has them; an owner's template places them where it likes.
std::string_view PromptMarkup();
std::string_view PromptStyle();
// The unlock script that follows the element on a page made from an owner's template.
std::string_view TemplateUnlockScript();

// What one locking job seals with: the site's fields and slots, and its content key.
struct StrongSiteKeys {
  StrongPageV2Params params;
  StrongKey contentKey{};
};
// A new site: fresh id, salt and content key, one password slot, and a link slot for the token
// when one is given. Throws std::invalid_argument for an iteration count out of range.
StrongSiteKeys NewStrongSiteKeys(std::string_view passwordUtf8, std::uint32_t iterations, std::optional<int> rememberDays,
                                 const std::optional<LinkToken>& linkToken = std::nullopt);

// Writes the whole page for the document (UTF-8) to `sink`, a chunk at a time, so a large page
// never stands in memory more than once. Throws std::invalid_argument for parameters no reader
// accepts.
void WriteStrongPageV2(std::string_view documentUtf8, const StrongKey& contentKey, const StrongPageV2Params& params,
                       const StrongSalt& pageSalt, const std::function<void(std::string_view)>& sink);
// The same page written as the document arrives: a chunk at a time (kChunkSize bytes of the
// document, fewer only in the last), each sealed, encoded and handed to `sink` in pieces, so the
// page never stands in memory. The text before the chunks goes out on construction, the text
// after them with the last chunk. Throws std::invalid_argument for parameters no reader accepts.
class StrongPageV2Writer {
 public:
  StrongPageV2Writer(const StrongKey& contentKey, const StrongPageV2Params& params, const StrongSalt& pageSalt,
                     std::function<void(std::string_view)> sink);
  StrongPageV2Writer(const StrongPageV2Writer&) = delete;
  StrongPageV2Writer& operator=(const StrongPageV2Writer&) = delete;
  void Chunk(std::string_view plain, bool last);

 private:
  std::function<void(std::string_view)> sink_;
  StrongKey pageKey_{};
  std::size_t index_ = 0;
  bool finished_ = false;
  std::string text_;
  std::string after_;  // the page's text after the chunks
};
std::string StrongPageV2Text(std::string_view documentUtf8, const StrongKey& contentKey, const StrongPageV2Params& params,
                             const StrongSalt& pageSalt);

// The fields of a version 2 page, or nullopt unless the whole text is the page the writers
// write: the exact text before the element, every field well-formed and in order (at least one
// password slot), the sealed chunks each in canonical base64 of a size the writers write (all
// but the last a whole chunk; the last empty only when it is the only one), the exact text
// after (the script with the owner's look when the element carries one). A page whose element
// says it comes from an owner's template (data-template="1") has the owner's text around it
// instead: the element once, the exact unlock script right after it, and our prompt's markup
// exactly once before it. `chunks` are views into the page's text: it must outlive them.
struct StrongV2Fields {
  StrongPageV2Params params;
  StrongSalt pageSalt{};
  std::vector<std::string_view> chunks;  // base64, in order
};
std::optional<StrongV2Fields> StrongPageV2Fields(std::string_view page);

// CK from the first slot of the kind that the password or link opens, or nullopt.
std::optional<StrongKey> OpenContentKey(const StrongV2Fields& fields, std::string_view passwordUtf8);
std::optional<StrongKey> OpenContentKey(const StrongV2Fields& fields, const LinkToken& token);
// The document the page holds (UTF-8). Throws EStrongUnlockFailed.
std::string UnlockStrongPageV2(const StrongV2Fields& fields, const StrongKey& contentKey);
std::string UnlockStrongPageV2(const StrongV2Fields& fields, std::string_view passwordUtf8);

// The same page with other slots (the chunks stay as they are, so the content key must stay
// too): the whole new text, written to `sink`.
void WriteWithSlots(std::string_view page, const StrongV2Fields& fields, const std::vector<StrongSlot>& slots,
                    const std::function<void(std::string_view)>& sink);

}  // namespace lockcore
