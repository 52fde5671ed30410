// lockcore/Crypto.h over OpenSSL 3 (and Nettle for PBKDF2): the Linux backend.
#include <nettle/pbkdf2.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

#include "lockcore/Crypto.h"

namespace lockcore {
namespace {

void Check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("OpenSSL: ") + what + " failed");
}

// Frees the context on every way out, including when a Check throws halfway through a seal or an
// open.
struct CipherContextFree {
  void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

constexpr std::size_t kTagSize = 16;

// EVP_CipherInit_ex gets the key and nonce as bare pointers without lengths, so a shorter span
// would be read past its end. This check has to come before it.
void RequireSizes(std::span<const unsigned char> key, std::span<const unsigned char> nonce) {
  if (key.size() != 32 || nonce.size() != 12) throw std::invalid_argument("AES-256-GCM takes a 32-byte key and a 12-byte nonce");
}

// Sets up what sealing and opening share: a context with key, nonce and additional data already
// taken in. The text must follow through GcmUpdate, since GCM authenticates the additional data
// ahead of it. Twelve bytes is OpenSSL's default nonce length for GCM, so no length is set.
CipherContext GcmContext(bool encrypt, std::span<const unsigned char> key, std::span<const unsigned char> nonce,
                         std::string_view aad) {
  RequireSizes(key, nonce);
  CipherContext context(EVP_CIPHER_CTX_new());
  Check(context != nullptr, "EVP_CIPHER_CTX_new");
  Check(EVP_CipherInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce.data(), encrypt ? 1 : 0) == 1,
        "EVP_CipherInit_ex");
  int written = 0;
  // The null output pointer is what tells OpenSSL that these bytes are additional data, to be
  // authenticated but not encrypted.
  if (!aad.empty())
    Check(EVP_CipherUpdate(context.get(), nullptr, &written, reinterpret_cast<const unsigned char*>(aad.data()),
                           static_cast<int>(aad.size())) == 1,
          "EVP_CipherUpdate (additional data)");
  return context;
}

// Runs the cipher over `in` into `out` (same length), in pieces that fit an int.
void GcmUpdate(EVP_CIPHER_CTX* context, std::string_view in, unsigned char* out) {
  // 1 GiB, the largest power of two an int holds. A text of 2.5 GiB goes through as two full
  // pieces and one of half a GiB; an empty text makes no call at all.
  constexpr std::size_t kPiece = 1 << 30;
  for (std::size_t at = 0; at < in.size(); at += kPiece) {
    const int length = static_cast<int>(std::min(kPiece, in.size() - at));
    int written = 0;
    // GCM works as a stream, so each call gives out as many bytes as it takes in. The offset `at`
    // serves both buffers and relies on this.
    Check(EVP_CipherUpdate(context, out + at, &written, reinterpret_cast<const unsigned char*>(in.data() + at), length) == 1 &&
              written == length,
          "EVP_CipherUpdate");
  }
}

}  // namespace

// Nettle's PBKDF2 hashes the HMAC pads once and runs only the SHA-256 block function per
// iteration (with the CPU's SHA instructions where it has them): measured against OpenSSL's
// PKCS5_PBKDF2_HMAC, which sets up digest contexts on every iteration, it takes under half the
// time (bench/kdf_bench.cpp), and the password hash is the one cost a person waits for.
std::vector<unsigned char> Pbkdf2HmacSha256(std::string_view password, std::span<const unsigned char> salt,
                                            std::uint32_t iterations, std::size_t length) {
  std::vector<unsigned char> out(length);
  // Refuses zero iterations and anything above 2^31-1, the same range as the Windows backend, so
  // that both accept the same parameters.
  Check(iterations >= 1 && iterations <= 0x7fffffff, "PBKDF2 (iteration count)");
  nettle_pbkdf2_hmac_sha256(password.size(), reinterpret_cast<const std::uint8_t*>(password.data()), iterations,
                            salt.size(), salt.data(), length, out.data());
  return out;
}

std::string AesGcmSeal(std::span<const unsigned char> key, std::span<const unsigned char> nonce, std::string_view aad,
                       std::string_view plain) {
  const CipherContext context = GcmContext(true, key, nonce, aad);
  // The cipher text is as long as the plain text and the tag stands right behind it: 5 bytes of
  // text give 21 bytes.
  std::string sealed(plain.size() + kTagSize, '\0');
  auto* out = reinterpret_cast<unsigned char*>(sealed.data());
  GcmUpdate(context.get(), plain, out);
  int written = 0;
  // The tag exists only after this final step, so reading it must come afterwards. GCM holds back
  // no partial block, hence the check that nothing more is written.
  Check(EVP_CipherFinal_ex(context.get(), out + plain.size(), &written) == 1 && written == 0, "EVP_CipherFinal_ex");
  Check(EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, out + plain.size()) == 1, "reading the GCM tag");
  return sealed;
}

std::optional<std::string> AesGcmOpen(std::span<const unsigned char> key, std::span<const unsigned char> nonce,
                                      std::string_view aad, std::string_view sealed) {
  // Checked before the length of `sealed`, so that a wrong key or nonce size throws even when the
  // sealed text is too short to open.
  RequireSizes(key, nonce);
  if (sealed.size() < kTagSize) return std::nullopt;
  const std::string_view cipher = sealed.substr(0, sealed.size() - kTagSize);
  // A copy, because EVP_CIPHER_CTX_ctrl takes a non-const pointer.
  std::string tag(sealed.substr(cipher.size()));
  const CipherContext context = GcmContext(false, key, nonce, aad);
  std::string plain(cipher.size(), '\0');
  auto* out = reinterpret_cast<unsigned char*>(plain.data());
  // This decrypts before anything is verified. What is in `plain` must not leave this function
  // until EVP_CipherFinal_ex has accepted the tag.
  GcmUpdate(context.get(), cipher, out);
  // The expected tag has to be set before the final step, which is where it is compared.
  Check(EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) == 1, "setting the GCM tag");
  int written = 0;
  // A failure here is the tag not matching, an expected outcome for a wrong key or altered data,
  // so it gives nullopt where the other failures throw. The unverified text is dropped with
  // `plain`.
  if (EVP_CipherFinal_ex(context.get(), out + cipher.size(), &written) != 1) return std::nullopt;
  return plain;
}

void RandomBytes(std::span<unsigned char> out) {
  // A failure throws, so a caller does not go on with a buffer that was not filled.
  Check(RAND_bytes(out.data(), static_cast<int>(out.size())) == 1, "RAND_bytes");
}

std::vector<unsigned char> HkdfSha256(std::span<const unsigned char> secret, std::span<const unsigned char> salt,
                                      std::string_view info, std::size_t length) {
  // One deleter with two overloads, so that it fits both unique_ptr types below.
  struct KdfFree {
    void operator()(EVP_KDF* kdf) const { EVP_KDF_free(kdf); }
    void operator()(EVP_KDF_CTX* context) const { EVP_KDF_CTX_free(context); }
  };
  std::unique_ptr<EVP_KDF, KdfFree> kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr));
  if (!kdf) throw std::runtime_error("OpenSSL: HKDF is not available");
  std::unique_ptr<EVP_KDF_CTX, KdfFree> context(EVP_KDF_CTX_new(kdf.get()));
  if (!context) throw std::runtime_error("OpenSSL: EVP_KDF_CTX_new failed");
  // The parameters hold pointers, not copies: this array, the secret, the salt and the info must
  // all stay alive until EVP_KDF_derive returns. It is an array because the constructor takes a
  // non-const char*; the length 0 passed with it means "measure the string".
  char digest[] = "SHA256";
  std::vector<OSSL_PARAM> params;
  params.push_back(OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0));
  // The const_cast is for the constructor's signature only; the derivation reads these bytes and
  // does not write them.
  params.push_back(OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<unsigned char*>(secret.data()),
                                                     secret.size()));
  // No salt is HKDF's salt of zeros, the same as an empty one (RFC 5869, 2.2).
  if (!salt.empty())
    params.push_back(OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<unsigned char*>(salt.data()),
                                                       salt.size()));
  params.push_back(OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(info.data()), info.size()));
  // The list is passed without a count, so this end marker must stay last.
  params.push_back(OSSL_PARAM_construct_end());
  std::vector<unsigned char> out(length);
  // No mode is set, so OpenSSL runs its default, extract and then expand. HKDF gives at most 255
  // blocks of 32 bytes; a length above 8160 fails here and throws.
  if (EVP_KDF_derive(context.get(), out.data(), out.size(), params.data()) != 1)
    throw std::runtime_error("OpenSSL: HKDF failed");
  return out;
}

}  // namespace lockcore
