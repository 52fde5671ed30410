/*
 * Forwards both conversions to lockcore, so the 8-bit side is treated as UTF-8.
 */
#include "platform/CodePage.h"

#include "lockcore/Unicode.h"

namespace platform {
std::u16string SystemCodePageToUtf16(std::string_view text) { return lockcore::Utf8ToUtf16(text); }
std::string Utf16ToSystemCodePage(std::u16string_view text) { return lockcore::Utf16ToUtf8(text); }
}  // namespace platform
