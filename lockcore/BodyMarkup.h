// A page's body markup as a browser serialises it (body.innerHTML): the page is parsed as HTML
// by lexbor and the body's children are written out by its fragment serialisation.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace lockcore {
// The inner markup of the body of the page given as UTF-8 text; a page without a body tag gets
// the body HTML parsing implies, and a frameset page its frameset. The result is UTF-8.
// The page is parsed in pieces of `pieceBytes` and what is final is written out between them,
// so that a large page's tree is never held whole (tests choose tiny pieces).
constexpr std::size_t kParsePieceBytes = std::size_t{1} << 16;
std::string BodyInnerHtml(std::string_view pageUtf8, std::size_t pieceBytes = kParsePieceBytes);
// The same markup handed to `sink` as it is written, in pieces of bounded size (cut anywhere,
// even inside a character), so that it is never held whole either.
void WriteBodyInnerHtml(std::string_view pageUtf8, const std::function<void(std::string_view)>& sink,
                        std::size_t pieceBytes = kParsePieceBytes);
}  // namespace lockcore
