#include "cli/Password.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <istream>

#include "lockcore/Unicode.h"

namespace cli {
namespace {

std::string FirstLine(std::istream& in) {
  std::string line;
  std::getline(in, line);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace

std::string GetPassword(bool fromStdin, const std::string& passwordFile, bool confirm, Streams& streams) {
  std::string password;
  if (fromStdin) {
    password = FirstLine(streams.in);
  } else if (!passwordFile.empty()) {
    struct stat info {};
    if (::stat(passwordFile.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
      throw Failure(1, passwordFile + " is a folder, not a password file");
    std::ifstream file(passwordFile, std::ios::binary);
    if (!file) throw Failure(1, "cannot read " + passwordFile + ": " + std::strerror(errno));
    password = FirstLine(file);
  } else {
    const auto first = streams.prompt ? streams.prompt("Password: ") : std::nullopt;
    if (!first)
      throw Failure(2, "no terminal to ask for the password; use --password-stdin or --password-file");
    password = *first;
    if (confirm && !password.empty()) {
      const auto again = streams.prompt("Password again: ");
      if (!again || *again != password) throw Failure(2, "the passwords do not match");
    }
  }
  if (password.empty()) throw Failure(2, "the password is empty; a locked page needs one");
  // A NUL would end the password early in the locked page's script, and text that is not UTF-8
  // would turn into U+FFFD, so that different passwords open each other's pages.
  if (password.find('\0') != std::string::npos)
    throw Failure(2, "the password contains a NUL character; use a password without one");
  if (!lockcore::IsValidUtf8(password))
    throw Failure(2, "the password is not valid UTF-8 text; use a UTF-8 password (check the encoding of the "
                     "terminal or the password file)");
  return password;
}

}  // namespace cli
