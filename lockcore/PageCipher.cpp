#include "lockcore/PageCipher.h"

#include <algorithm>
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

namespace {

// The page's text as the parser reads it, UTF-8: text in any other encoding, or malformed
// UTF-8, is converted first; the decoder takes a byte order mark, as in browsers.
std::string ParserText(std::string bytes) {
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
  if (bytes.rfind("\xEF\xBB\xBF", 0) == 0) bytes.erase(0, 3);
  return bytes;
}

}  // namespace

std::string PageBodyMarkup(std::string bytes) { return BodyInnerHtml(ParserText(std::move(bytes))); }

std::string LockPage(std::string bytes, std::u16string_view password) {
  std::string page;
  LockPageTo(std::move(bytes), password, [&](std::string_view piece) { page += piece; });
  return page;
}

void LockPageTo(std::string bytes, std::u16string_view password, const TextSink& sink) {
  // The body's markup goes straight into the cipher as the parser lets it go.
  LockedPageWriter writer(password, sink);
  WriteBodyInnerHtml(ParserText(std::move(bytes)), [&](std::string_view markup) { writer.Write(markup); });
  writer.Finish();
}

bool CanLockStreamed(std::string_view start) {
  if (StartsAsNonText(start)) return false;
  const std::string_view classic = ClassicLockedPageStart();
  // A strong page of any version opens with its reader's script, then its locked element.
  if (start.starts_with(classic) || start.find(kLockedElementStart) != std::string_view::npos) return false;
  if (start.starts_with("\xEF\xBB\xBF")) return true;
  if (start.starts_with("\xFE\xFF") || start.starts_with("\xFF\xFE")) return false;
  const auto declared = PrescanMetaCharset(start);
  return !declared || *declared == "utf-8";
}

namespace {

// Where the UTF-8 text from `at` may be cut: `at`, or past the continuation bytes there.
std::size_t SequenceBoundary(std::string_view text, std::size_t at) {
  for (int k = 0; k < 3 && at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80; ++k) ++at;
  return at;
}

}  // namespace

bool LockStrongStreamed(std::string start, const ReadSome& readSome, const StrongSiteKeys& keys,
                        const StrongSalt& pageSalt, const TextSink& sink) {
  // The byte order mark is the decoder's, not the text's (DecodeHtmlBytesToUtf8).
  const bool byteOrderMark = std::string_view(start).substr(0, 3) == "\xEF\xBB\xBF";
  std::string pending = std::move(start);
  if (byteOrderMark) pending.erase(0, 3);
  StrongPageV2Writer writer(keys.contentKey, keys.params, pageSalt, sink);
  // `pending` holds the text not yet sealed; its first `checked` bytes are known to be UTF-8.
  // A chunk is sealed once the few bytes after it are in (or the page has ended), so that the
  // last one is known as such and the check can finish the character the chunk cuts through.
  constexpr std::size_t kFill = kChunkSize + 4;
  std::size_t checked = 0;
  bool ended = false;
  for (;;) {
    while (!ended && pending.size() < kFill) {
      const std::size_t used = pending.size();
      pending.resize(kFill);
      const std::size_t got = readSome(pending.data() + used, kFill - used);
      pending.resize(used + got);
      ended = got == 0;
    }
    const bool last = pending.size() <= kChunkSize;
    const std::size_t size = last ? pending.size() : kChunkSize;
    const std::size_t boundary = last ? size : SequenceBoundary(pending, size);
    if (!IsValidUtf8(std::string_view(pending).substr(checked, boundary - checked))) return false;
    writer.Chunk(std::string_view(pending).substr(0, size), last);
    if (last) break;
    pending.erase(0, size);
    checked = boundary - size;
  }
  return true;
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
    return LockPage(std::move(pageBytes), password_);
  }
  void LockTo(std::string pageBytes, const TextSink& sink) const override {
    LockPageTo(std::move(pageBytes), password_, sink);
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
  // A new site for the pages locked through this object, its keys made on first use; the
  // prompt in the owner's words and look when given.
  StrongCipher(std::string passwordUtf8, std::uint32_t iterations, std::optional<int> rememberDays,
               std::optional<LinkToken> linkToken = std::nullopt, OwnerLook look = {},
               std::optional<PageFrame> frame = std::nullopt)
      : password_(std::move(passwordUtf8)),
        iterations_(iterations),
        rememberDays_(rememberDays),
        linkToken_(linkToken),
        look_(std::move(look)),
        frame_(std::move(frame)) {
    RequireIterations(iterations);
  }
  StrongCipher(StrongSiteKeys keys, std::string passwordUtf8) : password_(std::move(passwordUtf8)) {
    std::call_once(made_, [&] { site_ = std::move(keys); });
    contentKeys_.emplace(std::string(site_.params.site.id.begin(), site_.params.site.id.end()), site_.contentKey);
  }
  // The page is decoded before the site's keys are asked for, which may still be in the making.
  std::string Lock(std::string pageBytes) const override {
    std::string text = DecodeHtmlBytesToUtf8(std::move(pageBytes));
    const StrongSiteKeys& site = Site();
    return StrongPageV2Text(text, site.contentKey, site.params, NewStrongSalt());
  }
  void Prepare() const override { Site(); }
  void LockTo(std::string pageBytes, const TextSink& sink) const override {
    const std::string text = DecodeHtmlBytesToUtf8(std::move(pageBytes));
    const StrongSiteKeys& site = Site();
    WriteStrongPageV2(text, site.contentKey, site.params, NewStrongSalt(), sink);
  }
  bool LockAsRead(std::string start, const ReadSome& readSome, const TextSink& sink) const override {
    if (!CanLockStreamed(start)) return PageCipher::LockAsRead(std::move(start), readSome, sink);
    return LockStrongStreamed(std::move(start), readSome, Site(), NewStrongSalt(), sink);
  }
  bool SealsFiles() const override { return true; }
  std::string LockInSite(std::string pageBytes, const std::string& siteRoot) const override {
    std::string text = DecodeHtmlBytesToUtf8(std::move(pageBytes));
    const StrongSiteKeys& site = Site();
    StrongPageV2Params params = site.params;
    params.siteRoot = siteRoot;
    return StrongPageV2Text(text, site.contentKey, params, NewStrongSalt());
  }
  void SealSiteFile(const ByteReader& read, std::string_view path, const ByteSink& sink) const override {
    const StrongSiteKeys& site = Site();
    SealFile(read, path, site.contentKey, site.params.site.id, NewStrongSalt(), sink);
  }
  void OpenSiteFile(const ByteReader& read, std::string_view path, const ByteSink& sink) const override {
    OpenSealedFile(read, path, [this](const SiteId& id) -> std::optional<StrongKey> {
      std::lock_guard<std::mutex> guard(mutex_);
      const auto found = contentKeys_.find(std::string(id.begin(), id.end()));
      if (found != contentKeys_.end()) return found->second;
      return std::nullopt;
    }, sink);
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
  // Made on first use, so unlocking a folder never pays for a key it does not use.
  const StrongSiteKeys& Site() const {
    std::call_once(made_, [this] {
      site_ = NewStrongSiteKeys(password_, iterations_, rememberDays_, linkToken_);
      site_.params.look = look_;
      site_.params.frame = frame_;
    });
    return site_;
  }
  // A site's pages share their slots' salt and iteration count: each is derived once, and the
  // content key it opens kept for the site's other pages (and its sealed files).
  std::optional<StrongKey> ContentKeyFor(const StrongV2Fields& fields) const {
    std::lock_guard<std::mutex> guard(mutex_);
    const auto& site = fields.params.site;
    const std::string id = std::string(site.salt.begin(), site.salt.end()) + std::to_string(site.iterations);
    auto kek = keys_.find(id);
    if (kek == keys_.end()) kek = keys_.emplace(id, PasswordSlotKey(password_, site)).first;
    for (const StrongSlot& slot : fields.params.slots)
      if (slot.kind == SlotKind::kPassword)
        if (auto key = OpenSlot(site, slot, kek->second)) {
          contentKeys_.emplace(std::string(site.id.begin(), site.id.end()), *key);
          return key;
        }
    return std::nullopt;
  }
  std::string password_;
  std::uint32_t iterations_ = kDefaultIterations;
  std::optional<int> rememberDays_;
  std::optional<LinkToken> linkToken_;
  OwnerLook look_;
  std::optional<PageFrame> frame_;
  mutable std::once_flag made_;
  mutable StrongSiteKeys site_;
  ClassicCipher classic_{Utf8ToUtf16(password_)};
  mutable std::mutex mutex_;
  mutable std::map<std::string, StrongKey> keys_;
  mutable std::map<std::string, StrongKey> contentKeys_;  // by site id
};

}  // namespace

std::optional<int> RememberDays(std::optional<bool> remember, std::optional<int> days) {
  if (!remember.value_or(days.has_value() || kRememberByDefault)) return std::nullopt;
  return days.value_or(kDefaultRememberDays);
}

void PageCipher::LockTo(std::string pageBytes, const TextSink& sink) const { sink(Lock(std::move(pageBytes))); }

bool PageCipher::LockAsRead(std::string start, const ReadSome& readSome, const TextSink& sink) const {
  std::string page = std::move(start);
  for (;;) {
    const std::size_t used = page.size();
    page.resize(std::max(used + kChunkSize, 2 * used));
    const std::size_t got = readSome(page.data() + used, page.size() - used);
    page.resize(used + got);
    if (got == 0) break;
  }
  LockTo(std::move(page), sink);
  return true;
}

bool LocksAsRead(const CipherChoice& choice, std::string_view start) {
  return !choice.classic && CanLockStreamed(start);
}

std::unique_ptr<PageCipher> MakeCipher(const CipherChoice& choice) {
  if (choice.classic) return MakeClassicCipher(Utf8ToUtf16(choice.passwordUtf8));
  if (!choice.keys)
    return std::make_unique<StrongCipher>(choice.passwordUtf8, choice.iterations, choice.rememberDays,
                                          choice.linkToken, choice.look, choice.frame);
  StrongSiteKeys keys = *choice.keys;
  keys.params.look = choice.look;
  keys.params.frame = choice.frame;
  return MakeStrongCipher(std::move(keys), choice.passwordUtf8);
}

std::string PageCipher::LockInSite(std::string, const std::string&) const {
  throw std::runtime_error("only strong pages have a site whose files are sealed");
}
void PageCipher::SealSiteFile(const ByteReader&, std::string_view, const ByteSink&) const {
  throw std::runtime_error("only the strong format seals a site's files");
}
void PageCipher::OpenSiteFile(const ByteReader&, std::string_view, const ByteSink&) const {
  throw std::runtime_error("only the strong format seals a site's files");
}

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
