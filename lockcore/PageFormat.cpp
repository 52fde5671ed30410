#include "lockcore/PageFormat.h"

#include "lockcore/LockedPage.h"
#include "lockcore/StrongPage.h"

namespace lockcore {

LockedFormat LockedPageFormat(std::string_view bytes) {
  if (ClassicEscapedCipher(bytes)) return LockedFormat::kClassic;
  if (StrongPageFieldTexts(bytes)) return LockedFormat::kStrong;
  return LockedFormat::kNone;
}

bool IsLockedPage(std::string_view bytes) { return LockedPageFormat(bytes) != LockedFormat::kNone; }

}  // namespace lockcore
