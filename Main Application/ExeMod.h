// The program's own executable as a container: it reads its whole file once, finds the named
// blocks appended after the executable image, and writes a block (or the whole file) out. It
// also holds the start-up step that moves the program off read-only media and plays the two
// receiving roles of a self-replacement hand-over.
// The functions named as the program has always named them use the current system
// (platform::CurrentSystem()); each is a thin wrapper over one that is given the system.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/System.h"

// Every byte of the running executable file, appended blocks included; empty until first needed.
extern std::string SelfImage;

// The executable's whole file, as the system reads it; throws platform::ESystemError.
std::string ReadSelfImage(platform::System& system);
void LoadSelfImage();  // SelfImage = ReadSelfImage(CurrentSystem())
// The content of the named block (name compared exactly), or an empty string: FindBlock over
// SelfImage, loaded first when it is empty.
std::string ReadBlock(const std::string& name);
// Writes the named block to the path; a missing or empty block writes nothing.
void ExtractBlockToFile(const std::string& name, const std::string& path);
// Writes the bytes to the path (created or truncated) after making the executable's folder the
// current directory, so a relative path lands beside the executable. An empty string writes
// nothing; a failure to write throws platform::ESystemError.
void WriteStringToFile(platform::System& system, std::string_view bytes, const std::string& path);
void WriteStringToFile(std::string_view bytes, const std::string& path);
void SaveSelfImage(const std::string& path);
// The byte at a 1-based position of the running module's header as mapped in memory.
std::uint8_t ImageHeaderByte(int position);
// Where a copy of the program goes when it runs from read-only media: the Windows build uses the
// Windows drive's root, this one the user's home folder.
std::string RelocationRoot(platform::System& system);
std::string RelocationRoot();
// Waits the given time while the application's events keep being handled.
void WaitPumping(platform::System& system, std::uint32_t milliseconds);
void WaitPumping(std::uint32_t milliseconds);

// The start-up step ended the program's start with a message for the user (a hand-over file
// that never became deletable, for instance).
class EStartUpError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// How long the hand-over delete loops keep trying before they give up.
inline constexpr std::uint32_t kHandOverWaitMs = 30000;

// The start-up step, once per process (later calls do nothing). It may request the program's
// end; start then goes on and the main loop ends at its first turn.
void StartUp();
// The step itself, unguarded, with the delete loops bounded by the given time. A file that cannot
// be read or written throws platform::ESystemError; a hand-over that cannot go on, EStartUpError.
void RunStartUpStep(platform::System& system, std::uint32_t deleteWaitMs);
void RunStartUpStep(std::uint32_t deleteWaitMs = kHandOverWaitMs);
