// Writing and copying files so that a crash never leaves half of one: the bytes go to a hidden
// temporary file in the target's folder (".veilmark-XXXXXX.part", the one scheme for every write
// and copy), which is then renamed into place. Every temporary file the process has open is
// registered: SIGINT, SIGTERM and SIGHUP remove them all before the process ends. What SIGKILL or
// a crash leaves behind, a later sweep of that folder removes once it is an hour old.
//
// File systems without permission bits or hard links (FAT, some FUSE mounts) are written too: a
// mode that cannot be set is left as the file system has it, and where a link cannot be made
// the temporary file is renamed without replacing (renameat2), or last, after checking that the
// target is not there.
#pragma once

#include <sys/types.h>

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "lockcore/FileError.h"

namespace lockcore {

struct AtomicWriteOptions {
  bool overwrite = false;   // replace a file that exists; else EFileExists
  bool sweepStale = true;   // first remove stale temporary files from the folder (a job that
                            // writes many files into one folder sweeps it once itself)
  mode_t newFileMode = 0644;  // a new file's mode, less the umask (0600 for a file only its owner may read)
};

// Writes the file. Without `overwrite`, an existing file is left alone and EFileExists thrown;
// other failures throw EFileError naming the file and the reason. New files get mode 0644
// (less the umask); a replaced file keeps its mode.
void WriteFileAtomically(const std::string& path, std::string_view bytes, bool overwrite);

// The same for content made piece by piece: `produce` hands each piece to the writer it is given.
// If it throws, nothing is left behind and the exception goes on.
using PieceWriter = std::function<void(std::string_view piece)>;
void WriteFileAtomicallyFrom(const std::string& path, const std::function<void(const PieceWriter&)>& produce,
                             bool overwrite);
void WriteFileAtomicallyFrom(const std::string& path, const std::function<void(const PieceWriter&)>& produce,
                             const AtomicWriteOptions& options);

// Files written by one job and made durable together: each goes to its temporary file at once,
// and is put in place by Commit after one flush of the whole file system (syncfs) instead of a
// flush per file, so a crash still leaves each target old or whole. A signal removes the waiting
// temporary files as it removes any. Each waiting file holds its folder open, so at most
// kWaitingFiles wait: the write of one more commits them first. Thread-safe.
class AtomicBatch {
 public:
  static constexpr std::size_t kWaitingFiles = 256;
  // Called once per file: with nullptr when the file is in place, else with why it is not
  // (EFileExists, EFileError).
  using Done = std::function<void(std::exception_ptr failure)>;
  explicit AtomicBatch(bool overwrite);
  ~AtomicBatch();  // what was not committed is removed
  AtomicBatch(const AtomicBatch&) = delete;
  AtomicBatch& operator=(const AtomicBatch&) = delete;
  // Writes the file's temporary copy (throwing as WriteFileAtomicallyFrom does, with nothing
  // left behind); `done` says later whether it was put in place.
  void Write(const std::string& path, const std::function<void(const PieceWriter&)>& produce, Done done);
  void Commit();

 private:
  struct Waiting;
  bool overwrite_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<Waiting>> waiting_;
};

// Puts a copy of the regular file `source` at `target`, whole or not at all: a reflink where the
// file system offers one, else copy_file_range, else reads and writes. The copy is a file of its
// own (changing it never changes the source); it gets the source's permission bits less the
// umask, or keeps the mode of the file it replaces. With `link`, a hard link to the source is
// made instead where the file system allows (a copy where it does not).
void CopyFileAtomically(const std::string& source, const std::string& target, const AtomicWriteOptions& options,
                        bool link = false);

// Removes every temporary file the process has open now (async-signal-safe). For a program that
// handles the ending signals itself: its handler calls this before it ends; the writes under
// way then fail.
void RemoveLiveTemporaryFiles();

// Removes this user's temporary files of ours in the folder that were last written over an hour
// ago (a write still going on keeps its file fresh).
void RemoveStaleTemporaryFiles(const std::string& folder);
// Whether a file's name (without its folder) is that of one of these temporary files: half a
// write, never to be published (the uploader leaves such files out).
bool IsTemporaryFileName(std::string_view name);

// The process's umask, read without changing it: from /proc/self/status, else as it was when
// the program started (read once, before any thread, since reading it otherwise means setting it).
mode_t ProcessUmask();

}  // namespace lockcore
