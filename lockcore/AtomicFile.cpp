#include "lockcore/AtomicFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <optional>

namespace lockcore {
namespace {

// Temporary files are named ".veilmark-XXXXXX.part" beside the output.
constexpr std::string_view kTemporaryPrefix = ".veilmark-";
constexpr std::string_view kTemporarySuffix = ".part";
constexpr std::size_t kTemporaryRandom = 6;  // mkstemp's X's
constexpr std::time_t kStaleAfterSeconds = 60 * 60;

[[noreturn]] void Fail(const std::string& what, const std::string& path, int error) {
  throw EFileError(what, path, error);
}

std::string FolderOf(const std::string& path) {
  const std::filesystem::path folder = std::filesystem::path(path).parent_path();
  return folder.empty() ? "." : folder.string();
}

// SIGINT, SIGTERM and SIGHUP end the process while a temporary file exists: the handler removes
// the file first, then ends the process as the signal would have. A signal somebody else handles
// (the window quits through its main loop once the write is done) goes on to that handler.
constexpr int kCleanedSignals[] = {SIGINT, SIGTERM, SIGHUP};
char gTemporary[PATH_MAX];
volatile sig_atomic_t gArmed = 0;
struct sigaction gPrevious[std::size(kCleanedSignals)];
std::atomic<bool> gGuardInUse{false};

void OnEndingSignal(int signal, siginfo_t* info, void* context) {
  for (std::size_t k = 0; k < std::size(kCleanedSignals); ++k) {
    if (kCleanedSignals[k] != signal) continue;
    const struct sigaction& previous = gPrevious[k];
    if (previous.sa_flags & SA_SIGINFO) return previous.sa_sigaction(signal, info, context);
    if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) return previous.sa_handler(signal);
  }
  if (gArmed) ::unlink(gTemporary);
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  ::sigaction(signal, &fallback, nullptr);
  ::raise(signal);  // delivered as this handler returns
}

// Removes the temporary file if one of those signals ends the process while it exists. One
// write at a time per process is covered; a second, concurrent one is left to the next run's
// clean-up of stale files.
class TemporaryGuard {
 public:
  explicit TemporaryGuard(const std::string& temporary) {
    if (temporary.size() >= sizeof gTemporary || gGuardInUse.exchange(true)) return;
    owner_ = true;
    std::memcpy(gTemporary, temporary.c_str(), temporary.size() + 1);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    gArmed = 1;
    struct sigaction action {};
    action.sa_sigaction = OnEndingSignal;
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (const int signal : kCleanedSignals) sigaddset(&action.sa_mask, signal);
    for (std::size_t k = 0; k < std::size(kCleanedSignals); ++k) {
      ::sigaction(kCleanedSignals[k], nullptr, &gPrevious[k]);
      if (gPrevious[k].sa_handler != SIG_IGN) ::sigaction(kCleanedSignals[k], &action, nullptr);
    }
  }
  ~TemporaryGuard() {
    if (!owner_) return;
    for (std::size_t k = 0; k < std::size(kCleanedSignals); ++k)
      if (gPrevious[k].sa_handler != SIG_IGN) ::sigaction(kCleanedSignals[k], &gPrevious[k], nullptr);
    gArmed = 0;
    gGuardInUse = false;
  }
  TemporaryGuard(const TemporaryGuard&) = delete;
  TemporaryGuard& operator=(const TemporaryGuard&) = delete;

 private:
  bool owner_ = false;
};

// Holds SIGINT, SIGTERM and SIGHUP back for its lifetime: one that comes between creating the
// temporary file and guarding it is delivered once the guard is in place.
class EndingSignalsHeld {
 public:
  EndingSignalsHeld() {
    sigset_t held;
    sigemptyset(&held);
    for (const int signal : kCleanedSignals) sigaddset(&held, signal);
    ::pthread_sigmask(SIG_BLOCK, &held, &before_);
  }
  ~EndingSignalsHeld() { ::pthread_sigmask(SIG_SETMASK, &before_, nullptr); }
  EndingSignalsHeld(const EndingSignalsHeld&) = delete;
  EndingSignalsHeld& operator=(const EndingSignalsHeld&) = delete;

 private:
  sigset_t before_;
};

bool IsTemporaryName(std::string_view name) {
  if (name.size() != kTemporaryPrefix.size() + kTemporaryRandom + kTemporarySuffix.size() ||
      name.substr(0, kTemporaryPrefix.size()) != kTemporaryPrefix ||
      name.substr(name.size() - kTemporarySuffix.size()) != kTemporarySuffix)
    return false;
  for (const char c : name.substr(kTemporaryPrefix.size(), kTemporaryRandom))
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  return true;
}

}  // namespace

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
  WriteFileAtomicallyFrom(path, [&](const PieceWriter& write) { write(bytes); }, overwrite);
}

void WriteFileAtomicallyFrom(const std::string& path, const std::function<void(const PieceWriter&)>& produce,
                             bool overwrite) {
  struct stat existing {};
  const bool exists = ::lstat(path.c_str(), &existing) == 0;
  if (exists && !overwrite) throw EFileExists(path);
  if (exists && !S_ISREG(existing.st_mode)) throw EFileError("write", path, "it is not a regular file");

  RemoveStaleTemporaryFiles(FolderOf(path));
  std::string temporary = FolderOf(path) + "/" + std::string(kTemporaryPrefix) +
                          std::string(kTemporaryRandom, 'X') + std::string(kTemporarySuffix);
  std::optional<TemporaryGuard> guard;
  int fd = -1;
  {
    const EndingSignalsHeld held;
    fd = ::mkstemps(temporary.data(), static_cast<int>(kTemporarySuffix.size()));
    if (fd < 0) Fail("create a file in", FolderOf(path), errno);
    guard.emplace(temporary);
  }
  bool discarded = false;
  const auto discard = [&](const std::string& what, int error) {
    discarded = true;
    ::close(fd);
    ::unlink(temporary.c_str());
    Fail(what, path, error);
  };
  const mode_t mask = ::umask(0);
  ::umask(mask);
  if (::fchmod(fd, exists ? (existing.st_mode & 07777) : (0644 & ~mask)) != 0) discard("set the mode of", errno);
  try {
    produce([&](std::string_view piece) {
      for (std::string_view rest = piece; !rest.empty();) {
        const ssize_t put = ::write(fd, rest.data(), rest.size());
        if (put < 0 && errno == EINTR) continue;
        if (put < 0) discard("write", errno);
        rest.remove_prefix(static_cast<std::size_t>(put));
      }
    });
  } catch (...) {
    if (!discarded) {
      ::close(fd);
      ::unlink(temporary.c_str());
    }
    throw;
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
    if (error == EEXIST) throw EFileExists(path);
    Fail("write", path, error);
  }
  if (!overwrite) ::unlink(temporary.c_str());
}

}  // namespace lockcore
