/*
 * Converts between UTF-8 and UTF-16 and checks UTF-8 for validity. DecodeOne holds the rules for
 * well-formed sequences, and decoding, conversion and validation all go through it, so they agree
 * on what is malformed. The bulk loops deal with ASCII themselves and call it only for lead bytes
 * of 0x80 and above. In the other direction, Utf16ToUtf8 joins surrogate pairs and leaves the byte
 * layout to AppendUtf8.
 */
#include "lockcore/Unicode.h"

#include <cstdint>
#include <cstring>

namespace lockcore {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point at `i`, advancing past it. A malformed sequence yields U+FFFD and
// consumes its maximal valid prefix (at least one byte), as the WHATWG UTF-8 decoder does.
char32_t DecodeOne(std::string_view s, std::size_t& i, bool& malformed) {
  const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
  // Reads without a bounds check, so i must be below the size on entry.
  const std::uint8_t lead = byte(i++);
  malformed = false;
  if (lead < 0x80) return lead;
  int need;
  char32_t cp;
  // The range allowed for the next byte. Some lead bytes narrow it for the second byte only.
  std::uint8_t lower = 0x80, upper = 0xBF;
  // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII.
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1, cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2, cp = lead & 0x0F;
    // A smaller second byte would encode a value below 0x800, which has a shorter form.
    if (lead == 0xE0) lower = 0xA0;
    // A larger second byte would encode a surrogate, U+D800 to U+DFFF.
    if (lead == 0xED) upper = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3, cp = lead & 0x07;
    if (lead == 0xF0) lower = 0x90;
    // A larger second byte would go beyond U+10FFFF.
    if (lead == 0xF4) upper = 0x8F;
  } else {
    malformed = true;
    return kReplacement;
  }
  for (int k = 0; k < need; ++k) {
    // The byte that doesn't fit is not consumed, so the next call can read it as the start of a
    // new sequence.
    if (i >= s.size() || byte(i) < lower || byte(i) > upper) {
      malformed = true;
      return kReplacement;
    }
    // Each byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    cp = (cp << 6) | (byte(i++) & 0x3F);
    lower = 0x80, upper = 0xBF;
  }
  return cp;
}

}  // namespace

// U+00E9 takes the two-byte form: 0xC0 | 3 and 0x80 | 0x29 give C3 A9.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// The position must be below the size of the text, since DecodeOne reads a byte at once.
char32_t DecodeUtf8At(std::string_view utf8, std::size_t& at) {
  bool malformed = false;
  return DecodeOne(utf8, at, malformed);
}

std::u16string Utf8ToUtf16(std::string_view utf8) {
  // One unit per byte is enough: a four-byte sequence gives two units, and shorter or malformed
  // ones give one.
  std::u16string out(utf8.size(), u'\0');
  std::size_t n = 0;
  bool malformed;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto byte = static_cast<unsigned char>(utf8[i]);
    if (byte < 0x80) {  // most markup is ASCII
      out[n++] = byte;
      ++i;
      continue;
    }
    char32_t cp = DecodeOne(utf8, i, malformed);
    if (cp >= 0x10000) {
      // U+1F600 leaves 0xF600, whose upper and lower ten bits give D83D and DE00.
      cp -= 0x10000;
      out[n++] = static_cast<char16_t>(0xD800 + (cp >> 10));
      out[n++] = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out[n++] = static_cast<char16_t>(cp);
    }
  }
  out.resize(n);
  return out;
}

std::string Utf16ToUtf8(std::u16string_view utf16) {
  std::string out;
  out.reserve(utf16.size() * 3 / 2);
  for (std::size_t i = 0; i < utf16.size(); ++i) {
    char32_t cp = utf16[i];
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
      continue;
    }
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
        utf16[i + 1] <= 0xDFFF) {
      // Reverses the split and moves past the low surrogate as well.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (utf16[++i] - 0xDC00);
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = kReplacement;
    }
    AppendUtf8(out, cp);
  }
  return out;
}

bool IsValidUtf8(std::string_view bytes) {
  bool malformed = false;
  for (std::size_t i = 0; i < bytes.size();) {
    // Pages are mostly ASCII: eight bytes at a time while none has its high bit set.
    std::uint64_t word = 0;
    // The bounds test comes first, so memcpy never reads beyond the end; copying also avoids an
    // unaligned load.
    if (i + 8 <= bytes.size() && (std::memcpy(&word, bytes.data() + i, 8), (word & 0x8080808080808080u) == 0)) {
      i += 8;
      continue;
    }
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    // Validity is judged by the flag, because a correctly encoded U+FFFD returns the same value as
    // an error.
    DecodeOne(bytes, i, malformed);
    if (malformed) return false;
  }
  return true;
}

}  // namespace lockcore
