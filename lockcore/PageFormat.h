// Which locked page format a file holds, if any: the one definition the command line, the folder
// job and the window go by (the locking page's script, IsLockedPage in page/index.html, says the
// same in a browser). A file is a locked page only when the whole of it has the shape a writer
// writes; anything else, however much it looks like one, is a plain page and gets locked.
#pragma once

#include <string_view>

namespace lockcore {

// kStrong is version 1 of the strong format, kStrongV2 version 2.
enum class LockedFormat { kNone, kClassic, kStrong, kStrongV2 };

// Classic: exactly the fixed one-line page (at most one final line break) around what escape()
// writes. Strong: the exact text before the fields, the fields in order and each of them
// well-formed, the cipher text in canonical base64, the exact text after it. Strong, version 2:
// the same, with its own fields and sealed chunks (StrongPageV2Fields).
LockedFormat LockedPageFormat(std::string_view bytes);
// Whether the bytes are a locked page of either format.
bool IsLockedPage(std::string_view bytes);

}  // namespace lockcore
