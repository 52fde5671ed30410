#include "BodyMarkup.h"

#include <gumbo.h>

#include <algorithm>
#include <cstdlib>
#include <new>
#include <vector>
#include <stdexcept>

namespace lockcore {
namespace {

bool IsVoid(GumboTag tag) {
  switch (tag) {
    case GUMBO_TAG_AREA: case GUMBO_TAG_BASE: case GUMBO_TAG_BASEFONT: case GUMBO_TAG_BGSOUND:
    case GUMBO_TAG_BR: case GUMBO_TAG_COL: case GUMBO_TAG_EMBED: case GUMBO_TAG_FRAME:
    case GUMBO_TAG_HR: case GUMBO_TAG_IMG: case GUMBO_TAG_INPUT: case GUMBO_TAG_KEYGEN:
    case GUMBO_TAG_LINK: case GUMBO_TAG_META: case GUMBO_TAG_PARAM: case GUMBO_TAG_SOURCE:
    case GUMBO_TAG_TRACK: case GUMBO_TAG_WBR:
      return true;
    default:
      return false;
  }
}

// Children of these elements are written as they are, not escaped. (The document is parsed
// without scripting, as a parser for a page that never runs does, so noscript is not one.)
bool IsRawTextParent(const GumboNode* parent) {
  if (!parent || parent->type != GUMBO_NODE_ELEMENT) return false;
  const GumboElement& element = parent->v.element;
  if (element.tag_namespace != GUMBO_NAMESPACE_HTML) return false;
  switch (element.tag) {
    case GUMBO_TAG_STYLE: case GUMBO_TAG_SCRIPT: case GUMBO_TAG_XMP: case GUMBO_TAG_IFRAME:
    case GUMBO_TAG_NOEMBED: case GUMBO_TAG_NOFRAMES: case GUMBO_TAG_PLAINTEXT:
      return true;
    default:
      return false;
  }
}

void AppendEscaped(std::string& out, const char* text, bool attributeMode) {
  for (const char* p = text; *p; ++p) {
    const char c = *p;
    if (c == '&') {
      out += "&amp;";
    } else if (c == '\xC2' && p[1] == '\xA0') {  // U+00A0 in UTF-8
      out += "&nbsp;";
      ++p;
    } else if (attributeMode && c == '"') {
      out += "&quot;";
    } else if (!attributeMode && c == '<') {
      out += "&lt;";
    } else if (!attributeMode && c == '>') {
      out += "&gt;";
    } else {
      out.push_back(c);
    }
  }
}

std::string ElementName(const GumboElement& element) {
  // The name as written in the source, without its angle brackets and attributes.
  GumboStringPiece written = element.original_tag;
  if (written.data) gumbo_tag_from_original_text(&written);
  if (element.tag_namespace == GUMBO_NAMESPACE_SVG && written.data) {
    if (const char* adjusted = gumbo_normalize_svg_tagname(&written)) return adjusted;  // camelCase
  }
  if (element.tag != GUMBO_TAG_UNKNOWN || !written.data) return gumbo_normalized_tagname(element.tag);
  std::string text(written.data, written.length);
  if (element.tag_namespace == GUMBO_NAMESPACE_HTML)
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string AttributeName(const GumboAttribute& attribute) {
  switch (attribute.attr_namespace) {
    case GUMBO_ATTR_NAMESPACE_XLINK: return std::string("xlink:") + attribute.name;
    case GUMBO_ATTR_NAMESPACE_XML: return std::string("xml:") + attribute.name;
    case GUMBO_ATTR_NAMESPACE_XMLNS:
      return std::string(attribute.name) == "xmlns" ? "xmlns" : std::string("xmlns:") + attribute.name;
    default: return attribute.name;
  }
}

void SerializeChildren(std::string& out, const GumboNode* node);

void SerializeNode(std::string& out, const GumboNode* node) {
  switch (node->type) {
    case GUMBO_NODE_ELEMENT:
    case GUMBO_NODE_TEMPLATE: {
      const GumboElement& element = node->v.element;
      const std::string name = ElementName(element);
      out += '<';
      out += name;
      for (unsigned k = 0; k < element.attributes.length; ++k) {
        const auto* attribute = static_cast<const GumboAttribute*>(element.attributes.data[k]);
        out += ' ';
        out += AttributeName(*attribute);
        out += "=\"";
        AppendEscaped(out, attribute->value, true);
        out += '"';
      }
      out += '>';
      if (element.tag_namespace == GUMBO_NAMESPACE_HTML && IsVoid(element.tag)) return;
      SerializeChildren(out, node);
      out += "</";
      out += name;
      out += '>';
      return;
    }
    case GUMBO_NODE_TEXT:
    case GUMBO_NODE_WHITESPACE:
    case GUMBO_NODE_CDATA:
      if (IsRawTextParent(node->parent))
        out += node->v.text.text;
      else
        AppendEscaped(out, node->v.text.text, false);
      return;
    case GUMBO_NODE_COMMENT:
      out += "<!--";
      out += node->v.text.text;
      out += "-->";
      return;
    case GUMBO_NODE_DOCUMENT:
      return;
  }
}

void SerializeChildren(std::string& out, const GumboNode* node) {
  const GumboVector& children = node->v.element.children;
  for (unsigned k = 0; k < children.length; ++k)
    SerializeNode(out, static_cast<const GumboNode*>(children.data[k]));
}

// Gumbo allocates every node, string and vector separately. Parsing into an arena that is
// released in one go is faster than malloc for large pages and no larger: what gumbo frees
// while it parses (outgrown buffers) is small beside the tree it keeps.
class Arena {
 public:
  ~Arena() {
    for (void* block : blocks_) std::free(block);
  }
  void* Allocate(std::size_t size) {
    size = (size + 15) & ~std::size_t{15};
    if (size > left_) {
      const std::size_t blockSize = std::max(size, kBlockSize);
      next_ = static_cast<char*>(std::malloc(blockSize));
      if (!next_) throw std::bad_alloc();
      blocks_.push_back(next_);
      left_ = blockSize;
    }
    void* memory = next_;
    next_ += size;
    left_ -= size;
    return memory;
  }
  static void* AllocateIn(void* arena, std::size_t size) { return static_cast<Arena*>(arena)->Allocate(size); }
  static void Release(void*, void*) {}  // everything goes with the arena

 private:
  static constexpr std::size_t kBlockSize = std::size_t{1} << 20;
  std::vector<void*> blocks_;
  char* next_ = nullptr;
  std::size_t left_ = 0;
};

const GumboNode* FindBody(const GumboNode* root) {
  if (!root || root->type != GUMBO_NODE_ELEMENT) return nullptr;
  const GumboVector& children = root->v.element.children;
  for (unsigned k = 0; k < children.length; ++k) {
    const auto* child = static_cast<const GumboNode*>(children.data[k]);
    if (child->type == GUMBO_NODE_ELEMENT &&
        (child->v.element.tag == GUMBO_TAG_BODY || child->v.element.tag == GUMBO_TAG_FRAMESET))
      return child;  // a frameset page's "body" is its frameset, as document.body gives it
  }
  return nullptr;
}

}  // namespace

std::string BodyInnerHtml(std::string_view pageUtf8) {
  if (pageUtf8.substr(0, 3) == "\xEF\xBB\xBF") pageUtf8.remove_prefix(3);  // a byte-order mark is no text
  Arena arena;
  GumboOptions options = kGumboDefaultOptions;
  options.allocator = &Arena::AllocateIn;
  options.deallocator = &Arena::Release;
  options.userdata = &arena;
  options.max_errors = 0;  // the parse errors are of no use here
  GumboOutput* output = gumbo_parse_with_options(&options, pageUtf8.data(), pageUtf8.size());
  if (!output) throw std::runtime_error("the page could not be parsed");
  std::string markup;
  markup.reserve(pageUtf8.size());
  if (const GumboNode* body = FindBody(output->root)) SerializeChildren(markup, body);
  return markup;  // the arena takes the parse tree with it
}

}  // namespace lockcore
