/*
 * Turns a page's bytes into UTF-8 body markup and writes it out locked under a password, whole or
 * in pieces through a sink; unlocking finds the cipher text in a locked page and deciphers it back
 * to UTF-8.
 */
#include "lockcore/LockPage.h"

#include "lockcore/BodyMarkup.h"
#include "lockcore/TextDecoding.h"
#include "lockcore/Unicode.h"

namespace lockcore {

std::string PageBodyMarkup(std::string bytes) {
  // The parser reads UTF-8: text in any other encoding, or malformed UTF-8, is converted first.
  const std::string encoding = SniffEncoding(bytes);
  if (encoding != "utf-8") {
    std::u16string text = DecodeAs(bytes, encoding);
    // Swapping with an empty string gives the buffer back, which clear() need not do, so a large
    // page's old bytes are gone before the new copy is built.
    std::string().swap(bytes);
    bytes = Utf16ToUtf8(text);
  } else if (!IsValidUtf8(bytes)) {
    std::u16string text = Utf8ToUtf16(bytes);
    std::string().swap(bytes);
    bytes = Utf16ToUtf8(text);
  }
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

std::optional<std::string> UnlockPage(std::string_view lockedPage, std::u16string_view password) {
  const auto cipher = LockedCipherText(lockedPage);
  // Nullopt depends on the page alone: the password has not been used yet.
  if (!cipher) return std::nullopt;
  return Utf16ToUtf8(Decipher(*cipher, password));
}

}  // namespace lockcore
