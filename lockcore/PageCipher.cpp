#include "lockcore/PageCipher.h"

#include <map>
#include <mutex>
#include <stdexcept>

#include "lockcore/BodyMarkup.h"
#include "lockcore/LockedPage.h"
#include "lockcore/PageChecks.h"
#include "lockcore/PageFormat.h"
#include "lockcore/StrongPage.h"
#include "lockcore/StrongPageV2.h"
#include "lockcore/TextDecoding.h"
#include "lockcore/Unicode.h"

namespace lockcore {

std::string PageBodyMarkup(std::string bytes) {
  // The parser reads UTF-8: text in any other encoding, or malformed UTF-8, is converted first.
  const std::string encoding = SniffEncoding(bytes);
  if (encoding != "utf-8") {
    std::u16string text = DecodeAs(bytes, encoding);
    std::string().swap(bytes);
    bytes = Utf16ToUtf8(text);
  } else if (!IsValidUtf8(bytes)) {
    std::u16string text = Utf8ToUtf16(bytes);
    std::string().swap(bytes);
    bytes = Utf16ToUtf8(text);
  }
  if (bytes.rfind("\xEF\xBB\xBF", 0) == 0) bytes.erase(0, 3);  // the decoder takes the mark, as in browsers
  return BodyInnerHtml(bytes);
}

std::string LockPage(std::string bytes, std::u16string_view password) {
  std::string page;
  LockPageTo(std::move(bytes), password, [&](std::string_view piece) { page += piece; });
  return page;
}

void LockPageTo(std::string bytes, std::u16string_view password, const TextSink& sink) {
  const std::string body = PageBodyMarkup(std::move(bytes));
  WriteLockedPageText(body, password, sink);
}

std::optional<ClassicUnlocked> UnlockPage(std::string_view lockedPage, std::u16string_view password) {
  const auto cipher = LockedCipherText(lockedPage);
  if (!cipher) return std::nullopt;
  const std::u16string body = Decipher(*cipher, password);
  const bool readsAsText = IsPlausibleText(body);
  return ClassicUnlocked{Utf16ToUtf8(body), readsAsText};
}

namespace {

class ClassicCipher final : public PageCipher {
 public:
  explicit ClassicCipher(std::u16string password) : password_(std::move(password)) {
    if (password_.empty()) throw std::invalid_argument("the password is empty");
  }
  std::string Lock(std::string pageBytes) const override {
    return LockedPageText(Utf8ToUtf16(PageBodyMarkup(std::move(pageBytes))), password_);
  }
  std::string Unlock(std::string_view lockedBytes) const override {
    auto unlocked = UnlockPage(lockedBytes, password_);
    if (!unlocked) throw std::runtime_error("not a locked page");
    if (!unlocked->readsAsText) throw std::runtime_error("the deciphered text does not read as text: wrong password?");
    return std::move(unlocked->body);
  }
  bool IsLocked(std::string_view bytes) const override { return IsLockedPage(bytes); }
  bool KeepsHead() const override { return false; }

 private:
  std::u16string password_;
};

// Strong: one site's content key for the batch, each page sealed under a page key of its own.
class StrongCipher final : public PageCipher {
 public:
  StrongCipher(std::string passwordUtf8, std::uint32_t iterations, std::optional<int> rememberDays)
      : password_(std::move(passwordUtf8)), iterations_(iterations), rememberDays_(rememberDays) {
    if (iterations < kMinIterations || iterations > kMaxIterations)
      throw std::invalid_argument("the iteration count must lie between " + std::to_string(kMinIterations) + " and " +
                                  std::to_string(kMaxIterations));
  }
  StrongCipher(StrongSiteKeys keys, std::string passwordUtf8) : password_(std::move(passwordUtf8)) {
    std::call_once(made_, [&] { site_ = std::move(keys); });
  }
  std::string Lock(std::string pageBytes) const override {
    // Made on first use, so unlocking a folder never pays for a key it does not use.
    std::call_once(made_, [this] { site_ = NewStrongSiteKeys(password_, iterations_, rememberDays_); });
    return StrongPageV2Text(DecodeHtmlBytesToUtf8(std::move(pageBytes)), site_.contentKey, site_.params, NewStrongSalt());
  }
  std::string Unlock(std::string_view lockedBytes) const override {
    if (LockedPageFormat(lockedBytes) == LockedFormat::kClassic) return classic_.Unlock(lockedBytes);
    if (const auto v2 = StrongPageV2Fields(lockedBytes)) {
      const auto contentKey = ContentKeyFor(*v2);
      if (!contentKey) throw std::runtime_error(EStrongUnlockFailed().what());
      try {
        return UnlockStrongPageV2(*v2, *contentKey);
      } catch (const EStrongUnlockFailed& failed) {
        throw std::runtime_error(failed.what());
      }
    }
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
  // A site's pages share their slots' salt and iteration count: each is derived once, and the
  // content key it opens kept for the site's other pages.
  std::optional<StrongKey> ContentKeyFor(const StrongV2Fields& fields) const {
    std::lock_guard<std::mutex> guard(mutex_);
    const auto& site = fields.params.site;
    const std::string id = std::string(site.salt.begin(), site.salt.end()) + std::to_string(site.iterations);
    auto kek = keys_.find(id);
    if (kek == keys_.end()) kek = keys_.emplace(id, PasswordSlotKey(password_, site)).first;
    for (const StrongSlot& slot : fields.params.slots)
      if (slot.kind == SlotKind::kPassword)
        if (auto key = OpenSlot(site, slot, kek->second)) return key;
    return std::nullopt;
  }
  std::string password_;
  std::uint32_t iterations_ = kDefaultIterations;
  std::optional<int> rememberDays_;
  mutable std::once_flag made_;
  mutable StrongSiteKeys site_;
  ClassicCipher classic_{Utf8ToUtf16(password_)};
  mutable std::mutex mutex_;
  mutable std::map<std::string, StrongKey> keys_;
};

}  // namespace

std::unique_ptr<PageCipher> MakeStrongCipher(std::string passwordUtf8, std::uint32_t iterations,
                                             std::optional<int> rememberDays) {
  return std::make_unique<StrongCipher>(std::move(passwordUtf8), iterations, rememberDays);
}

std::unique_ptr<PageCipher> MakeStrongCipher(StrongSiteKeys keys, std::string passwordUtf8) {
  return std::make_unique<StrongCipher>(std::move(keys), std::move(passwordUtf8));
}

std::unique_ptr<PageCipher> MakeClassicCipher(std::u16string password) {
  return std::make_unique<ClassicCipher>(std::move(password));
}

}  // namespace lockcore
