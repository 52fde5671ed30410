// Putting a page's local assets into the page, so that it keeps its look wherever it is saved:
// style sheets become <style> elements, scripts inline <script> elements, images, icons and the
// url()s inside style sheets data: URLs. Only files inside the page's source tree are read.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace lockcore {

struct InlinedPage {
  std::string bytes;               // the page as UTF-8, with a byte-order mark
  std::vector<std::string> notes;  // assets left as they were, and why
};

// `pageFile` is the page's path and `root` the source tree's folder, both canonical. References
// with a scheme (http:, data:, ...), absolute paths, and paths leading out of `root` stay as they
// are; so does everything once the inlined bytes would pass `limit`. With `moveHead`, the head's
// style sheets, styles, scripts and icons move to the start of the body (for a format that
// carries only the body).
InlinedPage InlineAssets(std::string_view pageBytes, const std::string& pageFile, const std::string& root,
                         std::uintmax_t limit, bool moveHead = true);

}  // namespace lockcore
