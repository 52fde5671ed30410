// The operating-system services the program's own units use (files, processes, the clock, the
// message loop), behind one interface so that start-up decisions can be tested with a fake.
// PosixSystem is the real backend; CMake picks the backend, the units never look.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// A file that could not be opened, read, created or written; the message names the file and the
// reason, so the program's edge can show it as it is.
class EFileStreamError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class System {
 public:
  virtual ~System() = default;

  // The running executable and how it was started.
  virtual std::string ExecutablePath() = 0;          // absolute path of the executable file
  virtual std::vector<std::string> Arguments() = 0;  // command-line arguments after the program name
  virtual std::uint8_t ImageHeaderByte(int position) = 0;  // 1-based, of the mapped image header

  // Folders and files. Booleans report success; callers decide whether to look at them.
  virtual bool SetCurrentDirectory(const std::string& folder) = 0;
  virtual bool IsReadOnly(const std::string& path) = 0;    // false also when the file is missing
  virtual bool FlipReadOnly(const std::string& path) = 0;  // toggles the read-only attribute
  virtual bool FileExists(const std::string& path) = 0;
  virtual bool CreateFolder(const std::string& path) = 0;  // one level
  virtual int DeleteFile(const std::string& path) = 0;     // 0, or the errno of the failure
  virtual std::optional<unsigned> FileMode(const std::string& path) = 0;  // permission bits
  virtual bool SetFileMode(const std::string& path, unsigned mode) = 0;
  virtual std::string ReadWholeFile(const std::string& path) = 0;  // throws EFileStreamError
  // Creates or truncates the file (never through a symbolic link) and writes every byte;
  // throws EFileStreamError.
  virtual void WriteWholeFile(const std::string& path, std::string_view bytes) = 0;
  virtual std::string HomeFolder() = 0;
  virtual std::string TempPath() = 0;  // the user's temp folder, as the system reports it

  // Processes. Open starts an executable as a new process with at most one argument and no
  // shell; any other file goes to the desktop's default handler.
  virtual bool Open(const std::string& path, const std::string& argument) = 0;
  virtual void RequestQuit() = 0;  // ends the main message loop at its first turn
  virtual bool QuitRequested() = 0;

  // Time and the message loop.
  virtual std::uint32_t TickCount() = 0;  // milliseconds; wraps like any 32-bit counter
  // Dispatches pending events, waiting for one at most the given time.
  virtual void ProcessMessages(std::uint32_t waitAtMostMs) = 0;
};

// The system the units use: the real one unless a test has put a fake in its place.
System& CurrentSystem();
void SetCurrentSystem(System* system);  // nullptr restores the real one

}  // namespace platform
