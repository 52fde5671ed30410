// The operating-system services the program's own units use (files, processes, the clock, the
// message loop), behind one interface so that start-up decisions can be tested with a fake.
// PosixSystem is the real backend; CMake picks the backend, the units never look.
//
// Failures are reported one way: an action that fails throws ESystemError, whose message reads
// `Cannot <verb> "<path>": <reason>`; questions (does the file exist, is it read-only, where is
// the home folder) answer and never fail. The program's units follow code that does not look at
// some results and tests others as a success; they say so with Succeeded() below.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lockcore/FileError.h"

namespace platform {

// A system action that failed: what was done to which path, and why (the message's shape is
// lockcore's, one for every file failure).
class ESystemError : public lockcore::EFileError {
 public:
  using EFileError::EFileError;
};

class System {
 public:
  virtual ~System() = default;

  // The running executable and how it was started.
  virtual std::string ExecutablePath() = 0;          // absolute path of the executable file
  virtual std::vector<std::string> Arguments() = 0;  // command-line arguments after the program name
  virtual std::uint8_t ImageHeaderByte(int position) = 0;  // 1-based, of the mapped image header

  // Questions about files and folders.
  virtual bool IsReadOnly(const std::string& path) = 0;  // false also when the file is missing
  virtual bool FileExists(const std::string& path) = 0;
  // The file or folder is not a symbolic link, belongs to this user, and no one else may write
  // it (false also when it is missing).
  virtual bool OnlyUserCanWrite(const std::string& path) = 0;
  virtual std::string HomeFolder() = 0;
  virtual std::string TempPath() = 0;  // the user's temp folder, as the system reports it

  // Actions on files and folders; each throws ESystemError when it fails.
  virtual void SetCurrentDirectory(const std::string& folder) = 0;
  virtual void FlipReadOnly(const std::string& path) = 0;  // toggles the read-only attribute
  virtual void CreateFolder(const std::string& path) = 0;  // one level
  // A new folder that only this user can enter (mode 0700), named the prefix plus six random
  // characters, in the parent folder (given with a trailing "/"); returns its path.
  virtual std::string CreatePrivateFolder(const std::string& parent, const std::string& prefix) = 0;
  virtual void RemoveFolder(const std::string& path) = 0;  // an empty one
  virtual void DeleteFile(const std::string& path) = 0;
  virtual unsigned FileMode(const std::string& path) = 0;  // permission bits
  virtual void SetFileMode(const std::string& path, unsigned mode) = 0;
  virtual std::string ReadWholeFile(const std::string& path) = 0;
  // Creates or truncates the file (never through a symbolic link) and writes every byte.
  virtual void WriteWholeFile(const std::string& path, std::string_view bytes) = 0;
  // Puts a new file with these bytes and permission bits at the path in one step (written under
  // a temporary name beside it, then renamed over whatever is there): never a half-written file,
  // and never the old file's content or mode with the new name.
  virtual void ReplaceFile(const std::string& path, std::string_view bytes, unsigned mode) = 0;

  // Processes. Open starts an executable as a new process with at most one argument and no
  // shell; any other file goes to the desktop's default handler. Throws ESystemError.
  virtual void Open(const std::string& path, const std::string& argument) = 0;
  virtual void RequestQuit() = 0;  // ends the main message loop at its first turn
  virtual bool QuitRequested() = 0;

  // Time and the message loop.
  virtual std::uint32_t TickCount() = 0;  // milliseconds; wraps like any 32-bit counter
  // Dispatches pending events, waiting for one at most the given time.
  virtual void ProcessMessages(std::uint32_t waitAtMostMs) = 0;
};

// Runs a system action and says whether it succeeded, the failure's message dropped. For the
// steps whose result the program does not look at, or only tests as a success before it goes
// on another way (a delete retried until it succeeds, an upload program tried before the next).
template <typename Action>
bool Succeeded(Action&& action) {
  try {
    std::forward<Action>(action)();
    return true;
  } catch (const ESystemError&) {
    return false;
  }
}

// The system the units use: the real one unless a test has put another in its place.
System& CurrentSystem();
// Puts a system in place (nullptr: the real one) and returns the one it replaces, so that
// whoever installs one can put the previous one back.
System* SetCurrentSystem(System* system);

}  // namespace platform
