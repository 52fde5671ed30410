// A file or folder that could not be read, written, created or removed, said one way:
//   Cannot <verb> "<path>": <reason>
// The program's edges (the command line, the window's message box) show the message as it is.
// lockcore throws EFileError; the platform layer's own type derives from it, so the shape is
// written down once.
#pragma once

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>

namespace lockcore {

inline std::string FileErrorMessage(std::string_view verb, const std::string& path, const std::string& reason) {
  return "Cannot " + std::string(verb) + " \"" + path + "\": " + reason;
}

class EFileError : public std::runtime_error {
 public:
  // The reason is the system's text for the error number.
  EFileError(std::string_view verb, const std::string& path, int error)
      : EFileError(verb, path, std::strerror(error), error) {}
  EFileError(std::string_view verb, const std::string& path, const std::string& reason, int error = 0)
      : std::runtime_error(FileErrorMessage(verb, path, reason)), path_(path), reason_(reason), error_(error) {}
  const std::string& Path() const { return path_; }
  const std::string& Reason() const { return reason_; }
  int Error() const { return error_; }  // the errno behind it, or 0

 private:
  std::string path_, reason_;
  int error_;
};

// The file to write exists, and replacing it was not asked for.
class EFileExists : public EFileError {
 public:
  explicit EFileExists(const std::string& path) : EFileError("write", path, "the file exists", EEXIST) {}
};

}  // namespace lockcore
