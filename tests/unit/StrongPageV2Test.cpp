// The strong page, version 2: HKDF against published answers; pages that open with each of
// their slots and nothing else; chunking at its edges; every field read strictly; and a page that
// refuses to open when a slot, a chunk's place, the last chunk or a header field has changed.
#include <gtest/gtest.h>

#include <algorithm>
#include <variant>

#include "lockcore/LockedPage.h"
#include "lockcore/OwnerTemplate.h"
#include "lockcore/PageCipher.h"
#include "lockcore/PageFormat.h"
#include "lockcore/StrongPageV2.h"
#include "lockcore/TextDecoding.h"

namespace {

using lockcore::LockedFormat;
using lockcore::SlotKind;

// Two lower-case digits per byte, high half first, so 0x3c becomes "3c". The expected answers
// below are written the same way and can be compared as text.
std::string Hex(std::span<const unsigned char> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const unsigned char byte : bytes) out += kDigits[byte >> 4], out += kDigits[byte & 15];
  return out;
}

// Reads two digits at a time: "0b0b" gives two bytes of 0x0b. Empty text gives no bytes, which is
// how the rows below say "no salt" and "no info". A lone last digit would be dropped without
// notice, and std::stoi throws on a pair that does not begin with a hex digit.
std::vector<unsigned char> Unhex(std::string_view hex) {
  std::vector<unsigned char> out;
  for (std::size_t k = 0; k + 1 < hex.size(); k += 2)
    out.push_back(static_cast<unsigned char>(std::stoi(std::string(hex.substr(k, 2)), nullptr, 16)));
  return out;
}

TEST(StrongV2PrimitivesTest, HkdfSha256KnownAnswers) {
  // RFC 5869, appendix A: test case 1, and test case 3 (no salt, no info, as a link's key has
  // no salt).
  const struct {
    const char* name;
    std::string ikm, salt, info, okm;
  } rows[] = {
      {"case 1", "0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "000102030405060708090a0b0c", "f0f1f2f3f4f5f6f7f8f9",
       "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
      {"case 3, empty salt", "0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "", "",
       "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto info = Unhex(row.info);
    // The info goes in as a view of raw bytes, since it may hold bytes that are not text. Both
    // cases ask for 42 bytes, which is one whole 32-byte SHA-256 block and 10 bytes of the next,
    // so the joining and the cutting of blocks are both tested.
    const auto okm = lockcore::HkdfSha256(Unhex(row.ikm), Unhex(row.salt),
                                          {reinterpret_cast<const char*>(info.data()), info.size()}, 42);
    EXPECT_EQ(Hex(okm), row.okm);
  }
}

TEST(StrongV2PrimitivesTest, Base64UrlIsCanonicalOnly) {
  // The first three bytes are the sextets 62, 63, 62, 63, the two values whose characters differ
  // between base64url and standard base64. The fourth byte, 0x01, leaves a short group "AQ" whose
  // last four bits are unused.
  const std::string bytes = "\xfb\xff\xbf\x01";
  EXPECT_EQ(lockcore::Base64UrlEncode(bytes), "-_-_AQ");
  EXPECT_EQ(lockcore::Base64UrlDecode("-_-_AQ"), bytes);
  // In turn: a set bit among the unused ones (R is 17 where Q is 16, yet the decoded byte would be
  // the same), padding, the standard alphabet, a length of 4n + 1 that no bytes encode to, and a
  // space inside. Accepting them would let one value be spelled in several ways.
  for (const char* bad : {"-_-_AR", "-_-_AQ==", "+/+/AQ", "-_-_A", "-_ -_AQ"}) EXPECT_FALSE(lockcore::Base64UrlDecode(bad)) << bad;
}

// A site with known random values, a password slot and a link slot.
struct StrongPageV2Test : ::testing::Test {
  // Runs once before the first test of the suite, and the tests then share these values. A test
  // that needs other parameters changes a copy, since a change to params itself would reach the
  // tests that run after it.
  static void SetUpTestSuite() {
    params.site.id = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    params.site.salt = {16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1};
    params.site.iterations = lockcore::kMinIterations;
    contentKey = {42, 43, 44};
    token = {7, 7, 7, 7};
    // Both slots seal the same content key, each under its own slot key and nonce. The site,
    // content key and token have to be set before this, as the slots are computed from them. The
    // order counts too: tests take slots[0] as the password slot and slots[1] as the link slot.
    params.slots = {
        lockcore::SealSlot(params.site, SlotKind::kPassword, lockcore::PasswordSlotKey("Kingfish", params.site), contentKey,
                           {1}),
        lockcore::SealSlot(params.site, SlotKind::kLink, lockcore::LinkSlotKey(token, params.site), contentKey, {2})};
    params.rememberDays = 30;
  }
  // With the content key, slots and page salt all fixed, the same document gives the same page
  // text. The tests that compare whole pages byte for byte rest on this.
  static std::string Page(std::string_view document) { return lockcore::StrongPageV2Text(document, contentKey, params, pageSalt); }
  // For pages that must be readable. It throws when they are not, because a gtest ASSERT cannot be
  // used in a function that returns a value; the exception fails the running test. Tests of
  // refused pages call StrongPageV2Fields themselves.
  static lockcore::StrongV2Fields Fields(const std::string& page) {
    auto fields = lockcore::StrongPageV2Fields(page);
    if (!fields) throw std::runtime_error("not a version 2 page");
    return *fields;
  }
  static inline lockcore::StrongPageV2Params params;
  static inline lockcore::StrongKey contentKey;
  static inline lockcore::LinkToken token;
  static inline const lockcore::StrongSalt pageSalt{9, 9, 9};
};

TEST_F(StrongPageV2Test, OpensWithEachSlotAndChunksAtTheEdges) {
  const std::size_t chunk = lockcore::kChunkSize;
  // The count is the size divided by the chunk size, rounded up, but at least one: an empty page
  // still has one sealed chunk, and a page that ends exactly on an edge gets no empty chunk after
  // it.
  const struct {
    const char* name;
    std::size_t size, chunks;
  } rows[] = {{"empty page", 0, 1}, {"one byte", 1, 1}, {"exactly one chunk", chunk, 1},
              {"a byte over", chunk + 1, 2}, {"exactly three chunks", 3 * chunk, 3}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::string document(row.size, 'x');
    // Marks every 4099th byte so that the text is not uniform. The step is odd, so the marks fall
    // at other offsets in each chunk, and the letters run from 'a' to 'w', so a mark differs from
    // the 'x' around it. The second mark, at k = 4099, is 'f', since 4099 % 23 is 5.
    for (std::size_t k = 0; k < document.size(); k += 4099) document[k] = static_cast<char>('a' + k % 23);
    const std::string page = Page(document);
    EXPECT_EQ(lockcore::LockedPageFormat(page), LockedFormat::kStrongV2);
    const auto fields = Fields(page);
    EXPECT_EQ(fields.chunks.size(), row.chunks);
    EXPECT_EQ(fields.params.slots, params.slots);
    EXPECT_EQ(fields.params.rememberDays, 30);
    EXPECT_EQ(lockcore::UnlockStrongPageV2(fields, "Kingfish"), document);
    // The link token yields the same content key as was sealed for the password, so either slot
    // leads to the same page.
    EXPECT_EQ(lockcore::OpenContentKey(fields, token), contentKey);
    // A wrong secret gives an empty result from OpenContentKey, while UnlockStrongPageV2 throws.
    // The near misses show that passwords are compared neither without regard to case nor with
    // spaces trimmed.
    EXPECT_FALSE(lockcore::OpenContentKey(fields, "kingfish"));
    EXPECT_FALSE(lockcore::OpenContentKey(fields, lockcore::LinkToken{7, 7, 7}));
    EXPECT_THROW((void)lockcore::UnlockStrongPageV2(fields, "Kingfish "), lockcore::EStrongUnlockFailed);
  }
}

TEST_F(StrongPageV2Test, TheFieldsAsTheyStand) {
  const std::string page = Page("<p>hello</p>");
  const auto start = page.find(" data-version=");
  // From the version field up to and including the '>' that ends the start tag. None of the values
  // here holds a '>', so the first one found is the tag's own.
  const std::string element = page.substr(start, page.find('>', start) + 1 - start);
  // Pins the exact spelling and order of the fields, which the reader insists on. The 16-byte site
  // id is base64url without padding, while the two 16-byte salts are standard base64 with "==".
  // The page salt shows its three nines as "CQkJ", followed by zeros.
  EXPECT_EQ(element, " data-version=\"2\" data-site=\"AQIDBAUGBwgJCgsMDQ4PEA\" data-iterations=\"100000\""
                     " data-salt=\"EA8ODQwLCgkIBwYFBAMCAQ==\" data-page-salt=\"CQkJAAAAAAAAAAAAAAAAAA==\" data-slots=\"" +
                         lockcore::SlotText(params.slots[0]) + " " + lockcore::SlotText(params.slots[1]) +
                         "\" data-remember=\"30\">");
  // The header is built from the site alone: neither the page salt, the slots nor the remembered
  // days appear in it. A change to this text would be a change of format, so it is spelled out
  // here and not put together from constants.
  EXPECT_EQ(lockcore::StrongHeaderV2(params.site),
            "veilmark-strong/2 site=AQIDBAUGBwgJCgsMDQ4PEA kdf=PBKDF2-HMAC-SHA256 iterations=100000 "
            "salt=EA8ODQwLCgkIBwYFBAMCAQ== cipher=AES-256-GCM chunk=1048576");
  // A slot's text is its kind, its nonce and the sealed key, with dots between them. The 12-byte
  // nonces {1} and {2} take 16 characters each, beginning "AQ" and "Ag".
  EXPECT_TRUE(lockcore::SlotText(params.slots[0]).starts_with("p.AQAAAAAAAAAAAAAA."));
  EXPECT_TRUE(lockcore::SlotText(params.slots[1]).starts_with("k.AgAAAAAAAAAAAAAA."));
}

// The page with the first `from` after the element's start replaced by `to`.
std::string Replaced(std::string page, const std::string& from, const std::string& to) {
  // The search starts at the locked element so that equal text earlier in the page, in a style or
  // a script, is left alone. Should the element itself be absent, the inner find gives npos and
  // the outer one then finds nothing either.
  const auto at = page.find(from, page.find("id=\"veilmark-locked\""));
  if (at == std::string::npos) {
    // Without this a row whose text no longer occurs would quietly test the unchanged page. The
    // failure is recorded and the test goes on with the other rows.
    ADD_FAILURE() << "no " << from;
    return page;
  }
  return page.replace(at, from.size(), to);
}

// The page's sealed text split into its chunks, and the page with other sealed text.
std::vector<std::string> Chunks(const std::string& page) {
  const auto at = page.find('>', page.find(" data-remember=")) + 1;
  const std::string sealed = page.substr(at, page.find("</script>", at) - at);
  std::vector<std::string> chunks;
  // The condition is <= so that empty text, or text after a final line feed, still counts as one
  // empty chunk. For "ab\ncd" the starts are 0 and 3, and the next would be 6, past the size of 5,
  // which ends the loop. The min turns npos into the end of the text for the last chunk.
  for (std::size_t from = 0, next; from <= sealed.size(); from = next + 1) {
    next = std::min(sealed.find('\n', from), sealed.size());
    chunks.push_back(sealed.substr(from, next - from));
  }
  return chunks;
}

std::string WithSealed(const std::string& page, const std::string& sealed) {
  // Everything up to the end of the start tag and from the closing tag on is kept, so only the
  // sealed text differs from the page given.
  const auto at = page.find('>', page.find(" data-remember=")) + 1;
  return page.substr(0, at) + sealed + page.substr(page.find("</script>", at));
}

std::string FieldValue(const std::string& page, const std::string& name) {
  // The 3 added to the name's length covers the space before it and the equals sign and quote
  // after it, which puts the position on the value's first character.
  const auto at = page.find(" " + name + "=\"") + name.size() + 3;
  return page.substr(at, page.find('"', at) - at);
}

TEST_F(StrongPageV2Test, OnlyTheWrittenShapeIsAVersion2Page) {
  // Ten bytes over one chunk, so the page has a full first chunk and a short last one, as the rows
  // about chunks need.
  const std::string page = Page(std::string(lockcore::kChunkSize + 10, 'y'));
  const std::string slots = FieldValue(page, "data-slots"), first = slots.substr(0, slots.find(' '));
  const std::vector<std::string> chunks = Chunks(page);
  // The empty page's only chunk is well-formed base64 and correct in its own page, but it may not
  // follow other chunks: a last chunk without text is allowed only when it is also the first.
  const std::string empty = Page(""), emptyChunk = Chunks(empty).at(0);
  // Apart from the unchanged pages, each row makes one change, often the smallest that breaks a
  // rule. In the site id, 22 characters carry 132 bits for 128, so the last four must be zero: a
  // final "A" is right and "B" is not. Dropping four characters from the first chunk leaves valid
  // base64, but three bytes too few for a chunk that is not the last.
  const struct {
    const char* name;
    std::string bytes;
    bool page;
  } rows[] = {
      {"as written", page, true},
      {"remembering off", Replaced(page, "data-remember=\"30\"", "data-remember=\"off\""), true},
      {"remembering for a session", Replaced(page, "data-remember=\"30\"", "data-remember=\"0\""), true},
      {"remembering past the longest", Replaced(page, "data-remember=\"30\"", "data-remember=\"3651\""), false},
      {"remembering with a leading zero", Replaced(page, "data-remember=\"30\"", "data-remember=\"030\""), false},
      {"version 1", Replaced(page, "data-version=\"2\"", "data-version=\"1\""), false},
      {"version 3", Replaced(page, "data-version=\"2\"", "data-version=\"3\""), false},
      {"site id padded", Replaced(page, "EA\"", "EA==\""), false},
      {"site id in standard base64", Replaced(page, "AQIDBAUGBwgJCgsMDQ4PEA", "AQIDBAUGBwgJCgsMDQ4P+A"), false},
      {"site id with stray bits", Replaced(page, "AQIDBAUGBwgJCgsMDQ4PEA", "AQIDBAUGBwgJCgsMDQ4PEB"), false},
      {"too few iterations", Replaced(page, "data-iterations=\"100000\"", "data-iterations=\"99999\""), false},
      {"iterations with a leading zero", Replaced(page, "data-iterations=\"100000\"", "data-iterations=\"0100000\""), false},
      {"salt short", Replaced(page, "data-salt=\"EA8O", "data-salt=\""), false},
      {"no slot", Replaced(page, slots, ""), false},
      {"link slot only", Replaced(page, first + " ", ""), false},
      {"two spaces between slots", Replaced(page, first + " ", first + "  "), false},
      {"a slot of another kind", Replaced(page, first, "x" + first.substr(1)), false},
      {"a slot's key short", Replaced(page, first, first.substr(0, first.size() - 4)), false},
      {"fields in another order", Replaced(page, " data-version=\"2\" data-site=\"AQIDBAUGBwgJCgsMDQ4PEA\"",
                                           " data-site=\"AQIDBAUGBwgJCgsMDQ4PEA\" data-version=\"2\""), false},
      {"a first chunk four characters short", WithSealed(page, chunks[0].substr(4) + "\n" + chunks[1]), false},
      {"chunks on CR LF", Replaced(page, "\n", "\r\n"), false},
      {"an empty last chunk added", WithSealed(page, chunks[0] + "\n" + chunks[1] + "\n" + emptyChunk), false},
      {"an empty page's chunk", empty, true},
      {"text after the page", page + "\n", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The quick check of the format and the full reading of the fields have to agree on each row,
    // or a page could be reported as locked and then not be readable.
    EXPECT_EQ(lockcore::LockedPageFormat(row.bytes), row.page ? LockedFormat::kStrongV2 : LockedFormat::kNone);
    EXPECT_EQ(lockcore::StrongPageV2Fields(row.bytes).has_value(), row.page);
  }
}

TEST_F(StrongPageV2Test, AChangedSlotChunkOrHeaderFieldDoesNotOpen) {
  // Three chunks, each of its own letter, so that a swapped or missing chunk would also show in
  // the text if it were ever opened.
  const std::string document = std::string(lockcore::kChunkSize, 'a') + std::string(lockcore::kChunkSize, 'b') + "c";
  const std::string page = Page(document);
  const std::string slots = FieldValue(page, "data-slots"), first = slots.substr(0, slots.find(' '));
  const std::vector<std::string> chunks = Chunks(page);
  // Stops the test here if the count is wrong, since the rows below index all three chunks.
  ASSERT_EQ(chunks.size(), 3u);
  const auto withSealed = [&](const std::string& text) { return WithSealed(page, text); };
  lockcore::StrongSite otherSite = params.site;
  // Turns the id's first byte from 1 into 0. The id's text keeps its length and form, so the page
  // still reads as version 2.
  otherSite.id[0] ^= 1;
  // The kind, the dots and the 16-character nonce take up positions 0 to 18, so position 20 is the
  // second character of the sealed key. It is swapped for another letter of the alphabet, which
  // keeps the slot decodable while its bytes change.
  const std::string flipped = first.substr(0, 20) + (first[20] == 'A' ? 'B' : 'A') + first.substr(21);
  // Each row: the changed page, and whether the link still opens it (a change to the password
  // slot leaves the link slot as it was).
  const struct {
    const char* name;
    std::string bytes;
    bool linkOpens;
  } rows[] = {
      {"a byte of the password slot", Replaced(page, first, flipped), true},
      {"the slots' kinds swapped", Replaced(page, slots, "k" + slots.substr(1, slots.find(' ')) + "p" +
                                                          slots.substr(slots.find(' ') + 2)), false},
      {"two chunks swapped", withSealed(chunks[1] + "\n" + chunks[0] + "\n" + chunks[2]), false},
      {"the last chunk dropped", withSealed(chunks[0] + "\n" + chunks[1]), false},
      {"only the first chunk", withSealed(chunks[0]), false},
      {"another iteration count", Replaced(page, "data-iterations=\"100000\"", "data-iterations=\"100001\""), false},
      {"another salt", Replaced(page, "data-salt=\"EA8O", "data-salt=\"EA8P"), false},
      {"another page salt", Replaced(page, "data-page-salt=\"CQkJ", "data-page-salt=\"CQkK"), false},
      {"another site id", Replaced(page, lockcore::SiteIdText(params.site.id), lockcore::SiteIdText(otherSite.id)), false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // These pages must still be read without complaint. A change that broke the shape would be
    // refused by the reader and would say nothing about the sealing.
    const auto fields = lockcore::StrongPageV2Fields(row.bytes);
    ASSERT_TRUE(fields) << "the change keeps the page's shape, so only the cryptography can refuse it";
    EXPECT_THROW((void)lockcore::UnlockStrongPageV2(*fields, "Kingfish"), lockcore::EStrongUnlockFailed);
    // The link can fail at two points: its slot may not open, as when the kinds are swapped, or
    // the slot may give the key and the chunks then refuse, as when the last chunk is dropped.
    // Both count as not opening, hence the check for a key before it is used and the catch around
    // the unlocking.
    const auto byLink = lockcore::OpenContentKey(*fields, token);
    bool opens = false;
    try {
      opens = byLink && lockcore::UnlockStrongPageV2(*fields, *byLink) == document;
    } catch (const lockcore::EStrongUnlockFailed&) {
    }
    EXPECT_EQ(opens, row.linkOpens);
  }
}

// Changing the slots only seals the same content key anew, so the chunks stay as they are. The new
// slot key must be derived with the page's own site, because the reader derives it from the site
// fields in the page.
TEST_F(StrongPageV2Test, NewSlotsOpenThePageAndTheOldOnesNoLonger) {
  const std::string page = Page("<p>kept</p>");
  const auto fields = Fields(page);
  const std::vector<lockcore::StrongSlot> slots = {
      lockcore::SealSlot(params.site, SlotKind::kPassword, lockcore::PasswordSlotKey("Heron", params.site), contentKey, {5})};
  std::string rewritten;
  // The page is handed over in pieces that have to be joined in the order they come. The pieces
  // are views, so the text is copied while the call lasts.
  lockcore::WriteWithSlots(page, fields, slots, [&](std::string_view piece) { rewritten += piece; });
  const auto again = Fields(rewritten);
  EXPECT_EQ(again.params.slots, slots);
  EXPECT_EQ(lockcore::UnlockStrongPageV2(again, "Heron"), "<p>kept</p>");
  // The old password and the old link are shut out because no slot for them is left, even though
  // the content key has not changed.
  EXPECT_FALSE(lockcore::OpenContentKey(again, "Kingfish"));
  EXPECT_FALSE(lockcore::OpenContentKey(again, token));
  // Written again with the slots it has, the page is the same text.
  std::string same;
  lockcore::WriteWithSlots(page, fields, fields.params.slots, [&](std::string_view piece) { same += piece; });
  EXPECT_EQ(same, page);
}

TEST_F(StrongPageV2Test, WriterRefusesWhatNoReaderOpens) {
  // Each copy breaks one rule and keeps the others, so the exception can come only from that rule:
  // no password slot, one day too many, one iteration too few. The reader's rows above refuse the
  // same kinds of page.
  auto noPassword = params;
  noPassword.slots = {params.slots[1]};
  auto longMemory = params;
  longMemory.rememberDays = lockcore::kMaxRememberDays + 1;
  auto fewIterations = params;
  fewIterations.site.iterations = lockcore::kMinIterations - 1;
  for (const auto* bad : {&noPassword, &longMemory, &fewIterations})
    EXPECT_THROW((void)lockcore::StrongPageV2Text("x", contentKey, *bad, pageSalt), std::invalid_argument);
}

// An owner's words, look and template travel in the page: read back exactly, opening as before,
// kept when the slots change; and only the shapes the writer writes count as locked pages.
TEST_F(StrongPageV2Test, TheOwnersLookAndTemplateAreReadAsStrictlyAsTheRest) {
  // The values hold what must be escaped: angle brackets, an ampersand, quotes, spaces and
  // characters outside ASCII. A mistake in the escaping would either end an attribute early or
  // come back as different text.
  lockcore::OwnerLook look;
  look.title = "Members <b>only</b> & \"friends\"";
  look.hint = "Ask Anna \xC3\xA5 \xE2\x9C\x93";
  look.language = "de";
  look.accent = lockcore::Rgb{0x63, 0x00, 0x6C};
  look.logo = "data:image/png;base64,iVBORw0KGgo=";
  auto looked = params;
  looked.look = look;
  const std::string lookPage = lockcore::StrongPageV2Text("<p>inside</p>", contentKey, looked, pageSalt);
  // Text is percent-encoded byte by byte from UTF-8 with upper-case digits, so \xC3\xA5 becomes
  // %C3%A5. The '>' straight after the logo shows that a page without a template carries no field
  // about one.
  EXPECT_NE(lookPage.find(" data-remember=\"30\" data-title=\"Members%20%3Cb%3Eonly%3C%2Fb%3E%20%26%20%22friends%22\""
                          " data-hint=\"Ask%20Anna%20%C3%A5%20%E2%9C%93\" data-lang=\"de\" data-accent=\"#63006C\""
                          " data-logo=\"data:image/png;base64,iVBORw0KGgo=\">"),
            std::string::npos);
  const auto lookFields = Fields(lookPage);
  EXPECT_EQ(lookFields.params.look, look);
  EXPECT_EQ(lockcore::UnlockStrongPageV2(lookFields, "Kingfish"), "<p>inside</p>");
  std::string rewritten;
  lockcore::WriteWithSlots(lookPage, lookFields, lookFields.params.slots, [&](std::string_view piece) { rewritten += piece; });
  EXPECT_EQ(rewritten, lookPage);
  // A page without any of it is today's page: the look's script is not in it.
  const std::string plain = Page("<p>inside</p>");
  EXPECT_EQ(plain.find("veilmark-hint"), std::string::npos);
  EXPECT_NE(lookPage.find("veilmark-hint"), std::string::npos);

  // Filling puts the owner's words into the template and yields the text that goes around the
  // locked element. The result is a variant, so the test makes sure it holds a frame before taking
  // it out.
  const auto filled = lockcore::FillTemplate(
      "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>{{veilmark-title}}</title>{{veilmark-style}}</head>"
      "<body><header>Our club</header><main>{{veilmark-prompt}}</main>{{veilmark-locked}}<footer>{{veilmark-hint}}</footer>"
      "</body></html>\n",
      look);
  ASSERT_TRUE(std::holds_alternative<lockcore::PageFrame>(filled));
  auto framed = looked;
  framed.frame = std::get<lockcore::PageFrame>(filled);
  // In the frame the title is HTML text, with & written as &amp;, while in the element's field the
  // same title is percent-encoded. Both have to lead back to the one look.
  EXPECT_NE(framed.frame->before.find("<title>Members &lt;b&gt;only&lt;/b&gt; &amp; &quot;friends&quot;</title>"),
            std::string::npos);
  const std::string framePage = lockcore::StrongPageV2Text("<p>inside</p>", contentKey, framed, pageSalt);
  const auto frameFields = Fields(framePage);
  EXPECT_EQ(frameFields.params.frame, framed.frame);
  EXPECT_EQ(frameFields.params.look, look);
  EXPECT_EQ(lockcore::UnlockStrongPageV2(frameFields, "Kingfish"), "<p>inside</p>");
  rewritten.clear();
  lockcore::WriteWithSlots(framePage, frameFields, frameFields.params.slots, [&](std::string_view piece) { rewritten += piece; });
  EXPECT_EQ(rewritten, framePage);

  const std::string markup(lockcore::PromptMarkup());
  const auto elementAt = framePage.find("<script type=\"application/x-veilmark-locked\"");
  // The whole locked element with its closing tag, whose length is the 9 added. One row below
  // inserts it a second time.
  const std::string element = framePage.substr(elementAt, framePage.find("</script>", elementAt) + 9 - elementAt);
  // Many of the refused rows would decode to the same value as the original, such as %4D for M or
  // a colour in lower case: one value has one spelling. Rows that change the template ahead of the
  // locked element edit a copy directly, because Replaced looks only from the element onwards.
  const struct {
    const char* name;
    std::string bytes;
    bool page;
  } rows[] = {
      {"look as written", lookPage, true},
      {"template as written", framePage, true},
      {"look fields with the plain page's script",
       lookPage.substr(0, lookPage.find("</script>", elementAt)) + plain.substr(plain.find("</script>", plain.find("veilmark-locked\""))),
       false},
      {"the look's script without look fields", Replaced(lookPage, lookPage.substr(lookPage.find(" data-title="),
                                                                                lookPage.find(">", lookPage.find(" data-title=")) -
                                                                                    lookPage.find(" data-title=")),
                                                           ""),
       false},
      {"a text not percent-encoded as written", Replaced(lookPage, "Members%20", "Members+"), false},
      {"a text's escape in lower case", Replaced(lookPage, "%C3%A5", "%c3%a5"), false},
      {"a letter escaped", Replaced(lookPage, "Members%20", "%4Dembers%20"), false},
      {"a control character", Replaced(lookPage, "Members%20", "Members%0A"), false},
      {"a language the prompt lacks", Replaced(lookPage, "data-lang=\"de\"", "data-lang=\"xx\""), false},
      {"a colour in lower case", Replaced(lookPage, "#63006C", "#63006c"), false},
      {"a colour as a name", Replaced(lookPage, "#63006C", "purple"), false},
      {"a logo of another type", Replaced(lookPage, "data:image/png;", "data:text/html;"), false},
      {"fields out of order", Replaced(lookPage, " data-lang=\"de\" data-accent=\"#63006C\"", " data-accent=\"#63006C\" data-lang=\"de\""),
       false},
      {"a field the format lacks", Replaced(lookPage, " data-lang=", " data-colour=\"x\" data-lang="), false},
      {"template: not said so", Replaced(framePage, " data-template=\"1\"", ""), false},
      {"template: said otherwise", Replaced(framePage, " data-template=\"1\"", " data-template=\"2\""), false},
      {"template: the prompt gone", std::string(framePage).replace(framePage.find(markup), markup.size(), "<p>plain</p>"),
       false},
      {"template: the prompt again before the element", std::string(framePage).insert(framePage.find("<main>"), markup), false},
      {"template: the prompt again after the element", std::string(framePage).insert(framePage.find("<footer>"), markup), false},
      {"template: a second element", std::string(framePage).insert(framePage.find("<footer>"), element), false},
      {"template: the unlock script changed", Replaced(framePage, "\"use strict\";", "\"use sloppy\";"), false},
      {"our page saying it is templated", Replaced(plain, " data-remember=\"30\"", " data-remember=\"30\" data-template=\"1\""),
       false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(lockcore::LockedPageFormat(row.bytes), row.page ? LockedFormat::kStrongV2 : LockedFormat::kNone);
  }
}

}  // namespace

namespace {

// A page of `size` bytes of ASCII with `insert` at each offset in `at`.
std::string LargePage(std::size_t size, const std::vector<std::pair<std::size_t, std::string>>& inserts,
                      std::string_view head = "<!DOCTYPE html><title>t</title>") {
  std::string page(head);
  while (page.size() < size) page += "<p>Some text of the page, line " + std::to_string(page.size()) + ".</p>\n";
  // Cuts the last line so that the size is exact; a size of 0 gives an empty page. Each line names
  // its own offset, so no two chunks hold the same text.
  page.resize(size);
  // The text overwrites as many bytes as it has, so the page keeps its size as long as the text
  // ends within it. A character placed at chunk - 1 therefore really straddles the edge.
  for (const auto& [at, text] : inserts) page.replace(at, text.size(), text);
  return page;
}

}  // namespace

TEST_F(StrongPageV2Test, EachChunkIsItsTextSealedAndEncoded) {
  // The writer seals and encodes a chunk in pieces, carrying the bytes base64 leaves over from
  // one piece to the next and to the tag: each chunk must still be exactly the base64 of that
  // chunk's text sealed whole, under its own nonce.
  const std::size_t chunk = lockcore::kChunkSize;
  // Base64 works in groups of three bytes. 49152 is 16384 whole groups, while 49151 and 2 leave
  // two bytes over. The other sizes lie at and around the edges of chunks, with last chunks of one
  // and two bytes.
  for (const std::size_t size : {std::size_t{0}, std::size_t{2}, std::size_t{49151}, std::size_t{49152}, chunk - 1,
                                 chunk, 2 * chunk + 1, 2 * chunk + 2}) {
    SCOPED_TRACE(size);
    const std::string document = LargePage(size, {});
    const std::string page = Page(document);
    const auto fields = Fields(page);
    const auto pageKey = lockcore::StrongPageKey(contentKey, pageSalt, params.site);
    // Rounds up, with a minimum of one: 2 * chunk + 1 bytes need three chunks, and 0 bytes still
    // need one.
    ASSERT_EQ(fields.chunks.size(), std::max<std::size_t>(1, (size + chunk - 1) / chunk));
    for (std::size_t k = 0; k < fields.chunks.size(); ++k) {
      lockcore::StrongNonce nonce{};
      // The nonce holds the chunk's place and, in its last byte, whether it is the last. For three
      // chunks the final two bytes are 0 0, 1 0 and 2 1. That is why moving a chunk or dropping
      // the last one makes a page fail to open. One byte is enough for the place here, as no size
      // gives more than three chunks.
      nonce[10] = static_cast<unsigned char>(k);
      nonce[11] = k + 1 == fields.chunks.size() ? 1 : 0;
      const std::string plain = document.substr(std::min(size, k * chunk), chunk);
      EXPECT_EQ(fields.chunks[k], lockcore::Base64Encode(lockcore::AesGcmSeal(pageKey, nonce, {}, plain))) << "chunk " << k;
    }
  }
}

TEST_F(StrongPageV2Test, APageLockedAsItIsReadIsThePageLockedWhole) {
  // The same bytes as locking the whole page's text, however the reads fall and wherever a
  // character meets a chunk's edge; false where the whole page has to be read after all.
  const std::size_t chunk = lockcore::kChunkSize;
  const std::string euro = "\xE2\x82\xAC", face = "\xF0\x9F\x98\x80";
  // The edges that matter are those of the decoded text. With a byte order mark, the three bytes
  // taken off move each edge three bytes further on in the file. The euro sign at chunk - 1 has
  // one byte before the edge and two after it, and must not be mistaken for a broken sequence; the
  // last three rows really are broken.
  const struct {
    const char* name;
    std::string page;
    bool streams;
  } rows[] = {
      {"ASCII, two chunks and a byte", LargePage(2 * chunk + 1, {}), true},
      {"exactly two chunks", LargePage(2 * chunk, {}), true},
      {"a byte order mark, taken by the decoder", "\xEF\xBB\xBF" + LargePage(chunk + 10, {}), true},
      {"a three-byte character across the first edge", LargePage(chunk + 50, {{chunk - 1, euro}}), true},
      {"a four-byte character ending at the first edge", LargePage(chunk + 50, {{chunk - 4, face}}), true},
      {"a four-byte character from the last byte of a chunk", LargePage(2 * chunk + 3, {{chunk - 1, face}, {2 * chunk - 1, face}}), true},
      {"declared UTF-8", LargePage(chunk + 3, {{chunk + 1, "\xC3\xA9"}}, "<meta charset=utf-8><p>"), true},
      {"a stray byte in the second chunk", LargePage(chunk + 5000, {{chunk + 100, "caf\xE9 "}}), false},
      {"a sequence cut off at the first edge", LargePage(chunk + 50, {{chunk - 1, "\xE2\x82"}}), false},
      {"a sequence cut off at the very end", LargePage(chunk + 50, {{chunk + 49, "\xE2"}}), false},
  };
  const auto keys = lockcore::StrongSiteKeys{params, contentKey};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // LockStrongStreamed is given only starts that CanLockStreamed has accepted, so a page that
    // does not stream here is refused for what follows its start.
    ASSERT_TRUE(lockcore::CanLockStreamed(std::string_view(row.page).substr(0, lockcore::kStreamedStart)));
    // One size allows large reads; the other, 4093, is odd, so the ends of reads drift across the
    // chunk edges and the groups of three. The result must not depend on it.
    for (const std::size_t readSize : {std::size_t{1} << 20, std::size_t{4093}}) {
      SCOPED_TRACE(readSize);
      // The start is handed over separately, so reading goes on right after it. The page has to be
      // at least this long, or the subtraction in the reader would wrap around.
      std::size_t at = lockcore::kStreamedStart;
      std::string written;
      const bool streamed = lockcore::LockStrongStreamed(
          row.page.substr(0, at),
          [&](char* into, std::size_t want) {
            // Returns no more than was asked for, than one read allows or than is left. At the end
            // of the page it returns 0.
            const std::size_t n = std::min({want, readSize, row.page.size() - at});
            std::copy_n(row.page.data() + at, n, into);
            at += n;
            return n;
          },
          keys, pageSalt, [&](std::string_view piece) { written += piece; });
      // When streaming gives up, the bad byte may lie well into the page, so the pieces already
      // written are not compared with anything: a result of false means they are not a finished
      // page.
      EXPECT_EQ(streamed, row.streams);
      if (row.streams) {
        // Compared as a bool because EXPECT_EQ would print both pages, each more than a chunk
        // long, on a mismatch. The expected page is locked from the whole page decoded at once.
        EXPECT_TRUE(written == Page(lockcore::DecodeHtmlBytesToUtf8(row.page)));
      }
    }
  }
}

TEST(StrongStreamedTest, OnlyAStartThatDecidesTheTextStreams) {
  const std::size_t size = lockcore::kStreamedStart;
  // Fills the start to exactly the length that streaming looks at. The filler is plain ASCII and
  // so has no say in the encoding; the first few bytes alone decide each row.
  const auto padded = [&](std::string start) {
    start.resize(size, 'x');
    return start;
  };
  // A start streams when its bytes can be taken as UTF-8: a mark or declaration saying so, or no
  // declaration at all. Another encoding needs the whole page decoded, and a page that is already
  // locked must not be taken for plain text and locked again.
  const struct {
    const char* name;
    std::string start;
    bool streams;
  } rows[] = {
      {"no declaration", padded("<!DOCTYPE html><p>"), true},
      {"UTF-8 byte order mark", padded("\xEF\xBB\xBF<p>"), true},
      {"declared utf-8", padded("<meta charset=\"UTF-8\"><p>"), true},
      {"declared windows-1252", padded("<meta charset=windows-1252><p>"), false},
      {"UTF-16 byte order mark", padded("\xFF\xFE<\0p\0"), false},
      {"a NUL byte in the first bytes", padded(std::string("<p>\0", 4)), false},
      {"a classic locked page's start", padded(std::string(lockcore::ClassicLockedPageStart())), false},
      {"a strong page's locked element", padded("<!DOCTYPE html><html>" + std::string(lockcore::kLockedElementStart)), false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(lockcore::CanLockStreamed(row.start), row.streams);
  }
}
