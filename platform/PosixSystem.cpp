// Linux meanings of the Windows notions the units speak of:
//  - the read-only attribute is the owner-write bit; flipping it is chmod with that bit toggled
//    (on a read-only mount the chmod fails with EROFS, so the file stays read-only);
//  - the image header is the running executable's ELF header as mapped in memory;
//  - "open" starts an executable with one argument and no shell; other files go to the
//    desktop's default handler.
#include "platform/PosixSystem.h"

#include <elf.h>
#include <fcntl.h>
#include <gio/gio.h>
#include <glib.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <utility>

// The linker's symbol for the first byte of the mapped ELF header of this executable.
extern "C" const ElfW(Ehdr) __ehdr_start;

namespace platform {
namespace {

// Built on first use, so it exists whenever SetCommandLine fills it or Arguments copies from it,
// whatever the order of static initialisation.
std::vector<std::string>& CommandLine() {
  static std::vector<std::string> arguments;
  return arguments;
}

[[noreturn]] void FailOn(const char* verb, const std::string& path, int error) {
  throw ESystemError(verb, path, error);
}

// Throws for a POSIX call's -1 (or other nonzero) result, with the errno it left.
void Check(int result, const char* verb, const std::string& path) {
  if (result != 0) FailOn(verb, path, errno);
}

// Owns one descriptor and closes it on scope exit, also when FailOn throws. A negative number
// means none is held; copying is barred because two owners would close the same number twice.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  // Gives the descriptor up and leaves -1, so a writer can close it itself, see the result, and
  // not have the destructor close it again.
  int Release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

}  // namespace

void SetCommandLine(int argc, char** argv) {
  // Skips the program name: argc 3 copies argv[1] and argv[2]. With argc 0 both ends are equal and
  // the list is empty.
  CommandLine().assign(argv + (argc > 0 ? 1 : 0), argv + argc);
}

std::string PosixSystem::ExecutablePath() {
  std::string path(4096, '\0');
  const ssize_t length = ::readlink("/proc/self/exe", path.data(), path.size());
  if (length <= 0) FailOn("locate", "/proc/self/exe", errno);
  // readlink writes no terminating zero; its count alone says where the path ends in the 4096-byte
  // buffer.
  path.resize(static_cast<std::size_t>(length));
  return path;
}

std::vector<std::string> PosixSystem::Arguments() { return CommandLine(); }

std::uint8_t PosixSystem::ImageHeaderByte(int position) {
  // Position 1 is offset 0, the first byte of the ELF magic (0x7F). The position is not checked,
  // so callers must stay within the mapped image.
  return reinterpret_cast<const std::uint8_t*>(&__ehdr_start)[position - 1];
}

void PosixSystem::SetCurrentDirectory(const std::string& folder) {
  Check(::chdir(folder.c_str()), "change into", folder);
}

bool PosixSystem::IsReadOnly(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && (info.st_mode & S_IWUSR) == 0;
}

void PosixSystem::FlipReadOnly(const std::string& path) {
  // Only the owner-write bit changes: 0644 becomes 0444, and a second call brings 0644 back.
  SetFileMode(path, FileMode(path) ^ S_IWUSR);
}

bool PosixSystem::FileExists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

bool PosixSystem::OnlyUserCanWrite(const std::string& path) {
  struct stat info {};
  // lstat looks at the path itself, where stat would follow a link and report its target. Mode
  // 0755 passes; 0775 fails on the group-write bit.
  return ::lstat(path.c_str(), &info) == 0 && !S_ISLNK(info.st_mode) && info.st_uid == ::geteuid() &&
         (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

void PosixSystem::CreateFolder(const std::string& path) {
  // The umask takes bits off 0777, so 022 gives 0755. A folder that already exists is a failure
  // too (EEXIST).
  Check(::mkdir(path.c_str(), 0777), "create", path);
}

std::string PosixSystem::CreatePrivateFolder(const std::string& parent, const std::string& prefix) {
  // mkdtemp writes the random characters over the six X's in place, so they must come last and the
  // string must be writable.
  std::string pattern = parent + prefix + "XXXXXX";
  if (!::mkdtemp(pattern.data())) FailOn("create a private folder in", parent, errno);
  return pattern;
}

void PosixSystem::RemoveFolder(const std::string& path) { Check(::rmdir(path.c_str()), "remove", path); }

void PosixSystem::DeleteFile(const std::string& path) { Check(::unlink(path.c_str()), "remove", path); }

unsigned PosixSystem::FileMode(const std::string& path) {
  struct stat info {};
  Check(::stat(path.c_str(), &info), "read the permissions of", path);
  // Drops the file-type bits, leaving a value SetFileMode accepts: 0100644 becomes 0644. The
  // set-id and sticky bits stay.
  return info.st_mode & 07777;
}

void PosixSystem::SetFileMode(const std::string& path, unsigned mode) {
  Check(::chmod(path.c_str(), mode), "change the permissions of", path);
}

std::string PosixSystem::ReadWholeFile(const std::string& path) {
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) FailOn("open", path, errno);
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) FailOn("read", path, errno);
  std::string bytes;
  // The size is only a hint for the allocation. The loop reads until read returns 0, so a file
  // that reports size 0 or grows meanwhile still comes through.
  bytes.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[1 << 16];
  for (;;) {
    const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) FailOn("read", path, errno);
    if (got == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  return bytes;
}

void PosixSystem::WriteWholeFile(const std::string& path, std::string_view bytes) {
  // O_NOFOLLOW makes the open fail if the last part of the path is a symbolic link. 0666, less the
  // umask, applies only to a new file; an existing one keeps its mode.
  FileDescriptor file(
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (file.get() < 0) FailOn("create", path, errno);
  while (!bytes.empty()) {
    const ssize_t put = ::write(file.get(), bytes.data(), bytes.size());
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) FailOn("write", path, errno);
    // write may take fewer bytes than offered: if 4 of 10 go out, the next turn offers the
    // remaining 6.
    bytes.remove_prefix(static_cast<std::size_t>(put));
  }
  // Closed by hand because some file systems report a failed write only at close, and the
  // destructor would drop that result.
  if (::close(file.Release()) != 0) FailOn("write", path, errno);
}

void PosixSystem::ReplaceFile(const std::string& path, std::string_view bytes, unsigned mode) {
  const auto slash = path.rfind('/');
  // The temporary sits in the target's own folder because rename cannot cross file systems:
  // "a/b.txt" gives "a/.veilmark-XXXXXX", and a path without a slash uses the current folder.
  std::string temporary = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + ".veilmark-XXXXXX";
  FileDescriptor file(::mkostemp(temporary.data(), O_CLOEXEC));
  if (file.get() < 0) FailOn("create", path, errno);
  // The error comes in as an argument, so errno is read before unlink can overwrite it.
  const auto fail = [&](const char* verb, int error) {
    ::unlink(temporary.c_str());
    FailOn(verb, path, error);
  };
  for (std::string_view rest = bytes; !rest.empty();) {
    const ssize_t put = ::write(file.get(), rest.data(), rest.size());
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) fail("write", errno);
    rest.remove_prefix(static_cast<std::size_t>(put));
  }
  // mkostemp creates the file with mode 0600. The final mode, which fchmod sets without regard to
  // the umask, is in place before the file gets its real name.
  if (::fchmod(file.get(), mode) != 0) fail("change the permissions of", errno);
  // The data must reach the disk before the rename; otherwise a crash could leave the new name on
  // an incomplete file.
  if (::fsync(file.get()) != 0) fail("write", errno);
  if (::close(file.Release()) != 0) fail("write", errno);
  if (::rename(temporary.c_str(), path.c_str()) != 0) fail("write", errno);
}

std::string PosixSystem::HomeFolder() { return g_get_home_dir(); }

std::string PosixSystem::TempPath() {
  const char* folder = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset. No trailing slash is added, which CreatePrivateFolder needs
  // on its parent.
  return folder && *folder ? folder : "/tmp";
}

void PosixSystem::Open(const std::string& path, const std::string& argument) {
  GError* error = nullptr;
  if (::access(path.c_str(), X_OK) == 0) {
    std::vector<char*> argv{const_cast<char*>(path.c_str())};
    // An empty argument is left out altogether, so the program does not receive an empty string.
    if (!argument.empty()) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    // GLib reaps the child itself unless told otherwise, so no zombie is left behind.
    if (g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, &error))
      return;
  } else {
    if (!FileExists(path)) FailOn("open", path, ENOENT);
    std::unique_ptr<gchar, decltype(&g_free)> uri(g_filename_to_uri(path.c_str(), nullptr, &error), &g_free);
    if (uri && g_app_info_launch_default_for_uri(uri.get(), nullptr, &error)) return;
  }
  // The message is copied before g_error_free releases it. A failed spawn and a failed hand-over
  // to the desktop both end here.
  const std::string reason = error ? error->message : "no program takes it";
  if (error) g_error_free(error);
  throw ESystemError("open", path, reason);
}

void PosixSystem::RequestQuit() { quitRequested_ = true; }
bool PosixSystem::QuitRequested() { return quitRequested_; }

std::uint32_t PosixSystem::TickCount() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  // Summed in 64 bits, then cut to 32: 5 s and 250,000,000 ns give 5250. The count wraps after
  // about 49.7 days, but unsigned subtraction of two readings still gives the right interval
  // across one wrap.
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(now.tv_sec) * 1000u +
                                    static_cast<std::uint64_t>(now.tv_nsec) / 1000000u);
}

void PosixSystem::ProcessMessages(std::uint32_t waitAtMostMs) {
  GMainContext* context = g_main_context_default();
  if (!g_main_context_acquire(context)) return;  // another thread owns the loop
  // A timeout source bounds the blocking iteration, so the wait ends on time without spinning.
  GSource* timeout = g_timeout_source_new(waitAtMostMs);
  // The callback has nothing to do; its being dispatched is what ends the blocking iteration
  // below.
  g_source_set_callback(timeout, [](gpointer) { return G_SOURCE_REMOVE; }, nullptr, nullptr);
  g_source_attach(timeout, context);
  g_main_context_iteration(context, TRUE);
  while (g_main_context_pending(context)) g_main_context_iteration(context, FALSE);
  // If another event ended the wait first, the timeout is still attached and would fire in a later
  // loop turn unless destroyed.
  g_source_destroy(timeout);
  g_source_unref(timeout);
  g_main_context_release(context);
}

namespace {
// Not owned: whoever installs a system must keep it alive until it is replaced.
System* current = nullptr;
}

System& CurrentSystem() {
  static PosixSystem real;
  return current ? *current : real;
}

// The result is nullptr when the real system was in use, and passing that back restores it.
System* SetCurrentSystem(System* system) { return std::exchange(current, system); }

}  // namespace platform
