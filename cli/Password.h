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

// Where the password comes from; at most one of these is given. None: asked on the terminal.
struct PasswordOptions {
  bool fromStdin = false;    // the first line of standard input
  std::string file;          // the first line of this file
  std::string environment;   // the value of this environment variable
  bool generate = false;     // a new random password, shown once on standard error
  bool shortOk = false;      // lock: no warning for a short password
};

// Refuses (Failure, exit 2) two sources at once.
void CheckPasswordOptions(const PasswordOptions& options);

// How the terminal asks, and the options named when there is no terminal.
struct PasswordAsk {
  std::string question = "Password";
  std::string options = "--password-stdin, --password-file or --password-env";
};

// The password from its source, else asked for on the terminal (twice when locking). Locking
// warns on standard error when it is short. Throws Failure when it is missing, empty, holds a
// NUL or is not UTF-8.
std::string GetPassword(const PasswordOptions& options, bool locking, Streams& streams, const PasswordAsk& ask = {});

// A new password of 116 random bits from OpenSSL, in letters and digits that do not look alike,
// in groups of five joined by '-'.
std::string GeneratePassword();

}  // namespace cli
