/*
 * Reads a page in one pass over its tokens and gathers its text, headings, title and describing
 * attributes. ExtractPlainText feeds the whole page to the tokenizer, which hands each finished
 * token to an Extractor. The Extractor remembers between tokens whether it is inside a title, a
 * heading, a template or a hidden element, and that decides where text goes. It also steers the
 * tokenizer: with no tree builder present, it must set the next state while the start tag is being
 * handled, before the tokenizer reads on.
 */
#include "lockcore/PlainText.h"

#include <lexbor/html/token_attr.h>
#include <lexbor/html/tokenizer.h>
#include <lexbor/html/tokenizer/state.h>
#include <lexbor/html/tokenizer/state_rawtext.h>
#include <lexbor/html/tokenizer/state_rcdata.h>
#include <lexbor/html/tokenizer/state_script.h>

#include <memory>
#include <new>
#include <stdexcept>

namespace lockcore {
namespace {

// Lets a unique_ptr own the tokenizer, so it is freed as well when Check throws halfway through.
struct TokenizerDeleter {
  void operator()(lxb_html_tokenizer_t* tokenizer) const { lxb_html_tokenizer_destroy(tokenizer); }
};

// Only ASCII letters change, whatever the locale; the bytes of longer UTF-8 characters pass
// through as they are.
std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 0x20);
  return lower;
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Whitespace stripped and collapsed, as document.title gives it.
std::string Collapsed(std::string_view text) {
  // A space is added only after a character that is not one, so leading white space vanishes and
  // at most one space is left at the end to remove: " A \n B " gives "A B".
  std::string result;
  for (const char c : text) {
    if (!IsSpace(c)) result.push_back(c);
    else if (!result.empty() && result.back() != ' ') result.push_back(' ');
  }
  if (!result.empty() && result.back() == ' ') result.pop_back();
  return result;
}

bool IsDescribingMeta(const std::string& key) {
  return key == "description" || key == "og:description" || key == "og:title" || key == "twitter:description" ||
         key == "twitter:title";
}

// Borrows the tokenizer and is itself reached through the callback's context pointer, so both must
// stay in place until the tokenizer has ended.
class Extractor {
 public:
  explicit Extractor(lxb_html_tokenizer_t* tokenizer) : tokenizer_(tokenizer) {}

  static lxb_html_token_t* OnToken(lxb_html_tokenizer_t*, lxb_html_token_t* token, void* context) {
    static_cast<Extractor*>(context)->Token(token);
    return token;
  }

  PagePlainText result;

 private:
  void Token(lxb_html_token_t* token) {
    const lxb_tag_id_t tag = token->tag_id;
    if (tag == LXB_TAG__TEXT) {
      // The view points into memory the tokenizer owns, so the text is copied before the callback
      // returns. Title text goes to the title alone, while heading text is kept both in the flow
      // and for the heading.
      const std::string_view text(reinterpret_cast<const char*>(token->text_start),
                                  static_cast<std::size_t>(token->text_end - token->text_start));
      if (inTitle_) title_ += text;
      else if (!hidden_ && templates_ == 0) result.text += text;
      if (heading_) headingText_ += text;
      return;
    }
    if (tag == LXB_TAG__EM_COMMENT || tag == LXB_TAG__EM_DOCTYPE || tag == LXB_TAG__END_OF_FILE) return;
    // A run of tags adds a single break, and tags before the first text add none:
    // "<p><b>a</b></p>c" gives "a", one line break, "c".
    if (!result.text.empty() && result.text.back() != '\n') result.text.push_back('\n');
    const bool closing = (token->type & LXB_HTML_TOKEN_TYPE_CLOSE) != 0;
    if (closing) {
      if (tag == LXB_TAG_TITLE && inTitle_) {
        inTitle_ = false;
        // The first title that is not blank wins, so a later one, such as the title of an inline
        // SVG, does not replace it.
        if (result.title.empty()) result.title = Collapsed(title_);
      } else if (tag == LXB_TAG_TEMPLATE && templates_ > 0) {
        // The test above for a count over zero keeps a stray end tag from taking it negative.
        --templates_;
      } else if (tag >= LXB_TAG_H1 && tag <= LXB_TAG_H6 && heading_) {
        // Any heading end tag closes the open heading, and the level comes from the start tag:
        // "<h2>x</h3>" is recorded at level 2.
        result.headings.push_back({heading_, Collapsed(headingText_)});
        heading_ = 0;
      }
      hidden_ = false;  // the end tag of a raw text element is the only one the tokenizer gives there
      return;
    }
    // The states a browser's tree builder puts the tokenizer in after these start tags.
    switch (tag) {
      case LXB_TAG_SCRIPT:
        Switch(tag, lxb_html_tokenizer_state_script_data_before);
        hidden_ = true;
        break;
      case LXB_TAG_STYLE:
      case LXB_TAG_XMP:
      case LXB_TAG_IFRAME:
      case LXB_TAG_NOEMBED:
      case LXB_TAG_NOFRAMES:
        Switch(tag, lxb_html_tokenizer_state_rawtext_before);
        hidden_ = tag != LXB_TAG_XMP;  // xmp shows its text as it is
        break;
      case LXB_TAG_TITLE:
        Switch(tag, lxb_html_tokenizer_state_rcdata_before);
        inTitle_ = true;
        title_.clear();
        break;
      case LXB_TAG_TEXTAREA: Switch(tag, lxb_html_tokenizer_state_rcdata_before); break;
      // Nothing ends plaintext, the rest of the page being its text, so no tag name has to be set
      // for it as Switch does.
      case LXB_TAG_PLAINTEXT: lxb_html_tokenizer_state_set(tokenizer_, lxb_html_tokenizer_state_plaintext_before); break;
      case LXB_TAG_TEMPLATE: ++templates_; break;
      default: break;
    }
    if (tag >= LXB_TAG_H1 && tag <= LXB_TAG_H6 && templates_ == 0) {
      // The ids of h1 to h6 follow one another, so h3 gives 2 + 1 = 3.
      heading_ = static_cast<int>(tag - LXB_TAG_H1) + 1;
      headingText_.clear();
    }
    if (templates_ > 0 || hidden_) return;
    // A meta's name and content may come in either order, so both are held until all attributes
    // have been seen.
    std::string metaKey;
    std::string_view content;
    for (lxb_html_token_attr_t* attribute = token->attr_first; attribute; attribute = attribute->next) {
      std::size_t length = 0;
      const lxb_char_t* name = lxb_html_token_attr_name(attribute, &length);
      // An attribute written without a value, such as a bare "alt", has a null value pointer.
      if (!name || !attribute->value) continue;
      const std::string_view key(reinterpret_cast<const char*>(name), length);
      const std::string_view value(reinterpret_cast<const char*>(attribute->value), attribute->value_size);
      if (tag == LXB_TAG_META) {
        if ((key == "name" || key == "property") && IsDescribingMeta(Lower(value))) metaKey = Lower(value);
        else if (key == "content") content = value;
      } else if ((key == "alt" || key == "title" || key == "aria-label") && !value.empty()) {
        result.pieces.emplace_back(value);
      }
    }
    if (!metaKey.empty() && !content.empty()) result.pieces.emplace_back(content);
  }

  void Switch(lxb_tag_id_t tag, lxb_html_tokenizer_state_f state) {
    // The tokenizer compares end tags with this id to know which one closes the element; without
    // it, it could not tell "</script>" from other markup inside a script.
    lxb_html_tokenizer_tmp_tag_id_set(tokenizer_, tag);
    lxb_html_tokenizer_state_set(tokenizer_, state);
  }

  lxb_html_tokenizer_t* tokenizer_;
  bool hidden_ = false;   // in a script, style, iframe ...: text no reader sees
  bool inTitle_ = false;
  int templates_ = 0;     // template contents are not shown
  int heading_ = 0;       // the level of the heading being read, or 0
  std::string title_, headingText_;
};

// Keeps running out of memory apart from other failures, so callers can tell the two by exception
// type.
void Check(lxb_status_t status) {
  if (status == LXB_STATUS_ERROR_MEMORY_ALLOCATION) throw std::bad_alloc();
  if (status != LXB_STATUS_OK) throw std::runtime_error("the page could not be read");
}

}  // namespace

PagePlainText ExtractPlainText(std::string_view html) {
  std::unique_ptr<lxb_html_tokenizer_t, TokenizerDeleter> tokenizer(lxb_html_tokenizer_create());
  if (!tokenizer) throw std::bad_alloc();
  Check(lxb_html_tokenizer_init(tokenizer.get()));
  Extractor extractor(tokenizer.get());
  lxb_html_tokenizer_callback_token_done_set(tokenizer.get(), Extractor::OnToken, &extractor);
  Check(lxb_html_tokenizer_begin(tokenizer.get()));
  Check(lxb_html_tokenizer_chunk(tokenizer.get(), reinterpret_cast<const lxb_char_t*>(html.data()), html.size()));
  // Ending flushes the text still pending, so the result may only be taken after this.
  Check(lxb_html_tokenizer_end(tokenizer.get()));
  PagePlainText result = std::move(extractor.result);
  // The title leads the pieces wherever it stood in the page.
  if (!result.title.empty()) result.pieces.insert(result.pieces.begin(), result.title);
  return result;
}

}  // namespace lockcore
