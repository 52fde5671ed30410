/*
 * Reads a text once from front to back and reports its words as hashes with their byte positions,
 * so that a sentence can give the same hashes in HTML, in JSON and in a script. Reader::Run drives
 * this: At undoes a backslash escape and then a character reference, Markup takes out whole tags,
 * and Feed gathers the rest into a word that Flush hands over. A sink is also told where quoted
 * strings and title elements begin and end. With a capture string instead of a sink, reading stops
 * at the first word and keeps its spelling. Hashes are compared between texts, so a change to
 * folding, word characters or hashing must apply to both sides.
 */
#include "lockcore/AuditWords.h"

#include <array>

#include "lockcore/HtmlEntities.h"
#include "lockcore/TextDecoding.h"
#include "lockcore/Unicode.h"

namespace lockcore::audit {
namespace {

// Stands for bytes, escapes and references that name no character. IsWordChar turns it down
// (0xFFF0 to 0xFFFF), so broken input ends a word and never enters a hash.
constexpr char32_t kReplacement = 0xFFFD;
// The longest tag looked through for its end; longer ones are read as text.
constexpr std::size_t kMaxTagChars = 1 << 16;

bool IsAsciiAlnum(char32_t c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsAsciiAlpha(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsSpace(char32_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Characters inside words that are not there for a reader: soft hyphens, zero-width joiners,
// variation selectors, byte-order marks.
bool IsIgnorable(char32_t c) {
  // Feed asks this before IsWordChar, which would split a word at several of these: "har", U+00AD,
  // "bour" has to hash like "harbour". The word's byte range still spans them.
  return c == 0xAD || (c >= 0x200B && c <= 0x200D) || c == 0x2060 || c == 0xFEFF || c == 0x34F ||
         (c >= 0xFE00 && c <= 0xFE0F);
}
// Scripts written without spaces: each character is a word of its own.
bool IsIdeographic(char32_t c) {
  // Hangul is absent: Korean puts spaces between its words, so IsWordChar gathers it like letters.
  return (c >= 0x2E80 && c <= 0x2FDF) || (c >= 0x3040 && c <= 0x30FF) || (c >= 0x31F0 && c <= 0x31FF) ||
         (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0x20000 && c <= 0x3FFFF);
}
// Letters and digits of any script; punctuation, symbols, spaces, emoji and private-use icons
// are not.
bool IsWordChar(char32_t c) {
  if (c < 0x80) return IsAsciiAlnum(c);
  if (c < 0xC0) return c == 0xAA || c == 0xB5 || c == 0xBA;
  if (c == 0xD7 || c == 0xF7) return false;
  if (c >= 0x2000 && c <= 0x2BFF) return false;
  if (c >= 0x2E00 && c <= 0x2E7F) return false;
  if (c >= 0x3000 && c <= 0x303F) return false;
  if (c >= 0xD800 && c <= 0xF8FF) return false;
  if (c >= 0xFE10 && c <= 0xFE6F) return false;
  if (c >= 0xFF00 && c <= 0xFF0F) return false;
  // Fullwidth digits and letters fall between these ranges and pass as word characters, as does
  // halfwidth katakana from 0xFF66.
  if ((c >= 0xFF1A && c <= 0xFF20) || (c >= 0xFF3B && c <= 0xFF40) || (c >= 0xFF5B && c <= 0xFF65)) return false;
  if (c >= 0xFFF0 && c <= 0xFFFF) return false;
  if (c >= 0x1F000 && c <= 0x1FBFF) return false;
  // Whatever is not ruled out above counts as a letter, so combining accents and other scripts
  // stay inside words. A further block of symbols has to be listed to end words.
  return true;
}

// Case folding for the scripts where it matters most: Latin, Greek, Cyrillic.
char32_t Fold(char32_t c) {
  if (c < 0x80) return c >= 'A' && c <= 'Z' ? c + 0x20 : c;
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 0x20;
  if (c >= 0x100 && c <= 0x17F) {
    if (c == 0x130) return 'i';
    if (c == 0x131 || c == 0x138 || c == 0x149 || c == 0x17F) return c;
    // In these two ranges the capital is odd and its small letter follows: 0x139 becomes 0x13A. In
    // the rest the capital is taken to be even: 0x100 becomes 0x101.
    const bool oddUpper = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
    return oddUpper ? (c % 2 == 1 ? c + 1 : c) : (c % 2 == 0 ? c + 1 : c);
  }
  if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return c + 0x20;
  if (c >= 0x410 && c <= 0x42F) return c + 0x20;
  // This block lies 0x50 below its small letters, not 0x20: 0x401 becomes 0x451.
  if (c >= 0x400 && c <= 0x40F) return c + 0x50;
  return c;
}

// Every step can be undone, so two different hashes stay different. The gain is that a change in
// any input bit spreads over all 64 bits.
std::uint64_t Mix(std::uint64_t x) {
  x ^= x >> 30;
  x *= 0xBF58476D1CE4E5B9ull;
  x ^= x >> 27;
  x *= 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// One code point of UTF-8 at p; a malformed sequence reads as U+FFFD.
char32_t DecodeUtf8(std::string_view s, std::size_t p, std::size_t& next) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  // The lead byte is read unchecked, so p must lie inside s. On return next is beyond p even for
  // bad input, which keeps the reading loops moving.
  const unsigned char lead = byte(p);
  if (lead < 0x80) {
    next = p + 1;
    return lead;
  }
  int need = 0;
  char32_t c = 0;
  // 0xC0 and 0xC1 could only start overlong forms, and 0xF5 upwards only values past 0x10FFFF, so
  // those leads are refused as single bytes.
  if (lead >= 0xC2 && lead <= 0xDF) need = 1, c = lead & 0x1F;
  else if (lead >= 0xE0 && lead <= 0xEF) need = 2, c = lead & 0x0F;
  else if (lead >= 0xF0 && lead <= 0xF4) need = 3, c = lead & 0x07;
  else {
    next = p + 1;
    return kReplacement;
  }
  std::size_t k = p + 1;
  for (int n = 0; n < need; ++n, ++k) {
    if (k >= s.size() || (byte(k) & 0xC0) != 0x80) {
      // Stops on the byte that did not fit, so that it is read afresh: E2 82 41 gives one U+FFFD
      // and then the letter A.
      next = k;
      return kReplacement;
    }
    c = (c << 6) | (byte(k) & 0x3F);
  }
  next = k;
  // Refuses overlong forms, surrogates and values past the last code point, with all their bytes
  // consumed: E0 80 AF would otherwise read as a slash.
  if ((need == 2 && c < 0x800) || (need == 3 && (c < 0x10000 || c > 0x10FFFF)) || (c >= 0xD800 && c <= 0xDFFF))
    return kReplacement;
  return c;
}

// A character of the text with what stood for it undone.
struct Decoded {
  char32_t c = 0;
  char32_t c2 = 0;  // a few named references stand for two code points
  std::size_t next = 0;
  bool escaped = false;  // came from a backslash escape (an escaped quote delimits nothing)
};

// A word being gathered.
struct WordBuilder {
  std::uint64_t hash = 0xCBF29CE484222325ull;  // FNV-1a over the folded code points
  std::size_t length = 0, begin = 0, end = 0;
  // begin and end keep their old values; they count only while length is above 0, and a word's
  // first character sets them again.
  void Reset() {
    hash = 0xCBF29CE484222325ull;
    length = 0;
  }
};

// Serves for a single Run, as the quote state, done_ and the markup budget are not reset. The text
// and the options are only referred to and must outlive it.
class Reader {
 public:
  // Expects either a sink or a capture string, the other being null: Flush hands no word to the
  // sink when capture_ is set.
  Reader(std::string_view text, const WordOptions& options, WordSink* sink, std::string* capture)
      : s_(text), options_(options), sink_(sink), capture_(capture) {
    // Looking for the ends of tags is bounded by the text's size, so reading stays linear
    // whatever the text holds.
    markupBudget_ = 8 * text.size() + (std::size_t{1} << 20);
  }

  void Run() {
    static const auto kSpecial = [] {
      std::array<bool, 128> special{};
      // The ASCII characters that can start an escape, a reference or a tag, or change the quote
      // state. One that gains such a meaning must be added here, or the fast path in the loop
      // treats it as a plain separator.
      for (const char c : {'\\', '&', '<', '"', '\'', '\n'}) special[static_cast<unsigned char>(c)] = true;
      return special;
    }();
    std::size_t p = 0;
    while (p < s_.size() && !done_) {
      const auto byte = static_cast<unsigned char>(s_[p]);
      if (byte < 0x80 && !kSpecial[byte]) {
        // Most of most texts: ASCII letters and digits, and what ends a word.
        WordBuilder& word = words_[0];
        if (IsAsciiAlnum(byte)) {
          if (word.length++ == 0) {
            word.begin = p;
            if (capture_) capture_->clear();
          }
          // Must match Feed step for step (fold, xor, multiply by the same prime). Otherwise a
          // word would hash differently once one of its letters is written as an escape.
          word.hash = (word.hash ^ (byte >= 'A' && byte <= 'Z' ? byte + 0x20u : byte)) * 0x100000001B3ull;
          word.end = p + 1;
          if (capture_) capture_->push_back(static_cast<char>(byte));
        } else if (word.length) {
          Flush(Channel::kText);
        }
        ++p;
        continue;
      }
      const Decoded d = At(p);
      if (d.c == '<' && Markup(p, d.next)) continue;
      if (d.c == '\n' && !d.escaped && quote_) {
        // Strings in JSON and scripts end on their line; one left open was no string.
        Flush(Channel::kText);
        if (sink_) sink_->OnUnitEnd(Unit::kQuoted, false);
        quote_ = 0;
      } else if (!d.escaped && (d.c == '"' || (d.c == '\'' && options_.singleQuotedStrings))) {
        Quote(d.c);
      }
      Feed(d.c, p, d.next, Channel::kText);
      // Both code points get the byte range of the whole reference.
      if (d.c2) Feed(d.c2, p, d.next, Channel::kText);
      p = d.next;
    }
    // A word that runs up to the end has no separator to flush it. A string still open here gets
    // no OnUnitEnd.
    Flush(Channel::kText);
  }

 private:
  char32_t Utf8At(std::size_t p, std::size_t& next) const { return DecodeUtf8(s_, p, next); }

  // Hex digits at p, at most `most` (and exactly `most` unless `fewer`): their value, or -1.
  long Hex(std::size_t p, std::size_t most, std::size_t& next, bool fewer) const {
    long value = 0;
    std::size_t k = p;
    while (k < s_.size() && k - p < most && HexValue(s_[k]) >= 0) value = value * 16 + HexValue(s_[k++]);
    // On failure next is left untouched, so callers may use it only when the value is not
    // negative.
    if (k == p || (!fewer && k - p != most)) return -1;
    next = k;
    return value;
  }

  // One character with UTF-8 and backslash escapes (JSON, scripts, CSS) undone.
  Decoded Escape(std::size_t p) const {
    Decoded d;
    // A backslash as the last byte has nothing to escape and is read as itself.
    if (s_[p] != '\\' || p + 1 >= s_.size()) {
      d.c = Utf8At(p, d.next);
      return d;
    }
    d.escaped = true;
    const char b = s_[p + 1];
    std::size_t next = 0;
    if (b == 'u') {
      long value = -1;
      if (p + 2 < s_.size() && s_[p + 2] == '{') {
        value = Hex(p + 3, 6, next, true);
        if (value >= 0 && next < s_.size() && s_[next] == '}') ++next;
        else value = -1;
      } else {
        value = Hex(p + 2, 4, next, false);
        if (value >= 0xD800 && value <= 0xDBFF && next + 1 < s_.size() && s_[next] == '\\' && s_[next + 1] == 'u') {
          std::size_t after = 0;
          const long low = Hex(next + 2, 4, after, false);
          if (low >= 0xDC00 && low <= 0xDFFF) {
            value = 0x10000 + ((value - 0xD800) << 10) + (low - 0xDC00);
            next = after;
          }
        }
      }
      if (value >= 0) {
        d.c = value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF) ? kReplacement : static_cast<char32_t>(value);
        d.next = next;
        return d;
      }
    } else if (b == 'x') {
      const long value = Hex(p + 2, 2, next, false);
      if (value >= 0) {
        d.c = static_cast<char32_t>(value);
        d.next = next;
        return d;
      }
    } else if (b == 'n' || b == 'r' || b == 't' || b == 'f' || b == 'v' || b == 'b' || b == '0' || b == '\n' ||
               b == '\r') {
      // Without this case the text one\ntwo would read as "one" and "ntwo".
      d.c = ' ';
      d.next = p + 2;
      return d;
    } else if (static_cast<unsigned char>(b) < 0x80 && !IsAsciiAlnum(static_cast<unsigned char>(b))) {
      d.c = static_cast<unsigned char>(b);  // \" \' \\ \/ and markdown's \* \_ ...
      d.next = p + 2;
      return d;
    }
    // A backslash before anything else separates, and what follows reads as itself.
    d.c = ' ';
    d.next = p + 1;
    return d;
  }

  // One character with character references undone too.
  Decoded At(std::size_t p) const {
    // Escapes come first, then one level of references: &amp;lt; gives '&' and then the word "lt".
    // When no reference can be made out, d is returned, the plain '&'.
    Decoded d = Escape(p);
    if (d.c != '&' || d.next >= s_.size()) return d;
    // The reference's characters, read through escapes (JSON writes & as \u0026).
    unsigned char name[40];
    std::size_t after[40];
    std::size_t length = 0;
    for (std::size_t q = d.next; q < s_.size() && length < sizeof name;) {
      const Decoded e = Escape(q);
      const bool fits = IsAsciiAlnum(e.c) || (length == 0 && e.c == '#') || e.c == ';';
      if (!fits) break;
      name[length] = static_cast<unsigned char>(e.c);
      after[length++] = e.next;
      q = e.next;
      if (e.c == ';') break;
    }
    if (length == 0) return d;
    if (name[0] == '#') {
      const bool hex = length > 1 && (name[1] == 'x' || name[1] == 'X');
      std::size_t k = hex ? 2 : 1;
      const std::size_t first = k;
      unsigned long value = 0;
      for (; k < length && name[k] != ';'; ++k) {
        const int digit = hex ? HexValue(static_cast<char>(name[k])) : (name[k] >= '0' && name[k] <= '9' ? name[k] - '0' : -1);
        if (digit < 0) break;
        // Stops growing once past the last code point, so a long run of digits cannot overflow;
        // the digits are still consumed and the result is U+FFFD.
        if (value <= 0x10FFFF) value = value * (hex ? 16 : 10) + static_cast<unsigned>(digit);
      }
      if (k == first) return d;
      // The semicolon is optional: &#65 followed by a space still gives A.
      const std::size_t used = k < length && name[k] == ';' ? k + 1 : k;
      Decoded r;
      r.next = after[used - 1];
      if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        r.c = kReplacement;
      } else if (value >= 0x80 && value <= 0x9F) {
        // As the HTML parser does: these numbers name windows-1252's characters.
        const std::u16string mapped = DecodeAs(std::string(1, static_cast<char>(value)), "windows-1252");
        r.c = mapped.empty() ? kReplacement : mapped[0];
      } else {
        r.c = static_cast<char32_t>(value);
      }
      return r;
    }
    const char* value = nullptr;
    std::size_t valueLength = 0;
    const std::size_t used = veilmark_html_entity(name, length, &value, &valueLength);
    if (used == 0) return d;
    Decoded r;
    r.next = after[used - 1];
    const std::string_view text(value, valueLength);
    std::size_t next = 0;
    r.c = DecodeUtf8(text, 0, next);
    // The position is passed by value and the result by reference, so next can serve as both.
    if (next < text.size()) r.c2 = DecodeUtf8(text, next, next);
    return r;
  }

  // At '<': a tag, comment, CDATA section or declaration. Returns false (and reads the '<' as
  // text) when what follows is none of them.
  bool Markup(std::size_t& p, std::size_t q) {
    // Each attempt that scans is charged for the characters it looked at, failed ones too. Without
    // the budget, a text full of '<' with no '>' could cost up to 65536 characters for every '<'.
    // Once it is used up, each further '<' is text. p moves only when true is returned.
    if (markupBudget_ == 0) return false;
    std::size_t looked = 0;
    const auto next = [&](std::size_t& at) -> Decoded {
      const Decoded d = At(at);
      at = d.next;
      ++looked;
      return d;
    };
    const auto spend = [&] { markupBudget_ = looked >= markupBudget_ ? 0 : markupBudget_ - looked; };
    // Gives the position behind the mark, or 0 for no match; 0 is free for that because a '<'
    // stands before any position tried. It works on its own copy of the position, so a failed mark
    // leaves the outer one in place.
    const auto startsWith = [&](std::size_t at, std::string_view text) {
      for (const char c : text) {
        if (at >= s_.size() || next(at).c != static_cast<unsigned char>(c)) return std::size_t{0};
      }
      return at;
    };
    if (q >= s_.size()) return false;
    std::size_t at = q;
    const Decoded first = next(at);
    if (first.c == '!' || first.c == '?') {
      // Comments and CDATA sections are read as text (they are published too); their marks end
      // words. Declarations and processing instructions are left out whole.
      if (first.c == '!') {
        for (const std::string_view mark : {std::string_view("--"), std::string_view("[CDATA[")}) {
          if (const std::size_t end = startsWith(at, mark)) {
            spend();
            Flush(Channel::kText);
            // Only the opening mark is skipped; Run goes on inside, so tags within a comment are
            // handled like any others.
            p = end;
            return true;
          }
        }
      }
      while (at < s_.size() && looked < kMaxTagChars) {
        if (next(at).c == '>') {
          spend();
          Flush(Channel::kText);
          p = at;
          return true;
        }
      }
      spend();
      return false;
    }
    const bool closing = first.c == '/';
    std::size_t cAt = q;  // where c stands
    Decoded c = first;
    // The next character into c; false at the end of the text or past the longest tag.
    const auto read = [&] {
      if (at >= s_.size() || looked > kMaxTagChars) return false;
      cAt = at;
      c = next(at);
      return true;
    };
    if (closing && !read()) return spend(), false;
    // Keeps "a < b" and "<3" as text.
    if (!IsAsciiAlpha(c.c)) return spend(), false;
    std::string name;
    while (IsAsciiAlnum(c.c) || c.c == ':' || c.c == '-' || c.c == '_' || c.c == '.') {
      // Longer names are cut but still read to their end, so the scan stays in step.
      if (name.size() < 64) name.push_back(static_cast<char>(c.c >= 'A' && c.c <= 'Z' ? c.c + 0x20 : c.c));
      if (!read()) return spend(), false;
    }
    if (!IsSpace(c.c) && c.c != '/' && c.c != '>') return spend(), false;
    // Values are only noted while the tag is scanned and read once its '>' is found. A failed scan
    // returns the '<' to Run as text, and words already reported would then come twice.
    values_.clear();
    bool selfClosing = false;
    for (;;) {
      while (IsSpace(c.c) || c.c == '/') {
        // The last character before '>' decides: <title/> closes itself, while a space after the
        // slash clears the flag again.
        selfClosing = c.c == '/';
        if (!read()) return spend(), false;
      }
      if (c.c == '>') break;
      // A '<' where an attribute should start means the first one opened no tag. In "a <b <c>" the
      // first becomes text and the second gets its own attempt.
      if (c.c == '<') return spend(), false;
      selfClosing = false;
      while (!IsSpace(c.c) && c.c != '=' && c.c != '>' && c.c != '/') {  // the attribute's name
        if (c.c == '<' || !read()) return spend(), false;
      }
      while (IsSpace(c.c))
        if (!read()) return spend(), false;
      if (c.c != '=') continue;
      do {
        if (!read()) return spend(), false;
      } while (IsSpace(c.c));
      if (c.c == '"' || c.c == '\'') {
        const char32_t quote = c.c;
        const std::size_t begin = at;
        do {
          if (!read()) return spend(), false;
        } while (c.c != quote);
        // Runs from behind the opening quote to the start of the closing one. Quotes are compared
        // decoded, so in JSON alt=\"two words\" the value ends before the second backslash.
        values_.push_back({begin, cAt});
        if (!read()) return spend(), false;
      } else {
        const std::size_t begin = cAt;
        // A slash does not end an unquoted value: in <a href=/x/> the value is /x/ and the tag
        // does not close itself.
        while (!IsSpace(c.c) && c.c != '>')
          if (!read()) return spend(), false;
        values_.push_back({begin, cAt});
      }
    }
    spend();
    Flush(Channel::kText);
    for (const auto& [begin, end] : values_) {
      // Breaks before and after each value let a sink keep a run of words from crossing from one
      // attribute into the next.
      if (sink_) sink_->OnBreak(Channel::kAttribute);
      for (std::size_t v = begin; v < end;) {
        const Decoded d = At(v);
        Feed(d.c, v, d.next, Channel::kAttribute);
        if (d.c2) Feed(d.c2, v, d.next, Channel::kAttribute);
        v = d.next;
      }
      Flush(Channel::kAttribute);
      if (sink_) sink_->OnBreak(Channel::kAttribute);
    }
    const std::size_t colon = name.rfind(':');
    // Compares what follows the last colon, so media:title counts as a title. The begin is sent
    // after the attributes, which leaves their words outside the unit. A stray closing tag is
    // reported too, so a sink must accept an end without a begin.
    if (name.compare(colon == std::string::npos ? 0 : colon + 1, std::string::npos, "title") == 0 && sink_) {
      if (closing) sink_->OnUnitEnd(Unit::kTitleElement, true);
      else if (!selfClosing) sink_->OnUnitBegin(Unit::kTitleElement);
    }
    p = at;
    return true;
  }

  void Quote(char32_t quote) {
    // Hands over the last word before the string's end is reported, so that it still counts as
    // inside.
    Flush(Channel::kText);
    if (!quote_) {
      quote_ = quote;
      if (sink_) sink_->OnUnitBegin(Unit::kQuoted);
    } else if (quote_ == quote) {
      // Only the kind of quote that opened the string closes it; the apostrophe in "it's" just
      // ends a word.
      quote_ = 0;
      if (sink_) sink_->OnUnitEnd(Unit::kQuoted, true);
    }
  }

  void Feed(char32_t c, std::size_t begin, std::size_t end, Channel channel) {
    if (IsIgnorable(c) || done_) return;
    // The channel's value is the index, and Run's fast path uses words_[0] for text, so kText has
    // to stay 0.
    WordBuilder& word = words_[static_cast<int>(channel)];
    if (IsIdeographic(c)) {
      // Ends a word in progress, so that the hash below starts from its initial value again.
      Flush(channel);
      word.hash = (word.hash ^ c) * 0x100000001B3ull;
      word.length = 2;  // a word however short
      word.begin = begin, word.end = end;
      if (capture_) AppendUtf8(*capture_, c);
      Flush(channel);
      return;
    }
    if (!IsWordChar(c)) {
      Flush(channel);
      return;
    }
    if (word.length == 0) {
      word.begin = begin;
      if (capture_) capture_->clear();
    }
    word.hash = (word.hash ^ Fold(c)) * 0x100000001B3ull;
    ++word.length;
    word.end = end;
    if (capture_) AppendUtf8(*capture_, c);
  }

  void Flush(Channel channel) {
    WordBuilder& word = words_[static_cast<int>(channel)];
    // Words of one character are dropped, wherever they stand. Length counts characters, not
    // bytes.
    if (word.length >= 2) {
      if (capture_) {
        done_ = true;  // the first word is all that was wanted
      } else if (sink_) {
        sink_->OnWord(Word{Mix(word.hash), word.begin, word.end}, channel);
      }
    } else if (capture_ && word.length > 0) {
      capture_->clear();
    }
    word.Reset();
  }

  std::string_view s_;
  const WordOptions& options_;
  WordSink* sink_;
  std::string* capture_;
  WordBuilder words_[2];
  char32_t quote_ = 0;
  bool done_ = false;
  std::size_t markupBudget_ = 0;
  std::vector<std::pair<std::size_t, std::size_t>> values_;
};

class HashCollector final : public WordSink {
 public:
  void OnWord(const Word& word, Channel channel) override {
    // Words from attribute values are left out, so a page's hashes come from its running text
    // only.
    if (channel == Channel::kText) hashes.push_back(word.hash);
  }
  std::vector<std::uint64_t> hashes;
};

}  // namespace

void ReadWords(std::string_view utf8, const WordOptions& options, WordSink& sink) {
  Reader(utf8, options, &sink, nullptr).Run();
}

std::vector<std::uint64_t> WordHashes(std::string_view utf8) {
  HashCollector collector;
  ReadWords(utf8, WordOptions{}, collector);
  // A member is not moved on return by itself; without std::move the whole list would be copied.
  return std::move(collector.hashes);
}

std::string FirstWordText(std::string_view utf8, std::size_t begin, std::size_t end) {
  // An empty, reversed or overlong range gives an empty string, before substr could throw.
  if (begin >= end || end > utf8.size()) return {};
  std::string text;
  const WordOptions options;
  Reader(utf8.substr(begin, end - begin), options, nullptr, &text).Run();
  return text;
}

std::uint64_t RunHash(const std::vector<std::uint64_t>& words) {
  // Code that builds a run word by word with ExtendRun has to start from 0 as well to arrive at
  // the same value. An empty list gives 0.
  std::uint64_t run = 0;
  for (const std::uint64_t word : words) run = ExtendRun(run, word);
  return run;
}

}  // namespace lockcore::audit
