// lockcore's PBKDF2-HMAC-SHA256 on Linux against OpenSSL's own, where a fast path could slip
// (the Windows build has CNG's and no OpenSSL: the known answers in StrongPageTest cover it).
#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lockcore/StrongPage.h"

namespace {

std::span<const unsigned char> Bytes(const std::string& text) {
  return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

TEST(StrongPrimitivesTest, Pbkdf2HmacSha256AgreesWithOpenSsl) {
  // OpenSSL's PKCS5_PBKDF2_HMAC as the reference, where the fast path could slip: a password
  // longer than the hash's block (hashed first), an empty one, bytes that are not text, an
  // output spanning several blocks and one ending mid-block, a salt longer than a block.
  const struct {
    const char* name;
    std::string password, salt;
    std::uint32_t iterations;
    std::size_t length;
  } rows[] = {
      {"empty password", "", "salt", 1000, 32},
      {"password of exactly one block", std::string(64, 'p'), "salt", 1000, 32},
      {"password longer than a block", std::string(65, 'p'), "salt", 1000, 32},
      {"long password, long salt", std::string(300, 'x'), std::string(100, 's'), 1000, 32},
      {"bytes that are not text", std::string("\x00\xff\x80pw\x00", 6), std::string("\x00\x01\xfe", 3), 1000, 32},
      {"output of three blocks, the last cut short", "Kingfish", std::string(16, '\x5a'), 1000, 70},
      {"one byte of output", "Kingfish", std::string(16, '\x5a'), 1000, 1},
      {"the default iteration count", "Kingfish \xE2\x82\xAC", std::string(16, '\x07'), lockcore::kDefaultIterations, 32},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<unsigned char> expected(row.length);
    ASSERT_EQ(PKCS5_PBKDF2_HMAC(row.password.data(), static_cast<int>(row.password.size()),
                                reinterpret_cast<const unsigned char*>(row.salt.data()), static_cast<int>(row.salt.size()),
                                static_cast<int>(row.iterations), EVP_sha256(), static_cast<int>(row.length),
                                expected.data()),
              1);
    EXPECT_EQ(lockcore::Pbkdf2HmacSha256(row.password, Bytes(row.salt), row.iterations, row.length), expected);
  }
}

}  // namespace
