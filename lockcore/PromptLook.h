// The owner's look for the strong page's prompt, checked before it goes into a page: colours
// that text on them stays readable on (WCAG AA, 4.5:1), and a logo small enough to inline, in
// a format every browser shows, as a data: address.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace lockcore {

struct Rgb {
  std::uint8_t red = 0, green = 0, blue = 0;
  bool operator==(const Rgb&) const = default;
};

// "#RRGGBB" (either case), nothing else.
std::optional<Rgb> ParseColour(std::string_view text);
std::string ColourText(Rgb colour);  // "#RRGGBB"

// WCAG 2 contrast ratio, 1 to 21.
double ContrastRatio(Rgb a, Rgb b);
inline constexpr double kMinContrast = 4.5;

// The prompt's own colours where the owner gives none.
inline constexpr Rgb kPromptText{0x22, 0x22, 0x22};
inline constexpr Rgb kPromptBackground{0xff, 0xff, 0xff};

// Why the owner's colours cannot be used (naming the pair and its ratio), or "" when they can.
// The text is drawn in kPromptText on the background; the accent is drawn as text and borders
// on the background (the white one when none is given).
std::string CheckColours(std::optional<Rgb> accent, std::optional<Rgb> background);

// The largest logo inlined into a page.
inline constexpr std::size_t kMaxLogoBytes = 256 * 1024;
// A logo file's bytes as a data: address (PNG, JPEG, WebP or SVG, told by their contents, not a
// name), or why not.
struct LogoRefusal {
  std::string reason;
};
std::variant<std::string, LogoRefusal> LogoDataAddress(std::string_view bytes);

// The owner's words and look for one site's prompt; each part optional. A page carries the parts
// given as fields of its element (docs/locked-page-formats.md), and its script puts them in.
struct OwnerLook {
  // Plain text (UTF-8): shown as text, never read as markup.
  std::optional<std::string> title, instructions, button, wrongPassword, hint;
  std::optional<std::string> language;  // one of PromptLanguages(): the prompt's language for every reader
  std::optional<Rgb> accent, background;
  std::optional<std::string> logo;  // a data: address, as LogoDataAddress makes it
  bool operator==(const OwnerLook&) const = default;
  bool Empty() const { return *this == OwnerLook{}; }
};

// The longest owner's text, in bytes of UTF-8.
inline constexpr std::size_t kMaxOwnerText = 1000;
// Why a text cannot be an owner's text (empty, too long, not UTF-8, control characters), or "".
std::string CheckOwnerText(std::string_view utf8);
// The languages the prompt has texts for ("en", "de", ..., "zh-Hans", "ar").
std::vector<std::string> PromptLanguages();

// The element's fields for the look: ` data-title="..."` and so on, in their fixed order.
std::string OwnerLookFields(const OwnerLook& look);
// Reads those fields at `at` (advancing past them), each as strictly as the writer writes it;
// nullopt when one of them is there but malformed or out of order.
std::optional<OwnerLook> ReadOwnerLookFields(std::string_view element, std::size_t& at);

}  // namespace lockcore
