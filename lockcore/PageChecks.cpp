#include "lockcore/PageChecks.h"

#include <algorithm>

#include "lockcore/PageFormat.h"
#include "lockcore/TextDecoding.h"
#include "lockcore/Unicode.h"

namespace lockcore {
namespace {

// More than 1% of `total`.
bool TooMany(std::size_t count, std::size_t total) { return count * 100 > total; }

bool IsUnlikelyUnit(char16_t unit) {
  if (unit < 0x20) return unit != u'\t' && unit != u'\n' && unit != u'\f' && unit != u'\r';
  return (unit >= 0x7F && unit <= 0x9F) || (unit >= 0xFDD0 && unit <= 0xFDEF) || unit >= 0xFFFE;
}

}  // namespace

bool StartsAsNonText(std::string_view start) {
  // Only a UTF-16 byte-order mark makes NUL bytes text (a meta element never declares UTF-16:
  // the prescan reads such a declaration as UTF-8).
  const bool utf16 = start.substr(0, 2) == "\xFE\xFF" || start.substr(0, 2) == "\xFF\xFE";
  return !utf16 && start.substr(0, kTextCheckWindow).find('\0') != std::string_view::npos;
}

std::optional<std::string> WhyNotLockable(std::string_view bytes) {
  if (IsLockedPage(bytes)) return kAlreadyLockedMessage;
  if (StartsAsNonText(bytes)) return kNotTextMessage;
  const std::string encoding = SniffEncoding(bytes);
  if (encoding == "utf-8" && IsValidUtf8(bytes)) return std::nullopt;  // the common case, without a copy
  const std::u16string text = DecodeAs(bytes, encoding);
  if (TooMany(static_cast<std::size_t>(std::count(text.begin(), text.end(), u'\uFFFD')), text.size()))
    return kNotTextMessage;
  return std::nullopt;
}

bool IsPlausibleText(std::u16string_view text) {
  std::size_t unlikely = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t unit = text[i];
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      ++i;  // a pair
    } else if ((unit >= 0xD800 && unit <= 0xDFFF) || IsUnlikelyUnit(unit)) {
      ++unlikely;
    }
  }
  return !TooMany(unlikely, text.size());
}

}  // namespace lockcore
