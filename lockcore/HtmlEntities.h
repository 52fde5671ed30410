// Named character references (&eacute;, &NotEqualTilde;, ...) looked up in the HTML parser's own
// table, so text outside a parse decodes them exactly as the parser does.
#pragma once

#include <cstddef>

extern "C" {
// The longest reference that `name` (the characters after '&') starts with: returns how many of
// its characters the reference takes (its ';' included when it has one) and points `value` at
// the UTF-8 text it stands for; 0 when none matches.
std::size_t veilmark_html_entity(const unsigned char* name, std::size_t length, const char** value,
                                 std::size_t* valueLength);
}
