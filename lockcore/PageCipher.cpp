#include "PageCipher.h"

#include <stdexcept>

#include "BodyMarkup.h"
#include "LockedPage.h"
#include "PageChecks.h"
#include "TextDecoding.h"
#include "Unicode.h"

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
  bool IsLocked(std::string_view bytes) const override { return LockedCipherText(bytes).has_value(); }

 private:
  std::u16string password_;
};

}  // namespace

std::unique_ptr<PageCipher> MakeClassicCipher(std::u16string password) {
  return std::make_unique<ClassicCipher>(std::move(password));
}

}  // namespace lockcore
