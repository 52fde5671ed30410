// Files.h's system calls on Windows: names go to the system as UTF-16.
#include <fcntl.h>
#include <io.h>

#include "lockcore/Files.h"
#include "lockcore/Utf8Path.h"

namespace lockcore {

int OpenToRead(const std::string& path, bool /*nonBlocking: opening never waits for a writer here*/) {
  // Binary: the C runtime's text mode would turn CR LF into LF and stop at a 0x1A byte.
  return ::_wopen(PathFromUtf8(path).c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
}

// Windows has no search permission of its own: a folder that cannot be listed fails the listing,
// which names it.
bool CanEnterFolder(const std::filesystem::path& /*folder*/) { return true; }

}  // namespace lockcore
