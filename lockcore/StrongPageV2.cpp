/*
 * Writes, reads and opens a web page whose document is sealed under a password or a link token.
 * Writing goes through StrongPageV2Writer: it checks the parameters, derives the page key, sends
 * the text before the chunks, then seals each chunk as it comes and closes the page with the last.
 * Reading takes three steps: StrongPageV2Fields parses the page without any key, OpenContentKey
 * unwraps the content key from a slot, and UnlockStrongPageV2 derives the page key again and opens
 * the chunks in order. Writer and parser share the field order of ElementFields and the texts of
 * PageTexts, so a change to one side must be made on the other.
 */
#include "lockcore/StrongPageV2.h"

#include <algorithm>
#include <charconv>
#include <memory>
#include <stdexcept>

#include "generated/StrongPageTemplates.h"
#include "lockcore/FieldText.h"

namespace lockcore {
namespace {

// The page around the element (lockcore/templates/strong-page-v2.html; the locking page gets the
// same text from the build).
const std::string kBefore = std::string(strong_page_templates::kV2Before) + std::string(kLockedElementStart);
const std::string kAfter = std::string(kLockedElementEnd) + std::string(strong_page_templates::kV2After);
const std::string kLookAfter = std::string(kLockedElementEnd) + std::string(strong_page_templates::kV2LookAfter);
constexpr std::string_view kTemplated = "data-template";

// The text between two marks of a template, the marks included (`start` first, `end` after it).
std::string_view Between(std::string_view text, std::string_view start, std::string_view end) {
  // Both marks must be present: a missing `start` makes substr throw std::out_of_range. In
  // "ab<x>c" with marks "<" and ">", from is 2 and the end is found at 4, so 4 + 1 - 2 = 3
  // characters, "<x>", are returned as a view into `text`.
  const auto from = text.find(start);
  return text.substr(from, text.find(end, from) + end.size() - from);
}
const std::string_view kPromptMarkup =
    Between(strong_page_templates::kV2Before, "<form id=\"veilmark-form\"", "</noscript>\n");
const std::string_view kPromptStyle = Between(strong_page_templates::kV2Before, "<style>", "</style>\n");
const std::string_view kTemplateScript = Between(strong_page_templates::kV2LookAfter, "\n<script>", "</script>\n");
// Must stay below kTemplateScript, which it reads: objects at namespace scope in one file are
// initialised in the order they are defined.
const std::string kTemplateAfterElement = std::string(kLockedElementEnd) + std::string(kTemplateScript);

// The page's text after the element's sealed chunks.
std::string After(const StrongPageV2Params& params) {
  // A frame decides before the look does: a templated page may carry look fields, yet the text
  // after its element is the template script and the owner's own text.
  if (params.frame) return kTemplateAfterElement + params.frame->after;
  return params.look.Empty() ? kAfter : kLookAfter;
}

// A page text one build wrote around the element: today's, then those of earlier builds (read,
// never written). lookAfter, promptMarkup and templateAfterElement are empty for a build that
// wrote no page with the owner's look (nor from an owner's template).
struct PageText {
  // `before` ends with the element's start and the after texts begin with its end tag, so the
  // parser can compare them directly with what surrounds the fields and chunks.
  std::string before, after, lookAfter;
  std::string_view promptMarkup;
  std::string templateAfterElement;
};
const std::vector<PageText>& PageTexts() {
  // Built once, on the first call, and not changed later, so iterators and references into the
  // list stay valid for callers.
  static const std::vector<PageText> texts = [] {
    std::vector<PageText> list{{kBefore, kAfter, kLookAfter, kPromptMarkup, kTemplateAfterElement}};
    for (const auto& earlier : strong_page_templates::kV2Earlier) {
      PageText& text = list.emplace_back();
      text.before = std::string(earlier.before) + std::string(kLockedElementStart);
      text.after = std::string(kLockedElementEnd) + std::string(earlier.after);
      // Skipping here leaves templateAfterElement empty, which is how the parser tells that a
      // build cannot have written a templated page.
      if (earlier.lookAfter.empty()) continue;
      text.promptMarkup = Between(earlier.before, "<form id=\"veilmark-form\"", "</noscript>\n");
      text.lookAfter = std::string(kLockedElementEnd) + std::string(earlier.lookAfter);
      text.templateAfterElement =
          std::string(kLockedElementEnd) + std::string(Between(earlier.lookAfter, "\n<script>", "</script>\n"));
    }
    return list;
  }();
  return texts;
}

// Bytes that AES-GCM adds to each sealed chunk; an empty chunk is therefore still 16 bytes long.
constexpr std::size_t kTag = 16;
constexpr std::size_t kSiteTextSize = 22;  // 16 bytes in base64url without padding

std::string_view AsText(std::span<const unsigned char> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

template <std::size_t N>
std::optional<std::array<unsigned char, N>> Fixed(std::optional<std::string> bytes) {
  // A wrong length is refused, not cut or padded. A failed decode passes straight through, so
  // callers can wrap a decoder's result without checking it first.
  if (!bytes || bytes->size() != N) return std::nullopt;
  std::array<unsigned char, N> out{};
  std::copy(bytes->begin(), bytes->end(), out.begin());
  return out;
}

template <std::size_t N>
std::array<unsigned char, N> Random() {
  std::array<unsigned char, N> out{};
  RandomBytes(out);
  return out;
}

void Replace(std::string& text, std::string_view name, std::string_view value) {
  // Only the first occurrence is replaced, and `name` must occur: otherwise find gives npos and
  // replace throws std::out_of_range.
  text.replace(text.find(name), name.size(), value);
}

// A number field: canonical decimal, and "0" only where it means something.
std::optional<std::uint32_t> Number(std::string_view text, bool zeroAllowed) {
  // "0" is settled here, before CanonicalNumber: zero iterations are refused, while zero days of
  // remembering is a valid setting.
  if (text == "0") return zeroAllowed ? std::optional<std::uint32_t>(0) : std::nullopt;
  return CanonicalNumber(text);
}


std::string_view SlotSuffix(SlotKind kind) {
  // The suffix is part of what a slot authenticates, so a slot sealed as one kind does not open
  // when its letter is changed to the other.
  return kind == SlotKind::kPassword ? kV2PasswordSlotSuffix : kV2LinkSlotSuffix;
}

StrongKey ToKey(const std::vector<unsigned char>& bytes) {
  StrongKey key{};
  // The copy has no bounds check: `bytes` must not be longer than a key. Both callers ask HKDF for
  // exactly 32 bytes.
  std::copy(bytes.begin(), bytes.end(), key.begin());
  return key;
}

// Chunk `index`'s nonce: the index as 11 bytes big-endian, then 1 for the last chunk, else 0.
StrongNonce ChunkNonce(std::size_t index, bool last) {
  StrongNonce nonce{};
  // Fills from the lowest byte upwards: index 258 puts 2 in nonce[10] and 1 in nonce[9], and
  // leaves the bytes before them 0.
  for (int at = 10; at >= 0; --at, index >>= 8) nonce[static_cast<std::size_t>(at)] = static_cast<unsigned char>(index & 0xFF);
  nonce[11] = last ? 1 : 0;
  return nonce;
}

// The size a canonical base64 text decodes to, or nullopt.
std::optional<std::size_t> DecodedSize(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  // Decoding is the one strict check; the sizes here are at most a chunk, so this is cheap.
  const auto bytes = Base64Decode(text);
  if (!bytes) return std::nullopt;
  return bytes->size();
}

// The element's fields, from the first after its start to the '>' that ends them.
std::string ElementFields(const StrongPageV2Params& params, const StrongSalt& pageSalt,
                          const std::vector<StrongSlot>& slots) {
  // The parser reads these fields with a single cursor, so their order here is part of the format.
  // Optional fields are left out altogether when unset, not written empty.
  std::string text = " data-version=\"" + std::to_string(kStrongVersion2) + "\"";
  text += " data-site=\"" + SiteIdText(params.site.id) + "\"";
  text += " data-iterations=\"" + std::to_string(params.site.iterations) + "\"";
  text += " data-salt=\"" + Base64Encode(AsText(params.site.salt)) + "\"";
  text += " data-page-salt=\"" + Base64Encode(AsText(pageSalt)) + "\"";
  text += " data-slots=\"";
  // Single spaces separate the slots, with none at either end; the parser refuses the empty piece
  // that an extra space would make.
  for (std::size_t k = 0; k < slots.size(); ++k) text += (k ? " " : "") + SlotText(slots[k]);
  // "off" and "0" differ: the first means the page offers no remembering, the second is a period
  // of zero days.
  text += "\" data-remember=\"" + (params.rememberDays ? std::to_string(*params.rememberDays) : std::string("off")) + "\"";
  if (!params.siteRoot.empty()) text += " data-site-root=\"" + params.siteRoot + "\"";
  text += OwnerLookFields(params.look);
  if (params.frame) text += " " + std::string(kTemplated) + "=\"1\"";
  return text + ">";
}

std::string ElementStart(const StrongPageV2Params& params, const StrongSalt& pageSalt,
                         const std::vector<StrongSlot>& slots) {
  // kBefore already ends with the element's start, whereas a frame holds only the owner's text, so
  // the start is added for a frame.
  return (params.frame ? params.frame->before + std::string(kLockedElementStart) : kBefore) +
         ElementFields(params, pageSalt, slots);
}

void RequireWritable(const StrongPageV2Params& params, const std::vector<StrongSlot>& slots) {
  // These limits match those of StrongPageV2Fields, and callers check them before the sink gets
  // any text. The slots come as their own argument because WriteWithSlots must check the new ones,
  // not those in `params`.
  RequireIterations(params.site.iterations);
  // An empty list also lands here, as none_of is true for it.
  if (std::none_of(slots.begin(), slots.end(), [](const StrongSlot& slot) { return slot.kind == SlotKind::kPassword; }))
    throw std::invalid_argument("a page needs at least one password slot");
  if (params.rememberDays && (*params.rememberDays < 0 || *params.rememberDays > kMaxRememberDays))
    throw std::invalid_argument("a key is remembered for 0 to " + std::to_string(kMaxRememberDays) + " days");
  // The value goes into an attribute without escaping; allowing only dots and slashes keeps a
  // quote from ending it early.
  if (!params.siteRoot.empty() && !IsSiteRootText(params.siteRoot))
    throw std::invalid_argument("a site root is ./ or ../ repeated");
}

}  // namespace

std::string Base64UrlEncode(std::string_view bytes) {
  std::string text = Base64Encode(bytes);
  while (!text.empty() && text.back() == '=') text.pop_back();
  // The padding is already gone, so only the two characters that differ between the alphabets are
  // left to change. A 16-byte id gives 24 characters of base64, 22 once "==" is removed.
  for (char& c : text) c = c == '+' ? '-' : c == '/' ? '_' : c;
  return text;
}

std::optional<std::string> Base64UrlDecode(std::string_view text) {
  // A lone character after the whole groups of four holds 6 bits, too few for a byte, so no
  // encoder produces this length.
  if (text.size() % 4 == 1) return std::nullopt;
  std::string padded(text);
  for (char& c : padded) {
    // Without this test, '+' and '-' would both decode to the same value, and one id or token
    // could be written in several ways.
    if (c == '+' || c == '/' || c == '=') return std::nullopt;
    c = c == '-' ? '+' : c == '_' ? '/' : c;
  }
  while (padded.size() % 4 != 0) padded += '=';
  return Base64Decode(padded);
}

bool IsSiteRootText(std::string_view text) {
  if (text == "./") return true;
  // A length divisible by 3 lets the loop compare whole steps: "../../" is two steps, while
  // "./../" has 5 characters and is refused.
  if (text.empty() || text.size() % 3 != 0) return false;
  for (std::size_t at = 0; at < text.size(); at += 3)
    if (text.substr(at, 3) != "../") return false;
  return true;
}

SiteId NewSiteId() { return Random<16>(); }
StrongKey NewContentKey() { return Random<32>(); }
LinkToken NewLinkToken() { return Random<16>(); }

std::string SiteIdText(const SiteId& id) { return Base64UrlEncode(AsText(id)); }
std::string LinkTokenText(const LinkToken& token) { return Base64UrlEncode(AsText(token)); }
std::optional<LinkToken> ParseLinkToken(std::string_view text) { return Fixed<16>(Base64UrlDecode(text)); }

std::string StrongHeaderV2(const StrongSite& site) {
  // Slots authenticate this text, and both sealing and opening build it afresh from the site.
  // Changing the id, salt, iteration count or chunk size therefore makes existing slots fail to
  // open. The values put in are base64 or decimal and hold no brace, so none can be mistaken for a
  // later placeholder.
  std::string header(kV2Header);
  Replace(header, "{SITE}", SiteIdText(site.id));
  Replace(header, "{N}", std::to_string(site.iterations));
  Replace(header, "{SALT}", Base64Encode(AsText(site.salt)));
  Replace(header, "{CHUNK}", std::to_string(kChunkSize));
  return header;
}

StrongKey PasswordSlotKey(std::string_view passwordUtf8, const StrongSite& site) {
  // Salt and count belong to the site, not the slot, so one derivation serves all the password
  // slots of a page.
  return DeriveStrongKey(passwordUtf8, site.salt, site.iterations);
}

StrongKey LinkSlotKey(const LinkToken& token, const StrongSite& site) {
  // A token from NewLinkToken is 16 random bytes, so it goes through HKDF without the password's
  // iterations. The site id in the info text gives the same token a different key on another site.
  return ToKey(HkdfSha256(token, {}, std::string(kV2LinkKeyInfo) + SiteIdText(site.id), 32));
}

StrongSlot SealSlot(const StrongSite& site, SlotKind kind, const StrongKey& kek, const StrongKey& contentKey,
                    const StrongNonce& nonce) {
  // `nonce` must be fresh for each sealing: the same password on the same site gives the same
  // `kek`, and AES-GCM must not meet a key and nonce pair twice. The 32-byte key and its 16-byte
  // tag exactly fill the 48 bytes of `wrapped`.
  const std::string sealed = AesGcmSeal(kek, nonce, StrongHeaderV2(site) + std::string(SlotSuffix(kind)), AsText(contentKey));
  StrongSlot slot{kind, nonce, {}};
  std::copy(sealed.begin(), sealed.end(), slot.wrapped.begin());
  return slot;
}

std::optional<StrongKey> OpenSlot(const StrongSite& site, const StrongSlot& slot, const StrongKey& kek) {
  // The kind comes from the slot itself, and a wrong key, header or kind all end the same way, as
  // nullopt.
  const auto plain = AesGcmOpen(kek, slot.nonce, StrongHeaderV2(site) + std::string(SlotSuffix(slot.kind)), AsText(slot.wrapped));
  return Fixed<32>(plain);
}

std::string SlotText(const StrongSlot& slot) {
  // The kind's enum value is its letter. Base64 has no '.', so the dots divide the text without
  // doubt: 2 + 16 + 1 + 64 = 83 characters.
  return std::string(1, static_cast<char>(slot.kind)) + "." + Base64Encode(AsText(slot.nonce)) + "." +
         Base64Encode(AsText(slot.wrapped));
}

std::optional<StrongSlot> ParseSlot(std::string_view text) {
  // The letter is checked here because the cast to SlotKind at the end would accept any character.
  if (text.size() < 2 || (text[0] != 'p' && text[0] != 'k') || text[1] != '.') return std::nullopt;
  const std::string_view rest = text.substr(2);
  const auto dot = rest.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const auto nonce = Fixed<12>(Base64Decode(rest.substr(0, dot)));
  // A further dot would stay in this part, where the base64 decoder refuses it.
  const auto wrapped = Fixed<48>(Base64Decode(rest.substr(dot + 1)));
  if (!nonce || !wrapped) return std::nullopt;
  return StrongSlot{static_cast<SlotKind>(text[0]), *nonce, *wrapped};
}

StrongKey StrongPageKey(const StrongKey& contentKey, const StrongSalt& pageSalt, const StrongSite& site) {
  // The page salt gives each page its own key, which ChunkNonce relies on: its nonces start from
  // index 0 on every page. Sealing a different document with the same content key and page salt
  // would repeat key and nonce pairs, so changed text needs a new salt.
  return ToKey(HkdfSha256(contentKey, pageSalt, std::string(kV2PageKeyInfo) + SiteIdText(site.id), 32));
}

StrongSiteKeys NewStrongSiteKeys(std::string_view passwordUtf8, std::uint32_t iterations, std::optional<int> rememberDays,
                                 const std::optional<LinkToken>& linkToken) {
  RequireIterations(iterations);
  StrongSiteKeys keys;
  // The site must be complete before any slot is sealed, since both the slot's key and the
  // authenticated header come from it.
  keys.params.site = {NewSiteId(), NewStrongSalt(), iterations};
  keys.params.rememberDays = rememberDays;
  keys.contentKey = NewContentKey();
  const StrongSite& site = keys.params.site;
  keys.params.slots.push_back(
      SealSlot(site, SlotKind::kPassword, PasswordSlotKey(passwordUtf8, site), keys.contentKey, NewStrongNonce()));
  if (linkToken)
    keys.params.slots.push_back(SealSlot(site, SlotKind::kLink, LinkSlotKey(*linkToken, site), keys.contentKey, NewStrongNonce()));
  return keys;
}

StrongPageV2Writer::StrongPageV2Writer(const StrongKey& contentKey, const StrongPageV2Params& params,
                                       const StrongSalt& pageSalt, std::function<void(std::string_view)> sink)
    : sink_(std::move(sink)), after_(After(params)) {
  // Checked before the first call to the sink, so refused parameters leave no partial page. What
  // later chunks need is kept in the writer, and `params` need not outlive the constructor.
  RequireWritable(params, params.slots);
  pageKey_ = StrongPageKey(contentKey, pageSalt, params.site);
  sink_(ElementStart(params, pageSalt, params.slots));
}

void StrongPageV2Writer::Chunk(std::string_view plain, bool last) {
  // The end tag is out once the last chunk is written, so any further chunk would fall outside the
  // element.
  if (finished_) throw std::logic_error("the page's last chunk is written");
  // A caller reading a stream has to hold a chunk back until it knows whether more follows,
  // because the parser takes an empty last chunk only when it is the sole one.
  if (plain.size() > kChunkSize || (!last && plain.size() != kChunkSize))
    throw std::invalid_argument("every chunk but the last holds a whole chunk of the document");
  // The nonce comes from the running index, so chunks must be passed in document order. A rise in
  // the index with each call keeps nonces from repeating under this page key.
  const std::string sealed = AesGcmSeal(pageKey_, ChunkNonce(index_++, last), {}, plain);
  // Encoded and handed on in pieces that stay in the cache; each piece a multiple of 3 bytes, so
  // that its base64 ends on a whole group and the pieces' texts join into the chunk's.
  constexpr std::size_t kPiece = 3 * 16 * 1024;
  // A piece of 49152 bytes becomes 65536 characters; the one extra is for the newline. The buffer
  // is a member, so later chunks use the same memory.
  text_.resize(Base64Size(kPiece) + 1);
  // The tag makes `sealed` at least 16 bytes, so even an empty document runs this loop once.
  for (std::size_t at = 0; at < sealed.size(); at += kPiece) {
    const std::string_view piece = std::string_view(sealed).substr(at, kPiece);
    std::size_t size = Base64Size(piece.size());
    Base64EncodeTo(piece, text_.data());
    // A newline separates chunks and goes only after a chunk's final piece. One after the last
    // chunk would read as an additional, empty chunk and the page would be refused.
    if (at + kPiece >= sealed.size() && !last) text_[size++] = '\n';
    sink_({text_.data(), size});
  }
  if (last) {
    finished_ = true;
    sink_(after_);
  }
}

void WriteStrongPageV2(std::string_view documentUtf8, const StrongKey& contentKey, const StrongPageV2Params& params,
                       const StrongSalt& pageSalt, const std::function<void(std::string_view)>& sink) {
  StrongPageV2Writer writer(contentKey, params, pageSalt, sink);
  // Rounds up, with at least one chunk so that an empty document still gets an authenticated one.
  // Two full chunks plus one byte give 3; exactly two full chunks give 2, with no empty chunk at
  // the end.
  const std::size_t count = std::max<std::size_t>(1, (documentUtf8.size() + kChunkSize - 1) / kChunkSize);
  for (std::size_t index = 0; index < count; ++index)
    writer.Chunk(documentUtf8.substr(std::min(documentUtf8.size(), index * kChunkSize), kChunkSize), index + 1 == count);
}

std::string StrongPageV2Text(std::string_view documentUtf8, const StrongKey& contentKey, const StrongPageV2Params& params,
                             const StrongSalt& pageSalt) {
  std::string page;
  // Only an estimate of the capacity: a low one costs a reallocation, not correctness. The 32 per
  // chunk covers the tag's share of base64 and the newline.
  page.reserve(kBefore.size() + kLookAfter.size() + (params.frame ? params.frame->before.size() + params.frame->after.size() : 0) + 400 + 200 * params.slots.size() + (documentUtf8.size() + 2) / 3 * 4 +
               (documentUtf8.size() / kChunkSize + 1) * 32);
  WriteStrongPageV2(documentUtf8, contentKey, params, pageSalt, [&](std::string_view piece) { page += piece; });
  return page;
}

// Judges the form alone. No tag is checked here, so a page that parses can still fail to unlock.
std::optional<StrongV2Fields> StrongPageV2Fields(std::string_view page) {
  // Our own page starts with a text a build wrote (today's or an earlier one: published pages
  // stay pages and keep opening); any other has the element further on, once.
  const auto ours = std::find_if(PageTexts().begin(), PageTexts().end(),
                                 [&](const PageText& text) { return page.starts_with(text.before); });
  // The stored text includes the element's start, hence the subtraction: both branches give the
  // position where that start begins.
  const std::size_t elementAt =
      ours != PageTexts().end() ? ours->before.size() - kLockedElementStart.size() : page.find(kLockedElementStart);
  if (elementAt == std::string_view::npos) return std::nullopt;
  const std::string_view element = page.substr(elementAt + kLockedElementStart.size());
  std::size_t at = 0;
  std::string_view version, site, iterations, salt, pageSalt, slots, remember;
  for (const auto& [name, value] : {std::pair{"data-version", &version}, {"data-site", &site},
                                    {"data-iterations", &iterations}, {"data-salt", &salt},
                                    {"data-page-salt", &pageSalt}, {"data-slots", &slots},
                                    {"data-remember", &remember}}) {
    const auto text = ReadAttribute(element, at, name);
    if (!text) return std::nullopt;
    *value = *text;
  }
  // Present only on the pages of a site whose other files are sealed.
  const auto siteRoot = ReadAttribute(element, at, "data-site-root");
  if (siteRoot && !IsSiteRootText(*siteRoot)) return std::nullopt;
  StrongV2Fields fields;
  auto look = ReadOwnerLookFields(element, at);
  if (!look) return std::nullopt;
  fields.params.look = std::move(*look);
  const auto templated = ReadAttribute(element, at, kTemplated);
  // The '>' must follow directly, so an unknown, repeated or misplaced attribute makes the page
  // unreadable instead of being skipped.
  if (element.compare(at, 1, ">") != 0 || (templated && *templated != "1")) return std::nullopt;
  // Base64 holds no '<': the first end tag ends the chunks.
  const auto sealedEnd = element.find(kLockedElementEnd, at + 1);
  if (sealedEnd == std::string_view::npos) return std::nullopt;
  const std::string_view sealed = element.substr(at + 1, sealedEnd - at - 1);
  // Keeps the end tag, because the stored after texts begin with it.
  const std::string_view after = element.substr(sealedEnd);
  if (templated) {
    // The owner's text around the prompt: our markup for the prompt once, before the element,
    // which stands once; the unlock script right after the element (of one build, as the markup).
    const std::string_view before = page.substr(0, elementAt);
    // WriteWithSlots looks for the element's first start in the page, so a second one anywhere
    // would leave it unclear which is meant.
    if (page.find(kLockedElementStart, elementAt + 1) != std::string_view::npos) return std::nullopt;
    const auto framed = std::find_if(PageTexts().begin(), PageTexts().end(), [&](const PageText& text) {
      const auto markup = before.find(text.promptMarkup);
      // The first test matters for builds without templates: their prompt markup is empty, and
      // searching for an empty text succeeds at position 0.
      return !text.templateAfterElement.empty() && markup != std::string_view::npos &&
             before.find(text.promptMarkup, markup + 1) == std::string_view::npos &&
             after.starts_with(text.templateAfterElement) && after.find(text.promptMarkup) == std::string_view::npos;
    });
    if (framed == PageTexts().end()) return std::nullopt;
    // Neither the element's start nor the script goes into the frame, since ElementStart and After
    // add them when a page is written from it.
    fields.params.frame = PageFrame{std::string(before), std::string(after.substr(framed->templateAfterElement.size()))};
  } else if (ours == PageTexts().end() ||
             std::none_of(PageTexts().begin(), PageTexts().end(), [&](const PageText& text) {
               // Compares the text and not just the entry found first: two builds may share the
               // text before the element and differ in the text after it.
               return text.before == ours->before &&
                      after == (fields.params.look.Empty() ? text.after : text.lookAfter);
             })) {
    return std::nullopt;
  }

  StrongSite& strongSite = fields.params.site;
  if (version != std::to_string(kStrongVersion2)) return std::nullopt;
  const auto siteId = site.size() == kSiteTextSize ? Fixed<16>(Base64UrlDecode(site)) : std::nullopt;
  const auto count = Number(iterations, false);
  const auto saltBytes = Fixed<16>(Base64Decode(salt));
  const auto pageSaltBytes = Fixed<16>(Base64Decode(pageSalt));
  // The count is held to the allowed range here, before anyone derives a key with a number taken
  // from the page.
  if (!siteId || !count || !IterationsInRange(*count) || !saltBytes || !pageSaltBytes)
    return std::nullopt;
  strongSite = {*siteId, *saltBytes, *count};
  fields.pageSalt = *pageSaltBytes;
  if (remember != "off") {
    const auto days = Number(remember, true);
    // The bound also ensures that the value fits the int it is cast to.
    if (!days || *days > static_cast<std::uint32_t>(kMaxRememberDays)) return std::nullopt;
    fields.params.rememberDays = static_cast<int>(*days);
  }
  bool passwordSlot = false;
  for (std::size_t from = 0;;) {
    const auto space = slots.find(' ', from);
    // An empty list, a doubled space or a space at either end yields an empty piece, which
    // ParseSlot refuses.
    const auto slot = ParseSlot(slots.substr(from, space == std::string_view::npos ? std::string_view::npos : space - from));
    if (!slot) return std::nullopt;
    passwordSlot |= slot->kind == SlotKind::kPassword;
    fields.params.slots.push_back(*slot);
    if (space == std::string_view::npos) break;
    from = space + 1;
  }
  if (!passwordSlot) return std::nullopt;
  if (siteRoot) fields.params.siteRoot = std::string(*siteRoot);
  // Every chunk but the last holds a whole chunk of text; the last holds the rest, which is
  // empty only when it is the only one.
  for (std::size_t from = 0;;) {
    const auto end = sealed.find('\n', from);
    // Runs at least once, so a parsed page has one chunk or more; WriteWithSlots relies on that
    // when it takes the first.
    fields.chunks.push_back(sealed.substr(from, end == std::string_view::npos ? std::string_view::npos : end - from));
    if (end == std::string_view::npos) break;
    from = end + 1;
  }
  for (std::size_t k = 0; k < fields.chunks.size(); ++k) {
    const auto size = DecodedSize(fields.chunks[k]);
    const bool last = k + 1 == fields.chunks.size();
    // Sizes include the tag. An empty document is one chunk of 16 bytes, but 16 bytes in a later
    // last chunk would mean an empty remainder, which the writers leave out by ending on the full
    // chunk before it.
    if (!size || *size < kTag || *size > kChunkSize + kTag || (!last && *size != kChunkSize + kTag) ||
        (last && k > 0 && *size == kTag))
      return std::nullopt;
  }
  return fields;
}

std::optional<StrongKey> OpenContentKey(const StrongV2Fields& fields, std::string_view passwordUtf8) {
  // Derived once, outside the loop, as the iterations are the slow part. The tag of each slot then
  // tells whether the key fits.
  const StrongKey kek = PasswordSlotKey(passwordUtf8, fields.params.site);
  for (const StrongSlot& slot : fields.params.slots)
    if (slot.kind == SlotKind::kPassword)
      if (auto key = OpenSlot(fields.params.site, slot, kek)) return key;
  return std::nullopt;
}

std::optional<StrongKey> OpenContentKey(const StrongV2Fields& fields, const LinkToken& token) {
  const StrongKey kek = LinkSlotKey(token, fields.params.site);
  for (const StrongSlot& slot : fields.params.slots)
    if (slot.kind == SlotKind::kLink)
      if (auto key = OpenSlot(fields.params.site, slot, kek)) return key;
  return std::nullopt;
}

std::string UnlockStrongPageV2(const StrongV2Fields& fields, const StrongKey& contentKey) {
  const StrongKey pageKey = StrongPageKey(contentKey, fields.pageSalt, fields.params.site);
  std::string document;
  for (std::size_t index = 0; index < fields.chunks.size(); ++index) {
    // The nonce is rebuilt from the chunk's position and the number of chunks, so rearranging them
    // shows. If three chunks are cut to two, the second is opened with the last flag 1 though it
    // was sealed with 0, and fails.
    const auto sealed = Base64Decode(fields.chunks[index]);
    const auto plain =
        sealed ? AesGcmOpen(pageKey, ChunkNonce(index, index + 1 == fields.chunks.size()), {}, *sealed) : std::nullopt;
    // Bad base64, a wrong key and altered chunks all give the same error, and the text opened so
    // far is dropped with it.
    if (!plain) throw EStrongUnlockFailed();
    // Waits until the first chunk has opened, so a wrong key does not cost memory for the whole
    // document.
    if (index == 0) document.reserve(fields.chunks.size() * kChunkSize);
    document += *plain;
  }
  return document;
}

std::string UnlockStrongPageV2(const StrongV2Fields& fields, std::string_view passwordUtf8) {
  const auto key = OpenContentKey(fields, passwordUtf8);
  if (!key) throw EStrongUnlockFailed();
  return UnlockStrongPageV2(fields, *key);
}

std::string_view PromptMarkup() { return kPromptMarkup; }
std::string_view PromptStyle() { return kPromptStyle; }
std::string_view TemplateUnlockScript() { return kTemplateScript; }

void WriteWithSlots(std::string_view page, const StrongV2Fields& fields, const std::vector<StrongSlot>& slots,
                    const std::function<void(std::string_view)>& sink) {
  // `page` must be the very text `fields` was parsed from, as the chunk views point into it. The
  // new slots must wrap the same content key and be sealed for fields.params.site, or the kept
  // chunks cannot be opened through them.
  RequireWritable(fields.params, slots);
  // The page's own text before its fields (an earlier build's text stays that text).
  const std::size_t fieldsAt = page.find(kLockedElementStart) + kLockedElementStart.size();
  sink(page.substr(0, fieldsAt));
  sink(ElementFields(fields.params, fields.pageSalt, slots));
  // The chunks and the text after them, exactly as they stand.
  const std::size_t chunksAt = fields.chunks.front().data() - page.data();
  // The first chunk starts right after the old '>', and ElementFields has just written a new one,
  // so it is not repeated.
  sink(page.substr(chunksAt));
}

}  // namespace lockcore
