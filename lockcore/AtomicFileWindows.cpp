// AtomicFile.h on Windows. The temporary file is created with its delete disposition set, so
// the system removes it when its handle closes, whatever ends the process (Ctrl-C, a crash, Task
// Manager): no list of live files and no handler are needed. At the end the disposition is
// cleared and the file is renamed into place through its own handle (FileRenameInfo), which
// refuses to replace an existing target unless asked to. What a power cut leaves between those
// two steps, a later sweep of the folder removes once it is an hour old.
//
// Windows has no mode bits: a new file takes its folder's access rules, a replaced one is a new
// file there too (its name, not its old access rules, is what is kept).
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <vector>

#include "lockcore/AtomicFile.h"
#include "lockcore/Crypto.h"
#include "lockcore/Utf8Path.h"

namespace fs = std::filesystem;

namespace lockcore {
namespace {

constexpr std::string_view kTemporaryPrefix = ".veilmark-";
constexpr std::string_view kTemporarySuffix = ".part";
constexpr std::size_t kTemporaryRandom = 6;
constexpr char kNameCharacters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr auto kStaleAfter = std::chrono::hours(1);

bool IsTemporaryName(std::string_view name) {
  if (name.size() != kTemporaryPrefix.size() + kTemporaryRandom + kTemporarySuffix.size() ||
      !name.starts_with(kTemporaryPrefix) || !name.ends_with(kTemporarySuffix))
    return false;
  for (const char c : name.substr(kTemporaryPrefix.size(), kTemporaryRandom))
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  return true;
}

std::string RandomName() {
  unsigned char random[kTemporaryRandom] = {};
  RandomBytes(random);
  std::string name(kTemporaryPrefix);
  for (const unsigned char byte : random) name += kNameCharacters[byte % (sizeof kNameCharacters - 1)];
  return name.append(kTemporarySuffix);
}

// The errno closest to a system error, for EFileError's reason.
int ErrnoOf(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ENOSPC;
    case ERROR_WRITE_PROTECT: return EROFS;
    case ERROR_NOT_SAME_DEVICE: return EXDEV;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME: return EINVAL;
    case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
    case ERROR_DIRECTORY: return ENOTDIR;
    default: return EIO;
  }
}

[[noreturn]] void Fail(const std::string& what, const std::string& path, DWORD error) {
  throw EFileError(what, path, ErrnoOf(error));
}

fs::path FolderOf(const fs::path& target) {
  const fs::path folder = target.parent_path();
  return folder.empty() ? fs::path(".") : folder;
}

bool SetDeleteOnClose(HANDLE file, bool remove) {
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = remove ? TRUE : FALSE;
  return SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition) != 0;
}

// One temporary file in the target's folder, removed by the system unless it was put in place.
class TemporaryFile {
 public:
  explicit TemporaryFile(const std::string& target) : target_(target), path_(PathFromUtf8(target)) {
    const fs::path folder = FolderOf(path_);
    for (int attempt = 0;; ++attempt) {
      const fs::path name = folder / RandomName();
      handle_ = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
      if (handle_ != INVALID_HANDLE_VALUE) break;
      const DWORD error = GetLastError();
      if ((error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) || attempt > 100)
        Fail("create a file in", Utf8FromPath(folder), error);
    }
    if (!SetDeleteOnClose(handle_, true)) {
      const DWORD error = GetLastError();
      CloseHandle(handle_);
      Fail("create a file in", Utf8FromPath(folder), error);
    }
  }
  ~TemporaryFile() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);  // still to be deleted: it goes
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  const std::string& target() const { return target_; }

  void Write(std::string_view bytes) {
    while (!bytes.empty()) {
      const auto want = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), std::size_t{1} << 30));
      DWORD put = 0;
      if (!WriteFile(handle_, bytes.data(), want, &put, nullptr)) Fail("write", target_, GetLastError());
      bytes.remove_prefix(put);
    }
  }

  void Flush() {
    if (!FlushFileBuffers(handle_)) Fail("write", target_, GetLastError());
  }

  // Puts the file in place under the target's name. Without `overwrite` an existing target is
  // never replaced (EFileExists), even one that appeared during the write.
  void Commit(bool overwrite) {
    if (!SetDeleteOnClose(handle_, false)) Fail("write", target_, GetLastError());
    const std::wstring name = fs::absolute(path_).wstring();
    std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + (name.size() + 1) * sizeof(wchar_t));
    auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    rename->ReplaceIfExists = overwrite ? TRUE : FALSE;
    rename->RootDirectory = nullptr;
    rename->FileNameLength = static_cast<DWORD>(name.size() * sizeof(wchar_t));
    std::memcpy(rename->FileName, name.c_str(), (name.size() + 1) * sizeof(wchar_t));
    if (!SetFileInformationByHandle(handle_, FileRenameInfo, rename, static_cast<DWORD>(buffer.size()))) {
      const DWORD error = GetLastError();
      SetDeleteOnClose(handle_, true);
      if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) throw EFileExists(target_);
      Fail("write", target_, error);
    }
    CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
  }

 private:
  std::string target_;
  fs::path path_;
  HANDLE handle_ = INVALID_HANDLE_VALUE;
};

// Throws when the target may not be written.
void CheckTarget(const std::string& path, bool overwrite) {
  std::error_code error;
  const fs::file_status status = fs::symlink_status(PathFromUtf8(path), error);
  if (!fs::exists(status)) return;
  if (!overwrite) throw EFileExists(path);
  if (!fs::is_regular_file(status)) throw EFileError("write", path, "it is not a regular file");
}

std::string FolderOf(const std::string& path) { return Utf8FromPath(FolderOf(PathFromUtf8(path))); }

}  // namespace

mode_t ProcessUmask() { return 0; }  // no mode bits to mask

bool IsTemporaryFileName(std::string_view name) { return IsTemporaryName(name); }

// Nothing to do: the system removes every live temporary file as the process ends.
void RemoveLiveTemporaryFiles() {}

void RemoveStaleTemporaryFiles(const std::string& folder) {
  std::error_code error;
  const auto staleBefore = fs::file_time_type::clock::now() - kStaleAfter;
  for (fs::directory_iterator it(PathFromUtf8(folder), error), end; !error && it != end; it.increment(error)) {
    std::error_code kind;
    if (!IsTemporaryName(Utf8FromPath(it->path().filename())) || !it->is_regular_file(kind)) continue;
    if (it->last_write_time(kind) < staleBefore && !kind) fs::remove(it->path(), kind);
  }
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
  CheckTarget(path, options.overwrite);
  if (options.sweepStale) RemoveStaleTemporaryFiles(FolderOf(path));
  TemporaryFile file(path);
  produce([&](std::string_view piece) { file.Write(piece); });
  file.Flush();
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
  CheckTarget(path, overwrite_);
  auto waiting = std::make_unique<Waiting>(path);
  produce([&](std::string_view piece) { waiting->file.Write(piece); });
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
  // Windows flushes file by file; there is no flush of a whole volume for an ordinary user.
  for (const auto& waiting : files) {
    std::exception_ptr failure;
    try {
      waiting->file.Flush();
      waiting->file.Commit(overwrite_);
    } catch (...) {
      failure = std::current_exception();
    }
    waiting->done(failure);
  }
}

void CopyFileAtomically(const std::string& source, const std::string& target, const AtomicWriteOptions& options,
                        bool link) {
  CheckTarget(target, options.overwrite);
  if (options.sweepStale) RemoveStaleTemporaryFiles(FolderOf(target));
  const HANDLE from = CreateFileW(PathFromUtf8(source).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (from == INVALID_HANDLE_VALUE) Fail("read", source, GetLastError());
  struct Closer {
    HANDLE handle;
    ~Closer() { CloseHandle(handle); }
  } closer{from};
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(from, &info)) Fail("read", source, GetLastError());
  if (GetFileType(from) != FILE_TYPE_DISK || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
    throw EFileError("read", source, "it is not a regular file");

  // A hard link where one may be made and nothing is to be replaced; else a copy.
  if (link && !options.overwrite) {
    if (CreateHardLinkW(PathFromUtf8(target).c_str(), PathFromUtf8(source).c_str(), nullptr)) return;
    const DWORD error = GetLastError();
    if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) throw EFileExists(target);
  }
  TemporaryFile file(target);
  std::vector<char> buffer(std::size_t{1} << 16);
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(from, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr))
      Fail("read", source, GetLastError());
    if (got == 0) break;
    file.Write({buffer.data(), got});
  }
  file.Flush();
  file.Commit(options.overwrite);
}

}  // namespace lockcore
