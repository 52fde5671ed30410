// What a page says, as plain text: the words its reader sees and the texts that describe it
// (title, descriptions, headings). The page is read with lexbor's HTML tokenizer, switched into
// the states a browser's tree builder would switch it to (script, style, title, textarea ...),
// so character references are decoded as a browser does, script, style and template contents
// are not text, and a page of any size is read without building its tree.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace lockcore {

struct PagePlainText {
  // The document's text in source order, a line break at each tag (an element's edge ends a
  // word, as it does where the audit reads other files).
  std::string text;
  // Texts that stand apart from the flow: the title, <meta> descriptions and Open Graph or
  // Twitter titles and descriptions, and alt, title and aria-label attributes.
  std::vector<std::string> pieces;
  std::string title;  // the <title>, whitespace collapsed
  struct Heading {
    int level = 1;
    std::string text;
  };
  std::vector<Heading> headings;  // h1 ... h6 in order
};

// `html` is the page as UTF-8 (a whole document, or a body's markup).
PagePlainText ExtractPlainText(std::string_view html);

}  // namespace lockcore
