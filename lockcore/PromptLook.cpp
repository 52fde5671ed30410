/*
 * Checks the owner's choices for the prompt and carries them in and out of a locked page. Colours
 * are parsed and measured for contrast by the WCAG formula, and a logo is recognised by its bytes
 * and turned into a data address. OwnerLookFields writes the choices as attributes in a fixed
 * order, and ReadOwnerLookFields reads them back in that order, refusing values in any spelling
 * the writer would not use. The two must therefore change together, names, order and encoding
 * alike.
 */
#include "lockcore/PromptLook.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "generated/StrongPageTemplates.h"
#include "lockcore/Base64.h"
#include "lockcore/FieldText.h"
#include "lockcore/Unicode.h"

namespace lockcore {
namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Undoes the sRGB gamma, giving 0 for 0 and 1 for 255. Dark values take the straight part of the
// curve: 10 / 255 is about 0.039 and is divided, 11 / 255 is about 0.043 and goes through the
// power.
double Channel(std::uint8_t value) {
  const double c = value / 255.0;
  return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

// The weights add up to 1, so black gives 0 and white 1.
double Luminance(Rgb colour) {
  return 0.2126 * Channel(colour.red) + 0.7152 * Channel(colour.green) + 0.0722 * Channel(colour.blue);
}

// The ratio as people read it: rounded down, so a pair shown as 4.50:1 is never one refused.
std::string RatioText(double ratio) {
  // A ratio of 4.499 becomes floor(449.9) / 100 and prints as "4.49:1", where "%.2f" alone would
  // round it up to 4.50. The largest contrast, "21.00:1", fits the buffer easily.
  char text[16];
  std::snprintf(text, sizeof text, "%.2f:1", std::floor(ratio * 100) / 100);
  return text;
}

// substr stops at the end of the bytes, so input shorter than `start` simply compares unequal.
bool StartsWith(std::string_view bytes, std::string_view start) { return bytes.substr(0, start.size()) == start; }

// An SVG document: optional byte order mark and white space, then an XML declaration, a comment,
// a doctype or the <svg element itself, and an <svg element somewhere.
bool LooksLikeSvg(std::string_view bytes) {
  if (StartsWith(bytes, "\xEF\xBB\xBF")) bytes.remove_prefix(3);
  const auto first = bytes.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return false;
  bytes.remove_prefix(first);
  const bool opens = StartsWith(bytes, "<?xml") || StartsWith(bytes, "<!--") || StartsWith(bytes, "<!DOCTYPE svg") ||
                     StartsWith(bytes, "<svg");
  // An XML declaration or a comment can open other documents too, hence the search for the element
  // itself.
  return opens && bytes.find("<svg") != std::string_view::npos;
}

}  // namespace

// Takes exactly a hash and six hex digits in either case: "#1a2B3c" gives 26, 43 and 60. Short
// forms and colour names are refused.
std::optional<Rgb> ParseColour(std::string_view text) {
  if (text.size() != 7 || text[0] != '#') return std::nullopt;
  std::uint8_t parts[3];
  for (int i = 0; i < 3; ++i) {
    const int high = HexDigit(text[1 + 2 * i]), low = HexDigit(text[2 + 2 * i]);
    if (high < 0 || low < 0) return std::nullopt;
    parts[i] = static_cast<std::uint8_t>(high * 16 + low);
  }
  return Rgb{parts[0], parts[1], parts[2]};
}

// The buffer holds the seven characters and the closing null. The upper-case digits matter, as
// ReadOwnerLookFields accepts a colour only in this spelling.
std::string ColourText(Rgb colour) {
  char text[8];
  std::snprintf(text, sizeof text, "#%02X%02X%02X", colour.red, colour.green, colour.blue);
  return text;
}

// The lighter colour goes on top, so the order of the arguments does not matter. The result runs
// from 1 for equal colours to 1.05 / 0.05 = 21 for black on white.
double ContrastRatio(Rgb a, Rgb b) {
  const double x = Luminance(a), y = Luminance(b);
  return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

// Returns the reason for a refusal, or an empty string when the colours will do. An accent given
// alone is measured against the default background.
std::string CheckColours(std::optional<Rgb> accent, std::optional<Rgb> background) {
  const Rgb ground = background.value_or(kPromptBackground);
  const std::string need = " (text needs " + RatioText(kMinContrast) + ", WCAG AA)";
  // The text colour is not the owner's to choose, so that pair is measured only when the
  // background changes.
  if (background) {
    const double ratio = ContrastRatio(kPromptText, ground);
    if (ratio < kMinContrast)
      return "the text (" + ColourText(kPromptText) + ") on the background " + ColourText(ground) + " has a contrast of " +
             RatioText(ratio) + need;
  }
  if (accent) {
    const double ratio = ContrastRatio(*accent, ground);
    if (ratio < kMinContrast)
      return "the accent " + ColourText(*accent) + " on the background " + ColourText(ground) + " has a contrast of " +
             RatioText(ratio) + need;
  }
  return "";
}

std::variant<std::string, LogoRefusal> LogoDataAddress(std::string_view bytes) {
  if (bytes.size() > kMaxLogoBytes)
    return LogoRefusal{"the logo has " + std::to_string(bytes.size()) + " bytes; at most " + std::to_string(kMaxLogoBytes) +
                       " (256 KB) go into a page"};
  // The type is judged by the leading bytes. WebP sits in a RIFF container whose bytes 4 to 7 hold
  // a length, so its name is looked for at 8, and the test for 12 bytes keeps substr from throwing
  // on a short file.
  const char* type = nullptr;
  if (StartsWith(bytes, "\x89PNG\r\n\x1A\n")) type = "image/png";
  else if (StartsWith(bytes, "\xFF\xD8\xFF")) type = "image/jpeg";
  else if (bytes.size() >= 12 && StartsWith(bytes, "RIFF") && bytes.substr(8, 4) == "WEBP") type = "image/webp";
  else if (LooksLikeSvg(bytes)) type = "image/svg+xml";
  if (!type) return LogoRefusal{"the logo is not a PNG, JPEG, WebP or SVG image"};
  return std::string("data:") + type + ";base64," + Base64Encode(bytes);
}

}  // namespace lockcore

namespace lockcore {
namespace {

constexpr std::string_view kHexDigits = "0123456789ABCDEF";
// What encodeURIComponent leaves as it is.
bool Unreserved(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         std::string_view("-_.!~*'()").find(c) != std::string_view::npos;
}

// A text as encodeURIComponent writes it (so the page stays ASCII and its script decodes it with
// decodeURIComponent).
std::string PercentEncode(std::string_view utf8) {
  std::string out;
  for (const char c : utf8) {
    if (Unreserved(c)) {
      out += c;
    } else {
      // A char may be signed, and shifting a negative one would give an index outside the digits.
      // As unsigned, the two bytes of "é" become "%C3%A9".
      const auto byte = static_cast<unsigned char>(c);
      out += '%';
      out += kHexDigits[byte >> 4];
      out += kHexDigits[byte & 15];
    }
  }
  return out;
}

// The one text whose encoding this is, when it is the encoding PercentEncode writes.
std::optional<std::string> PercentDecode(std::string_view text) {
  std::string out;
  for (std::size_t k = 0; k < text.size(); ++k) {
    if (Unreserved(text[k])) {
      out += text[k];
      continue;
    }
    // A group cut off by the end of the text is refused, and so are lower-case hex digits, which
    // PercentEncode does not write.
    if (text[k] != '%' || k + 2 >= text.size() || kHexDigits.find(text[k + 1]) == std::string_view::npos ||
        kHexDigits.find(text[k + 2]) == std::string_view::npos)
      return std::nullopt;
    const char c = static_cast<char>(kHexDigits.find(text[k + 1]) * 16 + kHexDigits.find(text[k + 2]));
    // A character that needs no encoding must stand as itself: "%41" would decode to "A", which is
    // written plainly, so it is refused. That leaves each text a single spelling.
    if (Unreserved(c)) return std::nullopt;
    out += c;
    // Skips the two digits; the loop's own step passes the percent sign.
    k += 2;
  }
  return out;
}

bool IsLogoAddress(std::string_view text) {
  for (const std::string_view type : {"image/png", "image/jpeg", "image/webp", "image/svg+xml"}) {
    const std::string head = "data:" + std::string(type) + ";base64,";
    if (!text.starts_with(head)) continue;
    const auto bytes = Base64Decode(text.substr(head.size()));
    // Once the type matches, the answer rests on the data alone: it must decode, hold something
    // and keep to the limit LogoDataAddress sets.
    return bytes && !bytes->empty() && bytes->size() <= kMaxLogoBytes;
  }
  return false;
}

}  // namespace

// Returns what is wrong, or an empty string for a usable text. The limit counts bytes, not
// characters, so "é" takes two.
std::string CheckOwnerText(std::string_view utf8) {
  if (utf8.empty()) return "it is empty";
  if (utf8.size() > kMaxOwnerText) return "it is longer than " + std::to_string(kMaxOwnerText) + " bytes";
  if (!IsValidUtf8(utf8)) return "it is not UTF-8 text";
  // Testing single bytes cannot hit part of a longer character, since those bytes are all 0x80 or
  // above in UTF-8.
  for (const char c : utf8)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return "it holds a control character (a line break?)";
  return "";
}

// Splits the template's list at its spaces; the last name has none after it and empties the rest,
// which ends the loop.
std::vector<std::string> PromptLanguages() {
  std::vector<std::string> languages;
  std::string_view rest = strong_page_templates::kPromptLanguages;
  while (!rest.empty()) {
    const auto space = rest.find(' ');
    languages.emplace_back(rest.substr(0, space));
    rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
  }
  return languages;
}

// Choices not made write nothing. The language and the logo go in as they stand, so they must
// already be a name from PromptLanguages and an address from LogoDataAddress.
std::string OwnerLookFields(const OwnerLook& look) {
  std::string fields;
  const auto add = [&](const char* name, const std::string& value) {
    fields += std::string(" ") + name + "=\"" + value + "\"";
  };
  // Percent encoding turns double quotes and angle brackets into groups, so an owner's text cannot
  // end the attribute it stands in.
  for (const auto& [name, text] : {std::pair{"data-title", &look.title}, {"data-instructions", &look.instructions},
                                   {"data-button", &look.button}, {"data-wrong-password", &look.wrongPassword},
                                   {"data-hint", &look.hint}})
    if (*text) add(name, PercentEncode(**text));
  if (look.language) add("data-lang", *look.language);
  if (look.accent) add("data-accent", ColourText(*look.accent));
  if (look.background) add("data-background", ColourText(*look.background));
  if (look.logo) add("data-logo", *look.logo);
  return fields;
}

// A missing field leaves its choice unset, but a field with a value the writer would not produce
// refuses the whole look with nullopt. `at` is carried from one field to the next, so the names
// must be asked for in the order they are written.
std::optional<OwnerLook> ReadOwnerLookFields(std::string_view element, std::size_t& at) {
  OwnerLook look;
  for (const auto& [name, text] : {std::pair{"data-title", &look.title}, {"data-instructions", &look.instructions},
                                   {"data-button", &look.button}, {"data-wrong-password", &look.wrongPassword},
                                   {"data-hint", &look.hint}}) {
    const auto value = ReadAttribute(element, at, name);
    if (!value) continue;
    auto decoded = PercentDecode(*value);
    if (!decoded || !CheckOwnerText(*decoded).empty()) return std::nullopt;
    *text = std::move(*decoded);
  }
  if (const auto value = ReadAttribute(element, at, "data-lang")) {
    const auto languages = PromptLanguages();
    if (std::find(languages.begin(), languages.end(), *value) == languages.end()) return std::nullopt;
    look.language = std::string(*value);
  }
  for (const auto& [name, colour] : {std::pair{"data-accent", &look.accent}, {"data-background", &look.background}}) {
    const auto value = ReadAttribute(element, at, name);
    if (!value) continue;
    const auto parsed = ParseColour(*value);
    // Writing the colour again and comparing refuses other spellings: "#1a2b3c" parses, but is
    // written "#1A2B3C".
    if (!parsed || ColourText(*parsed) != *value) return std::nullopt;
    *colour = parsed;
  }
  if (const auto value = ReadAttribute(element, at, "data-logo")) {
    if (!IsLogoAddress(*value)) return std::nullopt;
    look.logo = std::string(*value);
  }
  return look;
}

}  // namespace lockcore
