// The page is parsed as HTML5 (as the body markup is) to find the elements that name assets; the
// page's own text is then edited in place at the source positions the parser reports, so
// everything else stays exactly as it was written. Elements of the head that carry the page's
// look (style sheets, styles, scripts, icons) move to the start of the body, because a locked
// page of the classic format carries only the body.
#include "lockcore/InlineAssets.h"

#include <gumbo.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "lockcore/Base64.h"
#include "lockcore/Files.h"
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
  const auto found = kTypes.find(Lower(path.extension().string()));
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
      : pageFolder_(fs::path(pageFile).parent_path()), root_(root), limit_(limit) {}

  std::vector<std::string> notes;

  // The data: URL for a reference made from `base`, or nullopt to leave the reference alone.
  std::optional<std::string> DataUrl(std::string_view reference, const fs::path& base, int depth = 0) {
    // Base64 makes three bytes four: a file larger than 3/4 of what is left cannot fit.
    auto loaded = Load(reference, base, Left() / 4 * 3 + 3);
    if (!loaded) return std::nullopt;
    const std::string type = MimeType(loaded->file);
    if (type == "text/css") {
      if (depth > 8 || sheets_.count(loaded->file.string())) return std::nullopt;  // an @import cycle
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
      bytes = ReadFile(file->string(), most);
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
    sheets_.insert(file.string());
    std::string inlined = InlineCss(css, file.parent_path(), depth);
    sheets_.erase(file.string());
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
    const fs::path wanted = (base / decoded).lexically_normal();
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

class PageEditor {
 public:
  PageEditor(const std::string& page, Inliner& inliner, bool moveHead)
      : page_(page), inliner_(inliner), moveHead_(moveHead) {}

  std::string Run() {
    std::unique_ptr<GumboOutput, void (*)(GumboOutput*)> output(
        gumbo_parse_with_options(&kGumboDefaultOptions, page_.data(), page_.size()),
        [](GumboOutput* o) { gumbo_destroy_output(&kGumboDefaultOptions, o); });
    Visit(output->root, false);
    std::size_t bodyStart = page_.size();
    if (const GumboNode* body = FindBody(output->root)) bodyStart = ContentStart(body);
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
  static const GumboNode* FindBody(const GumboNode* html) {
    if (!html || html->type != GUMBO_NODE_ELEMENT) return nullptr;
    const GumboVector& children = html->v.element.children;
    for (unsigned k = 0; k < children.length; ++k) {
      const auto* child = static_cast<const GumboNode*>(children.data[k]);
      if (child->type == GUMBO_NODE_ELEMENT && child->v.element.tag == GUMBO_TAG_BODY) return child;
    }
    return nullptr;
  }

  bool InPage(const char* data) const { return data && data >= page_.data() && data <= page_.data() + page_.size(); }

  std::size_t ContentStart(const GumboNode* body) const {
    const GumboElement& element = body->v.element;
    if (element.original_tag.length && InPage(element.original_tag.data))
      return static_cast<std::size_t>(element.original_tag.data - page_.data()) + element.original_tag.length;
    if (element.children.length) {
      const auto* first = static_cast<const GumboNode*>(element.children.data[0]);
      return first->type == GUMBO_NODE_ELEMENT ? first->v.element.start_pos.offset : first->v.text.start_pos.offset;
    }
    return page_.size();
  }

  static const char* Attribute(const GumboElement& element, const char* name) {
    const GumboAttribute* attribute = gumbo_get_attribute(&element.attributes, name);
    return attribute ? attribute->value : nullptr;
  }

  static bool HasToken(const char* list, std::string_view token) {
    if (!list) return false;
    const std::string lowered = Lower(list);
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

  // The range an element takes in the page, start tag to end tag, when the parser saw both ends.
  std::optional<std::pair<std::size_t, std::size_t>> Range(const GumboElement& element) const {
    if (!element.original_tag.length || !InPage(element.original_tag.data)) return std::nullopt;
    const std::size_t begin = static_cast<std::size_t>(element.original_tag.data - page_.data());
    std::size_t end = begin + element.original_tag.length;
    if (element.original_end_tag.length && InPage(element.original_end_tag.data))
      end = static_cast<std::size_t>(element.original_end_tag.data - page_.data()) + element.original_end_tag.length;
    else if (element.children.length)
      end = std::max<std::size_t>(end, element.end_pos.offset);
    return std::make_pair(begin, end);
  }

  // A start tag rebuilt from the element's attributes, with some replaced (empty value: dropped).
  static std::string StartTag(const char* name, const GumboElement& element,
                              const std::map<std::string, std::optional<std::string>>& changes) {
    std::string tag = "<" + std::string(name);
    std::set<std::string> seen;
    for (unsigned k = 0; k < element.attributes.length; ++k) {
      const auto* attribute = static_cast<const GumboAttribute*>(element.attributes.data[k]);
      std::string value = attribute->value;
      if (const auto change = changes.find(attribute->name); change != changes.end()) {
        seen.insert(change->first);
        if (!change->second) continue;
        value = *change->second;
      }
      tag += " " + std::string(attribute->name) + "=\"" + EscapeAttribute(value) + "\"";
    }
    for (const auto& [attributeName, value] : changes)
      if (!seen.count(attributeName) && value) tag += " " + attributeName + "=\"" + EscapeAttribute(*value) + "\"";
    return tag + ">";
  }

  static std::string TextOf(const GumboElement& element) {
    std::string text;
    for (unsigned k = 0; k < element.children.length; ++k) {
      const auto* child = static_cast<const GumboNode*>(element.children.data[k]);
      if (child->type == GUMBO_NODE_TEXT || child->type == GUMBO_NODE_WHITESPACE || child->type == GUMBO_NODE_CDATA)
        text += child->v.text.text;
    }
    return text;
  }

  // Replaces an element, or, in the head, moves its new text to the start of the body.
  void Replace(const GumboElement& element, bool inHead, const std::string& text) {
    const auto range = Range(element);
    if (!range) return;
    if (inHead) {
      carried_ += text;
      edits_.push_back({range->first, range->second, ""});
    } else {
      edits_.push_back({range->first, range->second, text});
    }
  }

  void ReplaceAttribute(const GumboElement& element, const char* name, const std::string& value) {
    const GumboAttribute* attribute = gumbo_get_attribute(&element.attributes, name);
    if (!attribute || !attribute->original_value.length || !InPage(attribute->original_value.data)) return;
    const std::size_t begin = static_cast<std::size_t>(attribute->original_value.data - page_.data());
    edits_.push_back({begin, begin + attribute->original_value.length, "\"" + EscapeAttribute(value) + "\""});
  }

  void Visit(const GumboNode* node, bool inHead) {
    if (node->type != GUMBO_NODE_ELEMENT) return;
    const GumboElement& element = node->v.element;
    if (element.tag_namespace != GUMBO_NAMESPACE_HTML) return;  // svg and math keep their own references
    const fs::path& folder = inliner_.PageFolder();
    switch (element.tag) {
      case GUMBO_TAG_HEAD:
        for (unsigned k = 0; k < element.children.length; ++k)
          Visit(static_cast<const GumboNode*>(element.children.data[k]), moveHead_);
        return;
      case GUMBO_TAG_LINK: {
        const char* rel = Attribute(element, "rel");
        const char* href = Attribute(element, "href");
        if (HasToken(rel, "stylesheet") && href) {
          if (auto css = inliner_.Text(href, folder, true)) {
            std::string tag = "<style";
            if (const char* media = Attribute(element, "media")) tag += " media=\"" + EscapeAttribute(media) + "\"";
            Replace(element, inHead, tag + ">" + GuardEndTag(*css, "style") + "</style>");
            return;
          }
        } else if (HasToken(rel, "icon") && href) {
          if (auto url = inliner_.DataUrl(href, folder)) {
            if (inHead) Replace(element, true, StartTag("link", element, {{"href", *url}}));
            else ReplaceAttribute(element, "href", *url);
            return;
          }
        }
        if (inHead && HasToken(rel, "stylesheet")) Replace(element, true, StartTag("link", element, {}));
        return;
      }
      case GUMBO_TAG_STYLE: {
        const std::string css = inliner_.InlineCss(TextOf(element), folder);
        Replace(element, inHead, StartTag("style", element, {}) + GuardEndTag(css, "style") + "</style>");
        return;
      }
      case GUMBO_TAG_SCRIPT: {
        const char* src = Attribute(element, "src");
        if (src) {
          if (auto code = inliner_.Text(src, folder, false)) {
            Replace(element, inHead,
                    StartTag("script", element, {{"src", std::nullopt}}) + GuardEndTag(*code, "script") + "</script>");
            return;
          }
        }
        if (inHead) {
          const auto range = Range(element);
          if (range) Replace(element, true, page_.substr(range->first, range->second - range->first));
        }
        return;
      }
      case GUMBO_TAG_IMG:
      case GUMBO_TAG_SOURCE:
      case GUMBO_TAG_INPUT: {
        if (const char* src = Attribute(element, "src"); src && element.tag != GUMBO_TAG_SOURCE)
          if (auto url = inliner_.DataUrl(src, folder)) ReplaceAttribute(element, "src", *url);
        if (const char* srcset = Attribute(element, "srcset"))
          if (auto value = inliner_.InlineSrcset(srcset, folder)) ReplaceAttribute(element, "srcset", *value);
        break;
      }
      default:
        break;
    }
    if (const char* style = Attribute(element, "style"); style && Lower(style).find("url(") != std::string::npos) {
      const std::string css = inliner_.InlineCss(style, folder);
      if (css != style) ReplaceAttribute(element, "style", css);
    }
    if (element.tag == GUMBO_TAG_TEMPLATE) return;
    for (unsigned k = 0; k < element.children.length; ++k)
      Visit(static_cast<const GumboNode*>(element.children.data[k]), inHead);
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
