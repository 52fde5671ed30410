// libFuzzer target: the meta charset prescan and the decoding that follows it, on any bytes. What
// the prescan finds is a known encoding other than UTF-16, found within the first 1024 bytes.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "lockcore/PageChecks.h"
#include "lockcore/TextDecoding.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto declared = lockcore::PrescanMetaCharset(bytes);
  if (declared) {
    if (*declared == "utf-16le" || *declared == "utf-16be" || *declared == "x-user-defined") std::abort();
    if (!lockcore::EncodingForLabel(*declared)) std::abort();
  }
  if (size > 1024 && lockcore::PrescanMetaCharset(bytes.substr(0, 1024)) != declared) std::abort();
  (void)lockcore::DecodeHtmlBytes(bytes);
  (void)lockcore::WhyNotLockable(bytes);
  return 0;
}
