// `veilmark-upload --cli`: the upload engine for scripts. Progress on a terminal, one line per
// failure, exit status 1 when anything was not uploaded.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace upload {

// args are those after "--cli". `terminal`: whether err is a terminal (progress is drawn there).
int RunUploadCli(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
                 std::ostream& err, bool terminal);

}  // namespace upload
