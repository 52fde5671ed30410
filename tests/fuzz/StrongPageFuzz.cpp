// libFuzzer target: the locked page readers on any bytes. The strong page's fields are read only
// from the whole page a writer writes, each one checked; canonical base64 decodes and encodes to
// itself; opening any cipher text fails cleanly or gives text; the format check, the field reader
// and the classic reader agree on what a file is. The input is tried as a whole file, and as
// what stands between the strong page's text before its fields and after its cipher text, in
// both versions; a version 2 page that reads is written again, from its fields, to the same text.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "lockcore/LockedPage.h"
#include "lockcore/PageFormat.h"
#include "lockcore/StrongPage.h"
#include "lockcore/StrongPageV2.h"

namespace {

const lockcore::StrongKey kKey{7, 1, 2, 3};

struct Template {
  std::string before, after, fields;  // fields: the reference page's, without the cipher text
};

// A page written with a known key, cut around its fields and cipher text.
const Template& Reference() {
  static const Template parts = [] {
    lockcore::StrongParams params;
    params.salt = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    params.iterations = lockcore::kMinIterations;
    const std::string page = lockcore::StrongLockedPageText("<p>fuzz</p>", kKey, params, {9, 8, 7});
    const std::string marker = R"(id="veilmark-locked")";
    const auto fieldsAt = page.find(marker) + marker.size();
    const auto sealedAt = page.find('>', fieldsAt) + 1;
    const auto afterAt = page.find("</script>", sealedAt);
    return Template{page.substr(0, fieldsAt), page.substr(afterAt), page.substr(fieldsAt, sealedAt - fieldsAt)};
  }();
  return parts;
}

// The same for a version 2 page with a password slot and a link slot.
const Template& ReferenceV2() {
  static const Template parts = [] {
    lockcore::StrongPageV2Params params;
    params.site = {{1, 2, 3}, {4, 5, 6}, lockcore::kMinIterations};
    const lockcore::StrongKey kek{5};
    params.slots = {lockcore::SealSlot(params.site, lockcore::SlotKind::kPassword, kek, kKey, {1}),
                    lockcore::SealSlot(params.site, lockcore::SlotKind::kLink, kek, kKey, {2})};
    params.rememberDays = 30;
    const std::string page = lockcore::StrongPageV2Text("<p>fuzz</p>", kKey, params, {7});
    const std::string marker = R"(id="veilmark-locked")";
    const auto fieldsAt = page.find(marker) + marker.size();
    const auto sealedAt = page.find('>', fieldsAt) + 1;
    const auto afterAt = page.find("</script>", sealedAt);
    return Template{page.substr(0, fieldsAt), page.substr(afterAt), page.substr(fieldsAt, sealedAt - fieldsAt)};
  }();
  return parts;
}

void Check(bool holds) {
  if (!holds) std::abort();
}

void Read(const std::string& page) {
  const lockcore::LockedFormat format = lockcore::LockedPageFormat(page);
  const auto texts = lockcore::StrongPageFieldTexts(page);
  const auto fields = lockcore::StrongLockedFields(page);
  const auto v2 = lockcore::StrongPageV2Fields(page);
  Check(texts.has_value() == fields.has_value());
  Check(fields.has_value() == (format == lockcore::LockedFormat::kStrong));
  Check(v2.has_value() == (format == lockcore::LockedFormat::kStrongV2));
  if (v2) {
    std::string again;
    lockcore::WriteWithSlots(page, *v2, v2->params.slots, [&](std::string_view piece) { again += piece; });
    Check(again == page);
    try {
      (void)lockcore::UnlockStrongPageV2(*v2, kKey);
    } catch (const lockcore::EStrongUnlockFailed&) {
    }
  }
  Check(lockcore::LockedCipherText(page).has_value() == (format == lockcore::LockedFormat::kClassic));
  Check(lockcore::IsLockedPage(page) == (format != lockcore::LockedFormat::kNone));
  if (const auto escaped = lockcore::ClassicEscapedCipher(page))
    Check(lockcore::Escape(lockcore::Unescape(*escaped)) == *escaped);
  if (!fields) return;
  Check(lockcore::Base64Encode(fields->sealed) == texts->sealed);
  Check(lockcore::Base64Encode({reinterpret_cast<const char*>(fields->salt.data()), fields->salt.size()}) == texts->salt);
  Check(lockcore::Base64Encode({reinterpret_cast<const char*>(fields->nonce.data()), fields->nonce.size()}) ==
        texts->nonce);
  try {
    (void)lockcore::UnlockStrongPage(*fields, kKey);
  } catch (const lockcore::EStrongUnlockFailed&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const Template& parts = Reference();
  Read(input);
  Read(parts.before + input + parts.after);
  Read(parts.before + parts.fields + input + parts.after);
  const Template& v2 = ReferenceV2();
  Read(v2.before + input + v2.after);
  Read(v2.before + v2.fields + input + v2.after);
  if (const auto decoded = lockcore::Base64Decode(input)) Check(lockcore::Base64Encode(*decoded) == input);
  return 0;
}
