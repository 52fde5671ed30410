// Test tool: locks SOURCE again with the salt, nonce, iteration count and options that the strong
// locked page LOCKED carries, and the password on standard input's first line; writes the page
// to standard output. Tests compare the result with LOCKED byte for byte, which shows that
// another implementation (the locking page's script) writes exactly what lockcore writes.
#include <fstream>
#include <iostream>
#include <iterator>

#include "lockcore/StrongPage.h"
#include "lockcore/TextDecoding.h"

namespace {
std::string Read(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error(std::string("cannot read ") + path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: strong_relock SOURCE LOCKED < password\n";
    return 2;
  }
  try {
    const auto fields = lockcore::StrongLockedFields(Read(argv[2]));
    if (!fields) throw std::runtime_error("not a strong locked page");
    std::string password;
    std::getline(std::cin, password);
    lockcore::StrongParams params;
    params.salt = fields->salt;
    params.iterations = fields->iterations;
    params.remember = fields->remember;
    params.shareLink = fields->shareLink;
    const auto key = lockcore::DeriveStrongKey(password, params.salt, params.iterations);
    std::cout << lockcore::StrongLockedPageText(lockcore::DecodeHtmlBytesToUtf8(Read(argv[1])), key, params, fields->nonce);
    return 0;
  } catch (const std::exception& error) {
    std::cerr << "strong_relock: " << error.what() << '\n';
    return 1;
  }
}
