#include "lockcore/BodyMarkup.h"

#include <lexbor/html/html.h>
#include <lexbor/html/parser.h>
#include <lexbor/html/tree/active_formatting.h>

#include <memory>
#include <new>
#include <stdexcept>
#include <unordered_set>
#include <vector>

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


void Check(lxb_status_t status) {
  if (status == LXB_STATUS_ERROR_MEMORY_ALLOCATION) throw std::bad_alloc();
  if (status != LXB_STATUS_OK) throw std::runtime_error("the page could not be parsed");
}

struct DocumentDeleter {
  void operator()(lxb_html_document_t* document) const { lxb_html_document_destroy(document); }
};

// Writes the body's markup while the page is parsed, so that only the part of the tree that may
// still change is held: a large page's tree never exists whole.
//
// Between pieces of input, a node can still change only if an open element (on the parser's
// stack), an element on the list of active formatting elements, or the form element pointer is
// the node or inside it ("busy"). Everything else is final, except that the adoption agency
// algorithm moves the children of open elements inside an active formatting element, and a
// frameset may replace the body while the frameset-ok flag is set. So, from the body down: the
// leading children that are not busy are written and destroyed; the first busy one, if it is an
// element whose place and attributes are final (no active formatting element at or above it,
// not a table, before which foster parenting inserts, nor a template or select, whose contents
// change in other ways), gets its start tag written
// and is gone into the same way; everything after it waits. Elements whose start tags are out
// are the `open_` path, their end tags written once they are final.
class BodyWriter {
 public:
  using Sink = std::function<void(std::string_view)>;
  BodyWriter(lxb_html_document_t* document, const Sink& sink) : document_(document), sink_(sink) {}

  // Hands on what is written so far.
  void HandOn() {
    if (markup_.empty()) return;
    sink_(markup_);
    markup_.clear();
  }

  // Writes what is final so far.
  void WriteFinal() {
    lxb_html_tree_t* tree = lxb_html_parser_tree(static_cast<lxb_html_parser_t*>(document_->dom_document.parser));
    if (!tree || tree->frameset_ok) return;
    lxb_dom_node_t* body = FindBody(document_);
    if (!body) return;
    FindBusy(tree);
    lxb_dom_node_t* parent = body;
    for (std::size_t level = 0;; ++level) {
      lxb_dom_node_t* child = lxb_dom_node_first_child(parent);
      while (child) {
        if (level < open_.size() && child == open_[level]) {
          if (busy_.count(child)) break;
          lxb_dom_node_t* next = lxb_dom_node_next(child);
          FinishOpen(level);
          child = next;
        } else if (!busy_.count(child)) {
          lxb_dom_node_t* next = lxb_dom_node_next(child);
          WriteWhole(child);
          child = next;
        } else if (Final(child)) {
          Check(lxb_html_serialize_cb(child, AppendTo, this));  // the start tag alone
          open_.push_back(child);
          break;
        } else {
          return;
        }
      }
      if (!child) return;
      parent = child;
    }
  }

  // Writes the rest once the whole page is parsed.
  void WriteRest() {
    lxb_dom_node_t* body = FindBody(document_);
    if (!body) return;
    for (lxb_dom_node_t* child = lxb_dom_node_first_child(body); child;) {
      lxb_dom_node_t* next = lxb_dom_node_next(child);
      if (!open_.empty() && child == open_[0]) FinishOpen(0);
      else WriteWhole(child);
      child = next;
    }
  }

 private:
  static constexpr std::size_t kHandOnBytes = std::size_t{1} << 16;

  static lxb_status_t AppendTo(const lxb_char_t* data, size_t length, void* writer) {
    auto* self = static_cast<BodyWriter*>(writer);
    self->markup_.append(reinterpret_cast<const char*>(data), length);
    if (self->markup_.size() >= kHandOnBytes) self->HandOn();
    return LXB_STATUS_OK;
  }

  void FindBusy(lxb_html_tree_t* tree) {
    busy_.clear();
    formatting_.clear();
    const auto markBusy = [&](lxb_dom_node_t* node) {
      for (; node && busy_.insert(node).second; node = node->parent) {}
    };
    for (std::size_t k = 0; k < tree->open_elements->length; ++k)
      markBusy(static_cast<lxb_dom_node_t*>(tree->open_elements->list[k]));
    lxb_dom_node_t* marker = lxb_dom_interface_node(lxb_html_tree_active_formatting_marker());
    for (std::size_t k = 0; k < tree->active_formatting->length; ++k) {
      auto* node = static_cast<lxb_dom_node_t*>(tree->active_formatting->list[k]);
      if (node == marker) continue;
      markBusy(node);
      formatting_.insert(node);
    }
    if (tree->form) markBusy(lxb_dom_interface_node(tree->form));
  }

  bool Final(lxb_dom_node_t* node) const {
    return node->type == LXB_DOM_NODE_TYPE_ELEMENT && !formatting_.count(node) &&
           !(node->ns == LXB_NS_HTML && (node->local_name == LXB_TAG_TEMPLATE || node->local_name == LXB_TAG_SELECT ||
                                         node->local_name == LXB_TAG_TABLE)) &&
           !lxb_html_node_is_void(node);
  }

  void WriteWhole(lxb_dom_node_t* node) {
    Check(lxb_html_serialize_tree_cb(node, AppendTo, this));
    lxb_dom_node_destroy_deep(node);
  }

  // Writes the rest of open_[level], whose start tag and first children are out, and its end
  // tag; then destroys it. (The path is at most as deep as the parser lets the tree grow.)
  void FinishOpen(std::size_t level) {
    lxb_dom_node_t* node = open_[level];
    for (lxb_dom_node_t* child = lxb_dom_node_first_child(node); child;) {
      lxb_dom_node_t* next = lxb_dom_node_next(child);
      if (level + 1 < open_.size() && child == open_[level + 1]) FinishOpen(level + 1);
      else WriteWhole(child);
      child = next;
    }
    std::size_t length = 0;
    const lxb_char_t* name = lxb_dom_element_qualified_name(lxb_dom_interface_element(node), &length);
    markup_ += "</";
    markup_.append(reinterpret_cast<const char*>(name), length);
    markup_ += '>';
    lxb_dom_node_destroy(node);
    open_.resize(level);
  }

  lxb_html_document_t* document_;
  const Sink& sink_;
  std::string markup_;  // written, not yet handed on
  std::vector<lxb_dom_node_t*> open_;
  std::unordered_set<lxb_dom_node_t*> busy_, formatting_;
};

}  // namespace

void WriteBodyInnerHtml(std::string_view pageUtf8, const std::function<void(std::string_view)>& sink,
                        std::size_t pieceBytes) {
  if (pageUtf8.substr(0, 3) == "\xEF\xBB\xBF") pageUtf8.remove_prefix(3);  // a byte-order mark is no text
  if (pieceBytes == 0) pieceBytes = 1;
  std::unique_ptr<lxb_html_document_t, DocumentDeleter> document(lxb_html_document_create());
  if (!document) throw std::bad_alloc();
  // The page is parsed as by a browser that does not run its scripts: noscript holds markup.
  lxb_dom_document_scripting_set(&document->dom_document, false);
  BodyWriter writer(document.get(), sink);
  Check(lxb_html_document_parse_chunk_begin(document.get()));
  for (std::string_view rest = pageUtf8; !rest.empty();) {
    const std::string_view piece = rest.substr(0, pieceBytes);
    rest.remove_prefix(piece.size());
    Check(lxb_html_document_parse_chunk(document.get(), reinterpret_cast<const lxb_char_t*>(piece.data()),
                                        piece.size()));
    writer.WriteFinal();
    writer.HandOn();
  }
  Check(lxb_html_document_parse_chunk_end(document.get()));
  writer.WriteRest();
  writer.HandOn();
}

std::string BodyInnerHtml(std::string_view pageUtf8, std::size_t pieceBytes) {
  std::string markup;
  markup.reserve(pageUtf8.size());
  WriteBodyInnerHtml(pageUtf8, [&](std::string_view piece) { markup += piece; }, pieceBytes);
  return markup;
}

}  // namespace lockcore
