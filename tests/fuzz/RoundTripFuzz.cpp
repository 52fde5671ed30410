// libFuzzer target: any body locked with any password unlocks to the same body, and the locked
// page is recognised as one (so it is never locked twice).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lockcore/LockedPage.h"
#include "lockcore/PageChecks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  // The first byte says how many of the UTF-16 units that follow make the password.
  const std::size_t passwordLength = 1 + data[0] % 16;
  std::u16string units((size - 1) / 2, u'\0');
  std::memcpy(units.data(), data + 1, units.size() * 2);
  if (units.size() < passwordLength) return 0;
  const std::u16string password = units.substr(0, passwordLength);
  const std::u16string body = units.substr(passwordLength);

  const std::string page = lockcore::LockedPageText(body, password);
  const auto cipher = lockcore::LockedCipherText(page);
  if (!cipher || lockcore::Decipher(*cipher, password) != body) std::abort();
  if (lockcore::WhyNotLockable(page) != std::string(lockcore::kAlreadyLockedMessage)) std::abort();
  return 0;
}
