// lockcore/LegacyCharsets.h through Windows' own code pages: the Windows backend. An encoding
// that Windows has no code page for is not offered (the page is then refused as undecodable, or
// written back in UTF-8). The caller checks every encoded text by decoding it again, so a
// converter's best-fit guesses never reach a page.
#include <windows.h>

#include <climits>

#include "lockcore/LegacyCharsets.h"
#include "lockcore/Unicode.h"

namespace lockcore {
namespace {

struct CodePage {
  std::string_view encoding;
  UINT number;
};

constexpr CodePage kCodePages[] = {
    {"iso-8859-2", 28592},  {"iso-8859-15", 28605}, {"windows-1250", 1250}, {"windows-1251", 1251},
    {"windows-1253", 1253}, {"windows-1254", 1254}, {"windows-1255", 1255}, {"windows-1256", 1256},
    {"windows-1257", 1257}, {"windows-1258", 1258}, {"koi8-r", 20866},      {"koi8-u", 21866},
    {"shift_jis", 932},     {"euc-jp", 20932},      {"gbk", 936},           {"gb18030", 54936},
    {"big5", 950},          {"euc-kr", 949},        {"ibm866", 866},        {"iso-8859-3", 28593},
    {"iso-8859-4", 28594},  {"iso-8859-5", 28595},  {"iso-8859-6", 28596},  {"iso-8859-7", 28597},
    {"iso-8859-8", 28598},  {"iso-8859-8-i", 38598}, {"iso-8859-13", 28603}, {"macintosh", 10000},
    {"x-mac-cyrillic", 10007}, {"windows-874", 874}, {"iso-2022-jp", 50220},
};

std::optional<UINT> CodePageOf(std::string_view encoding) {
  for (const auto& [name, number] : kCodePages)
    if (name == encoding) return number;
  return std::nullopt;
}

// The bytes decoded strictly (iso-2022-jp's code page takes no strictness, and is decoded as is).
bool Decode(UINT codePage, std::string_view bytes, std::u16string& text) {
  text.clear();
  if (bytes.empty()) return true;
  const DWORD flags = codePage == 50220 ? 0 : MB_ERR_INVALID_CHARS;
  const int size = static_cast<int>(bytes.size());
  const int units = MultiByteToWideChar(codePage, flags, bytes.data(), size, nullptr, 0);
  if (units <= 0) return false;
  text.resize(static_cast<std::size_t>(units));
  return MultiByteToWideChar(codePage, flags, bytes.data(), size, reinterpret_cast<wchar_t*>(text.data()), units) == units;
}

}  // namespace

std::optional<std::u16string> DecodeLegacy(std::string_view bytes, std::string_view encoding) {
  const auto codePage = CodePageOf(encoding);
  if (!codePage || !IsValidCodePage(*codePage) || bytes.size() > INT_MAX) return std::nullopt;
  std::u16string text;
  // Windows would put its own default character in for bytes that do not decode; a page must read
  // the same on every system, so the strict decoder goes first and, where it refuses, the bytes
  // are decoded one character at a time with U+FFFD for each byte that starts none.
  if (Decode(*codePage, bytes, text)) return text;
  text.clear();
  std::u16string one;
  for (std::size_t at = 0; at < bytes.size();) {
    std::size_t length = 1;
    while (length <= 4 && at + length <= bytes.size() && !Decode(*codePage, bytes.substr(at, length), one)) ++length;
    if (length <= 4 && at + length <= bytes.size()) {
      text += one;
      at += length;
    } else {
      text += u'\uFFFD';
      ++at;
    }
  }
  return text;
}

std::optional<std::string> EncodeLegacy(const std::string& text, std::string_view encoding) {
  const auto codePage = CodePageOf(encoding);
  if (!codePage || !IsValidCodePage(*codePage)) return std::nullopt;
  const std::u16string units = Utf8ToUtf16(text);
  if (units.empty()) return std::string();
  if (units.size() > INT_MAX) return std::nullopt;
  const auto* wide = reinterpret_cast<const wchar_t*>(units.data());
  const int size = static_cast<int>(units.size());
  const int length = WideCharToMultiByte(*codePage, 0, wide, size, nullptr, 0, nullptr, nullptr);
  if (length <= 0) return std::nullopt;
  std::string bytes(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(*codePage, 0, wide, size, bytes.data(), length, nullptr, nullptr);
  return bytes;
}

}  // namespace lockcore
