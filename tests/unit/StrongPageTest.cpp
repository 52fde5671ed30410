// The strong locked page: the primitives against published answers, the page's fields, and a
// page that refuses to open when the password is wrong or any authenticated byte has changed.
#include <gtest/gtest.h>

#include <functional>

#include "lockcore/LockedPage.h"
#include "lockcore/StrongPage.h"
#include "lockcore/TextDecoding.h"

namespace {

std::string Hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  // The loop reads unsigned bytes, since a negative char would index before the digits. 0x2f gives
  // '2' and then 'f'.
  for (const unsigned char byte : bytes) out += kDigits[byte >> 4], out += kDigits[byte & 15];
  return out;
}

std::string Unhex(std::string_view hex) {
  std::string out;
  // Takes two digits at a time; a single digit left over at the end is dropped without a message.
  for (std::size_t k = 0; k + 1 < hex.size(); k += 2) out += static_cast<char>(std::stoi(std::string(hex.substr(k, 2)), nullptr, 16));
  return out;
}

// A view, not a copy: the string must outlive the span.
std::span<const unsigned char> Bytes(const std::string& text) {
  return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

TEST(StrongPrimitivesTest, Pbkdf2HmacSha256KnownAnswers) {
  // RFC 7914, section 11: the PBKDF2-HMAC-SHA256 test vectors.
  const struct {
    const char* name;
    std::string password, salt;
    std::uint32_t iterations;
    const char* expected;
  } rows[] = {
      {"passwd/salt, 1 iteration", "passwd", "salt", 1,
       "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
       "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783"},
      {"Password/NaCl, 80000 iterations", "Password", "NaCl", 80000,
       "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56"
       "a1d425a1225833549adb841b51c9b3176a272bdebba1d078478f62b397f33c8d"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // 64 bytes are more than one SHA-256 output of 32, so the second block and its counter are
    // tested as well as the first.
    const auto key = lockcore::Pbkdf2HmacSha256(row.password, Bytes(row.salt), row.iterations, 64);
    EXPECT_EQ(Hex({reinterpret_cast<const char*>(key.data()), key.size()}), row.expected);
  }
}

TEST(StrongPrimitivesTest, AesGcmKnownAnswers) {
  // The AES-256 cases (13 to 16) of the published GCM test vectors, as NIST gives them.
  const std::string k15 = "feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308";
  const std::string p15 =
      "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72"
      "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b391aafd255";
  const struct {
    const char* name;
    std::string key, nonce, plain, aad, cipher, tag;
  } rows[] = {
      {"case 13: empty", std::string(64, '0'), std::string(24, '0'), "", "", "", "530f8afbc74536b9a963b4f1c4cb738b"},
      {"case 14: one zero block", std::string(64, '0'), std::string(24, '0'), std::string(32, '0'), "",
       "cea7403d4d606b6e074ec5d3baf39d18", "d0d1c8a799996bf0265b98b5d48ab919"},
      {"case 15: four blocks", k15, "cafebabefacedbaddecaf888", p15, "",
       "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa"
       "8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662898015ad",
       "b094dac5d93471bdec1a502270e3cc6c"},
      {"case 16: additional data, partial block", k15, "cafebabefacedbaddecaf888", p15.substr(0, 120),
       "feedfacedeadbeeffeedfacedeadbeefabaddad2",
       "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa"
       "8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662",
       "76fc6ece0f4e1768cddf8853bb2d551b"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string key = Unhex(row.key), nonce = Unhex(row.nonce), aad = Unhex(row.aad);
    const std::string sealed = lockcore::AesGcmSeal(Bytes(key), Bytes(nonce), aad, Unhex(row.plain));
    // The tag follows the cipher text directly. In case 13 there is no cipher text, and the result
    // is the 16-byte tag alone.
    EXPECT_EQ(Hex(sealed), row.cipher + row.tag);
    EXPECT_EQ(lockcore::AesGcmOpen(Bytes(key), Bytes(nonce), aad, sealed), Unhex(row.plain));
    // First, middle and last byte. The tag is always there, so size() - 1 cannot wrap even for the
    // empty text, where the positions are 0, 8 and 15.
    for (std::size_t at : {std::size_t{0}, sealed.size() / 2, sealed.size() - 1}) {
      std::string damaged = sealed;
      damaged[at] ^= 0x01;
      EXPECT_EQ(lockcore::AesGcmOpen(Bytes(key), Bytes(nonce), aad, damaged), std::nullopt) << "byte " << at;
    }
    // The additional data is not part of the sealed bytes, yet a change to it has to be refused
    // just the same.
    EXPECT_EQ(lockcore::AesGcmOpen(Bytes(key), Bytes(nonce), aad + "x", sealed), std::nullopt) << "other additional data";
  }
}

TEST(StrongPrimitivesTest, Base64IsStrictAndCanonical) {
  // RFC 4648, section 10.
  const std::pair<std::string, std::string> known[] = {{"", ""},         {"f", "Zg=="},     {"fo", "Zm8="},
                                                       {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="},
                                                       {"foobar", "Zm9vYmFy"}};
  for (const auto& [plain, encoded] : known) {
    SCOPED_TRACE(plain);
    EXPECT_EQ(lockcore::Base64Encode(plain), encoded);
    EXPECT_EQ(lockcore::Base64Decode(encoded), plain);
  }
  // Every byte value once, zero and those above 0x7F included. 256 is 85 * 3 + 1, so the padded
  // end is covered too.
  std::string all;
  for (int byte = 0; byte < 256; ++byte) all += static_cast<char>(byte);
  EXPECT_EQ(lockcore::Base64Decode(lockcore::Base64Encode(all)), all);
  // "Zh==" and "Zm9=" would decode to "f" and "fo" if the unused low bits of the last digit were
  // ignored; requiring them to be zero leaves one spelling for each text. The others have wrong
  // padding, characters after it, white space or a character of the URL alphabet.
  for (const char* bad : {"Zg=", "Zh==", "Zm9=", "Z===", "Zg==Zg==", "Zm 9v", "Zm9v\n", "Zm-v"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(lockcore::Base64Decode(bad), std::nullopt);
  }
}

// Deriving the key is the slow step, so it is done once for the suite and shared. Tests that need
// other parameters change a copy.
struct StrongPageTest : ::testing::Test {
  static void SetUpTestSuite() {
    params.salt = lockcore::NewStrongSalt();
    params.iterations = lockcore::kMinIterations;
    // Must come after the salt and the count are set, as the key depends on both. The euro sign
    // makes the password more than ASCII.
    key = lockcore::DeriveStrongKey("Kingfish \xE2\x82\xAC", params.salt, params.iterations);
  }
  static inline lockcore::StrongParams params;
  static inline lockcore::StrongKey key;
  const std::string document = "<!DOCTYPE html><html><head><title>Caf\xC3\xA9</title></head><body><p>\xF0\x9F\x94\x92</p></body></html>";
};

TEST_F(StrongPageTest, LocksAndUnlocksTheWholeDocument) {
  const std::string page = lockcore::StrongLockedPageText(document, key, params);
  EXPECT_EQ(page.rfind("<!DOCTYPE html>\n", 0), 0u);
  EXPECT_NE(page.find("<meta name=\"robots\" content=\"noindex\">"), std::string::npos);
  // Searches for the ASCII letters before the accented one, so the title would be found however
  // the é were written.
  EXPECT_EQ(page.find("Caf"), std::string::npos) << "no plain text in the locked page";
  for (const unsigned char c : page) ASSERT_LT(c, 0x80) << "the page is ASCII";

  const auto fields = lockcore::StrongLockedFields(page);
  ASSERT_TRUE(fields);
  EXPECT_EQ(fields->version, 1);
  EXPECT_EQ(fields->iterations, params.iterations);
  EXPECT_EQ(fields->salt, params.salt);
  EXPECT_FALSE(fields->remember || fields->shareLink);
  EXPECT_EQ(lockcore::UnlockStrongPage(*fields, "Kingfish \xE2\x82\xAC"), document);
  // The two passwords differ in the last bit of their last byte, and there is no partial success:
  // a wrong one throws.
  EXPECT_THROW(lockcore::UnlockStrongPage(*fields, "Kingfish \xE2\x82\xAD"), lockcore::EStrongUnlockFailed);

  // One salt and key for a batch; every page its own nonce.
  const auto again = lockcore::StrongLockedFields(lockcore::StrongLockedPageText(document, key, params));
  ASSERT_TRUE(again);
  EXPECT_NE(again->nonce, fields->nonce);
  // Unlocking with the derived key skips the derivation, which is what makes one key for a whole
  // batch worthwhile.
  EXPECT_EQ(lockcore::UnlockStrongPage(*again, key), document);

  lockcore::StrongParams options = params;
  options.remember = options.shareLink = true;
  const auto withOptions = lockcore::StrongLockedFields(lockcore::StrongLockedPageText(document, key, options));
  ASSERT_TRUE(withOptions);
  EXPECT_TRUE(withOptions->remember && withOptions->shareLink);
}

TEST_F(StrongPageTest, AChangedByteIsRefused) {
  const lockcore::StrongNonce nonce{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  const std::string page = lockcore::StrongLockedPageText(document, key, params, nonce);
  // Gives the position of a field's value. The added 3 covers the space before the name and the
  // =\" after it: for data-salt the value starts 9 + 3 = 12 characters after that space.
  const auto field = [&](const std::string& name) {
    const auto at = page.find(" " + name + "=\"");
    return at + name.size() + 3;  // the value's first character
  };
  // The cipher text begins after the first closing bracket that follows the share-link field.
  const std::size_t cipherStart = page.find('>', field("data-share-link")) + 1;
  const auto flip = [](std::size_t at) {
    // Always a change, and to a letter that base64 allows, so the page still reads and the refusal
    // has to come from the authentication.
    return [at](std::string& text) { text[at] = text[at] == 'A' ? 'B' : 'A'; };
  };
  // The count has six digits, so index 5 is the units digit, and a 0 put in after the first digit
  // makes it ten times as large. The damaged version still reads as a strong page and is refused
  // at unlocking.
  const struct {
    const char* name;
    std::function<void(std::string&)> damage;
    bool wellFormed;  // the fields still read; else the page is no strong page at all
  } rows[] = {
      {"cipher text, first character", flip(cipherStart), true},
      {"cipher text, in the tag", flip(page.find("</script>", cipherStart) - 3), true},
      {"salt", flip(field("data-salt")), true},
      {"nonce", flip(field("data-nonce") + 2), true},
      {"iteration count, one more", [&](std::string& text) { text[field("data-iterations") + 5] = '1'; }, true},
      {"iteration count, ten times more", [&](std::string& text) { text.insert(field("data-iterations") + 1, "0"); }, true},
      {"iteration count, not a number", [&](std::string& text) { text[field("data-iterations")] = 'x'; }, false},
      {"version", [&](std::string& text) { text[field("data-version")] = '2'; }, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::string damaged = page;
    row.damage(damaged);
    // A damage that changed nothing would make the checks below test the good page.
    ASSERT_NE(damaged, page);
    EXPECT_EQ(lockcore::LockedPageFormat(damaged), row.wellFormed ? lockcore::LockedFormat::kStrong : lockcore::LockedFormat::kNone);
    const auto fields = lockcore::StrongLockedFields(damaged);
    ASSERT_EQ(fields.has_value(), row.wellFormed);
    if (!fields) continue;
    EXPECT_THROW(lockcore::UnlockStrongPage(*fields, "Kingfish \xE2\x82\xAC"), lockcore::EStrongUnlockFailed);
  }
  // The same key, forced on a page that claims fewer iterations: the additional data differs.
  auto fields = *lockcore::StrongLockedFields(page);
  fields.iterations += 1;
  EXPECT_THROW(lockcore::UnlockStrongPage(fields, key), lockcore::EStrongUnlockFailed);
}

TEST_F(StrongPageTest, RecognisesEitherFormat) {
  const std::string strong = lockcore::StrongLockedPageText(document, key, params);
  const std::string classic = lockcore::LockedPageText(u"<p>x</p>", u"Kingfish");
  EXPECT_EQ(lockcore::LockedPageFormat(strong), lockcore::LockedFormat::kStrong);
  EXPECT_EQ(lockcore::LockedPageFormat(classic), lockcore::LockedFormat::kClassic);
  EXPECT_EQ(lockcore::LockedPageFormat(document), lockcore::LockedFormat::kNone);
  EXPECT_TRUE(lockcore::IsLockedPage(strong));
  // A newline at the end, as an editor may add, does not stop a classic page from being
  // recognised.
  EXPECT_TRUE(lockcore::IsLockedPage(classic + "\n"));
  EXPECT_FALSE(lockcore::IsLockedPage(document));
  EXPECT_FALSE(lockcore::StrongLockedFields(classic));
}

TEST(StrongKeyTest, IterationCountsOutsideTheRangeAreRefused) {
  const lockcore::StrongSalt salt{};
  // One step outside the range at either end, so a bound that is off by one is noticed.
  EXPECT_THROW(lockcore::DeriveStrongKey("pw", salt, lockcore::kMinIterations - 1), std::invalid_argument);
  EXPECT_THROW(lockcore::DeriveStrongKey("pw", salt, lockcore::kMaxIterations + 1), std::invalid_argument);
  // Malformed UTF-8 in the password is read as a browser's encoder would see it: U+FFFD.
  EXPECT_EQ(lockcore::DeriveStrongKey("a\xFF", salt, lockcore::kMinIterations),
            lockcore::DeriveStrongKey("a\xEF\xBF\xBD", salt, lockcore::kMinIterations));
}

TEST(StrongDocumentTextTest, ThePageTextIsDecodedAsABrowserReadsIt) {
  // In windows-1252 the byte 0x80 is the euro sign and 0xE9 is é, which become three and two bytes
  // of UTF-8. The bytes 0x93 and 0x94 cannot start a UTF-8 character, and that leads to
  // windows-1252 when no charset is declared. The declaration itself is kept in the text.
  const struct {
    const char* name;
    std::string bytes, expected;
  } rows[] = {
      {"UTF-8 kept as it is", "<p>caf\xC3\xA9</p>", "<p>caf\xC3\xA9</p>"},
      {"byte-order mark dropped", "\xEF\xBB\xBF<p>x</p>", "<p>x</p>"},
      {"windows-1252 by declaration", "<meta charset=windows-1252><p>\x80 \xE9</p>",
       "<meta charset=windows-1252><p>\xE2\x82\xAC \xC3\xA9</p>"},
      {"not UTF-8 and undeclared: windows-1252", "<p>\x93quoted\x94</p>", "<p>\xE2\x80\x9Cquoted\xE2\x80\x9D</p>"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(lockcore::DecodeHtmlBytesToUtf8(row.bytes), row.expected);
  }
}

}  // namespace
