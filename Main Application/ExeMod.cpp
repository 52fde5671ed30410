// The program's own executable as a container (the block format: AppendedBlock.h), and the
// start-up step.
#include "Main Application/ExeMod.h"

#include <cerrno>

#include "Main Application/AppendedBlock.h"
#include "platform/System.h"

std::string SelfImage;

namespace {

constexpr char kHandOverFile[] = "temp0a0.exe";
constexpr char kHandOverArgument[] = "deltemp";
constexpr char kHandOverRole[] = "TEMP0A0.EXE";

std::string FolderOf(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
}

std::string FileNameOf(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string Join(const std::string& folder, const std::string& name) {
  return folder.empty() || folder.back() == '/' ? folder + name : folder + "/" + name;
}

}  // namespace

std::string ReadSelfImage(platform::System& system) {
  return system.ReadWholeFile(system.ExecutablePath());
}

void LoadSelfImage() { SelfImage = ReadSelfImage(platform::CurrentSystem()); }

std::string ReadBlock(const std::string& name) {
  if (SelfImage.empty()) LoadSelfImage();
  return std::string(FindBlock(SelfImage, name));
}

void ExtractBlockToFile(const std::string& name, const std::string& path) {
  const std::string content = ReadBlock(name);
  if (!content.empty()) WriteStringToFile(content, path);
}

void WriteStringToFile(platform::System& system, std::string_view bytes, const std::string& path) {
  if (bytes.empty()) return;
  // Not looked at: the write below names its own failure.
  platform::Succeeded([&] { system.SetCurrentDirectory(FolderOf(system.ExecutablePath())); });
  system.WriteWholeFile(path, bytes);
}

void WriteStringToFile(std::string_view bytes, const std::string& path) {
  WriteStringToFile(platform::CurrentSystem(), bytes, path);
}

void SaveSelfImage(const std::string& path) {
  if (SelfImage.empty()) LoadSelfImage();
  WriteStringToFile(SelfImage, path);
}

std::uint8_t ImageHeaderByte(int position) {
  return platform::CurrentSystem().ImageHeaderByte(position);
}

std::string RelocationRoot(platform::System& system) { return system.HomeFolder(); }
std::string RelocationRoot() { return RelocationRoot(platform::CurrentSystem()); }

void WaitPumping(platform::System& system, std::uint32_t milliseconds) {
  // Elapsed time as a difference of 32-bit ticks stays right across the counter's wrap.
  const std::uint32_t start = system.TickCount();
  for (std::uint32_t elapsed = 0; elapsed < milliseconds;
       elapsed = system.TickCount() - start) {
    system.ProcessMessages(milliseconds - elapsed);
  }
}

void WaitPumping(std::uint32_t milliseconds) { WaitPumping(platform::CurrentSystem(), milliseconds); }

namespace {

// Deletes the file, retrying every 10 ms while the process that holds it ends. A file that is
// not there, or that never becomes deletable within the bound, ends the start with a message.
void DeleteWhenFree(platform::System& system, const std::string& path, std::uint32_t boundMs) {
  const std::uint32_t start = system.TickCount();
  for (;;) {
    try {
      system.DeleteFile(path);
      return;
    } catch (const platform::ESystemError& failure) {
      if (failure.Error() == ENOENT)
        throw EStartUpError("Cannot remove \"" + path + "\": the file does not exist");
      if (system.TickCount() - start >= boundMs)
        throw EStartUpError("Cannot remove \"" + path + "\": " + failure.Reason() + " (gave up after " +
                            std::to_string(boundMs / 1000) + " s)");
    }
    if (system.IsReadOnly(path)) platform::Succeeded([&] { system.FlipReadOnly(path); });
    WaitPumping(system, 10);
  }
}

// The self image, loaded through the given system when it is not yet.
const std::string& LoadedSelfImage(platform::System& system) {
  if (SelfImage.empty()) SelfImage = ReadSelfImage(system);
  return SelfImage;
}

// Whether the bytes are a Veilmark executable: the program's own blocks are appended to it.
bool IsVeilmarkExecutable(std::string_view image) {
  return !FindBlock(image, "INDEX.HTML").empty() && !FindBlock(image, "INDEX.GIF").empty();
}

// Runs the program from a copy in a folder on a writable disk that only this user can write:
// the home folder's, else one in the temp folder. The copy there is run only when it is this
// very executable, byte for byte; anything else in its place (an older version, a planted file)
// is replaced first, in one step.
void Relocate(platform::System& system, const std::string& executable) {
  const std::string name = FileNameOf(executable);
  const std::string& image = LoadedSelfImage(system);
  // Startable by its owner, and writable by no one else.
  unsigned mode = 0755;
  platform::Succeeded([&] { mode = (system.FileMode(executable) | 0700) & 0755; });

  const auto copyInto = [&](const std::string& folder) {
    if (!system.OnlyUserCanWrite(folder))
      throw platform::ESystemError("use the folder", folder, "another user may write to it");
    const std::string copy = Join(folder, name);
    bool same = false;
    if (system.FileExists(copy) && system.OnlyUserCanWrite(copy))
      platform::Succeeded([&] { same = system.ReadWholeFile(copy) == image; });
    if (!same) system.ReplaceFile(copy, image, mode);
    return copy;
  };

  std::string copy;
  const std::string homeFolder = Join(RelocationRoot(system), name);
  try {
    // An existing folder is used as it is, if it is the user's own.
    try {
      system.CreateFolder(homeFolder);
      platform::Succeeded([&] { system.SetFileMode(homeFolder, 0700); });
    } catch (const platform::ESystemError& failure) {
      if (failure.Error() != EEXIST) throw;
    }
    copy = copyInto(homeFolder);
  } catch (const platform::ESystemError& homeFailure) {
    // A home folder that cannot be written (a live system, a kiosk): a private folder in the
    // temp folder, new for this start.
    try {
      std::string temp = system.TempPath();
      if (temp.empty() || temp.back() != '/') temp += '/';
      copy = copyInto(system.CreatePrivateFolder(temp, name + "-"));
    } catch (const platform::ESystemError&) {
      throw homeFailure;
    }
  }
  platform::Succeeded([&] { system.Open(copy, ""); });
  system.RequestQuit();
}

void HandOver(platform::System& system, const std::vector<std::string>& arguments, std::uint32_t boundMs) {
  if (arguments.empty() || arguments[0].empty())
    throw EStartUpError("Started as " + std::string(kHandOverFile) +
                        " without the path of the executable to replace");
  const std::string& target = arguments[0];
  SelfImage = ReadSelfImage(system);
  // Only an executable of this program is replaced, never just any file the argument names.
  if (system.FileExists(target) && !IsVeilmarkExecutable(system.ReadWholeFile(target)))
    throw EStartUpError("Cannot replace \"" + target + "\": it is not a Veilmark executable");
  // The replacement must start like the file it replaces did.
  unsigned mode = 0755;
  platform::Succeeded([&] { mode = system.FileMode(target); });
  DeleteWhenFree(system, target, boundMs);
  WriteStringToFile(system, SelfImage, target);
  platform::Succeeded([&] { system.SetFileMode(target, mode); });
  platform::Succeeded([&] { system.Open(target, kHandOverArgument); });
  system.RequestQuit();
}

}  // namespace

void RunStartUpStep(platform::System& system, std::uint32_t deleteWaitMs) {
  const std::string executable = system.ExecutablePath();
  const auto arguments = system.Arguments();
  platform::Succeeded([&] { system.SetCurrentDirectory(FolderOf(executable)); });

  if (system.IsReadOnly(executable)) {
    if (system.ImageHeaderByte(3) == 0) return;  // relocation switched off: nothing else either
    // Flipping the attribute tells a read-only disk from a read-only file; a file that could be
    // flipped gets its own mode back, as its owner set it.
    unsigned mode = 0;
    const bool known = platform::Succeeded([&] { mode = system.FileMode(executable); });
    platform::Succeeded([&] { system.FlipReadOnly(executable); });
    if (system.IsReadOnly(executable)) Relocate(system, executable);
    else if (known) platform::Succeeded([&] { system.SetFileMode(executable, mode); });
  }
  if (!arguments.empty() && arguments[0] == kHandOverArgument)
    DeleteWhenFree(system, kHandOverFile, deleteWaitMs);
  if (AsciiUpperCase(FileNameOf(executable)) == kHandOverRole) HandOver(system, arguments, deleteWaitMs);
}

void RunStartUpStep(std::uint32_t deleteWaitMs) { RunStartUpStep(platform::CurrentSystem(), deleteWaitMs); }

void StartUp() {
  static bool done = false;
  if (done) return;
  done = true;
  RunStartUpStep();
}
