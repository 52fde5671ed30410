#include "lockcore/LockedPage.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "lockcore/Unicode.h"

namespace lockcore {
namespace {

// The locked page's text around the escaped cipher text. The script's own tags are written in
// two pieces in the locking page's script; here they are plain constants.
constexpr std::string_view kBeforeCipher =
    "<HTML><HEAD></HEAD><BODY>"
    "<SCRIPT language='JavaScript' type='text/javascript'>"
    "_content_ = unescape ( \"";
constexpr std::string_view kAfterCipher =
    "\" ); "
    "passwd = prompt ( \"Enter password to decrypt or press cancel (no) to open the ecrypted page:\", \" \" ); "
    "if ( passwd ) { "
    "_result_ = \"\"; "
    "_plen_ = passwd.length; "
    "_pc_ = 0; "
    "for ( _i_ = 0; _i_ < _content_.length; _i_++ ) { "
    "_result_ += String.fromCharCode ( _content_.charCodeAt ( _i_ ) - passwd.charCodeAt ( _pc_ ) ); "
    "_pc_++; "
    "if ( _pc_ == _plen_ ) _pc_ = 0; } "
    "document.write ( _result_ ); "
    "} else { "
    "document.write ( \"Locked page.\" ); "
    "} "
    "</SCRIPT>"
    "</BODY></HTML>";

template <int Sign>
std::u16string Shift(std::u16string_view text, std::u16string_view password) {
  if (password.empty()) throw std::invalid_argument("the password is empty");
  std::u16string out(text.size(), u'\0');
  std::size_t p = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    out[i] = static_cast<char16_t>(text[i] + Sign * password[p]);  // wraps modulo 65536
    if (++p == password.size()) p = 0;
  }
  return out;
}

constexpr char kHex[] = "0123456789ABCDEF";

bool KeptByEscape(char16_t unit) {
  return (unit >= u'A' && unit <= u'Z') || (unit >= u'a' && unit <= u'z') ||
         (unit >= u'0' && unit <= u'9') || unit == u'@' || unit == u'*' || unit == u'_' ||
         unit == u'+' || unit == u'-' || unit == u'.' || unit == u'/';
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The value of `count` hex digits at `at`, or -1.
int HexAt(std::string_view text, std::size_t at, int count) {
  if (at + count > text.size()) return -1;
  int value = 0;
  for (int k = 0; k < count; ++k) {
    const int digit = HexValue(text[at + k]);
    if (digit < 0) return -1;
    value = value * 16 + digit;
  }
  return value;
}

// The value of `count` upper-case hex digits at `at` (as escape() writes them), or -1.
int UpperHexAt(std::string_view text, std::size_t at, int count) {
  if (at + count > text.size()) return -1;
  int value = 0;
  for (int k = 0; k < count; ++k) {
    const char c = text[at + k];
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return -1;
    value = value * 16 + HexValue(c);
  }
  return value;
}

// Whether the text is exactly what escape() writes for some string: kept characters, %XX for
// the other units below 256 and %uXXXX for the rest, upper-case hex. Anything else (a quote, a
// line break, "%41" for "A", lower-case hex) was not written by a locker.
bool IsEscapeOutput(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] != '%') {
      if (!KeptByEscape(static_cast<unsigned char>(text[i]))) return false;
      ++i;
    } else if (i + 1 < text.size() && text[i + 1] == 'u') {
      if (UpperHexAt(text, i + 2, 4) < 256) return false;
      i += 6;
    } else {
      const int value = UpperHexAt(text, i + 1, 2);
      if (value < 0 || KeptByEscape(static_cast<char16_t>(value))) return false;
      i += 3;
    }
  }
  return true;
}

// Writes escape(unit) at `out`, returning the end.
char* EscapeUnit(char16_t unit, char* out) {
  if (KeptByEscape(unit)) {
    *out++ = static_cast<char>(unit);
  } else if (unit < 256) {
    *out++ = '%', *out++ = kHex[unit >> 4], *out++ = kHex[unit & 0xF];
  } else {
    *out++ = '%', *out++ = 'u', *out++ = kHex[unit >> 12], *out++ = kHex[(unit >> 8) & 0xF];
    *out++ = kHex[(unit >> 4) & 0xF], *out++ = kHex[unit & 0xF];
  }
  return out;
}

}  // namespace

std::u16string Encipher(std::u16string_view plain, std::u16string_view password) {
  return Shift<1>(plain, password);
}

std::u16string Decipher(std::u16string_view cipher, std::u16string_view password) {
  return Shift<-1>(cipher, password);
}

std::string Escape(std::u16string_view text) {
  std::string out(text.size() * 6, '\0');  // the longest escape of one unit
  char* end = out.data();
  for (const char16_t unit : text) end = EscapeUnit(unit, end);
  out.resize(static_cast<std::size_t>(end - out.data()));
  out.shrink_to_fit();
  return out;
}

std::u16string Unescape(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%') {
      if (i + 1 < text.size() && text[i + 1] == 'u') {
        if (const int value = HexAt(text, i + 2, 4); value >= 0) {
          out.push_back(static_cast<char16_t>(value));
          i += 5;
          continue;
        }
      } else if (const int value = HexAt(text, i + 1, 2); value >= 0) {
        out.push_back(static_cast<char16_t>(value));
        i += 2;
        continue;
      }
    }
    out.push_back(static_cast<unsigned char>(text[i]));
  }
  return out;
}

std::string LockedPageText(std::u16string_view body, std::u16string_view password) {
  const std::string escaped = Escape(Encipher(body, password));
  std::string page;
  page.reserve(kBeforeCipher.size() + escaped.size() + kAfterCipher.size());
  page += kBeforeCipher;
  page += escaped;
  page += kAfterCipher;
  return page;
}

void WriteLockedPageText(std::string_view bodyUtf8, std::u16string_view password, const TextSink& sink) {
  LockedPageWriter writer(password, sink);
  writer.Write(bodyUtf8);
  writer.Finish();
}

namespace {
// Escaped text is handed on in pieces of about this size; one code point escapes to at most 12
// bytes (a surrogate pair, %uXXXX twice).
constexpr std::size_t kEscapedPiece = std::size_t{1} << 16;
constexpr std::size_t kLongestEscape = 12;

bool IsContinuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }
}  // namespace

LockedPageWriter::LockedPageWriter(std::u16string_view password, TextSink sink)
    : password_(password), sink_(std::move(sink)), out_(kEscapedPiece + kLongestEscape, '\0') {
  if (password_.empty()) throw std::invalid_argument("the password is empty");
}

void LockedPageWriter::Flush() {
  if (!started_) {
    sink_(kBeforeCipher);
    started_ = true;
  }
  if (used_) sink_(std::string_view(out_.data(), used_));
  used_ = 0;
}

// Escapes the code points that start in [from, to) of `text`; the last may run on past `to`.
void LockedPageWriter::Escape(std::string_view text, std::size_t from, std::size_t to) {
  const std::size_t passwordSize = password_.size();
  std::size_t p = p_;
  for (std::size_t i = from; i < to;) {
    if (used_ > kEscapedPiece) Flush();
    char* const start = out_.data() + used_;
    char* end = start;
    // A run of code points, as many as surely fit, before the buffer is looked at again.
    const std::size_t stop = std::min(to, i + (kEscapedPiece + kLongestEscape - used_) / kLongestEscape);
    while (i < stop) {
      const auto byte = static_cast<unsigned char>(text[i]);
      char32_t cp = byte;
      if (byte < 0x80) ++i;
      else cp = DecodeUtf8At(text, i);
      if (cp >= 0x10000) {
        cp -= 0x10000;
        end = EscapeUnit(static_cast<char16_t>(0xD800 + (cp >> 10) + password_[p]), end);  // wraps modulo 65536
        if (++p == passwordSize) p = 0;
        cp = 0xDC00 + (cp & 0x3FF);
      }
      end = EscapeUnit(static_cast<char16_t>(cp + password_[p]), end);
      if (++p == passwordSize) p = 0;
    }
    used_ += static_cast<std::size_t>(end - start);
  }
  p_ = p;
}

void LockedPageWriter::Write(std::string_view bodyUtf8) {
  if (carried_) {
    // The carried lead byte takes at most three continuation bytes; the next byte that is not
    // one starts a character of its own.
    std::size_t take = 0;
    while (take < bodyUtf8.size() && carried_ + take < 4 && IsContinuation(bodyUtf8[take])) ++take;
    std::memcpy(carry_ + carried_, bodyUtf8.data(), take);
    carried_ += take;
    bodyUtf8.remove_prefix(take);
    if (bodyUtf8.empty() && carried_ < 4) return;  // the character may go on in the next piece
    const std::string_view character(carry_, carried_);
    carried_ = 0;
    Escape(character, 0, character.size());
  }
  // A piece ends whole unless a lead byte among its last three bytes still waits for
  // continuation bytes; that character is carried. (A sequence is at most four bytes long.)
  std::size_t keep = bodyUtf8.size();
  for (std::size_t back = 1; back <= 3 && back <= bodyUtf8.size(); ++back) {
    const auto byte = static_cast<unsigned char>(bodyUtf8[bodyUtf8.size() - back]);
    if (byte < 0x80) break;
    if (byte >= 0xC0) {
      const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : 2;
      if (length > back) keep = bodyUtf8.size() - back;
      break;
    }
  }
  Escape(bodyUtf8, 0, keep);
  carried_ = bodyUtf8.size() - keep;
  std::memcpy(carry_, bodyUtf8.data() + keep, carried_);
}

void LockedPageWriter::Finish() {
  if (carried_) {
    const std::string_view character(carry_, carried_);
    carried_ = 0;
    Escape(character, 0, character.size());
  }
  Flush();
  sink_(kAfterCipher);
}

std::string_view ClassicLockedPageStart() { return kBeforeCipher; }

std::optional<std::string_view> ClassicEscapedCipher(std::string_view page) {
  // A page saved by an editor may have gained one final line break; more is not the page.
  if (page.ends_with("\r\n")) page.remove_suffix(2);
  else if (page.ends_with('\n') || page.ends_with('\r')) page.remove_suffix(1);
  if (page.size() < kBeforeCipher.size() + kAfterCipher.size() || !page.starts_with(kBeforeCipher) ||
      !page.ends_with(kAfterCipher))
    return std::nullopt;
  const std::string_view escaped =
      page.substr(kBeforeCipher.size(), page.size() - kBeforeCipher.size() - kAfterCipher.size());
  if (!IsEscapeOutput(escaped)) return std::nullopt;
  return escaped;
}

std::optional<std::u16string> LockedCipherText(std::string_view page) {
  const auto escaped = ClassicEscapedCipher(page);
  if (!escaped) return std::nullopt;
  return Unescape(*escaped);
}

}  // namespace lockcore
