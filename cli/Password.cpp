#include "cli/Password.h"

#include <filesystem>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <istream>
#include <stdexcept>

#include "lockcore/Crypto.h"
#include "lockcore/PasswordLine.h"
#include "lockcore/Unicode.h"
#include "lockcore/Utf8Path.h"

namespace cli {
namespace {

// Shorter passwords are warned about when locking: they are guessed quickly, even through the
// strong format's slow key derivation.
constexpr std::size_t kShortPassword = 12;

std::string FirstLine(std::istream& in, const std::string& from) {
  std::string line;
  if (lockcore::ReadPasswordLine(in, line) == lockcore::PasswordLine::kTooLong)
    throw Failure(2, "the first line of " + from + " is longer than 64 KiB: that is no password (is it the right " +
                         (from == "standard input" ? "input" : "file") + "?)");
  return line;
}

}  // namespace

void CheckPasswordOptions(const PasswordOptions& options) {
  const int sources = int{options.fromStdin} + int{!options.file.empty()} + int{!options.environment.empty()} +
                      int{options.generate};
  if (sources > 1)
    throw Failure(2, "give one of --password-stdin, --password-file, --password-env and --generate-password");
}

std::string GeneratePassword() {
  // No 0/O, 1/l/I: read aloud or copied by hand, each character is what it looks like.
  static constexpr char kAlphabet[] = "23456789abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ";
  constexpr unsigned kLetters = sizeof kAlphabet - 1;  // 57: 20 of them carry 116 bits
  std::string password;
  while (password.size() < 20 + 3) {
    unsigned char byte = 0;
    try {
      lockcore::RandomBytes({&byte, 1});
    } catch (const std::runtime_error&) {
      throw Failure(1, "no random numbers to make a password from");
    }
    if (byte >= 256 / kLetters * kLetters) continue;  // the same chance for every letter
    if (password.size() % 6 == 5) password += '-';
    password += kAlphabet[byte % kLetters];
  }
  return password;
}

std::string GetPassword(const PasswordOptions& options, bool locking, Streams& streams, const PasswordAsk& ask) {
  std::string password;
  if (options.generate) {
    password = GeneratePassword();
    // Standard error, so that standard output stays the page (-o -).
    streams.err << ask.question << " (shown only now; keep it where you keep passwords): " << password << '\n';
    return password;
  }
  if (options.fromStdin) {
    password = FirstLine(streams.in, "standard input");
  } else if (!options.file.empty()) {
    std::error_code error;
    if (std::filesystem::is_directory(lockcore::PathFromUtf8(options.file), error))
      throw Failure(1, options.file + " is a folder, not a password file");
    std::ifstream file(lockcore::PathFromUtf8(options.file), std::ios::binary);
    if (!file) throw Failure(1, "cannot read " + options.file + ": " + std::strerror(errno));
    password = FirstLine(file, options.file);
  } else if (!options.environment.empty()) {
    const char* value = std::getenv(options.environment.c_str());
    if (!value) throw Failure(2, "the environment variable " + options.environment + " (--password-env) is not set");
    password = value;
    // A secret read from a file into the variable often keeps the file's line break.
    if (!password.empty() && password.back() == '\n') password.pop_back();
    if (!password.empty() && password.back() == '\r') password.pop_back();
  } else {
    const auto first = streams.prompt ? streams.prompt(ask.question + ": ") : std::nullopt;
    if (!first) throw Failure(2, "no terminal to ask for the password; use " + ask.options);
    password = *first;
    if (locking && !password.empty()) {
      const auto again = streams.prompt(ask.question + " again: ");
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
  if (locking && !options.shortOk) {
    const auto characters = static_cast<std::size_t>(std::count_if(
        password.begin(), password.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
    if (characters < kShortPassword)
      streams.err << "veilmark-cli: warning: the password has only " << characters << " character"
                  << (characters == 1 ? "" : "s") << "; one of " << kShortPassword
                  << " or more is far harder to guess (--generate-password makes one; --short-password-ok "
                     "silences this)\n";
  }
  return password;
}

}  // namespace cli
