#include "lockcore/PromptLook.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "lockcore/Base64.h"

namespace lockcore {
namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

double Channel(std::uint8_t value) {
  const double c = value / 255.0;
  return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double Luminance(Rgb colour) {
  return 0.2126 * Channel(colour.red) + 0.7152 * Channel(colour.green) + 0.0722 * Channel(colour.blue);
}

// The ratio as people read it: rounded down, so a pair shown as 4.50:1 is never one refused.
std::string RatioText(double ratio) {
  char text[16];
  std::snprintf(text, sizeof text, "%.2f:1", std::floor(ratio * 100) / 100);
  return text;
}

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
  return opens && bytes.find("<svg") != std::string_view::npos;
}

}  // namespace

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

std::string ColourText(Rgb colour) {
  char text[8];
  std::snprintf(text, sizeof text, "#%02X%02X%02X", colour.red, colour.green, colour.blue);
  return text;
}

double ContrastRatio(Rgb a, Rgb b) {
  const double x = Luminance(a), y = Luminance(b);
  return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

std::string CheckColours(std::optional<Rgb> accent, std::optional<Rgb> background) {
  const Rgb ground = background.value_or(kPromptBackground);
  const std::string need = " (text needs " + RatioText(kMinContrast) + ", WCAG AA)";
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
  const char* type = nullptr;
  if (StartsWith(bytes, "\x89PNG\r\n\x1A\n")) type = "image/png";
  else if (StartsWith(bytes, "\xFF\xD8\xFF")) type = "image/jpeg";
  else if (bytes.size() >= 12 && StartsWith(bytes, "RIFF") && bytes.substr(8, 4) == "WEBP") type = "image/webp";
  else if (LooksLikeSvg(bytes)) type = "image/svg+xml";
  if (!type) return LogoRefusal{"the logo is not a PNG, JPEG, WebP or SVG image"};
  return std::string("data:") + type + ";base64," + Base64Encode(bytes);
}

}  // namespace lockcore
