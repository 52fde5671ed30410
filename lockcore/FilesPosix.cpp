// Files.h's system calls on POSIX systems.
#include <fcntl.h>
#include <unistd.h>

#include "lockcore/Files.h"

namespace lockcore {

int OpenToRead(const std::string& path, bool nonBlocking) {
  return ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC | (nonBlocking ? O_NONBLOCK : 0));
}

bool CanEnterFolder(const std::filesystem::path& folder) { return ::access(folder.c_str(), R_OK | X_OK) == 0; }

}  // namespace lockcore
