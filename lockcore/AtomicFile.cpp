#include "AtomicFile.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace lockcore {
namespace {

[[noreturn]] void Fail(const std::string& what, const std::string& path, int error) {
  throw EWriteError("cannot " + what + " " + path + ": " + std::strerror(error));
}

std::string FolderOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

void WriteFileAtomically(const std::string& path, std::string_view bytes, bool overwrite) {
  struct stat existing {};
  const bool exists = ::lstat(path.c_str(), &existing) == 0;
  if (exists && !overwrite) throw EFileExists(path + " already exists");
  if (exists && !S_ISREG(existing.st_mode)) throw EWriteError(path + " is not a regular file");

  std::string temporary = FolderOf(path) + "/.veilmark-XXXXXX";
  const int fd = ::mkstemp(temporary.data());
  if (fd < 0) Fail("create a file in", FolderOf(path), errno);
  const auto discard = [&](const std::string& what, int error) {
    ::close(fd);
    ::unlink(temporary.c_str());
    Fail(what, path, error);
  };
  const mode_t mask = ::umask(0);
  ::umask(mask);
  if (::fchmod(fd, exists ? (existing.st_mode & 07777) : (0666 & ~mask)) != 0) discard("set the mode of", errno);
  for (std::string_view rest = bytes; !rest.empty();) {
    const ssize_t put = ::write(fd, rest.data(), rest.size());
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) discard("write", errno);
    rest.remove_prefix(static_cast<std::size_t>(put));
  }
  if (::fsync(fd) != 0) discard("write", errno);
  if (::close(fd) != 0) {
    ::unlink(temporary.c_str());
    Fail("write", path, errno);
  }
  // Without overwrite, link() refuses an output that appeared meanwhile instead of replacing it.
  if (overwrite ? ::rename(temporary.c_str(), path.c_str()) != 0
                : ::link(temporary.c_str(), path.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    if (error == EEXIST) throw EFileExists(path + " already exists");
    Fail("write", path, error);
  }
  if (!overwrite) ::unlink(temporary.c_str());
}

}  // namespace lockcore
