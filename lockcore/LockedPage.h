// The locked page: a self-contained HTML document that carries a page body enciphered with a
// password, and the script that asks its reader for the password and writes the body back.
// Everything here works on UTF-16 code units, as a browser's script engine holds strings.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace lockcore {

// cipher[i] = plain[i] + password[i mod L], modulo 65536. The password must not be empty.
std::u16string Encipher(std::u16string_view plain, std::u16string_view password);
// plain[i] = cipher[i] - password[i mod L], modulo 65536. The password must not be empty.
std::u16string Decipher(std::u16string_view cipher, std::u16string_view password);

// ECMAScript escape(): letters, digits and @*_+-./ stay; other units below 256 become %XX,
// all others %uXXXX, with upper-case hex digits. The result is ASCII.
std::string Escape(std::u16string_view text);
// ECMAScript unescape(): %uXXXX and %XX become their code units; anything else stays.
std::u16string Unescape(std::string_view text);

// The whole text of the locked page for the body and password, on one line.
std::string LockedPageText(std::u16string_view body, std::u16string_view password);
// Where a locked page's text goes, piece after piece.
using TextSink = std::function<void(std::string_view piece)>;
// The same text as LockedPageText(Utf8ToUtf16(bodyUtf8), password), handed to `sink` in pieces
// of bounded size, so that the whole UTF-16, cipher and escaped texts are never held at once.
void WriteLockedPageText(std::string_view bodyUtf8, std::u16string_view password, const TextSink& sink);

// Writes a locked page while its body's UTF-8 markup is still being made: Write() takes the
// markup piece after piece, cut anywhere (a character cut between two pieces is carried to the
// next), and Finish() ends the page. What reaches the sink, in pieces of bounded size, is
// LockedPageText(Utf8ToUtf16(all the pieces joined), password), byte for byte.
class LockedPageWriter {
 public:
  // Writes nothing yet; the password must not be empty.
  LockedPageWriter(std::u16string_view password, TextSink sink);
  void Write(std::string_view bodyUtf8);
  void Finish();

 private:
  void Escape(std::string_view text, std::size_t from, std::size_t to);
  void Flush();

  std::u16string password_;
  TextSink sink_;
  std::size_t p_ = 0;  // where the password stands for the next code unit
  std::string out_;    // escaped text not yet handed on
  std::size_t used_ = 0;
  char carry_[4] = {};  // the start of a character the last piece cut through
  std::size_t carried_ = 0;
  bool started_ = false;
};
// The escaped cipher text of a classic locked page, or nullopt when the text is not one: the
// whole text must be the fixed page (with at most one final line break, which an editor may
// add) around exactly what escape() writes.
std::optional<std::string_view> ClassicEscapedCipher(std::string_view page);
// The cipher text a locked page carries, or nullopt when the text is not a locked page (as
// ClassicEscapedCipher decides).
std::optional<std::u16string> LockedCipherText(std::string_view page);
// The fixed text every classic locked page starts with.
std::string_view ClassicLockedPageStart();

}  // namespace lockcore
