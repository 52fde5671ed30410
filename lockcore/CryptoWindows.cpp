// lockcore/Crypto.h over Windows' own CNG (bcrypt.dll): the Windows backend. HKDF is RFC 5869's
// two steps over CNG's HMAC-SHA256, since not every Windows (nor Wine) offers HKDF itself.
#include <windows.h>
// windows.h first: bcrypt.h needs its types.
#include <bcrypt.h>

#include <algorithm>
#include <climits>
#include <stdexcept>

#include "lockcore/Crypto.h"

namespace lockcore {
namespace {

// The one failure status that AesGcmOpen turns into nullopt; every other failure goes through
// Check and throws.
constexpr NTSTATUS kAuthTagMismatch = static_cast<NTSTATUS>(0xC000A002L);
constexpr std::size_t kTagSize = 16;

void Check(NTSTATUS status, const char* what) {
  if (!BCRYPT_SUCCESS(status)) throw std::runtime_error(std::string("CNG: ") + what + " failed");
}

// CNG takes lengths as 32-bit ULONGs. A plain cast would turn 4 GiB + 1 into 1 and process a
// single byte, so a size that does not fit throws instead.
ULONG Size(std::size_t size) {
  if (size > ULONG_MAX) throw std::runtime_error("CNG: input too large");
  return static_cast<ULONG>(size);
}

// CNG takes non-const pointers for input it only reads; an empty input still needs an address.
PUCHAR Bytes(const void* data) {
  // An empty span or view may have a null data(). This byte gives it an address, and the length of
  // 0 passed along keeps it from being read.
  static UCHAR none = 0;
  return data ? static_cast<PUCHAR>(const_cast<void*>(data)) : &none;
}

// Owns one CNG provider handle. Copying is deleted because two owners would close the same handle
// twice. If opening fails the constructor throws, and the destructor does not run on a handle that
// was never opened.
class Algorithm {
 public:
  Algorithm(LPCWSTR name, ULONG flags) { Check(BCryptOpenAlgorithmProvider(&handle_, name, nullptr, flags), "opening an algorithm"); }
  ~Algorithm() { BCryptCloseAlgorithmProvider(handle_, 0); }
  Algorithm(const Algorithm&) = delete;
  Algorithm& operator=(const Algorithm&) = delete;
  BCRYPT_ALG_HANDLE get() const { return handle_; }

 private:
  BCRYPT_ALG_HANDLE handle_ = nullptr;
};

// An AES key in GCM mode together with the provider it was made from. The destructor's body
// destroys the key before the member aes_ closes its provider, so the key never outlives it.
class Key {
 public:
  explicit Key(std::span<const unsigned char> key) : aes_(BCRYPT_AES_ALGORITHM, 0) {
    static const wchar_t kGcm[] = BCRYPT_CHAIN_MODE_GCM;
    // The mode is set on the provider before the key is made, because the key takes its chaining
    // mode from there. The size counts bytes and includes the terminating null.
    Check(BCryptSetProperty(aes_.get(), BCRYPT_CHAINING_MODE, Bytes(kGcm), sizeof kGcm, 0), "choosing GCM");
    Check(BCryptGenerateSymmetricKey(aes_.get(), &handle_, nullptr, 0, Bytes(key.data()), Size(key.size()), 0),
          "making the AES key");
  }
  ~Key() { BCryptDestroyKey(handle_); }
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  BCRYPT_KEY_HANDLE get() const { return handle_; }

 private:
  Algorithm aes_;
  BCRYPT_KEY_HANDLE handle_ = nullptr;
};

// CNG would also make an AES key from 16 or 24 bytes; this check is what holds the backend to
// AES-256.
void RequireSizes(std::span<const unsigned char> key, std::span<const unsigned char> nonce) {
  if (key.size() != 32 || nonce.size() != 12) throw std::invalid_argument("AES-256-GCM takes a 32-byte key and a 12-byte nonce");
}

// The result holds only pointers, so nonce, additional data and tag buffer must outlive the CNG
// call that uses it. The tag is written when encrypting and read when decrypting.
BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO GcmInfo(std::span<const unsigned char> nonce, std::string_view aad,
                                              unsigned char* tag) {
  BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO info;
  // Clears the structure and fills in its size and version, so it must come before the fields are
  // set.
  BCRYPT_INIT_AUTH_MODE_INFO(info);
  info.pbNonce = Bytes(nonce.data());
  info.cbNonce = Size(nonce.size());
  info.pbAuthData = aad.empty() ? nullptr : Bytes(aad.data());
  info.cbAuthData = Size(aad.size());
  info.pbTag = tag;
  info.cbTag = kTagSize;
  return info;
}

std::vector<unsigned char> HmacSha256(std::span<const unsigned char> key, std::span<const unsigned char> data) {
  Algorithm hmac(BCRYPT_SHA256_ALGORITHM, BCRYPT_ALG_HANDLE_HMAC_FLAG);
  BCRYPT_HASH_HANDLE hash = nullptr;
  Check(BCryptCreateHash(hmac.get(), &hash, nullptr, 0, Bytes(key.data()), Size(key.size()), 0), "making an HMAC");
  std::vector<unsigned char> out(32);
  NTSTATUS status = BCryptHashData(hash, Bytes(data.data()), Size(data.size()), 0);
  // The status is kept rather than checked at once: a throw here would skip BCryptDestroyHash and
  // leak the handle.
  if (BCRYPT_SUCCESS(status)) status = BCryptFinishHash(hash, out.data(), Size(out.size()), 0);
  BCryptDestroyHash(hash);
  Check(status, "HMAC-SHA256");
  return out;
}

}  // namespace

std::vector<unsigned char> Pbkdf2HmacSha256(std::string_view password, std::span<const unsigned char> salt,
                                            std::uint32_t iterations, std::size_t length) {
  // Checked by hand, as the count would otherwise be passed on unchecked; the range is that of the
  // OpenSSL backend.
  if (iterations < 1 || iterations > 0x7fffffff) throw std::runtime_error("CNG: PBKDF2 (iteration count) failed");
  Algorithm hmac(BCRYPT_SHA256_ALGORITHM, BCRYPT_ALG_HANDLE_HMAC_FLAG);
  std::vector<unsigned char> out(length);
  Check(BCryptDeriveKeyPBKDF2(hmac.get(), Bytes(password.data()), Size(password.size()), Bytes(salt.data()),
                              Size(salt.size()), iterations, out.data(), Size(out.size()), 0),
        "BCryptDeriveKeyPBKDF2");
  return out;
}

std::string AesGcmSeal(std::span<const unsigned char> key, std::span<const unsigned char> nonce, std::string_view aad,
                       std::string_view plain) {
  RequireSizes(key, nonce);
  const Key aes(key);
  std::string sealed(plain.size() + kTagSize, '\0');
  auto* out = reinterpret_cast<unsigned char*>(sealed.data());
  // The tag pointer leads into `sealed` itself, so one BCryptEncrypt call writes the cipher text
  // and, right behind it, the tag.
  BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO info = GcmInfo(nonce, aad, out + plain.size());
  ULONG written = 0;
  // The IV arguments stay null because the nonce travels in `info`. Without the padding flag the
  // output is as long as the input.
  Check(BCryptEncrypt(aes.get(), plain.empty() ? nullptr : Bytes(plain.data()), Size(plain.size()), &info, nullptr, 0,
                      plain.empty() ? nullptr : out, Size(plain.size()), &written, 0),
        "BCryptEncrypt");
  if (written != plain.size()) throw std::runtime_error("CNG: BCryptEncrypt wrote a short text");
  return sealed;
}

std::optional<std::string> AesGcmOpen(std::span<const unsigned char> key, std::span<const unsigned char> nonce,
                                      std::string_view aad, std::string_view sealed) {
  // Before the length test, so wrong sizes throw whatever `sealed` holds.
  RequireSizes(key, nonce);
  if (sealed.size() < kTagSize) return std::nullopt;
  if (sealed.size() == kTagSize) {
    // With no cipher text Wine's CNG does not check the tag at all. The tag of an empty text is
    // the seal of an empty text: compare with that, in time independent of where they differ.
    const std::string expected = AesGcmSeal(key, nonce, aad, {});
    // Collects the differing bits of all 16 bytes and stays zero only if every pair is equal.
    unsigned char difference = 0;
    for (std::size_t k = 0; k < kTagSize; ++k) difference |= static_cast<unsigned char>(expected[k] ^ sealed[k]);
    if (difference != 0) return std::nullopt;
    return std::string();
  }
  const std::string_view cipher = sealed.substr(0, sealed.size() - kTagSize);
  // A copy, because pbTag is a non-const pointer while `sealed` is read-only.
  std::string tag(sealed.substr(cipher.size()));
  const Key aes(key);
  std::string plain(cipher.size(), '\0');
  BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO info = GcmInfo(nonce, aad, reinterpret_cast<unsigned char*>(tag.data()));
  ULONG written = 0;
  const NTSTATUS status =
      BCryptDecrypt(aes.get(), cipher.empty() ? nullptr : Bytes(cipher.data()), Size(cipher.size()), &info, nullptr, 0,
                    cipher.empty() ? nullptr : reinterpret_cast<unsigned char*>(plain.data()), Size(plain.size()),
                    &written, 0);
  // Must come before Check, for which a mismatch is a failure like any other and would throw.
  // `plain` is dropped unread.
  if (status == kAuthTagMismatch) return std::nullopt;
  Check(status, "BCryptDecrypt");
  return plain;
}

std::vector<unsigned char> HkdfSha256(std::span<const unsigned char> secret, std::span<const unsigned char> salt,
                                      std::string_view info, std::size_t length) {
  // The block counter is a single byte starting at 1, so at most 255 blocks of 32 bytes, or 8160
  // bytes, can be made. Beyond that it would wrap round to 0.
  if (length > 255 * 32) throw std::runtime_error("CNG: HKDF length too large");
  const std::vector<unsigned char> zeros(32, 0);
  // The extract step: the salt is the HMAC key and the secret is the data, not the other way
  // round.
  const auto prk = HmacSha256(salt.empty() ? std::span<const unsigned char>(zeros) : salt, secret);
  std::vector<unsigned char> out, block;
  // The expand step: each block is the HMAC of the block before it, the info and the counter. For
  // 42 bytes the loop runs twice, makes 64 bytes, and the resize below cuts them to 42.
  for (unsigned char counter = 1; out.size() < length; ++counter) {
    // Empty in the first round, where no earlier block exists.
    std::vector<unsigned char> input(block);
    input.insert(input.end(), info.begin(), info.end());
    input.push_back(counter);
    block = HmacSha256(prk, input);
    out.insert(out.end(), block.begin(), block.end());
  }
  out.resize(length);
  return out;
}

void RandomBytes(std::span<unsigned char> out) {
  if (out.empty()) return;
  // The null algorithm handle is allowed only together with this flag, which picks the system's
  // preferred generator.
  Check(BCryptGenRandom(nullptr, out.data(), Size(out.size()), BCRYPT_USE_SYSTEM_PREFERRED_RNG), "BCryptGenRandom");
}

}  // namespace lockcore
