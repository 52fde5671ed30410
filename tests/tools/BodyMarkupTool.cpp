// Test helper: reads pages from standard input and writes each one's body markup, as
// BodyInnerHtml gives it, to standard output. Records on both sides are "<byte count>\n<bytes>",
// so that pages may hold any text, line breaks and NULs included. An argument sets the size of
// the pieces the pages are parsed in.
#include <cstdlib>
#include <iostream>
#include <string>

#include "lockcore/BodyMarkup.h"

int main(int argc, char** argv) {
  const std::size_t pieceBytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : lockcore::kParsePieceBytes;
  std::ios::sync_with_stdio(false);
  std::size_t length;
  while (std::cin >> length) {
    std::cin.get();  // the line break after the count
    std::string page(length, '\0');
    if (!std::cin.read(page.data(), static_cast<std::streamsize>(length))) return 1;
    const std::string body = lockcore::BodyInnerHtml(page, pieceBytes);
    std::cout << body.size() << '\n' << body;
  }
  return std::cin.eof() ? 0 : 1;
}
