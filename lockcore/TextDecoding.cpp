/*
 * Turns page bytes into text, and text back into page bytes, with the encoding picked from the
 * content itself. Reading runs from SniffEncoding, which settles on a canonical encoding name, to
 * DecodeAs, which converts by that name. The name comes from a byte-order mark, from PrescanMeta,
 * which reads tags through GetAttribute and resolves labels through EncodingForLabel, or from a
 * UTF-8 validity check. Writing goes through EncodeAsDeclared, which uses the same prescan to
 * learn the target encoding and the tag's position, then decodes its own result to check it. The
 * only shared state is constant tables.
 */
#include "lockcore/TextDecoding.h"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <utility>
#include <vector>
#include <cctype>

#include "lockcore/LegacyCharsets.h"
#include "lockcore/Unicode.h"

namespace lockcore {
namespace {

// Both views point at string literals, so they stay valid for the whole run. The label must be
// written in lower case, because EncodingForLabel lowers its input before comparing; the encoding
// must be spelled exactly as DecodeAs tests it.
struct Label {
  std::string_view label, encoding;
};

// The labels of the Encoding Standard for the encodings this decoder handles.
constexpr Label kLabels[] = {
    {"unicode-1-1-utf-8", "utf-8"}, {"unicode11utf8", "utf-8"}, {"unicode20utf8", "utf-8"},
    {"utf-8", "utf-8"}, {"utf8", "utf-8"}, {"x-unicode20utf8", "utf-8"},
    {"ansi_x3.4-1968", "windows-1252"}, {"ascii", "windows-1252"}, {"cp1252", "windows-1252"},
    {"cp819", "windows-1252"}, {"csisolatin1", "windows-1252"}, {"ibm819", "windows-1252"},
    {"iso-8859-1", "windows-1252"}, {"iso-ir-100", "windows-1252"}, {"iso8859-1", "windows-1252"},
    {"iso88591", "windows-1252"}, {"iso_8859-1", "windows-1252"},
    {"iso_8859-1:1987", "windows-1252"}, {"l1", "windows-1252"}, {"latin1", "windows-1252"},
    {"us-ascii", "windows-1252"}, {"windows-1252", "windows-1252"}, {"x-cp1252", "windows-1252"},
    {"csisolatin2", "iso-8859-2"}, {"iso-8859-2", "iso-8859-2"}, {"iso-ir-101", "iso-8859-2"},
    {"iso8859-2", "iso-8859-2"}, {"iso88592", "iso-8859-2"}, {"iso_8859-2", "iso-8859-2"},
    {"iso_8859-2:1987", "iso-8859-2"}, {"l2", "iso-8859-2"}, {"latin2", "iso-8859-2"},
    {"csisolatin5", "windows-1254"}, {"iso-8859-9", "windows-1254"}, {"iso-ir-148", "windows-1254"},
    {"iso8859-9", "windows-1254"}, {"iso88599", "windows-1254"}, {"iso_8859-9", "windows-1254"},
    {"iso_8859-9:1989", "windows-1254"}, {"l5", "windows-1254"}, {"latin5", "windows-1254"},
    {"windows-1254", "windows-1254"}, {"x-cp1254", "windows-1254"}, {"cp1254", "windows-1254"},
    {"csisolatin9", "iso-8859-15"}, {"iso-8859-15", "iso-8859-15"}, {"iso8859-15", "iso-8859-15"},
    {"iso885915", "iso-8859-15"}, {"iso_8859-15", "iso-8859-15"}, {"l9", "iso-8859-15"},
    {"cp1250", "windows-1250"}, {"windows-1250", "windows-1250"}, {"x-cp1250", "windows-1250"},
    {"cp1251", "windows-1251"}, {"windows-1251", "windows-1251"}, {"x-cp1251", "windows-1251"},
    {"cp1253", "windows-1253"}, {"windows-1253", "windows-1253"}, {"x-cp1253", "windows-1253"},
    {"cp1255", "windows-1255"}, {"windows-1255", "windows-1255"}, {"x-cp1255", "windows-1255"},
    {"cp1256", "windows-1256"}, {"windows-1256", "windows-1256"}, {"x-cp1256", "windows-1256"},
    {"cp1257", "windows-1257"}, {"windows-1257", "windows-1257"}, {"x-cp1257", "windows-1257"},
    {"cp1258", "windows-1258"}, {"windows-1258", "windows-1258"}, {"x-cp1258", "windows-1258"},
    {"cskoi8r", "koi8-r"}, {"koi", "koi8-r"}, {"koi8", "koi8-r"}, {"koi8-r", "koi8-r"},
    {"koi8_r", "koi8-r"}, {"koi8-ru", "koi8-u"}, {"koi8-u", "koi8-u"},
    {"csshiftjis", "shift_jis"}, {"ms932", "shift_jis"}, {"ms_kanji", "shift_jis"},
    {"shift-jis", "shift_jis"}, {"shift_jis", "shift_jis"}, {"sjis", "shift_jis"},
    {"windows-31j", "shift_jis"}, {"x-sjis", "shift_jis"},
    {"cseucpkdfmtjapanese", "euc-jp"}, {"euc-jp", "euc-jp"}, {"x-euc-jp", "euc-jp"},
    {"chinese", "gbk"}, {"csgb2312", "gbk"}, {"csiso58gb231280", "gbk"}, {"gb2312", "gbk"},
    {"gb_2312", "gbk"}, {"gb_2312-80", "gbk"}, {"gbk", "gbk"}, {"iso-ir-58", "gbk"},
    {"x-gbk", "gbk"}, {"gb18030", "gb18030"},
    {"big5", "big5"}, {"big5-hkscs", "big5"}, {"cn-big5", "big5"}, {"csbig5", "big5"},
    {"x-x-big5", "big5"},
    {"cseuckr", "euc-kr"}, {"csksc56011987", "euc-kr"}, {"euc-kr", "euc-kr"},
    {"iso-ir-149", "euc-kr"}, {"korean", "euc-kr"}, {"ks_c_5601-1987", "euc-kr"},
    {"ks_c_5601-1989", "euc-kr"}, {"ksc5601", "euc-kr"}, {"ksc_5601", "euc-kr"},
    {"windows-949", "euc-kr"},
    {"unicodefffe", "utf-16be"}, {"utf-16be", "utf-16be"},
    {"csunicode", "utf-16le"}, {"iso-10646-ucs-2", "utf-16le"}, {"ucs-2", "utf-16le"},
    {"unicode", "utf-16le"}, {"unicodefeff", "utf-16le"}, {"utf-16", "utf-16le"},
    {"utf-16le", "utf-16le"},
    {"x-user-defined", "x-user-defined"},
    {"866", "ibm866"}, {"cp866", "ibm866"}, {"csibm866", "ibm866"}, {"ibm866", "ibm866"},
    {"csisolatin3", "iso-8859-3"}, {"iso-8859-3", "iso-8859-3"}, {"iso-ir-109", "iso-8859-3"},
    {"iso8859-3", "iso-8859-3"}, {"iso88593", "iso-8859-3"}, {"iso_8859-3", "iso-8859-3"},
    {"iso_8859-3:1988", "iso-8859-3"}, {"l3", "iso-8859-3"}, {"latin3", "iso-8859-3"},
    {"csisolatin4", "iso-8859-4"}, {"iso-8859-4", "iso-8859-4"}, {"iso-ir-110", "iso-8859-4"},
    {"iso8859-4", "iso-8859-4"}, {"iso88594", "iso-8859-4"}, {"iso_8859-4", "iso-8859-4"},
    {"iso_8859-4:1988", "iso-8859-4"}, {"l4", "iso-8859-4"}, {"latin4", "iso-8859-4"},
    {"csisolatincyrillic", "iso-8859-5"}, {"cyrillic", "iso-8859-5"}, {"iso-8859-5", "iso-8859-5"},
    {"iso-ir-144", "iso-8859-5"}, {"iso8859-5", "iso-8859-5"}, {"iso88595", "iso-8859-5"},
    {"iso_8859-5", "iso-8859-5"}, {"iso_8859-5:1988", "iso-8859-5"},
    {"arabic", "iso-8859-6"}, {"asmo-708", "iso-8859-6"}, {"csiso88596e", "iso-8859-6"},
    {"csiso88596i", "iso-8859-6"}, {"csisolatinarabic", "iso-8859-6"}, {"ecma-114", "iso-8859-6"},
    {"iso-8859-6", "iso-8859-6"}, {"iso-8859-6-e", "iso-8859-6"}, {"iso-8859-6-i", "iso-8859-6"},
    {"iso-ir-127", "iso-8859-6"}, {"iso8859-6", "iso-8859-6"}, {"iso88596", "iso-8859-6"},
    {"iso_8859-6", "iso-8859-6"}, {"iso_8859-6:1987", "iso-8859-6"},
    {"csisolatingreek", "iso-8859-7"}, {"ecma-118", "iso-8859-7"}, {"elot_928", "iso-8859-7"},
    {"greek", "iso-8859-7"}, {"greek8", "iso-8859-7"}, {"iso-8859-7", "iso-8859-7"},
    {"iso-ir-126", "iso-8859-7"}, {"iso8859-7", "iso-8859-7"}, {"iso88597", "iso-8859-7"},
    {"iso_8859-7", "iso-8859-7"}, {"iso_8859-7:1987", "iso-8859-7"}, {"sun_eu_greek", "iso-8859-7"},
    {"csiso88598e", "iso-8859-8"}, {"csisolatinhebrew", "iso-8859-8"}, {"hebrew", "iso-8859-8"},
    {"iso-8859-8", "iso-8859-8"}, {"iso-8859-8-e", "iso-8859-8"}, {"iso-ir-138", "iso-8859-8"},
    {"iso8859-8", "iso-8859-8"}, {"iso88598", "iso-8859-8"}, {"iso_8859-8", "iso-8859-8"},
    {"iso_8859-8:1988", "iso-8859-8"}, {"visual", "iso-8859-8"},
    {"csiso88598i", "iso-8859-8-i"}, {"iso-8859-8-i", "iso-8859-8-i"}, {"logical", "iso-8859-8-i"},
    {"csisolatin6", "iso-8859-10"}, {"iso-8859-10", "iso-8859-10"}, {"iso-ir-157", "iso-8859-10"},
    {"iso8859-10", "iso-8859-10"}, {"iso885910", "iso-8859-10"}, {"l6", "iso-8859-10"},
    {"latin6", "iso-8859-10"},
    {"iso-8859-13", "iso-8859-13"}, {"iso8859-13", "iso-8859-13"}, {"iso885913", "iso-8859-13"},
    {"iso-8859-14", "iso-8859-14"}, {"iso8859-14", "iso-8859-14"}, {"iso885914", "iso-8859-14"},
    {"iso-8859-16", "iso-8859-16"},
    {"csmacintosh", "macintosh"}, {"mac", "macintosh"}, {"macintosh", "macintosh"},
    {"x-mac-roman", "macintosh"}, {"x-mac-cyrillic", "x-mac-cyrillic"},
    {"x-mac-ukrainian", "x-mac-cyrillic"},
    {"dos-874", "windows-874"}, {"iso-8859-11", "windows-874"}, {"iso8859-11", "windows-874"},
    {"iso885911", "windows-874"}, {"tis-620", "windows-874"}, {"windows-874", "windows-874"},
    {"csiso2022jp", "iso-2022-jp"}, {"iso-2022-jp", "iso-2022-jp"},
};

// windows-1252 as the Encoding Standard defines it: bytes 0x80-0x9F through this table (five
// of them map to the C1 controls of the same number), all others to the same code point.
constexpr std::array<char16_t, 32> kWindows1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Changes ASCII letters only, whatever the locale, so bytes of multi-byte characters pass through
// untouched.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }
// HTML's own whitespace set: unlike std::isspace it leaves out the vertical tab and ignores the
// locale.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// The result is a view into the caller's characters, so it lives no longer than they do; text that
// is all whitespace gives an empty view.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
  return text;
}

// Only the text is lowered, so the prefix must already be in lower case.
bool StartsWithNoCase(std::string_view text, std::size_t at, std::string_view prefix) {
  // Keeps the loop below inside the text when fewer characters remain than the prefix has.
  if (at + prefix.size() > text.size()) return false;
  for (std::size_t k = 0; k < prefix.size(); ++k)
    if (Lower(text[at + k]) != prefix[k]) return false;
  return true;
}

// One attribute of a tag, as the prescan's "get an attribute" reads it.
struct Attribute {
  // Both are stored with ASCII letters lowered, which lets callers compare them with plain ==. The
  // value stays empty for an attribute that has none.
  std::string name, value;
};

// Reads from i and leaves i where the next call should start, so callers loop until nullopt. From
// " charset=UTF-8>" it returns the name "charset" and the value "utf-8", with i on the '>'; the
// next call then returns nullopt.
std::optional<Attribute> GetAttribute(std::string_view s, std::size_t& i) {
  while (i < s.size() && (IsSpace(s[i]) || s[i] == '/')) ++i;
  // The '>' is not consumed, so repeated calls at the end of a tag keep returning nullopt instead
  // of running into the following text.
  if (i >= s.size() || s[i] == '>') return std::nullopt;
  Attribute attribute;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    // An '=' before any name character belongs to the name: "=x=1" gives the name "=x" and the
    // value "1".
    if (c == '=' && !attribute.name.empty()) break;
    if (IsSpace(c)) {
      while (i < s.size() && IsSpace(s[i])) ++i;
      // Whitespace after a name may still lead to '='. If it doesn't, this attribute has no value
      // and i already stands on the next one.
      if (i >= s.size() || s[i] != '=') return attribute;
      break;
    }
    // Left unconsumed: the next call skips a '/' as a separator and takes a '>' as the end of the
    // tag.
    if (c == '/' || c == '>') return attribute;
    attribute.name.push_back(Lower(c));
  }
  if (i >= s.size()) return attribute;
  ++i;  // the '='
  while (i < s.size() && IsSpace(s[i])) ++i;
  if (i >= s.size()) return attribute;
  if (s[i] == '"' || s[i] == '\'') {
    // Inside quotes only the same quote ends the value, so a '>' or a space there is kept as part
    // of it.
    const char quote = s[i++];
    while (i < s.size() && s[i] != quote) attribute.value.push_back(Lower(s[i++]));
    // Steps over the closing quote, which is absent when the input ended inside the value.
    if (i < s.size()) ++i;
    return attribute;
  }
  while (i < s.size() && !IsSpace(s[i]) && s[i] != '>') attribute.value.push_back(Lower(s[i++]));
  return attribute;
}

// The charset named in a Content-Type value ("text/html; charset=utf-8").
std::optional<std::string> CharsetFromContentType(std::string_view value) {
  // Expects lower-case input, which GetAttribute supplies. In "text/html; charset=utf-8" the word
  // is found at 11, the '=' is at 18, and the value runs from 19 up to 24, giving "utf-8".
  for (std::size_t at = 0; (at = value.find("charset", at)) != std::string_view::npos;) {
    at += 7;
    std::size_t k = at;
    while (k < value.size() && IsSpace(value[k])) ++k;
    // The word without an '=' is not a declaration; the search resumes after it, since at has
    // already moved past its seven letters.
    if (k >= value.size() || value[k] != '=') continue;
    ++k;
    while (k < value.size() && IsSpace(value[k])) ++k;
    if (k >= value.size()) return std::nullopt;
    if (value[k] == '"' || value[k] == '\'') {
      const char quote = value[k];
      const auto end = value.find(quote, k + 1);
      // An opening quote that is never closed makes the whole value unusable, rather than yielding
      // a partial label.
      if (end == std::string_view::npos) return std::nullopt;
      return std::string(value.substr(k + 1, end - k - 1));
    }
    // An unquoted label ends at whitespace or ';', so parameters that follow it are left out.
    std::size_t end = k;
    while (end < value.size() && !IsSpace(value[end]) && value[end] != ';') ++end;
    return std::string(value.substr(k, end - k));
  }
  return std::nullopt;
}

std::u16string DecodeUtf16(std::string_view bytes, bool bigEndian) {
  std::u16string units;
  // The extra unit leaves room for the replacement character an odd last byte adds.
  units.reserve(bytes.size() / 2 + 1);
  std::size_t k = 0;
  for (; k + 1 < bytes.size(); k += 2) {
    // Going through unsigned char keeps bytes of 0x80 and above from being sign-extended and
    // spoiling the combined unit.
    const auto a = static_cast<unsigned char>(bytes[k]), b = static_cast<unsigned char>(bytes[k + 1]);
    units.push_back(static_cast<char16_t>(bigEndian ? (a << 8 | b) : (b << 8 | a)));
  }
  // An odd byte count leaves half a unit, which becomes one replacement character.
  if (k < bytes.size()) units.push_back(u'\uFFFD');
  // Unpaired surrogates become U+FFFD, as the standard's decoder does.
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char16_t u = units[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      // Steps over the low half of a good pair; otherwise the next round would see it alone and
      // replace it.
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      units[i] = u'\uFFFD';
    }
  }
  return units;
}

}  // namespace

// Surrounding whitespace and letter case don't matter: " Latin1 " is trimmed and lowered to
// "latin1", which the table maps to "windows-1252". An empty or unlisted label gives nullopt.
std::optional<std::string> EncodingForLabel(std::string_view label) {
  const std::string_view trimmed = Trim(label);
  std::string lowered(trimmed);
  std::transform(lowered.begin(), lowered.end(), lowered.begin(), Lower);
  for (const auto& entry : kLabels)
    if (entry.label == lowered) return std::string(entry.encoding);
  return std::nullopt;
}

namespace {

// The meta element that declares the encoding: the encoding, and where the element's start tag
// stands (from its "<" to the end of its attributes).
struct MetaDeclaration {
  std::string encoding;
  // Byte offsets into the scanned input, with end exclusive: a closing '>' lies at end, outside
  // the range. EncodeAsDeclared relies on them to cut the tag out and put it back.
  std::size_t start = 0, end = 0;
};

// Walks the markup one construct at a time, so that a "<meta" inside a comment or a quoted
// attribute value is not taken for a tag. Each branch either returns or moves i forward, which is
// what ends the loop.
std::optional<MetaDeclaration> PrescanMeta(std::string_view bytes) {
  const std::string_view s = bytes.substr(0, std::min<std::size_t>(bytes.size(), 1024));
  for (std::size_t i = 0; i < s.size();) {
    if (s.compare(i, 4, "<!--") == 0) {
      // The search starts at the comment's own dashes, so the short form "<!-->" counts as a
      // complete comment.
      const auto end = s.find("-->", i + 2);
      // With the comment still open at the end of the window, nothing after it can be a tag.
      if (end == std::string_view::npos) return std::nullopt;
      i = end + 3;
    } else if (StartsWithNoCase(s, i, "<meta") && i + 5 < s.size() &&
               (IsSpace(s[i + 5]) || s[i + 5] == '/')) {
      const std::size_t start = i;
      // Skips "<meta" and the one separator the condition has just checked.
      i += 6;
      // A label taken from a content attribute counts only alongside http-equiv="content-type";
      // one from a charset attribute stands alone. The attributes may come in either order, so
      // these flags are collected first and judged once the tag has been read.
      bool gotPragma = false, needPragma = false, needPragmaKnown = false;
      std::optional<std::string> charset;
      std::vector<std::string> seen;
      while (auto attribute = GetAttribute(s, i)) {
        // The first attribute of a given name wins; later duplicates are ignored.
        if (std::find(seen.begin(), seen.end(), attribute->name) != seen.end()) continue;
        seen.push_back(attribute->name);
        if (attribute->name == "http-equiv") {
          gotPragma |= attribute->value == "content-type";
        } else if (attribute->name == "content" && !charset) {
          if (auto found = CharsetFromContentType(attribute->value)) {
            charset = std::move(found);
            needPragma = true, needPragmaKnown = true;
          }
        } else if (attribute->name == "charset") {
          // Overrides a label found earlier in content, while a content attribute that comes later
          // is skipped because charset is then set.
          charset = attribute->value;
          needPragma = false, needPragmaKnown = true;
        }
      }
      // The scan goes on after this tag, so a later meta element can still declare the encoding.
      if (!needPragmaKnown || !charset || (needPragma && !gotPragma)) continue;
      auto encoding = EncodingForLabel(*charset);
      if (!encoding) continue;
      // The tag was just read as single ASCII bytes, which UTF-16 text would not allow, so such a
      // label is taken to mean UTF-8.
      if (*encoding == "utf-16be" || *encoding == "utf-16le") encoding = "utf-8";
      if (*encoding == "x-user-defined") encoding = "windows-1252";
      // Here i stands on the tag's '>' or at the end of the scanned window.
      return MetaDeclaration{*encoding, start, i};
    } else if (s[i] == '<' && i + 1 < s.size() &&
               (std::isalpha(static_cast<unsigned char>(s[i + 1])) ||
                (s[i + 1] == '/' && i + 2 < s.size() && std::isalpha(static_cast<unsigned char>(s[i + 2]))))) {
      // Any other tag: skip its name and attributes.
      i += s[i + 1] == '/' ? 2 : 1;
      while (i < s.size() && !IsSpace(s[i]) && s[i] != '>') ++i;
      // The results are dropped; reading them moves i past quoted values that may themselves
      // contain '<' or '>'.
      while (GetAttribute(s, i)) {
      }
    } else if (s.compare(i, 2, "<!") == 0 || s.compare(i, 2, "</") == 0 || s.compare(i, 2, "<?") == 0) {
      // Doctypes, processing instructions and malformed end tags run to the first '>', with no
      // regard for quotes.
      const auto end = s.find('>', i + 2);
      if (end == std::string_view::npos) return std::nullopt;
      i = end + 1;
    } else {
      ++i;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> PrescanMetaCharset(std::string_view bytes) {
  auto declaration = PrescanMeta(bytes);
  if (!declaration) return std::nullopt;
  return std::move(declaration->encoding);
}

// The order matters: a byte-order mark outranks a meta declaration, and validity is tested only
// when neither exists. Shorter input is no problem, since substr clamps its length.
std::string SniffEncoding(std::string_view bytes) {
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") return "utf-8";
  if (bytes.substr(0, 2) == "\xFE\xFF") return "utf-16be";
  if (bytes.substr(0, 2) == "\xFF\xFE") return "utf-16le";
  if (auto declared = PrescanMetaCharset(bytes)) return *declared;
  // Empty or pure ASCII input is valid UTF-8 and is reported as such.
  return IsValidUtf8(bytes) ? "utf-8" : "windows-1252";
}

// The name must be canonical: an alias such as "latin1" matches none of the branches here and goes
// on to DecodeLegacy.
std::u16string DecodeAs(std::string_view bytes, const std::string& encoding) {
  if (encoding == "utf-8") {
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
    return Utf8ToUtf16(bytes);
  }
  if (encoding == "utf-16le" || encoding == "utf-16be") {
    const bool bigEndian = encoding == "utf-16be";
    // Only the mark of the chosen byte order is removed; the opposite one is decoded like other
    // data.
    if (bytes.substr(0, 2) == (bigEndian ? "\xFE\xFF" : "\xFF\xFE")) bytes.remove_prefix(2);
    return DecodeUtf16(bytes, bigEndian);
  }
  if (encoding == "windows-1252") {
    // Each byte gives exactly one unit, so the output can be sized in advance.
    std::u16string out(bytes.size(), u'\0');
    for (std::size_t k = 0; k < bytes.size(); ++k) {
      const auto byte = static_cast<unsigned char>(bytes[k]);
      // Byte 0x80 takes entry 0, U+20AC, and byte 0x99 takes entry 25, U+2122; a byte such as 0xE9
      // stays U+00E9.
      out[k] = byte >= 0x80 && byte < 0xA0 ? kWindows1252High[byte - 0x80] : byte;
    }
    return out;
  }
  if (encoding == "x-user-defined") {
    std::u16string out(bytes.size(), u'\0');
    for (std::size_t k = 0; k < bytes.size(); ++k) {
      const auto byte = static_cast<unsigned char>(bytes[k]);
      // The upper half goes to the private-use range: 0x80 becomes U+F780 and 0xFF becomes U+F7FF.
      out[k] = byte < 0x80 ? byte : static_cast<char16_t>(0xF780 + byte - 0x80);
    }
    return out;
  }
  // The rest through the system's converter.
  if (auto text = DecodeLegacy(bytes, encoding)) return std::move(*text);
  // Reached when DecodeLegacy returns nullopt, so callers must expect an exception as well as
  // text.
  throw std::runtime_error("unsupported encoding " + encoding);
}

std::u16string DecodeHtmlBytes(std::string_view bytes) { return DecodeAs(bytes, SniffEncoding(bytes)); }

// Takes the bytes by value so that the usual UTF-8 page can be returned from the same string.
std::string DecodeHtmlBytesToUtf8(std::string bytes) {
  const std::string encoding = SniffEncoding(bytes);
  if (encoding == "utf-8") {
    // Valid UTF-8 is already the text: no round trip through UTF-16 for large pages.
    if (std::string_view(bytes).substr(0, 3) == "\xEF\xBB\xBF") bytes.erase(0, 3);
    if (IsValidUtf8(bytes)) return bytes;
  }
  // Also handles pages declared as UTF-8 that contain malformed sequences: the trip through UTF-16
  // turns those into U+FFFD.
  return Utf16ToUtf8(DecodeAs(bytes, encoding));
}

namespace {

// The text in windows-1252, or nullopt when it holds a character the encoding has no byte for.
std::optional<std::string> EncodeWindows1252(const std::u16string& text) {
  std::string bytes(text.size(), '\0');
  for (std::size_t k = 0; k < text.size(); ++k) {
    const char16_t unit = text[k];
    // These units have the same number as their byte. U+0080 to U+009F don't qualify, because
    // those byte values mostly stand for other characters.
    if (unit < 0x80 || (unit >= 0xA0 && unit <= 0xFF)) {
      bytes[k] = static_cast<char>(unit);
      continue;
    }
    const auto* found = std::find(kWindows1252High.begin(), kWindows1252High.end(), unit);
    // Surrogates end here too, so a character beyond U+FFFF makes the whole text unencodable.
    if (found == kWindows1252High.end()) return std::nullopt;
    // The position in the table gives the byte: U+2122 is entry 25, so it becomes 0x99.
    bytes[k] = static_cast<char>(0x80 + (found - kWindows1252High.begin()));
  }
  return bytes;
}

}  // namespace

// Takes UTF-8 text, in which the ASCII markup can be prescanned just like page bytes. Text with no
// declaration, or one that already says UTF-8, is returned unchanged.
std::string EncodeAsDeclared(std::string text) {
  const auto declaration = PrescanMeta(text);
  if (!declaration || declaration->encoding == "utf-8") return text;
  // Serves twice: as input for the windows-1252 encoder and as the reference the decoded result is
  // compared with.
  const std::u16string units = Utf8ToUtf16(text);
  std::optional<std::string> bytes;
  if (declaration->encoding == "windows-1252") {
    bytes = EncodeWindows1252(units);
  } else {
    bytes = EncodeLegacy(text, declaration->encoding);
  }
  // Kept only when a browser reads the bytes back as this very text.
  if (bytes && SniffEncoding(*bytes) == declaration->encoding && DecodeAs(*bytes, declaration->encoding) == units)
    return std::move(*bytes);
  // Else UTF-8, and the declaration says so: every charset label in the element becomes utf-8.
  std::string tag = text.substr(declaration->start, declaration->end - declaration->start);
  // Rewrites labels in both forms, so charset="iso-8859-2" becomes charset="utf-8" and
  // content="text/html; charset=iso-8859-2" ends in charset=utf-8. The tag is the raw text with
  // its letter case intact, hence the case-blind match.
  for (std::size_t at = 0; at < tag.size(); ++at) {
    if (!StartsWithNoCase(tag, at, "charset")) continue;
    std::size_t k = at + 7;
    while (k < tag.size() && IsSpace(tag[k])) ++k;
    if (k >= tag.size() || tag[k] != '=') continue;
    ++k;
    while (k < tag.size() && IsSpace(tag[k])) ++k;
    // Stepping over the opening quote keeps it in place, so the quoting around the new label still
    // matches.
    if (k < tag.size() && (tag[k] == '"' || tag[k] == '\'')) ++k;
    std::size_t end = k;
    while (end < tag.size() && !IsSpace(tag[end]) && std::string_view("\"';>/").find(tag[end]) == std::string_view::npos)
      ++end;
    tag.replace(k, end - k, "utf-8");
    // Continues from the new label, since the replacement may have changed the tag's length and
    // shifted what follows.
    at = k;
  }
  // The offsets still fit, because text itself has not changed since the prescan; only the copied
  // tag has.
  text.replace(declaration->start, declaration->end - declaration->start, tag);
  return text;
}

}  // namespace lockcore
