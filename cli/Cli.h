// veilmark-cli: locks a page into a locked page, or unlocks one, from the command line. It
// writes only to the streams it is handed, so tests can check its exact output.
#pragma once

#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace cli {

// Asks for a password on the terminal without echoing it; nullopt when there is no terminal.
using PasswordPrompt = std::function<std::optional<std::string>(const std::string& question)>;

struct Streams {
  std::istream& in;
  std::ostream& out;
  std::ostream& err;
  PasswordPrompt prompt;
  bool progress = false;  // a folder job shows its progress line on `err` (a terminal)
};

// Runs the command line (arguments after the program name) and returns the exit code:
// 0 success, 1 failure, 2 a usage error or an empty password.
int Run(const std::vector<std::string>& arguments, Streams streams);

}  // namespace cli
