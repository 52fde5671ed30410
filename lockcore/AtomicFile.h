// Writing a whole file so that a crash never leaves half of it: the bytes go to a temporary file
// in the same folder, which is then renamed into place.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace lockcore {

class EWriteError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
class EFileExists : public EWriteError {
 public:
  using EWriteError::EWriteError;
};

// Writes the file. Without `overwrite`, an existing file is left alone and EFileExists thrown;
// other failures throw EWriteError naming the file and the reason. New files get mode 0644
// (less the umask); a replaced file keeps its mode.
void WriteFileAtomically(const std::string& path, std::string_view bytes, bool overwrite);

}  // namespace lockcore
