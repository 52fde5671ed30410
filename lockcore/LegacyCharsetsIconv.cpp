// lockcore/LegacyCharsets.h through iconv: the Linux backend.
#include <iconv.h>

#include <cerrno>
#include <stdexcept>
#include <utility>

#include "lockcore/LegacyCharsets.h"

namespace lockcore {
namespace {

// The encodings decoded through iconv, by the names glibc knows them under.
constexpr std::pair<std::string_view, const char*> kIconvNames[] = {
    {"iso-8859-2", "ISO-8859-2"},   {"iso-8859-15", "ISO-8859-15"}, {"windows-1250", "CP1250"},
    {"windows-1251", "CP1251"},     {"windows-1253", "CP1253"},     {"windows-1254", "CP1254"},
    {"windows-1255", "CP1255"},     {"windows-1256", "CP1256"},     {"windows-1257", "CP1257"},
    {"windows-1258", "CP1258"},     {"koi8-r", "KOI8-R"},           {"koi8-u", "KOI8-U"},
    {"shift_jis", "CP932"},         {"euc-jp", "EUC-JP"},           {"gbk", "GBK"},
    {"gb18030", "GB18030"},         {"big5", "BIG5-HKSCS"},         {"euc-kr", "CP949"},
    {"ibm866", "IBM866"},           {"iso-8859-3", "ISO-8859-3"},   {"iso-8859-4", "ISO-8859-4"},
    {"iso-8859-5", "ISO-8859-5"},   {"iso-8859-6", "ISO-8859-6"},   {"iso-8859-7", "ISO-8859-7"},
    {"iso-8859-8", "ISO-8859-8"},   {"iso-8859-8-i", "ISO-8859-8"}, {"iso-8859-10", "ISO-8859-10"},
    {"iso-8859-13", "ISO-8859-13"}, {"iso-8859-14", "ISO-8859-14"}, {"iso-8859-16", "ISO-8859-16"},
    {"macintosh", "MACINTOSH"},     {"x-mac-cyrillic", "MAC-CYRILLIC"}, {"windows-874", "CP874"},
    {"iso-2022-jp", "ISO-2022-JP"},
};

const char* IconvName(std::string_view encoding) {
  for (const auto& [name, iconvName] : kIconvNames)
    if (name == encoding) return iconvName;
  return nullptr;
}

// Converts with iconv; undecodable bytes become U+FFFD, one per byte skipped.
std::u16string DecodeWithIconv(std::string_view bytes, const char* iconvName) {
  iconv_t converter = iconv_open("UTF-16LE", iconvName);
  if (converter == reinterpret_cast<iconv_t>(-1))
    throw std::runtime_error(std::string("no converter for ") + iconvName);
  std::u16string out;
  std::string buffer(bytes.size() * 4 + 16, '\0');
  char* in = const_cast<char*>(bytes.data());
  std::size_t inLeft = bytes.size();
  while (true) {
    char* outPtr = buffer.data();
    std::size_t outLeft = buffer.size();
    const std::size_t result = iconv(converter, inLeft ? &in : nullptr, &inLeft, &outPtr, &outLeft);
    const std::size_t produced = buffer.size() - outLeft;
    for (std::size_t k = 0; k + 1 < produced; k += 2)
      out.push_back(static_cast<char16_t>(static_cast<unsigned char>(buffer[k]) |
                                          static_cast<unsigned char>(buffer[k + 1]) << 8));
    if (result != static_cast<std::size_t>(-1)) {
      if (inLeft == 0) break;
      continue;
    }
    if (errno == E2BIG) continue;
    // EILSEQ or EINVAL (truncated input): replace one byte and go on.
    out.push_back(u'\uFFFD');
    ++in;
    --inLeft;
    if (inLeft == 0) break;
  }
  iconv_close(converter);
  return out;
}

// The UTF-8 text in an encoding iconv knows, or nullopt when a character cannot be held.
std::optional<std::string> EncodeWithIconv(const std::string& text, const char* iconvName) {
  iconv_t converter = iconv_open(iconvName, "UTF-8");
  if (converter == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string bytes(text.size() * 2 + 16, '\0');
  char* in = const_cast<char*>(text.data());
  std::size_t inLeft = text.size();
  char* out = bytes.data();
  std::size_t outLeft = bytes.size();
  bool held = true;
  while (held) {
    const std::size_t result = iconv(converter, inLeft ? &in : nullptr, &inLeft, &out, &outLeft);
    if (result != static_cast<std::size_t>(-1) && inLeft == 0) {
      // Stateful encodings (iso-2022-jp) end in their initial state.
      held = result == 0 && iconv(converter, nullptr, nullptr, &out, &outLeft) != static_cast<std::size_t>(-1);
      break;
    }
    if (result == static_cast<std::size_t>(-1) && errno == E2BIG) {
      const std::size_t used = bytes.size() - outLeft;
      bytes.resize(bytes.size() * 2);
      out = bytes.data() + used;
      outLeft = bytes.size() - used;
      continue;
    }
    // A character the encoding has no bytes for (iconv counts irreversible conversions in its
    // result: those are not held either).
    held = result == 0;
  }
  iconv_close(converter);
  if (!held) return std::nullopt;
  bytes.resize(bytes.size() - outLeft);
  return bytes;
}

}  // namespace

std::optional<std::u16string> DecodeLegacy(std::string_view bytes, std::string_view encoding) {
  if (const char* iconvName = IconvName(encoding)) return DecodeWithIconv(bytes, iconvName);
  return std::nullopt;
}

std::optional<std::string> EncodeLegacy(const std::string& text, std::string_view encoding) {
  if (const char* iconvName = IconvName(encoding)) return EncodeWithIconv(text, iconvName);
  return std::nullopt;
}

}  // namespace lockcore
