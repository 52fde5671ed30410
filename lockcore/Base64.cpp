/*
 * Encodes bytes to base64 text and decodes it back, taking only the one canonical spelling of any
 * byte string. One alphabet string serves both ways: encoding indexes it, decoding goes through a
 * reverse table built from it. The unpadded encoder strips the padded result, which the decoder
 * refuses whenever padding was dropped. The size check applies the decoder's rules without
 * building any output, so the two must be changed together.
 */
#include "lockcore/Base64.h"

#include <array>

namespace lockcore {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The value of each base64 digit, -1 for every other byte.
const std::array<signed char, 256>& Sextets() {
  // Built on the first call and shared afterwards; the language makes this initialisation happen
  // once even when threads race to it.
  static const std::array<signed char, 256> table = [] {
    std::array<signed char, 256> values{};
    values.fill(-1);
    for (int k = 0; k < 64; ++k) values[static_cast<unsigned char>(kAlphabet[k])] = static_cast<signed char>(k);
    return values;
  }();
  return table;
}

// The cast matters: where char is signed, a byte above 127 would give a negative index.
int Sextet(char c) { return Sextets()[static_cast<unsigned char>(c)]; }

}  // namespace

std::optional<std::size_t> CanonicalBase64Size(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  if (text.ends_with("==")) padding = 2;
  else if (text.ends_with('=')) padding = 1;
  const std::string_view digits = text.substr(0, text.size() - padding);
  const auto& sextets = Sextets();
  for (const char c : digits)
    if (sextets[static_cast<unsigned char>(c)] < 0) return std::nullopt;
  if (padding > 0) {
    // Padding here means at least four characters, so digits is not empty. The last digit's unused
    // low bits must be zero: "QQ==" passes since Q is 16 (010000), "QR==" fails since R is 17
    // (010001).
    const int last = Sextet(digits.back());
    if ((padding == 2 && (last & 0xF) != 0) || (padding == 1 && (last & 0x3) != 0)) return std::nullopt;
  }
  return text.size() / 4 * 3 - padding;
}

void Base64EncodeTo(std::string_view bytes, char* at) {
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t k = 0;
  for (; k + 3 <= bytes.size(); k += 3) {
    const unsigned value = in[k] << 16 | in[k + 1] << 8 | in[k + 2];
    *at++ = kAlphabet[value >> 18];
    *at++ = kAlphabet[(value >> 12) & 63];
    *at++ = kAlphabet[(value >> 6) & 63];
    *at++ = kAlphabet[value & 63];
  }
  // One or two bytes are left and are padded with zero bits. The single byte 0x41 makes 0x410000,
  // whose top two sextets are both 16, giving "QQ==".
  if (const std::size_t left = bytes.size() - k; left > 0) {
    const unsigned value = in[k] << 16 | (left == 2 ? in[k + 1] << 8 : 0);
    *at++ = kAlphabet[value >> 18];
    *at++ = kAlphabet[(value >> 12) & 63];
    *at++ = left == 2 ? kAlphabet[(value >> 6) & 63] : '=';
    *at++ = '=';
  }
}

std::string Base64Encode(std::string_view bytes) {
  std::string out(Base64Size(bytes.size()), '\0');
  Base64EncodeTo(bytes, out.data());
  return out;
}

std::string Base64EncodeUnpadded(std::string_view bytes) {
  std::string out = Base64Encode(bytes);
  while (!out.empty() && out.back() == '=') out.pop_back();
  return out;
}

std::optional<std::string> Base64Decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  const std::array<signed char, 256>& kSextets = Sextets();
  const std::size_t padding = text.empty() ? 0 : (text.back() == '=') + (text.size() >= 2 && text[text.size() - 2] == '=');
  // The count above also sees an "=" followed by another character, as in "AA=A"; that is no
  // padding.
  if (padding == 1 && text.size() >= 2 && text[text.size() - 2] == '=') return std::nullopt;
  std::string out(text.size() / 4 * 3 - padding, '\0');
  char* at = out.data();
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t groups = text.size() / 4;
  for (std::size_t g = 0; g < groups; ++g) {
    const unsigned char* four = in + 4 * g;
    const bool last = g + 1 == groups;
    const std::size_t pad = last ? padding : 0;
    int s[4];
    for (std::size_t i = 0; i < 4; ++i) {
      // Padded places count as zero; an "=" anywhere else has the table value -1 and is refused.
      s[i] = i < 4 - pad ? kSextets[four[i]] : 0;
      if (s[i] < 0) return std::nullopt;
    }
    const unsigned value = static_cast<unsigned>(s[0]) << 18 | s[1] << 12 | s[2] << 6 | s[3];
    *at++ = static_cast<char>(value >> 16);
    if (pad < 2) *at++ = static_cast<char>((value >> 8) & 0xFF);
    if (pad < 1) *at++ = static_cast<char>(value & 0xFF);
    // Only the canonical form: the bits a padded group leaves over are zero.
    if ((pad == 1 && (value & 0xFF) != 0) || (pad == 2 && (value & 0xFFFF) != 0)) return std::nullopt;
  }
  return out;
}

}  // namespace lockcore
