/* The HTML parser's table of named character references, reached from outside a parse. The
 * table is a static array in a header of the vendored parser; this file is its one other user. */
#include <stddef.h>

#include "lexbor/core/sbst.h"
#include "lexbor/html/tokenizer/res.h"

size_t veilmark_html_entity(const unsigned char* name, size_t length, const char** value, size_t* valueLength) {
  const lexbor_sbst_entry_static_t* entry = &lxb_html_tokenizer_res_entities_sbst[1];
  size_t matched = 0;
  for (size_t k = 0; k < length; ++k) {
    entry = lexbor_sbst_entry_static_find(lxb_html_tokenizer_res_entities_sbst, entry, name[k]);
    if (entry == NULL) break;
    if (entry->value != NULL) {
      matched = k + 1;
      *value = (const char*)entry->value;
      *valueLength = entry->value_len;
    }
    entry = &lxb_html_tokenizer_res_entities_sbst[entry->next];
  }
  return matched;
}
