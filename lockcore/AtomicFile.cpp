#include "lockcore/AtomicFile.h"
#include "lockcore/EndingSignals.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <optional>

namespace lockcore {
namespace {

// Temporary files are named ".veilmark-XXXXXX.part" beside the output.
constexpr std::string_view kTemporaryPrefix = ".veilmark-";
constexpr std::string_view kTemporarySuffix = ".part";
constexpr std::size_t kTemporaryRandom = 6;
constexpr std::size_t kTemporaryNameSize = kTemporaryPrefix.size() + kTemporaryRandom + kTemporarySuffix.size();
constexpr std::time_t kStaleAfterSeconds = 60 * 60;
constexpr char kNameCharacters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

[[noreturn]] void Fail(const std::string& what, const std::string& path, int error) {
  throw EFileError(what, path, error);
}

std::string FolderOf(const std::string& path) {
  const std::filesystem::path folder = std::filesystem::path(path).parent_path();
  return folder.empty() ? "." : folder.string();
}

std::string NameOf(const std::string& path) { return std::filesystem::path(path).filename().string(); }

bool IsTemporaryName(std::string_view name) {
  if (name.size() != kTemporaryNameSize || !name.starts_with(kTemporaryPrefix) || !name.ends_with(kTemporarySuffix))
    return false;
  for (const char c : name.substr(kTemporaryPrefix.size(), kTemporaryRandom))
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  return true;
}

// Mode bits a file system without them cannot take: nothing to do there.
bool IsNotSupported(int error) { return error == EOPNOTSUPP || error == ENOTSUP; }

// --- The umask ----------------------------------------------------------------------------------

std::optional<mode_t> UmaskFromProc() {
  const int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char buffer[8192];
  std::size_t size = 0;
  for (ssize_t got; size < sizeof buffer - 1 && (got = ::read(fd, buffer + size, sizeof buffer - 1 - size)) != 0;) {
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) break;
    size += static_cast<std::size_t>(got);
  }
  ::close(fd);
  const std::string_view status(buffer, size);
  const auto at = status.find("\nUmask:");
  if (at == std::string_view::npos) return std::nullopt;
  mode_t mask = 0;
  std::size_t digits = 0;
  for (std::size_t k = at + 7; k < status.size() && status[k] != '\n'; ++k) {
    const char c = status[k];
    if (c == ' ' || c == '\t') continue;
    if (c < '0' || c > '7') return std::nullopt;
    mask = static_cast<mode_t>(mask * 8 + (c - '0'));
    ++digits;
  }
  if (digits == 0) return std::nullopt;
  return mask & 0777;
}

// Without /proc, the only way to learn the mask is to set it and put it back: done once, while
// the program starts and no thread of ours can race it.
mode_t UmaskAtStart() {
  static std::once_flag once;
  static mode_t mask = 022;
  std::call_once(once, [] {
    if (const auto fromProc = UmaskFromProc()) {
      mask = *fromProc;
      return;
    }
    mask = ::umask(022);
    ::umask(mask);
  });
  return mask;
}
[[maybe_unused]] const mode_t gUmaskReadAtStart = UmaskAtStart();

// --- Every live temporary file, for the ending signals --------------------------------------------
//
// A slot holds one temporary file as a folder descriptor and a name, so the signal handler can
// remove it with one async-signal-safe unlinkat. Slots come in blocks that are never freed, so
// the handler can walk them at any moment; a writer claims a free slot with one atomic exchange.


struct Slot {
  std::atomic<int> state{0};  // kFree, kClaimed (being filled or emptied), kLive
  int folder = -1;
  char name[kTemporaryNameSize + 1] = {};
};
constexpr int kFree = 0, kClaimed = 1, kLive = 2;

struct SlotBlock {
  Slot slots[64];
  std::atomic<SlotBlock*> next{nullptr};
};
SlotBlock gSlots;

// Run by the ending signals' handler: every live temporary file of the process goes.
void RemoveLiveFiles() {
  for (SlotBlock* block = &gSlots; block; block = block->next.load(std::memory_order_acquire))
    for (Slot& slot : block->slots)
      if (slot.state.load(std::memory_order_acquire) == kLive) ::unlinkat(slot.folder, slot.name, 0);
}

}  // namespace

void RemoveLiveTemporaryFiles() { RemoveLiveFiles(); }

namespace {

// Registered with the first temporary file, and kept: with no file live it does nothing.
void InstallHandlers() {
  static std::once_flag once;
  std::call_once(once, [] { AddEndingAction(RemoveLiveFiles); });
}

Slot& ClaimSlot() {
  InstallHandlers();
  for (SlotBlock* block = &gSlots;;) {
    for (Slot& slot : block->slots) {
      int expected = kFree;
      if (slot.state.compare_exchange_strong(expected, kClaimed, std::memory_order_acq_rel)) return slot;
    }
    SlotBlock* next = block->next.load(std::memory_order_acquire);
    if (!next) {
      auto* fresh = new SlotBlock;  // never freed: the handler may walk it at any time
      if (block->next.compare_exchange_strong(next, fresh, std::memory_order_acq_rel)) next = fresh;
      else delete fresh;  // another thread added one first; `next` now holds it
    }
    block = next;
  }
}

void RandomName(char* name) {
  unsigned char random[kTemporaryRandom] = {};
  for (std::size_t got = 0; got < sizeof random;) {
    const ssize_t n = ::getrandom(random + got, sizeof random - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {  // no random source: O_EXCL still makes the name unique, only less unguessable
      const auto seed = static_cast<unsigned long>(std::clock()) ^ static_cast<unsigned long>(::getpid());
      for (std::size_t k = got; k < sizeof random; ++k) random[k] = static_cast<unsigned char>(seed >> (k * 5));
      break;
    }
    got += static_cast<std::size_t>(n);
  }
  std::memcpy(name, kTemporaryPrefix.data(), kTemporaryPrefix.size());
  for (std::size_t k = 0; k < kTemporaryRandom; ++k)
    name[kTemporaryPrefix.size() + k] = kNameCharacters[random[k] % (sizeof kNameCharacters - 1)];
  std::memcpy(name + kTemporaryPrefix.size() + kTemporaryRandom, kTemporarySuffix.data(), kTemporarySuffix.size());
  name[kTemporaryNameSize] = '\0';
}

// One hidden temporary file in the target's folder, registered from before it exists until it
// has been renamed into place or removed. Everything is done relative to the folder's
// descriptor, so the folder cannot change under the write.
class TemporaryFile {
 public:
  // `target`: the path the file will take (it names the folder for errors and for the file).
  explicit TemporaryFile(const std::string& target) : target_(target), slot_(ClaimSlot()) {
    const std::string folder = FolderOf(target);
    folder_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder_ < 0) {
      const int error = errno;
      slot_.state.store(kFree, std::memory_order_release);
      Fail("create a file in", folder, error);
    }
    slot_.folder = folder_;
    for (int attempt = 0; fd_ < 0; ++attempt) {
      RandomName(slot_.name);
      // Live before it exists: a signal in between removes nothing, or the file just made.
      slot_.state.store(kLive, std::memory_order_release);
      fd_ = ::openat(folder_, slot_.name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (fd_ >= 0) break;
      const int error = errno;
      slot_.state.store(kClaimed, std::memory_order_release);
      if (error != EEXIST || attempt > 100) {
        Release();
        Fail("create a file in", folder, error);
      }
    }
  }
  ~TemporaryFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!committed_) ::unlinkat(folder_, slot_.name, 0);
    Release();
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  int fd() const { return fd_; }
  int folder() const { return folder_; }
  const std::string& target() const { return target_; }
  const char* name() const { return slot_.name; }

  // Flushes the file to disk and closes it; `flush` false leaves the flush to the caller.
  void Finish(bool flush = true) {
    if (flush && ::fsync(fd_) != 0) Fail("write", target_, errno);
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) Fail("write", target_, errno);
  }

  // Puts the file in place under the target's name. Without `overwrite` an existing target is
  // never replaced (EFileExists), even one that appeared during the write.
  void Commit(bool overwrite) {
    const std::string name = NameOf(target_);
    if (overwrite) {
      if (::renameat(folder_, slot_.name, folder_, name.c_str()) != 0) Fail("write", target_, errno);
    } else if (::linkat(folder_, slot_.name, folder_, name.c_str(), 0) == 0) {
      ::unlinkat(folder_, slot_.name, 0);
    } else {
      int error = errno;
      if (error == EPERM || IsNotSupported(error) || error == ENOSYS) {
        // No hard links here: a rename that refuses to replace, else one after a check.
        error = ::renameat2(folder_, slot_.name, folder_, name.c_str(), RENAME_NOREPLACE) == 0 ? 0 : errno;
        if (error == EINVAL || IsNotSupported(error) || error == ENOSYS) {
          struct stat existing {};
          if (::fstatat(folder_, name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) error = EEXIST;
          else error = ::renameat(folder_, slot_.name, folder_, name.c_str()) == 0 ? 0 : errno;
        }
      }
      if (error == EEXIST) throw EFileExists(target_);
      if (error != 0) Fail("write", target_, error);
    }
    committed_ = true;
    slot_.state.store(kClaimed, std::memory_order_release);
  }

 private:
  void Release() {
    slot_.state.store(kClaimed, std::memory_order_release);
    if (folder_ >= 0) ::close(folder_);
    folder_ = -1;
    slot_.folder = -1;
    slot_.state.store(kFree, std::memory_order_release);
  }

  std::string target_;
  Slot& slot_;
  int folder_ = -1;
  int fd_ = -1;
  bool committed_ = false;
};

// What the target is now: nullopt when there is none; throws when it may not be written.
std::optional<struct stat> CheckTarget(const std::string& path, bool overwrite) {
  struct stat existing {};
  if (::lstat(path.c_str(), &existing) != 0) return std::nullopt;
  if (!overwrite) throw EFileExists(path);
  if (!S_ISREG(existing.st_mode)) throw EFileError("write", path, "it is not a regular file");
  return existing;
}

void SetMode(const TemporaryFile& file, const std::string& path, mode_t mode) {
  if (::fchmod(file.fd(), mode) != 0 && !IsNotSupported(errno)) Fail("set the mode of", path, errno);
}

void WriteAll(int fd, std::string_view bytes, const std::string& path) {
  while (!bytes.empty()) {
    const ssize_t put = ::write(fd, bytes.data(), bytes.size());
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) Fail("write", path, errno);
    bytes.remove_prefix(static_cast<std::size_t>(put));
  }
}

// Copies the rest of `from` into `to` by reading and writing.
void CopyByReading(int from, int to, const std::string& source, const std::string& target) {
  char buffer[1 << 16];
  for (;;) {
    const ssize_t got = ::read(from, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) Fail("read", source, errno);
    if (got == 0) return;
    WriteAll(to, {buffer, static_cast<std::size_t>(got)}, target);
  }
}

// The source's bytes into the temporary file: a reflink (the blocks shared until either file
// changes), else copy_file_range (the kernel copies, perhaps on the server), else reading.
void CopyContent(int from, const struct stat& info, int to, const std::string& source, const std::string& target) {
  if (::ioctl(to, FICLONE, from) == 0) return;
  off_t copied = 0;
  for (;;) {
    const ssize_t put = ::copy_file_range(from, nullptr, to, nullptr, std::size_t{1} << 30, 0);
    if (put < 0 && errno == EINTR) continue;
    if (put > 0) {
      copied += put;
      continue;
    }
    if (put == 0 && copied >= info.st_size) return;
    if (put < 0 && copied == 0 &&
        !(errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EBADF || IsNotSupported(errno)))
      Fail("copy", source, errno);
    if (put < 0 && copied > 0) Fail("copy", source, errno);
    break;  // not offered here (or a file system that reports nothing to copy): read it
  }
  CopyByReading(from, to, source, target);
}

}  // namespace

mode_t ProcessUmask() {
  if (const auto mask = UmaskFromProc()) return *mask;
  return UmaskAtStart();
}

bool IsTemporaryFileName(std::string_view name) { return IsTemporaryName(name); }

void RemoveStaleTemporaryFiles(const std::string& folder) {
  DIR* const listing = ::opendir(folder.c_str());
  if (!listing) return;
  const std::time_t staleBefore = std::time(nullptr) - kStaleAfterSeconds;
  while (const dirent* entry = ::readdir(listing)) {
    if (!IsTemporaryName(entry->d_name)) continue;
    struct stat info {};
    if (::fstatat(::dirfd(listing), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISREG(info.st_mode) && info.st_uid == ::geteuid() && info.st_mtime < staleBefore)
      ::unlinkat(::dirfd(listing), entry->d_name, 0);
  }
  ::closedir(listing);
}

void WriteFileAtomically(const std::string& path, std::string_view bytes, bool overwrite) {
  WriteFileAtomicallyFrom(path, [&](const PieceWriter& write) { write(bytes); }, AtomicWriteOptions{overwrite});
}

void WriteFileAtomicallyFrom(const std::string& path, const std::function<void(const PieceWriter&)>& produce,
                             bool overwrite) {
  WriteFileAtomicallyFrom(path, produce, AtomicWriteOptions{overwrite});
}

void WriteFileAtomicallyFrom(const std::string& path, const std::function<void(const PieceWriter&)>& produce,
                             const AtomicWriteOptions& options) {
  const auto existing = CheckTarget(path, options.overwrite);
  if (options.sweepStale) RemoveStaleTemporaryFiles(FolderOf(path));
  TemporaryFile file(path);
  SetMode(file, path, existing ? (existing->st_mode & 07777) : (options.newFileMode & ~ProcessUmask()));
  produce([&](std::string_view piece) { WriteAll(file.fd(), piece, path); });
  file.Finish();
  file.Commit(options.overwrite);
}

struct AtomicBatch::Waiting {
  explicit Waiting(const std::string& path) : file(path) {}
  TemporaryFile file;
  Done done;
};

AtomicBatch::AtomicBatch(bool overwrite) : overwrite_(overwrite) {}

AtomicBatch::~AtomicBatch() = default;

void AtomicBatch::Write(const std::string& path, const std::function<void(const PieceWriter&)>& produce, Done done) {
  const auto existing = CheckTarget(path, overwrite_);
  auto waiting = std::make_unique<Waiting>(path);
  SetMode(waiting->file, path, existing ? (existing->st_mode & 07777) : (0644 & ~ProcessUmask()));
  produce([&](std::string_view piece) { WriteAll(waiting->file.fd(), piece, path); });
  waiting->file.Finish(/*flush=*/false);
  waiting->done = std::move(done);
  bool full = false;
  {
    const std::lock_guard<std::mutex> guard(mutex_);
    waiting_.push_back(std::move(waiting));
    full = waiting_.size() >= kWaitingFiles;
  }
  if (full) Commit();
}

void AtomicBatch::Commit() {
  std::vector<std::unique_ptr<Waiting>> files;
  {
    const std::lock_guard<std::mutex> guard(mutex_);
    files.swap(waiting_);
  }
  if (files.empty()) return;
  // One flush for every file system the files are on (a job writes to one, as a rule).
  std::vector<dev_t> flushed;
  std::exception_ptr flushFailure;
  for (const auto& waiting : files) {
    struct stat info {};
    if (::fstat(waiting->file.folder(), &info) != 0) continue;
    if (std::find(flushed.begin(), flushed.end(), info.st_dev) != flushed.end()) continue;
    flushed.push_back(info.st_dev);
    if (::syncfs(waiting->file.folder()) != 0 && !flushFailure)
      flushFailure = std::make_exception_ptr(EFileError("write", waiting->file.target(), errno));
  }
  for (const auto& waiting : files) {
    std::exception_ptr failure = flushFailure;
    if (!failure) {
      try {
        waiting->file.Commit(overwrite_);
      } catch (...) {
        failure = std::current_exception();
      }
    }
    waiting->done(failure);
  }
}

void CopyFileAtomically(const std::string& source, const std::string& target, const AtomicWriteOptions& options,
                        bool link) {
  const auto existing = CheckTarget(target, options.overwrite);
  if (options.sweepStale) RemoveStaleTemporaryFiles(FolderOf(target));
  const int from = ::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (from < 0) Fail("read", source, errno);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{from};
  struct stat info {};
  if (::fstat(from, &info) != 0) Fail("read", source, errno);
  if (!S_ISREG(info.st_mode)) throw EFileError("read", source, "it is not a regular file");

  if (link) {
    if (!options.overwrite) {
      if (::link(source.c_str(), target.c_str()) == 0) return;
      if (errno == EEXIST) throw EFileExists(target);
    } else {
      // A link under a temporary name, renamed over the old file in one step.
      TemporaryFile file(target);
      if (::unlinkat(file.folder(), file.name(), 0) == 0 &&
          ::linkat(AT_FDCWD, source.c_str(), file.folder(), file.name(), 0) == 0) {
        file.Commit(true);
        return;
      }
    }
    // No links between these two places (another file system, or one without links): a copy.
  }
  TemporaryFile file(target);
  CopyContent(from, info, file.fd(), source, target);
  SetMode(file, target, existing ? (existing->st_mode & 07777) : (info.st_mode & 0777 & ~ProcessUmask()));
  file.Finish();
  file.Commit(options.overwrite);
}

}  // namespace lockcore
