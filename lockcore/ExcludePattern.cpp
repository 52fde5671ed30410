#include "lockcore/ExcludePattern.h"

#include <algorithm>

#ifdef _WIN32
namespace {
// The C library's fnmatch(), which Windows lacks, for the patterns that name files here: `*`, `?`
// and `[...]` (`!` or `^` to negate, ranges), a backslash quoting the next character; with `pathname`, no
// wildcard matches a `/`.
bool Glob(const char* p, const char* s, bool pathname) {
  for (; *p; ++p, ++s) {
    switch (*p) {
      case '?':
        if (!*s || (pathname && *s == '/')) return false;
        break;
      case '*': {
        while (*p == '*') ++p;
        for (;; ++s) {
          if (Glob(p, s, pathname)) return true;
          if (!*s || (pathname && *s == '/')) return false;
        }
      }
      case '[': {
        if (!*s || (pathname && *s == '/')) return false;
        const char* q = p + 1;
        const bool negated = *q == '!' || *q == '^';
        if (negated) ++q;
        bool matched = false;
        for (bool first = true; *q && (first || *q != ']'); first = false) {
          const char low = *q;
          char high = low;
          if (q[1] == '-' && q[2] && q[2] != ']') high = q[2], q += 3;
          else ++q;
          if (low <= *s && *s <= high) matched = true;
        }
        if (!*q) {  // no closing bracket: a plain '['
          if (*s != '[') return false;
          break;
        }
        if (matched == negated) return false;
        p = q;
        break;
      }
      case '\\':
        if (p[1]) ++p;
        [[fallthrough]];
      default:
        if (*p != *s) return false;
    }
  }
  return !*s;
}
constexpr int FNM_PATHNAME = 1;
int fnmatch(const char* pattern, const char* name, int flags) { return Glob(pattern, name, flags & FNM_PATHNAME) ? 0 : 1; }
}  // namespace
#else
#include <fnmatch.h>
#endif

namespace lockcore {

bool MatchesExclude(const std::string& given, const std::string& relativePath) {
  std::string pattern = given;
  while (pattern.rfind("./", 0) == 0) pattern.erase(0, 2);
  while (!pattern.empty() && pattern.front() == '/') pattern.erase(0, 1);
  while (!pattern.empty() && pattern.back() == '/') pattern.pop_back();
  if (pattern.empty()) return false;
  if (pattern.find('/') == std::string::npos) {
    // Any name along the path: "drafts" leaves out the folder drafts and all under it.
    for (std::size_t at = 0; at <= relativePath.size();) {
      const auto slash = std::min(relativePath.find('/', at), relativePath.size());
      if (fnmatch(pattern.c_str(), relativePath.substr(at, slash - at).c_str(), 0) == 0) return true;
      at = slash + 1;
    }
    return false;
  }
  // The path, or a folder it lies in: "images/old" leaves out images/old/a.png.
  for (std::size_t end = relativePath.find('/');; end = relativePath.find('/', end + 1)) {
    const std::string prefix = relativePath.substr(0, end);
    if (fnmatch(pattern.c_str(), prefix.c_str(), FNM_PATHNAME) == 0) return true;
    if (end == std::string::npos) return false;
  }
}

const std::string* ExcludingPattern(const std::vector<std::string>& patterns, const std::string& relativePath) {
  const auto found = std::find_if(patterns.begin(), patterns.end(),
                                  [&](const std::string& pattern) { return MatchesExclude(pattern, relativePath); });
  return found == patterns.end() ? nullptr : &*found;
}

}  // namespace lockcore
