/*
 * Tries each format's own recogniser in turn and answers with the first that accepts the bytes, so
 * bytes that all three turn down count as a plain page.
 */
#include "lockcore/PageFormat.h"

#include "lockcore/LockedPage.h"
#include "lockcore/StrongPage.h"
#include "lockcore/StrongPageV2.h"

namespace lockcore {

LockedFormat LockedPageFormat(std::string_view bytes) {
  if (ClassicEscapedCipher(bytes)) return LockedFormat::kClassic;
  if (StrongPageFieldTexts(bytes)) return LockedFormat::kStrong;
  if (StrongPageV2Fields(bytes)) return LockedFormat::kStrongV2;
  return LockedFormat::kNone;
}

bool IsLockedPage(std::string_view bytes) { return LockedPageFormat(bytes) != LockedFormat::kNone; }

}  // namespace lockcore
