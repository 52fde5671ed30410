#include "lockcore/ExcludePattern.h"

#include <fnmatch.h>

#include <algorithm>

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
      if (::fnmatch(pattern.c_str(), relativePath.substr(at, slash - at).c_str(), 0) == 0) return true;
      at = slash + 1;
    }
    return false;
  }
  // The path, or a folder it lies in: "images/old" leaves out images/old/a.png.
  for (std::size_t end = relativePath.find('/');; end = relativePath.find('/', end + 1)) {
    const std::string prefix = relativePath.substr(0, end);
    if (::fnmatch(pattern.c_str(), prefix.c_str(), FNM_PATHNAME) == 0) return true;
    if (end == std::string::npos) return false;
  }
}

const std::string* ExcludingPattern(const std::vector<std::string>& patterns, const std::string& relativePath) {
  const auto found = std::find_if(patterns.begin(), patterns.end(),
                                  [&](const std::string& pattern) { return MatchesExclude(pattern, relativePath); });
  return found == patterns.end() ? nullptr : &*found;
}

}  // namespace lockcore
