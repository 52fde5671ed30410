// A page's body markup as a browser serialises it (body.innerHTML): the page is parsed as HTML
// by lexbor and the body's children are written out by its fragment serialisation.
#pragma once

#include <string>
#include <string_view>

namespace lockcore {
// The inner markup of the body of the page given as UTF-8 text; a page without a body tag gets
// the body HTML parsing implies, and a frameset page its frameset. The result is UTF-8.
std::string BodyInnerHtml(std::string_view pageUtf8);
}  // namespace lockcore
