// The page is parsed as HTML5, by the parser the locking takes the body markup with, to find the
// elements that name assets; the page's own text is then edited in place at the positions the
// tokenizer reports, so everything else stays exactly as it was written. Elements of the head
// that carry the page's look (style sheets, styles, scripts, icons) move to the start of the
// body, because a locked page of the classic format carries only the body.
#include "lockcore/InlineAssets.h"

#include <lexbor/html/html.h>
#include <lexbor/dom/interfaces/character_data.h>
#include <lexbor/html/parser.h>

#include <algorithm>
#include <cctype>
#include <deque>
#include <filesystem>
#include <iterator>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <set>
#include <stdexcept>

#include "lockcore/Base64.h"
#include "lockcore/Files.h"
#include "lockcore/Utf8Path.h"
#include "lockcore/TextDecoding.h"
#include "lockcore/Unicode.h"

namespace fs = std::filesystem;

namespace lockcore {
namespace {

std::string Lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::string_view Trim(std::string_view text) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

std::string MimeType(const fs::path& path) {
  static const std::map<std::string, std::string> kTypes = {
      {".css", "text/css"},         {".js", "text/javascript"},   {".mjs", "text/javascript"},
      {".png", "image/png"},        {".jpg", "image/jpeg"},       {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},        {".svg", "image/svg+xml"},    {".webp", "image/webp"},
      {".avif", "image/avif"},      {".ico", "image/x-icon"},     {".bmp", "image/bmp"},
      {".woff", "font/woff"},       {".woff2", "font/woff2"},     {".ttf", "font/ttf"},
      {".otf", "font/otf"},         {".json", "application/json"}, {".txt", "text/plain"}};
  const auto found = kTypes.find(Lower(Utf8FromPath(path.extension())));
  return found == kTypes.end() ? "application/octet-stream" : found->second;
}

std::string EscapeAttribute(std::string_view value) {
  std::string out;
  for (const char c : value) {
    if (c == '&') out += "&amp;";
    else if (c == '"') out += "&quot;";
    else out += c;
  }
  return out;
}

// `text` with every "</NAME" (any case) broken as "<\/NAME", so it cannot end its element early.
std::string GuardEndTag(std::string text, std::string_view name) {
  const std::string needle = "</" + std::string(name);
  for (std::size_t at = 0; (at = Lower(text).find(needle, at)) != std::string::npos; at += 3) text.insert(at + 1, "\\");
  return text;
}

// A text file's bytes as UTF-8: kept when they are UTF-8 (less a byte-order mark), else read as
// windows-1252, the fall-back browsers use.
std::string AsUtf8Text(std::string bytes) {
  if (bytes.rfind("\xEF\xBB\xBF", 0) == 0) bytes.erase(0, 3);
  if (IsValidUtf8(bytes)) return bytes;
  return Utf16ToUtf8(DecodeAs(bytes, "windows-1252"));
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

class Inliner {
 public:
  Inliner(const std::string& pageFile, const std::string& root, std::uintmax_t limit)
      : pageFolder_(PathFromUtf8(pageFile).parent_path()), root_(PathFromUtf8(root)), limit_(limit) {}

  std::vector<std::string> notes;

  // The data: URL for a reference made from `base`, or nullopt to leave the reference alone.
  std::optional<std::string> DataUrl(std::string_view reference, const fs::path& base, int depth = 0) {
    // Base64 makes three bytes four: a file larger than 3/4 of what is left cannot fit.
    auto loaded = Load(reference, base, Left() / 4 * 3 + 3);
    if (!loaded) return std::nullopt;
    const std::string type = MimeType(loaded->file);
    if (type == "text/css") {
      if (depth > 8 || sheets_.count(Utf8FromPath(loaded->file))) return std::nullopt;  // an @import cycle
      loaded->bytes = InlineSheet(AsUtf8Text(std::move(loaded->bytes)), loaded->file, depth + 1);
    }
    std::string url = "data:" + type + ";base64," + Base64Encode(loaded->bytes);
    if (!Afford(url.size(), reference)) return std::nullopt;
    return url;
  }

  // A local file's text for an inline <style> or <script>, or nullopt to leave the reference alone.
  std::optional<std::string> Text(std::string_view reference, const fs::path& base, bool css) {
    auto loaded = Load(reference, base, Left());
    if (!loaded) return std::nullopt;
    std::string text = AsUtf8Text(std::move(loaded->bytes));
    if (css) text = InlineSheet(text, loaded->file, 1);
    if (!Afford(text.size(), reference)) return std::nullopt;
    return text;
  }

  // Style sheet text with its url()s made data: URLs, resolved against `base`.
  std::string InlineCss(const std::string& css, const fs::path& base, int depth = 0) {
    std::string out;
    std::size_t i = 0;
    while (i < css.size()) {
      if (css.compare(i, 2, "/*") == 0) {
        const std::size_t end = css.find("*/", i + 2);
        const std::size_t stop = end == std::string::npos ? css.size() : end + 2;
        out.append(css, i, stop - i);
        i = stop;
        continue;
      }
      if (css[i] == '"' || css[i] == '\'') {
        std::size_t j = i + 1;
        while (j < css.size() && css[j] != css[i] && css[j] != '\n') j += css[j] == '\\' ? 2 : 1;
        j = std::min(j + 1, css.size());
        out.append(css, i, j - i);
        i = j;
        continue;
      }
      if ((i + 4 <= css.size()) && Lower(css.substr(i, 4)) == "url(" &&
          (i == 0 || !(std::isalnum(static_cast<unsigned char>(css[i - 1])) || css[i - 1] == '-' || css[i - 1] == '_'))) {
        std::size_t j = i + 4;
        while (j < css.size() && std::isspace(static_cast<unsigned char>(css[j]))) ++j;
        std::string reference;
        bool fine = true;
        if (j < css.size() && (css[j] == '"' || css[j] == '\'')) {
          const char quote = css[j++];
          while (j < css.size() && css[j] != quote) {
            if (css[j] == '\\' && j + 1 < css.size()) ++j;
            reference += css[j++];
          }
          ++j;
          while (j < css.size() && std::isspace(static_cast<unsigned char>(css[j]))) ++j;
          fine = j < css.size() && css[j] == ')';
        } else {
          while (j < css.size() && css[j] != ')') reference += css[j++];
          fine = j < css.size();
        }
        if (fine) {
          if (auto url = DataUrl(Trim(reference), base, depth)) {
            out += "url(\"" + *url + "\")";
            i = j + 1;
            continue;
          }
        }
      }
      out += css[i++];
    }
    return out;
  }

  // Picks the URLs out of a srcset value and makes each local one a data: URL.
  std::optional<std::string> InlineSrcset(std::string_view value, const fs::path& base) {
    std::string out;
    bool changed = false;
    std::size_t i = 0;
    while (i < value.size()) {
      while (i < value.size() && (std::isspace(static_cast<unsigned char>(value[i])) || value[i] == ',')) ++i;
      if (i >= value.size()) break;
      std::size_t j = i;
      while (j < value.size() && !std::isspace(static_cast<unsigned char>(value[j]))) ++j;
      std::string_view url = value.substr(i, j - i);
      std::string_view descriptor;
      if (!url.empty() && url.back() == ',') {
        while (!url.empty() && url.back() == ',') url.remove_suffix(1);
      } else {
        std::size_t k = j;
        int depth = 0;
        while (k < value.size() && (value[k] != ',' || depth > 0)) {
          if (value[k] == '(') ++depth;
          if (value[k] == ')') --depth;
          ++k;
        }
        descriptor = Trim(value.substr(j, k - j));
        j = k;
      }
      if (!out.empty()) out += ", ";
      if (auto data = DataUrl(url, base)) {
        out += *data;
        changed = true;
      } else {
        out += url;
      }
      if (!descriptor.empty()) out += " " + std::string(descriptor);
      i = j;
    }
    if (!changed) return std::nullopt;
    return out;
  }

  const fs::path& PageFolder() const { return pageFolder_; }

 private:
  void Note(std::string_view reference, const std::string& why) {
    notes.push_back(std::string(reference) + " " + why + "; left as it was");
  }

  std::string LimitText() const {
    return limit_ >= (1u << 20) ? std::to_string(limit_ >> 20) + " MB" : std::to_string(limit_) + " bytes";
  }

  void NotePastLimit(std::string_view reference) {
    Note(reference, "would take the page past the inlining limit of " + LimitText() + " (--inline-limit)");
  }

  bool Afford(std::size_t size, std::string_view reference) {
    if (used_ + size > limit_) {
      NotePastLimit(reference);
      return false;
    }
    used_ += size;
    return true;
  }

  std::uintmax_t Left() const { return limit_ - std::min(used_, limit_); }

  struct Loaded {
    fs::path file;
    std::string bytes;
  };

  // The local file a reference names, with its bytes; nullopt when the reference is to be left
  // alone (not a file inside the folder, or one that cannot be read, which is noted).
  // A page's style sheets can name one another over and over (each nested url() is looked up
  // and read again for each place it is used): past these budgets nothing more is looked up or
  // read for the page, and that is said once.
  static constexpr std::size_t kMaxLoads = 4096;
  std::uintmax_t ReadBudget() const { return 2 * limit_ + (1u << 20); }
  bool WithinBudgets(std::uintmax_t size) {
    if (loads_ < kMaxLoads && read_ + size <= ReadBudget()) return true;
    if (!overBudget_)
      notes.push_back("the page's assets name assets more than " + std::to_string(kMaxLoads) +
                      " times, or would take more than " + std::to_string(ReadBudget() >> 20) +
                      " MB of reading; the references after that are left as they were");
    overBudget_ = true;
    return false;
  }

  // The local file a reference names, with its bytes; nullopt when the reference is to be left
  // alone (not a file inside the folder, one that cannot be read, or one larger than `most`
  // bytes, which are noted). The size is looked at before anything is read.
  std::optional<Loaded> Load(std::string_view reference, const fs::path& base, std::uintmax_t most) {
    if (!WithinBudgets(0)) return std::nullopt;
    ++loads_;
    auto file = Resolve(reference, base);
    if (!file) return std::nullopt;
    std::error_code error;
    const std::uintmax_t size = fs::file_size(*file, error);
    if (error) {
      Note(reference, "cannot be read");
      return std::nullopt;
    }
    if (size > most) {
      NotePastLimit(reference);
      return std::nullopt;
    }
    if (!WithinBudgets(size)) return std::nullopt;
    std::string bytes;
    try {
      bytes = ReadFile(Utf8FromPath(*file), most);
    } catch (const EFileTooLarge&) {  // it grew since it was looked at
      read_ += most + 1;
      NotePastLimit(reference);
      return std::nullopt;
    } catch (const EFileError&) {
      Note(reference, "cannot be read");
      return std::nullopt;
    }
    read_ += bytes.size();
    return Loaded{std::move(*file), std::move(bytes)};
  }

  // A style sheet's text with its own url()s inlined; the sheet counts as open meanwhile, so an
  // @import of itself (directly or round about) is left alone.
  std::string InlineSheet(const std::string& css, const fs::path& file, int depth) {
    sheets_.insert(Utf8FromPath(file));
    std::string inlined = InlineCss(css, file.parent_path(), depth);
    sheets_.erase(Utf8FromPath(file));
    return inlined;
  }

  // The file a reference names, when it is a relative path to a file inside the root.
  std::optional<fs::path> Resolve(std::string_view reference, const fs::path& base) {
    reference = Trim(reference);
    if (reference.empty() || reference[0] == '#') return std::nullopt;
    std::size_t k = 0;
    while (k < reference.size() && (std::isalnum(static_cast<unsigned char>(reference[k])) || reference[k] == '+' ||
                                    reference[k] == '-' || reference[k] == '.'))
      ++k;
    if (k > 0 && k < reference.size() && reference[k] == ':' && std::isalpha(static_cast<unsigned char>(reference[0])))
      return std::nullopt;  // http:, https:, data:, ... stay as they are
    if (reference.rfind("//", 0) == 0) return std::nullopt;
    std::string_view path = reference.substr(0, reference.find_first_of("?#"));
    if (path.empty()) return std::nullopt;
    if (path[0] == '/' || path[0] == '\\') {
      Note(reference, "is an absolute path, not read");
      return std::nullopt;
    }
    std::string decoded;
    for (std::size_t i = 0; i < path.size(); ++i) {
      if (path[i] == '%' && i + 2 < path.size() + 0 && HexDigit(path[i + 1]) >= 0 && HexDigit(path[i + 2]) >= 0) {
        decoded += static_cast<char>(HexDigit(path[i + 1]) * 16 + HexDigit(path[i + 2]));
        i += 2;
      } else {
        decoded += path[i];
      }
    }
    const fs::path wanted = (base / PathFromUtf8(decoded)).lexically_normal();
    if (!IsWithin(wanted, root_)) {
      Note(reference, "lies outside the source folder, not read");
      return std::nullopt;
    }
    std::error_code error;
    const fs::path real = fs::canonical(wanted, error);
    if (error || !fs::is_regular_file(real, error)) {
      Note(reference, "is missing");
      return std::nullopt;
    }
    if (!IsWithin(real, root_)) {
      Note(reference, "lies outside the source folder, not read");
      return std::nullopt;
    }
    return real;
  }

  fs::path pageFolder_, root_;
  std::uintmax_t limit_, used_ = 0, read_ = 0;
  std::size_t loads_ = 0;
  bool overBudget_ = false;
  std::set<std::string> sheets_;
};

struct Edit {
  std::size_t begin, end;
  std::string text;
};

struct DocumentDeleter {
  void operator()(lxb_html_document_t* document) const { lxb_html_document_destroy(document); }
};

// Where an element was written in the page: its start tag, the end of its end tag (kept for
// style and script, whose whole element may be replaced), and each attribute's value as written
// (quotes included), by the attribute's lowercase name.
struct Written {
  std::size_t begin = 0, end = 0;
  std::optional<std::size_t> closeEnd;
  std::map<std::string, std::pair<std::size_t, std::size_t>> values;
};

// Parses the page as the locking does (lexbor, scripting off) and notes where each element the
// parser made from a start tag was written. The page is given to the parser whole, so that the
// tokenizer's positions point into it. Elements the tree builder makes on its own (implied ones,
// clones of formatting elements) have no place of their own and are left as they are.
class WrittenPage {
 public:
  explicit WrittenPage(const std::string& page) : page_(page) {
    document_.reset(lxb_html_document_create());
    if (!document_) throw std::bad_alloc();
    lxb_dom_document_scripting_set(&document_->dom_document, false);
    Check(lxb_html_document_parse_chunk_begin(document_.get()));
    lxb_html_tokenizer_t* tokenizer =
        lxb_html_parser_tokenizer(static_cast<lxb_html_parser_t*>(document_->dom_document.parser));
    treeCallback_ = tokenizer->callback_token_done;
    treeContext_ = tokenizer->callback_token_ctx;
    lxb_html_tokenizer_callback_token_done_set(tokenizer, &WrittenPage::OnToken, this);
    lxb_html_tokenizer_keep_duplicate_set(tokenizer, true);  // the tree keeps the first of each name
    Check(lxb_html_document_parse_chunk(document_.get(), reinterpret_cast<const lxb_char_t*>(page_.data()),
                                        page_.size()));
    Check(lxb_html_document_parse_chunk_end(document_.get()));
  }

  lxb_dom_node_t* Root() const { return lxb_dom_interface_node(lxb_dom_document_element(&document_->dom_document)); }

  // Where the element was written, or null when the parser made it on its own.
  static const Written* Of(const lxb_dom_node_t* node) { return static_cast<const Written*>(node->user); }

  // Where the body's content starts: after a written <body> tag, else where the markup that
  // implied the body starts (the page's end when nothing did).
  std::size_t BodyStart() const {
    for (lxb_dom_node_t* child = Root() ? lxb_dom_node_first_child(Root()) : nullptr; child;
         child = lxb_dom_node_next(child)) {
      if (child->type == LXB_DOM_NODE_TYPE_ELEMENT && child->ns == LXB_NS_HTML && child->local_name == LXB_TAG_BODY)
        return Of(child) ? Of(child)->end : impliedBodyStart_;
    }
    return page_.size();
  }

 private:
  static void Check(lxb_status_t status) {
    if (status == LXB_STATUS_ERROR_MEMORY_ALLOCATION) throw std::bad_alloc();
    if (status != LXB_STATUS_OK) throw std::runtime_error("the page could not be parsed");
  }

  std::optional<std::size_t> Offset(const lxb_char_t* at) const {
    const auto* text = reinterpret_cast<const char*>(at);
    if (!at || text < page_.data() || text > page_.data() + page_.size()) return std::nullopt;
    return static_cast<std::size_t>(text - page_.data());
  }

  // Each token is noted before the tree builder sees it, then matched with what it made.
  static lxb_html_token_t* OnToken(lxb_html_tokenizer_t* tokenizer, lxb_html_token_t* token, void* context) {
    auto* self = static_cast<WrittenPage*>(context);
    const lxb_tag_id_t tag = token->tag_id;
    const bool start = (token->type & LXB_HTML_TOKEN_TYPE_CLOSE) == 0 && tag >= LXB_TAG__BEGIN;
    const bool close = (token->type & LXB_HTML_TOKEN_TYPE_CLOSE) != 0;
    // The tokenizer places a tag from its name on; the tag is taken from its '<' to its '>', which
    // is the first '>' after the name and the last attribute (every attribute is kept in the
    // token, so none is left whose value could hold a '>').
    auto begin = self->Offset(token->begin);
    auto end = self->Offset(token->end);
    Written written;
    if (begin && end && tag >= LXB_TAG__BEGIN) {
      while (*begin > 0 && self->page_[*begin] != '<') --*begin;
      for (const lxb_html_token_attr_t* attribute = token->attr_first; attribute; attribute = attribute->next) {
        const auto nameBegin = self->Offset(attribute->name_begin);
        const auto nameEnd = self->Offset(attribute->name_end);
        auto valueBegin = self->Offset(attribute->value_begin);
        auto valueEnd = self->Offset(attribute->value_end);
        if (nameEnd) *end = std::max(*end, *nameEnd);
        if (!valueBegin || !valueEnd || *valueEnd < *valueBegin) continue;
        const char quote = *valueBegin > 0 ? self->page_[*valueBegin - 1] : '\0';
        if ((quote == '"' || quote == '\'') && *valueEnd < self->page_.size() && self->page_[*valueEnd] == quote) {
          --*valueBegin;
          ++*valueEnd;
        }
        *end = std::max(*end, *valueEnd);
        // Of two attributes of one name the element keeps the first.
        if (start && nameBegin && nameEnd && *nameBegin <= *nameEnd)
          written.values.emplace(Lower(self->page_.substr(*nameBegin, *nameEnd - *nameBegin)),
                                 std::make_pair(*valueBegin, *valueEnd));
      }
      const std::size_t closing = self->page_.find('>', *end);
      *end = closing == std::string::npos ? self->page_.size() : closing + 1;
      written.begin = *begin;
      written.end = *end;
    }
    if (close && self->open_ && self->open_->local_name == tag) {
      auto* open = const_cast<Written*>(Of(self->open_));
      open->closeEnd = end ? *end : self->page_.size();
      self->open_ = nullptr;
    }

    lxb_html_token_t* next = self->treeCallback_(tokenizer, token, self->treeContext_);

    // The elements pushed for this token (lexbor's tree keeps the list, see third_party/README.md):
    // the one made from the token is the last of its name, after any it implied or reopened.
    const lexbor_array_t* pushed = lxb_html_tokenizer_tree(tokenizer)->token_pushed;
    lxb_dom_node_t* made = nullptr;
    for (std::size_t k = pushed->length; start && begin && end && !made && k != 0; --k) {
      auto* node = static_cast<lxb_dom_node_t*>(pushed->list[k - 1]);
      if (node->user == nullptr &&
          (node->local_name == tag || (tag == LXB_TAG_IMAGE && node->local_name == LXB_TAG_IMG)))
        made = node;
    }
    if (made) {
      self->written_.push_back(std::move(written));
      made->user = &self->written_.back();
      // Style and script hold text up to their own end tag, which is the next end tag.
      if (made->ns == LXB_NS_HTML && (made->local_name == LXB_TAG_STYLE || made->local_name == LXB_TAG_SCRIPT))
        self->open_ = made;
    }
    for (std::size_t k = 0; k < pushed->length && !self->impliedBody_; ++k) {
      const auto* node = static_cast<const lxb_dom_node_t*>(pushed->list[k]);
      if (node->local_name == LXB_TAG_BODY && node->ns == LXB_NS_HTML && node->user == nullptr) {
        self->impliedBody_ = true;
        self->impliedBodyStart_ = begin.value_or(self->page_.size());
      }
    }
    return next;
  }

  const std::string& page_;
  std::unique_ptr<lxb_html_document_t, DocumentDeleter> document_;
  lxb_html_tokenizer_token_f treeCallback_ = nullptr;
  void* treeContext_ = nullptr;
  std::deque<Written> written_;  // a deque: the nodes point at its elements
  lxb_dom_node_t* open_ = nullptr;
  bool impliedBody_ = false;
  std::size_t impliedBodyStart_ = 0;
};

class PageEditor {
 public:
  PageEditor(const std::string& page, Inliner& inliner, bool moveHead)
      : page_(page), inliner_(inliner), moveHead_(moveHead) {}

  std::string Run() {
    const WrittenPage parsed(page_);
    if (lxb_dom_node_t* root = parsed.Root()) Visit(root, false);
    const std::size_t bodyStart = parsed.BodyStart();
    if (!carried_.empty()) edits_.push_back({bodyStart, bodyStart, carried_});
    std::stable_sort(edits_.begin(), edits_.end(), [](const Edit& a, const Edit& b) { return a.begin < b.begin; });
    std::string out;
    std::size_t at = 0;
    for (const Edit& edit : edits_) {
      if (edit.begin < at) continue;  // overlapping edits cannot happen; never apply one twice
      out.append(page_, at, edit.begin - at);
      out += edit.text;
      at = edit.end;
    }
    out.append(page_, at, std::string::npos);
    return out;
  }

 private:
  static lxb_dom_element_t* Element(lxb_dom_node_t* node) { return lxb_dom_interface_element(node); }

  static std::optional<std::string> Attribute(lxb_dom_node_t* node, std::string_view name) {
    std::size_t length = 0;
    const lxb_char_t* value = lxb_dom_element_get_attribute(
        Element(node), reinterpret_cast<const lxb_char_t*>(name.data()), name.size(), &length);
    if (!value) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(value), length);
  }

  static bool HasToken(const std::optional<std::string>& list, std::string_view token) {
    if (!list) return false;
    const std::string lowered = Lower(*list);
    std::size_t i = 0;
    while (i < lowered.size()) {
      while (i < lowered.size() && std::isspace(static_cast<unsigned char>(lowered[i]))) ++i;
      std::size_t j = i;
      while (j < lowered.size() && !std::isspace(static_cast<unsigned char>(lowered[j]))) ++j;
      if (lowered.compare(i, j - i, token) == 0 && j - i == token.size()) return true;
      i = j;
    }
    return false;
  }

  // The range an element takes in the page, start tag to end tag (or the page's end when the
  // end tag never came).
  static std::optional<std::pair<std::size_t, std::size_t>> Range(const lxb_dom_node_t* node) {
    const Written* written = WrittenPage::Of(node);
    if (!written) return std::nullopt;
    return std::make_pair(written->begin, written->closeEnd.value_or(written->end));
  }

  // A start tag rebuilt from the element's attributes, with some replaced (empty value: dropped).
  static std::string StartTag(const char* name, lxb_dom_node_t* node,
                              const std::map<std::string, std::optional<std::string>>& changes) {
    std::string tag = "<" + std::string(name);
    std::set<std::string> seen;
    for (lxb_dom_attr_t* attribute = lxb_dom_element_first_attribute(Element(node)); attribute;
         attribute = lxb_dom_element_next_attribute(attribute)) {
      std::size_t length = 0;
      const lxb_char_t* qualified = lxb_dom_attr_qualified_name(attribute, &length);
      const std::string attributeName(reinterpret_cast<const char*>(qualified), length);
      const lxb_char_t* raw = lxb_dom_attr_value(attribute, &length);
      std::string value = raw ? std::string(reinterpret_cast<const char*>(raw), length) : std::string();
      if (const auto change = changes.find(attributeName); change != changes.end()) {
        seen.insert(change->first);
        if (!change->second) continue;
        value = *change->second;
      }
      tag += " " + attributeName + "=\"" + EscapeAttribute(value) + "\"";
    }
    for (const auto& [attributeName, value] : changes)
      if (!seen.count(attributeName) && value) tag += " " + attributeName + "=\"" + EscapeAttribute(*value) + "\"";
    return tag + ">";
  }

  static std::string TextOf(lxb_dom_node_t* node) {
    std::string text;
    for (lxb_dom_node_t* child = lxb_dom_node_first_child(node); child; child = lxb_dom_node_next(child)) {
      if (child->type != LXB_DOM_NODE_TYPE_TEXT && child->type != LXB_DOM_NODE_TYPE_CDATA_SECTION) continue;
      const lexbor_str_t& data = lxb_dom_interface_character_data(child)->data;
      text.append(reinterpret_cast<const char*>(data.data), data.length);
    }
    return text;
  }

  // Replaces an element, or, in the head, moves its new text to the start of the body.
  void Replace(const lxb_dom_node_t* node, bool inHead, const std::string& text) {
    const auto range = Range(node);
    if (!range) return;
    if (inHead) {
      carried_ += text;
      edits_.push_back({range->first, range->second, ""});
    } else {
      edits_.push_back({range->first, range->second, text});
    }
  }

  void ReplaceAttribute(const lxb_dom_node_t* node, const std::string& name, const std::string& value) {
    const Written* written = WrittenPage::Of(node);
    if (!written) return;
    const auto found = written->values.find(name);
    if (found == written->values.end()) return;
    edits_.push_back({found->second.first, found->second.second, "\"" + EscapeAttribute(value) + "\""});
  }

  void Visit(lxb_dom_node_t* node, bool inHead) {
    if (node->type != LXB_DOM_NODE_TYPE_ELEMENT) return;
    if (node->ns != LXB_NS_HTML) return;  // svg and math keep their own references
    const fs::path& folder = inliner_.PageFolder();
    switch (node->local_name) {
      case LXB_TAG_HEAD:
        for (lxb_dom_node_t* child = lxb_dom_node_first_child(node); child; child = lxb_dom_node_next(child))
          Visit(child, moveHead_);
        return;
      case LXB_TAG_LINK: {
        const auto rel = Attribute(node, "rel");
        const auto href = Attribute(node, "href");
        if (HasToken(rel, "stylesheet") && href) {
          if (auto css = inliner_.Text(*href, folder, true)) {
            std::string tag = "<style";
            if (const auto media = Attribute(node, "media")) tag += " media=\"" + EscapeAttribute(*media) + "\"";
            Replace(node, inHead, tag + ">" + GuardEndTag(*css, "style") + "</style>");
            return;
          }
        } else if (HasToken(rel, "icon") && href) {
          if (auto url = inliner_.DataUrl(*href, folder)) {
            if (inHead) Replace(node, true, StartTag("link", node, {{"href", *url}}));
            else ReplaceAttribute(node, "href", *url);
            return;
          }
        }
        if (inHead && HasToken(rel, "stylesheet")) Replace(node, true, StartTag("link", node, {}));
        return;
      }
      case LXB_TAG_STYLE: {
        const std::string css = inliner_.InlineCss(TextOf(node), folder);
        Replace(node, inHead, StartTag("style", node, {}) + GuardEndTag(css, "style") + "</style>");
        return;
      }
      case LXB_TAG_SCRIPT: {
        if (const auto src = Attribute(node, "src")) {
          if (auto code = inliner_.Text(*src, folder, false)) {
            Replace(node, inHead,
                    StartTag("script", node, {{"src", std::nullopt}}) + GuardEndTag(*code, "script") + "</script>");
            return;
          }
        }
        if (inHead) {
          if (const auto range = Range(node)) Replace(node, true, page_.substr(range->first, range->second - range->first));
        }
        return;
      }
      case LXB_TAG_IMG:
      case LXB_TAG_SOURCE:
      case LXB_TAG_INPUT: {
        if (const auto src = Attribute(node, "src"); src && node->local_name != LXB_TAG_SOURCE)
          if (auto url = inliner_.DataUrl(*src, folder)) ReplaceAttribute(node, "src", *url);
        if (const auto srcset = Attribute(node, "srcset"))
          if (auto value = inliner_.InlineSrcset(*srcset, folder)) ReplaceAttribute(node, "srcset", *value);
        break;
      }
      default:
        break;
    }
    if (const auto style = Attribute(node, "style"); style && Lower(*style).find("url(") != std::string::npos) {
      const std::string css = inliner_.InlineCss(*style, folder);
      if (css != *style) ReplaceAttribute(node, "style", css);
    }
    // A template's content is a fragment of its own, not among its children: it is not shown
    // until a script puts it in the page, and is left as written.
    for (lxb_dom_node_t* child = lxb_dom_node_first_child(node); child; child = lxb_dom_node_next(child))
      Visit(child, inHead);
  }

  const std::string& page_;
  Inliner& inliner_;
  std::vector<Edit> edits_;
  std::string carried_;
  bool moveHead_;
};

}  // namespace

InlinedPage InlineAssets(std::string_view pageBytes, const std::string& pageFile, const std::string& root,
                         std::uintmax_t limit, bool moveHead) {
  const std::string page = Utf16ToUtf8(DecodeHtmlBytes(pageBytes));
  Inliner inliner(pageFile, root, limit);
  PageEditor editor(page, inliner, moveHead);
  InlinedPage result;
  result.bytes = "\xEF\xBB\xBF" + editor.Run();
  result.notes = std::move(inliner.notes);
  return result;
}

}  // namespace lockcore
