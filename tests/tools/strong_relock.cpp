// Test tool: locks SOURCE again with the random values that the strong locked page LOCKED
// carries, and the password on standard input's first line; writes the page to standard output.
// Tests compare the result with LOCKED byte for byte, which shows that another implementation
// (the locking page's script) writes exactly what lockcore writes.
//   Version 1: the salt, nonce, iteration count and options.
//   Version 2: site id, salt, iteration count, page salt, remembering, the content key (opened
//   with the password) and each slot's nonce; a link slot needs its token, the third argument
//   (base64url), since the page holds only what the token's key sealed.
// `strong_relock --version1 SOURCE REMEMBER SHARE_LINK < password` writes a new page of the
// first version (flags 0 or 1, 100000 iterations), as earlier Veilmarks wrote them.
#include <fstream>
#include <iostream>
#include <iterator>

#include "lockcore/StrongPage.h"
#include "lockcore/StrongPageV2.h"
#include "lockcore/TextDecoding.h"

namespace {
std::string Read(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error(std::string("cannot read ") + path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string RelockV2(const std::string& source, const lockcore::StrongV2Fields& fields, const std::string& password,
                     const char* tokenText) {
  const auto contentKey = lockcore::OpenContentKey(fields, password);
  if (!contentKey) throw std::runtime_error("the password opens no slot");
  const auto& site = fields.params.site;
  lockcore::StrongPageV2Params params = fields.params;
  for (lockcore::StrongSlot& slot : params.slots) {
    lockcore::StrongKey kek;
    if (slot.kind == lockcore::SlotKind::kPassword) {
      kek = lockcore::PasswordSlotKey(password, site);
    } else {
      const auto token = tokenText ? lockcore::ParseLinkToken(tokenText) : std::nullopt;
      if (!token) throw std::runtime_error("the page has a link slot: give its token");
      kek = lockcore::LinkSlotKey(*token, site);
    }
    slot = lockcore::SealSlot(site, slot.kind, kek, *contentKey, slot.nonce);
  }
  return lockcore::StrongPageV2Text(lockcore::DecodeHtmlBytesToUtf8(source), *contentKey, params, fields.pageSalt);
}
}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--version1") {
    std::string password;
    std::getline(std::cin, password);
    lockcore::StrongParams params;
    params.salt = lockcore::NewStrongSalt();
    params.iterations = lockcore::kMinIterations;
    params.remember = std::string(argv[3]) == "1";
    params.shareLink = std::string(argv[4]) == "1";
    const auto key = lockcore::DeriveStrongKey(password, params.salt, params.iterations);
    std::cout << lockcore::StrongLockedPageText(lockcore::DecodeHtmlBytesToUtf8(Read(argv[2])), key, params);
    return 0;
  }
  if (argc != 3 && argc != 4) {
    std::cerr << "usage: strong_relock SOURCE LOCKED [LINK_TOKEN] < password\n";
    return 2;
  }
  try {
    const std::string locked = Read(argv[2]);
    std::string password;
    std::getline(std::cin, password);
    if (const auto v2 = lockcore::StrongPageV2Fields(locked)) {
      std::cout << RelockV2(Read(argv[1]), *v2, password, argc == 4 ? argv[3] : nullptr);
      return 0;
    }
    const auto fields = lockcore::StrongLockedFields(locked);
    if (!fields) throw std::runtime_error("not a strong locked page");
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
