#include "BodyMarkup.h"

#include <lexbor/html/html.h>

#include <memory>
#include <new>
#include <stdexcept>

namespace lockcore {
namespace {

// The document as document.body names it: the first HTML body or frameset child of the root
// element. (After a frameset replaces the body, lexbor's own body pointer still names the body
// that was taken out of the tree, so it is not used.)
lxb_dom_node_t* FindBody(lxb_html_document_t* document) {
  lxb_dom_element_t* root = lxb_dom_document_element(&document->dom_document);
  if (!root) return nullptr;
  for (lxb_dom_node_t* child = lxb_dom_node_first_child(lxb_dom_interface_node(root)); child;
       child = lxb_dom_node_next(child)) {
    if (child->type == LXB_DOM_NODE_TYPE_ELEMENT && child->ns == LXB_NS_HTML &&
        (child->local_name == LXB_TAG_BODY || child->local_name == LXB_TAG_FRAMESET))
      return child;
  }
  return nullptr;
}

lxb_status_t AppendTo(const lxb_char_t* data, size_t length, void* markup) {
  static_cast<std::string*>(markup)->append(reinterpret_cast<const char*>(data), length);
  return LXB_STATUS_OK;
}

struct DocumentDeleter {
  void operator()(lxb_html_document_t* document) const { lxb_html_document_destroy(document); }
};

}  // namespace

std::string BodyInnerHtml(std::string_view pageUtf8) {
  if (pageUtf8.substr(0, 3) == "\xEF\xBB\xBF") pageUtf8.remove_prefix(3);  // a byte-order mark is no text
  std::unique_ptr<lxb_html_document_t, DocumentDeleter> document(lxb_html_document_create());
  if (!document) throw std::bad_alloc();
  // The page is parsed as by a browser that does not run its scripts: noscript holds markup.
  lxb_dom_document_scripting_set(&document->dom_document, false);
  const lxb_status_t parsed = lxb_html_document_parse(
      document.get(), reinterpret_cast<const lxb_char_t*>(pageUtf8.data()), pageUtf8.size());
  if (parsed == LXB_STATUS_ERROR_MEMORY_ALLOCATION) throw std::bad_alloc();
  if (parsed != LXB_STATUS_OK) throw std::runtime_error("the page could not be parsed");
  std::string markup;
  markup.reserve(pageUtf8.size());
  if (lxb_dom_node_t* body = FindBody(document.get())) {
    const lxb_status_t written = lxb_html_serialize_deep_cb(body, AppendTo, &markup);
    if (written != LXB_STATUS_OK) throw std::runtime_error("the page's body could not be written out");
  }
  return markup;
}

}  // namespace lockcore
