// What an owner's "--exclude GLOB" leaves out of a site, the one meaning for every tool that
// takes it (the folder job, the uploader): a GLOB without "/" is matched against every name
// along a file's path ("*.md", "drafts": the folder and all under it), one with "/" against its
// path under the folder given, or a folder that path lies in ("search/*", "images/old").
#pragma once

#include <string>
#include <vector>

namespace lockcore {

// Whether `pattern` leaves out the file at `relativePath` ("/"-separated, under the folder
// given). A leading "./" or "/" and a trailing "/" of the pattern are ignored; an empty pattern
// matches nothing.
bool MatchesExclude(const std::string& pattern, const std::string& relativePath);

// The first of `patterns` that leaves the file out, or nullptr.
const std::string* ExcludingPattern(const std::vector<std::string>& patterns, const std::string& relativePath);

}  // namespace lockcore
