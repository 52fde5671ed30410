#include "lockcore/PageCipher.h"

#include <map>
#include <mutex>
#include <stdexcept>

#include "lockcore/BodyMarkup.h"
#include "lockcore/LockedPage.h"
#include "lockcore/PageChecks.h"
#include "lockcore/PageFormat.h"
#include "lockcore/StrongPage.h"
#include "lockcore/TextDecoding.h"
#include "lockcore/Unicode.h"

namespace lockcore {
namespace {

// The body markup of a page's bytes, as UTF-8: decoded as a browser would, then parsed.
std::string BodyOf(std::string bytes) {
  const std::string encoding = SniffEncoding(bytes);
  if (encoding != "utf-8") bytes = Utf16ToUtf8(DecodeAs(bytes, encoding));
  else if (!IsValidUtf8(bytes)) bytes = Utf16ToUtf8(Utf8ToUtf16(bytes));
  if (bytes.rfind("\xEF\xBB\xBF", 0) == 0) bytes.erase(0, 3);  // the decoder takes the mark, as in browsers
  return BodyInnerHtml(bytes);
}

class ClassicCipher final : public PageCipher {
 public:
  explicit ClassicCipher(std::u16string password) : password_(std::move(password)) {
    if (password_.empty()) throw std::invalid_argument("the password is empty");
  }
  std::string Lock(std::string pageBytes) const override {
    return LockedPageText(Utf8ToUtf16(BodyOf(std::move(pageBytes))), password_);
  }
  std::string Unlock(std::string_view lockedBytes) const override {
    const auto cipher = LockedCipherText(lockedBytes);
    if (!cipher) throw std::runtime_error("not a locked page");
    const std::u16string body = Decipher(*cipher, password_);
    // The classic cipher has no check of its own: a wrong password deciphers into non-text.
    if (!IsPlausibleText(body)) throw std::runtime_error("the deciphered text does not read as text: wrong password?");
    return Utf16ToUtf8(body);
  }
  bool IsLocked(std::string_view bytes) const override { return IsLockedPage(bytes); }
  bool KeepsHead() const override { return false; }

 private:
  std::u16string password_;
};

// Strong: AES-256-GCM under one key, derived once from the password and the batch's salt.
class StrongCipher final : public PageCipher {
 public:
  StrongCipher(std::string passwordUtf8, std::uint32_t iterations) : password_(std::move(passwordUtf8)) {
    params_.salt = NewStrongSalt();
    params_.iterations = iterations;
    params_.remember = true;  // one salt for the batch: a key remembered for one page opens them all
    if (iterations < kMinIterations || iterations > kMaxIterations)
      throw std::invalid_argument("the iteration count must lie between " + std::to_string(kMinIterations) + " and " +
                                  std::to_string(kMaxIterations));
  }
  std::string Lock(std::string pageBytes) const override {
    // Derived on first use, so unlocking a folder never pays for a key it does not use.
    std::call_once(derived_, [this] { key_ = DeriveStrongKey(password_, params_.salt, params_.iterations); });
    return StrongLockedPageText(DecodeHtmlBytesToUtf8(std::move(pageBytes)), key_, params_);
  }
  std::string Unlock(std::string_view lockedBytes) const override {
    if (LockedPageFormat(lockedBytes) == LockedFormat::kClassic) return classic_.Unlock(lockedBytes);
    const auto fields = StrongLockedFields(lockedBytes);
    if (!fields) throw std::runtime_error("not a locked page");
    try {
      return UnlockStrongPage(*fields, KeyFor(*fields));
    } catch (const EStrongUnlockFailed& failed) {
      throw std::runtime_error(failed.what());
    }
  }
  bool IsLocked(std::string_view bytes) const override { return IsLockedPage(bytes); }
  bool KeepsHead() const override { return true; }

 private:
  // Pages of one batch share a salt, so unlocking a folder derives each key once.
  StrongKey KeyFor(const StrongFields& fields) const {
    std::lock_guard<std::mutex> guard(mutex_);
    const std::string id = std::string(fields.salt.begin(), fields.salt.end()) + std::to_string(fields.iterations);
    auto found = keys_.find(id);
    if (found == keys_.end()) found = keys_.emplace(id, DeriveStrongKey(password_, fields.salt, fields.iterations)).first;
    return found->second;
  }
  std::string password_;
  StrongParams params_;
  mutable std::once_flag derived_;
  mutable StrongKey key_{};
  ClassicCipher classic_{Utf8ToUtf16(password_)};
  mutable std::mutex mutex_;
  mutable std::map<std::string, StrongKey> keys_;
};

}  // namespace

std::unique_ptr<PageCipher> MakeStrongCipher(std::string passwordUtf8, std::uint32_t iterations) {
  return std::make_unique<StrongCipher>(std::move(passwordUtf8), iterations);
}

std::unique_ptr<PageCipher> MakeClassicCipher(std::u16string password) {
  return std::make_unique<ClassicCipher>(std::move(password));
}

}  // namespace lockcore
