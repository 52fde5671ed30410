// The whole locking job on a page's bytes, as the locking page does it in a browser: decode the
// bytes as the browser would, parse them, take the body's markup, and encipher it into the
// locked page's text. The command line, the tests and the benchmarks all go through here.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "lockcore/LockedPage.h"

namespace lockcore {

// The body markup (UTF-8) of a page given as its file's bytes, which it takes over: they are
// let go as soon as they are parsed.
std::string PageBodyMarkup(std::string bytes);

// The locked page's text for a page's bytes and a password (not empty).
std::string LockPage(std::string bytes, std::u16string_view password);
// The same text handed to `sink` in pieces, for large pages.
void LockPageTo(std::string bytes, std::u16string_view password, const TextSink& sink);

// The body a locked page carries, deciphered with the password, as UTF-8; nullopt when the
// text is not a locked page.
std::optional<std::string> UnlockPage(std::string_view lockedPage, std::u16string_view password);

}  // namespace lockcore
