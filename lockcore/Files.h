// Reading a whole file within a size bound, and whether a path lies inside a folder: the one way
// every front-end (the CLI, the folder job, the window's drop, inlining assets) does either.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "lockcore/FileError.h"

namespace lockcore {

// The largest page read unless the user asks for more (the CLI's --max-size, the folder job):
// and the largest the window takes at all, dropped or chosen.
inline constexpr std::uint64_t kDefaultMaxPageSize = std::uint64_t{512} << 20;

// The file is larger than the limit it was read under (by its size, or as it was read: it grew,
// or it is a device or pipe without end).
class EFileTooLarge : public EFileError {
 public:
  EFileTooLarge(const std::string& path, std::uint64_t limit)
      : EFileError("read", path, "it is larger than the limit", EFBIG), limit_(limit) {}
  std::uint64_t Limit() const { return limit_; }

 private:
  std::uint64_t limit_;
};

// The path names a pipe, device or socket where only a regular file is taken.
class ENotRegularFile : public EFileError {
 public:
  explicit ENotRegularFile(const std::string& path) : EFileError("read", path, "it is not a regular file") {}
};

enum class FileKinds {
  kRegularOnly,  // anything else refused before a byte is read (opening a pipe never waits)
  kAny,          // pipes and devices too, read until they end or pass the limit
};

// The whole file, reading no more than `limit` + 1 bytes. Throws EFileTooLarge, ENotRegularFile,
// EFileError for a folder (EISDIR) or any other failure; std::bad_alloc when memory runs out.
std::string ReadFile(const std::string& path, std::uint64_t limit, FileKinds kinds = FileKinds::kRegularOnly);

// Whether `path` is `folder` or lies below it, compared name by name; both lexically normal
// absolute paths (a trailing separator on the folder is allowed).
bool IsWithin(const std::filesystem::path& path, const std::filesystem::path& folder);

// The file named by `path` (UTF-8) open for reading: a descriptor for read/fstat/close, kept
// from child processes and never made the controlling terminal; `nonBlocking` so that opening
// a pipe without a writer returns at once. -1 with errno set when it cannot be opened.
int OpenToRead(const std::string& path, bool nonBlocking);

// Whether a folder met while walking a tree may be listed and entered by this user.
bool CanEnterFolder(const std::filesystem::path& folder);

}  // namespace lockcore
