// `veilmark-upload --cli`: the upload engine for scripts. What is left out is said before
// anything is sent; progress on a terminal; each distinct failure once with the files it hit;
// exit status 1 when anything was not uploaded.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace upload {

// args are those after "--cli". `terminal`: whether err is a terminal (progress is drawn there).
int RunUploadCli(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
                 std::ostream& err, bool terminal);

// The whole program's help: the window, --cli and its options.
std::string UploadHelp();

// The first line of `in` without its line break, or false with the reason in *error when there
// is none or it is longer than a password can be (64 KiB): /dev/zero is not read to the end.
bool ReadPasswordLine(std::istream& in, const std::string& from, std::string* line, std::string* error);

}  // namespace upload
