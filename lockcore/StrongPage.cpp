/*
 * Writes a document as a version 1 locked page and reads such a page back. The writer puts the
 * fields and the base64 cipher text between two fixed stretches of template text. The reader cuts
 * the element out by those same stretches, StrongPageFieldTexts checks the fields,
 * StrongLockedFields decodes them and UnlockStrongPage opens the cipher text. Both sides build the
 * additional data from version, iteration count and salt, so a change to one of these makes the
 * tag fail.
 */
#include "lockcore/StrongPage.h"

#include <charconv>
#include <memory>

#include "generated/StrongPageTemplates.h"
#include "lockcore/Base64.h"
#include "lockcore/FieldText.h"
#include "lockcore/Unicode.h"

namespace lockcore {
namespace {

// The page around the fields, from lockcore/templates/strong-page-v1.html (the locking page gets
// the same text from the build, so the window and veilmark-cli write the same page).
const std::string kPageBeforeFields = std::string(strong_page_templates::kV1Before) + std::string(kLockedElementStart);
const std::string kPageAfterCipher = std::string(kLockedElementEnd) + std::string(strong_page_templates::kV1After);

// The element of PAGE between BEFORE (the text up to the element's start) and AFTER (from the
// element's end on), when PAGE is exactly that text around it.
std::optional<std::string_view> ElementBetween(std::string_view page, std::string_view before,
                                               std::string_view after) {
  // An early way out for pages too short to match. Each piece is removed before the next is looked
  // for, so pieces cannot overlap.
  if (page.size() < before.size() + kLockedElementStart.size() + kLockedElementEnd.size() + after.size())
    return std::nullopt;
  std::string_view rest = page;
  if (!rest.starts_with(before)) return std::nullopt;
  rest.remove_prefix(before.size());
  if (!rest.starts_with(kLockedElementStart)) return std::nullopt;
  rest.remove_prefix(kLockedElementStart.size());
  if (!rest.ends_with(after)) return std::nullopt;
  rest.remove_suffix(after.size());
  if (!rest.ends_with(kLockedElementEnd)) return std::nullopt;
  rest.remove_suffix(kLockedElementEnd.size());
  return rest;
}

// The element's fields, in today's text or in any text an earlier build wrote: pages already
// published must keep opening. Each text is matched whole, before and after together.
std::optional<std::string_view> LockedElement(std::string_view page) {
  // The size test matters as much as the other two: in a shorter page the two texts could overlap,
  // and the subtraction for the element's length would wrap around.
  if (page.starts_with(kPageBeforeFields) && page.ends_with(kPageAfterCipher) &&
      page.size() >= kPageBeforeFields.size() + kPageAfterCipher.size())
    return page.substr(kPageBeforeFields.size(), page.size() - kPageBeforeFields.size() - kPageAfterCipher.size());
  for (const auto& earlier : strong_page_templates::kV1Earlier)
    if (const auto element = ElementBetween(page, earlier.before, earlier.after)) return element;
  return std::nullopt;
}

// Exactly one character: "", "01" and "true" are no flags.
std::optional<bool> Flag(std::string_view text) {
  if (text == "0") return false;
  if (text == "1") return true;
  return std::nullopt;
}

// Decodes a field of exactly N bytes. The length must be checked before the copy, as more bytes
// would run past the array and fewer would leave zeros at its end.
template <std::size_t N>
std::optional<std::array<unsigned char, N>> FixedBytes(std::string_view base64) {
  const auto bytes = Base64Decode(base64);
  if (!bytes || bytes->size() != N) return std::nullopt;
  std::array<unsigned char, N> out{};
  std::copy(bytes->begin(), bytes->end(), out.begin());
  return out;
}

std::string_view AsText(std::span<const unsigned char> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

void RequireIterations(std::uint32_t iterations) {
  if (!IterationsInRange(iterations))
    throw std::invalid_argument("the iteration count must be between " + std::to_string(kMinIterations) + " and " +
                                std::to_string(kMaxIterations));
}

StrongSalt NewStrongSalt() {
  StrongSalt salt;
  RandomBytes(salt);
  return salt;
}

StrongNonce NewStrongNonce() {
  StrongNonce nonce;
  RandomBytes(nonce);
  return nonce;
}

StrongKey DeriveStrongKey(std::string_view passwordUtf8, const StrongSalt& salt, std::uint32_t iterations) {
  // Checked first, so that a count out of range costs no derivation.
  RequireIterations(iterations);
  // A browser encodes the password from its UTF-16 string: malformed bytes read as U+FFFD.
  const std::string password = IsValidUtf8(passwordUtf8) ? std::string(passwordUtf8)
                                                          : Utf16ToUtf8(Utf8ToUtf16(passwordUtf8));
  // The 32 bytes asked for are the size of StrongKey, so the copy fills it exactly.
  const auto bytes = Pbkdf2HmacSha256(password, salt, iterations, 32);
  StrongKey key;
  std::copy(bytes.begin(), bytes.end(), key.begin());
  return key;
}

std::string StrongAdditionalData(int version, std::uint32_t iterations, const StrongSalt& salt) {
  // Any other version is named as it stands, so that its tag fails instead of being misread.
  std::string text(kV1AdditionalData);
  // Everything up to the first space is the name and version, so version 1 gives back the text it
  // replaces. The 3 and 6 below are the lengths of "{N}" and "{SALT}"; with 600000 iterations the
  // text reads "iterations=600000".
  text.replace(0, text.find(' '), "veilmark-strong/" + std::to_string(version));
  text.replace(text.find("{N}"), 3, std::to_string(iterations));
  text.replace(text.find("{SALT}"), 6, Base64Encode(AsText(salt)));
  return text;
}

std::string StrongLockedPageText(std::string_view documentUtf8, const StrongKey& key, const StrongParams& params) {
  return StrongLockedPageText(documentUtf8, key, params, NewStrongNonce());
}

// The key must have been derived with the salt and iteration count in params. Nothing here
// compares them, and the page carries those of params, so a mismatch gives a page that its
// password does not open.
std::string StrongLockedPageText(std::string_view documentUtf8, const StrongKey& key, const StrongParams& params,
                                 const StrongNonce& nonce) {
  RequireIterations(params.iterations);
  const std::string sealed =
      AesGcmSeal(key, nonce, StrongAdditionalData(kStrongVersion, params.iterations, params.salt), documentUtf8);
  std::string page;
  // The 200 covers the fields, which take at most 150 bytes with an eight-digit iteration count,
  // so the page grows without moving.
  page.reserve(kPageBeforeFields.size() + 200 + sealed.size() / 3 * 4 + 4 + kPageAfterCipher.size());
  page += kPageBeforeFields;
  // The names and their order must stay those of the table in StrongPageFieldTexts, which reads
  // them in one pass.
  page += " data-version=\"" + std::to_string(kStrongVersion) + "\"";
  page += " data-iterations=\"" + std::to_string(params.iterations) + "\"";
  page += " data-salt=\"" + Base64Encode(AsText(params.salt)) + "\"";
  page += " data-nonce=\"" + Base64Encode(AsText(nonce)) + "\"";
  page += std::string(" data-remember=\"") + (params.remember ? "1" : "0") + "\"";
  page += std::string(" data-share-link=\"") + (params.shareLink ? "1" : "0") + "\">";
  // The cipher text's base64 straight into the page: no second copy of megabytes.
  const std::size_t cipherAt = page.size();
  // Padded base64 takes 4 characters for each 3 bytes begun. An empty document seals to its
  // 16-byte tag, which gives 24 characters. The room must be there before encoding, which writes
  // through a bare pointer.
  page.resize(cipherAt + (sealed.size() + 2) / 3 * 4);
  Base64EncodeTo(sealed, page.data() + cipherAt);
  page += kPageAfterCipher;
  return page;
}

// The texts returned are views into the page, so the page must outlive them.
std::optional<StrongFieldTexts> StrongPageFieldTexts(std::string_view page) {
  const auto found = LockedElement(page);
  if (!found) return std::nullopt;
  const std::string_view element = *found;
  std::size_t at = 0;
  StrongFieldTexts texts;
  const struct {
    std::string_view name;
    std::string_view* value;
  } fields[] = {{"data-version", &texts.version}, {"data-iterations", &texts.iterations},
                {"data-salt", &texts.salt},       {"data-nonce", &texts.nonce},
                {"data-remember", &texts.remember}, {"data-share-link", &texts.shareLink}};
  // One position runs through all the reads, so a field that is missing or out of order ends the
  // reading.
  for (const auto& field : fields) {
    const auto value = ReadAttribute(element, at, field.name);
    if (!value) return std::nullopt;
    *field.value = *value;
  }
  // At the very end of the element this compares an empty text and so refuses it.
  if (element.compare(at, 1, ">") != 0) return std::nullopt;
  texts.sealed = element.substr(at + 1);
  // Only the form is judged here. A version other than 1 or an iteration count out of range still
  // passes, and is left to UnlockStrongPage.
  if (!CanonicalNumber(texts.version) || !CanonicalNumber(texts.iterations) || !Flag(texts.remember) ||
      !Flag(texts.shareLink) || CanonicalBase64Size(texts.salt) != sizeof(StrongSalt) ||
      CanonicalBase64Size(texts.nonce) != sizeof(StrongNonce) || !CanonicalBase64Size(texts.sealed))
    return std::nullopt;
  return texts;
}

std::optional<StrongFields> StrongLockedFields(std::string_view page) {
  const auto texts = StrongPageFieldTexts(page);
  if (!texts) return std::nullopt;
  // Every field was checked above, so each of these holds a value.
  StrongFields fields;
  fields.version = static_cast<int>(CanonicalNumber(texts->version).value());
  fields.iterations = CanonicalNumber(texts->iterations).value();
  // The size compared above is this same sizeof, 16 bytes for the salt and 12 for the nonce, so
  // FixedBytes finds the length it asks for.
  fields.salt = FixedBytes<sizeof(StrongSalt)>(texts->salt).value();
  fields.nonce = FixedBytes<sizeof(StrongNonce)>(texts->nonce).value();
  fields.remember = Flag(texts->remember).value();
  fields.shareLink = Flag(texts->shareLink).value();
  // Decoded into a string of its own, so the fields, unlike their texts, do not depend on the page
  // staying in memory.
  fields.sealed = Base64Decode(texts->sealed).value();
  return fields;
}

std::string UnlockStrongPage(const StrongFields& fields, std::string_view passwordUtf8) {
  // Tested before deriving, so that a page cannot demand an endless derivation, and so that a bad
  // count is reported as a page that does not open rather than as the std::invalid_argument of
  // DeriveStrongKey.
  if (fields.version != kStrongVersion || !IterationsInRange(fields.iterations))
    throw EStrongUnlockFailed();
  return UnlockStrongPage(fields, DeriveStrongKey(passwordUtf8, fields.salt, fields.iterations));
}

std::string UnlockStrongPage(const StrongFields& fields, const StrongKey& key) {
  // Repeated because a caller with a key in hand comes straight here. The iteration count needs no
  // range test, as nothing is derived, but it still has to match what was sealed.
  if (fields.version != kStrongVersion) throw EStrongUnlockFailed();
  auto plain = AesGcmOpen(key, fields.nonce, StrongAdditionalData(fields.version, fields.iterations, fields.salt),
                          fields.sealed);
  if (!plain) throw EStrongUnlockFailed();
  // Moved out of the optional, which would otherwise have the whole document copied.
  return std::move(*plain);
}

}  // namespace lockcore
