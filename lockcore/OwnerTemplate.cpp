/*
 * Turns an owner's HTML template into the two halves of text that stand before and after the
 * locked page. Templates that are too large or not UTF-8 are refused at once; the checks after
 * that gather their findings into one list, so a single refusal names them together. Only a
 * template with no findings is split and filled, which lets the filling step rely on what the
 * checks established. The owner's texts are escaped on the way in, while the prompt's style and
 * markup go in as they are.
 */
#include "lockcore/OwnerTemplate.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "lockcore/Unicode.h"

namespace lockcore {
namespace {

constexpr std::string_view kPromptPlace = "{{veilmark-prompt}}";
constexpr std::string_view kLockedPlace = "{{veilmark-locked}}";
constexpr std::string_view kStylePlace = "{{veilmark-style}}";

// Each character is looked at once, so the ampersand of an entity just written is not escaped
// again: a<b gives a&lt;b. With both quotes replaced, a text can also stand inside a quoted
// attribute value.
std::string Escaped(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      case '{': out += "&#123;"; break;  // so no text of the owner's reads as a placeholder
      default: out += c;
    }
  }
  return out;
}

// Counts occurrences that do not overlap. `part` must not be empty, or the search would never move
// on.
std::size_t Count(std::string_view text, std::string_view part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

std::string Lower(std::string_view text) {
  std::string out(text);
  // Taking the character as unsigned char matters: std::tolower is undefined for negative values,
  // which the bytes of non-ASCII UTF-8 can be where char is signed.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// Whether the page declares itself UTF-8, as <meta charset="utf-8"> (any case, any quotes).
bool DeclaresUtf8(std::string_view html) {
  std::string text = Lower(html);
  text.erase(std::remove(text.begin(), text.end(), '"'), text.end());
  text.erase(std::remove(text.begin(), text.end(), '\''), text.end());
  return text.find("<meta charset=utf-8") != std::string::npos;
}

// The search resumes after the inserted value, so a value that held the placeholder itself would
// not be filled again without end.
void Fill(std::string& text, std::string_view place, std::string_view value) {
  for (auto at = text.find(place); at != std::string::npos; at = text.find(place, at + value.size()))
    text.replace(at, place.size(), value);
}

}  // namespace

std::variant<PageFrame, TemplateRefusal> FillTemplate(std::string_view html, const OwnerLook& look) {
  if (html.size() > kMaxTemplateBytes)
    return TemplateRefusal{"the template is larger than " + std::to_string(kMaxTemplateBytes / 1024) + " KB"};
  if (!IsValidUtf8(html)) return TemplateRefusal{"the template is not UTF-8 text"};
  std::vector<std::string> wrong;
  for (const auto& [place, what] : {std::pair{kPromptPlace, "the password form goes there"},
                                    {kLockedPlace, "the locked page and its unlock script go there"}}) {
    const std::size_t count = Count(html, place);
    if (count == 0) wrong.push_back("no " + std::string(place) + " (" + what + ")");
    if (count > 1) wrong.push_back(std::string(place) + " " + std::to_string(count) + " times (once only)");
  }
  // An empty list here means each placeholder was found exactly once, so both searches succeed and
  // their positions can be compared.
  if (wrong.empty() && html.find(kLockedPlace) < html.find(kPromptPlace))
    wrong.push_back(std::string(kLockedPlace) + " before " + std::string(kPromptPlace) + " (the form comes first)");
  if (!DeclaresUtf8(html)) wrong.push_back("no <meta charset=\"utf-8\"> (the page is UTF-8)");

  const std::vector<std::pair<std::string_view, const std::optional<std::string>*>> texts = {
      {"{{veilmark-title}}", &look.title},       {"{{veilmark-instructions}}", &look.instructions},
      {"{{veilmark-button}}", &look.button},     {"{{veilmark-wrong-password}}", &look.wrongPassword},
      {"{{veilmark-hint}}", &look.hint}};
  // A placeholder this version does not know is a mistake, not text to publish.
  for (auto at = html.find("{{veilmark-"); at != std::string_view::npos; at = html.find("{{veilmark-", at + 1)) {
    const auto end = html.find("}}", at);
    // With no closing braces, up to 24 bytes are quoted for the message; lacking the braces, that
    // piece can match no known placeholder and is reported.
    const std::string_view place = html.substr(at, end == std::string_view::npos ? 24 : end + 2 - at);
    const bool known = place == kPromptPlace || place == kLockedPlace || place == kStylePlace ||
                       std::any_of(texts.begin(), texts.end(), [&](const auto& row) { return row.first == place; });
    if (!known) wrong.push_back("an unknown placeholder " + std::string(place));
  }
  // The unlock script finds its parts by these names; a second element with one would be taken
  // for ours.
  const std::string lower = Lower(html);
  // The whole lower-cased text is searched, not just tags, so a match in a comment or script
  // counts too.
  for (const std::string_view name : {"id=\"veilmark-", "id='veilmark-", "id=veilmark-", "application/x-veilmark-locked"})
    if (lower.find(name) != std::string::npos) {
      wrong.push_back("its own element named " + std::string(name) +
                      "... (the names beginning veilmark- are the prompt's; use the placeholders)");
      break;
    }
  if (!wrong.empty()) {
    std::string reason = "the template has ";
    for (std::size_t k = 0; k < wrong.size(); ++k) reason += (k ? "; " : "") + wrong[k];
    return TemplateRefusal{reason};
  }

  // Surely found, since the checks above let through only a template that holds it once.
  const auto at = html.find(kLockedPlace);
  PageFrame frame{std::string(html.substr(0, at)), std::string(html.substr(at + kLockedPlace.size()))};
  for (std::string* part : {&frame.before, &frame.after}) {
    Fill(*part, kStylePlace, PromptStyle());
    Fill(*part, kPromptPlace, PromptMarkup());
    // Runs after the prompt's markup is in, so text placeholders within that markup are filled as
    // well. A text the owner did not give leaves nothing in its place.
    for (const auto& [place, value] : texts) Fill(*part, place, *value ? Escaped(**value) : std::string());
  }
  return frame;
}

}  // namespace lockcore
