// How veilmark-cli takes a password (standard input, a file or the terminal) and the rules every
// password must pass, shared by the single-page and the folder commands.
#pragma once

#include <stdexcept>
#include <string>

#include "cli/Cli.h"

namespace cli {

// A failure with its exit code; the message is the one line the user sees.
struct Failure : std::runtime_error {
  Failure(int code, const std::string& message) : std::runtime_error(message), exitCode(code) {}
  int exitCode;
};

// The password from the first line of standard input, of `passwordFile`, or else asked for on
// the terminal (twice when `confirm`). Throws Failure when it is missing, empty, holds a NUL or
// is not UTF-8.
std::string GetPassword(bool fromStdin, const std::string& passwordFile, bool confirm, Streams& streams);

}  // namespace cli
