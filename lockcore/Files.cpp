#include "lockcore/Files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace lockcore {

std::string ReadFile(const std::string& path, std::uint64_t limit, FileKinds kinds) {
  // Non-blocking, so that opening a pipe with no writer returns at once and is refused below.
  const int fd = OpenToRead(path, kinds == FileKinds::kRegularOnly);
  if (fd < 0) throw EFileError("read", path, errno);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat info {};
  if (::fstat(fd, &info) != 0) throw EFileError("read", path, errno);
  if (S_ISDIR(info.st_mode)) throw EFileError("read", path, EISDIR);
  const bool regular = S_ISREG(info.st_mode);
  if (!regular && kinds == FileKinds::kRegularOnly) throw ENotRegularFile(path);
  if (regular && static_cast<std::uint64_t>(info.st_size) > limit) throw EFileTooLarge(path, limit);
  // A regular file is read into room for its size and one byte more (which shows one that grew
  // meanwhile); anything else into room that doubles as it fills. One byte past the limit is
  // enough to know the file is too large.
  std::string bytes;
  bytes.reserve(regular ? static_cast<std::size_t>(info.st_size) + 1 : std::size_t{1} << 16);
  for (;;) {
    const std::size_t used = bytes.size();
    if (used > limit) throw EFileTooLarge(path, limit);
    if (bytes.capacity() == used) bytes.reserve(2 * used);
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(bytes.capacity() - used, limit + 1 - used));
    bytes.resize(used + want);
    const ssize_t got = ::read(fd, bytes.data() + used, want);
    if (got < 0) {
      bytes.resize(used);
      if (errno == EINTR) continue;
      throw EFileError("read", path, errno);
    }
    bytes.resize(used + static_cast<std::size_t>(got));
    if (got == 0) break;
  }
  return bytes;
}

bool IsWithin(const std::filesystem::path& path, const std::filesystem::path& folder) {
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
    if (f->empty()) continue;  // a trailing separator
    if (p == path.end() || *p != *f) return false;
  }
  return true;
}

}  // namespace lockcore
