// The program's own executable as a container (the block format: AppendedBlock.h), and the
// start-up step.
#include "Main Application/ExeMod.h"

#include <cerrno>
#include <cstring>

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

void LoadSelfImage() {
  auto& system = platform::CurrentSystem();
  SelfImage = system.ReadWholeFile(system.ExecutablePath());
}

std::string ReadBlock(const std::string& name) {
  if (SelfImage.empty()) LoadSelfImage();
  return std::string(FindBlock(SelfImage, name));
}

void ExtractBlockToFile(const std::string& name, const std::string& path) {
  const std::string content = ReadBlock(name);
  if (!content.empty()) WriteStringToFile(content, path);
}

void WriteStringToFile(std::string_view bytes, const std::string& path) {
  if (bytes.empty()) return;
  auto& system = platform::CurrentSystem();
  system.SetCurrentDirectory(FolderOf(system.ExecutablePath()));
  system.WriteWholeFile(path, bytes);
}

void SaveSelfImage(const std::string& path) {
  if (SelfImage.empty()) LoadSelfImage();
  WriteStringToFile(SelfImage, path);
}

std::uint8_t ImageHeaderByte(int position) {
  return platform::CurrentSystem().ImageHeaderByte(position);
}

std::string RelocationRoot() { return platform::CurrentSystem().HomeFolder(); }

void WaitPumping(std::uint32_t milliseconds) {
  auto& system = platform::CurrentSystem();
  // Elapsed time as a difference of 32-bit ticks stays right across the counter's wrap.
  const std::uint32_t start = system.TickCount();
  for (std::uint32_t elapsed = 0; elapsed < milliseconds;
       elapsed = system.TickCount() - start) {
    system.ProcessMessages(milliseconds - elapsed);
  }
}

namespace {

// Deletes the file, retrying every 10 ms while the process that holds it ends. A file that is
// not there, or that never becomes deletable within the bound, ends the start with a message.
void DeleteWhenFree(const std::string& path, std::uint32_t boundMs) {
  auto& system = platform::CurrentSystem();
  const std::uint32_t start = system.TickCount();
  for (;;) {
    const int error = system.DeleteFile(path);
    if (error == 0) return;
    if (error == ENOENT)
      throw EStartUpError("Cannot remove \"" + path + "\": the file does not exist");
    if (system.TickCount() - start >= boundMs)
      throw EStartUpError("Cannot remove \"" + path + "\": " + std::strerror(error) +
                          " (gave up after " + std::to_string(boundMs / 1000) + " s)");
    if (system.IsReadOnly(path)) system.FlipReadOnly(path);
    WaitPumping(10);
  }
}

// Runs the program from a copy on a writable drive: an existing copy is started as it is.
void Relocate(const std::string& executable) {
  auto& system = platform::CurrentSystem();
  const std::string name = FileNameOf(executable);
  const std::string folder = Join(RelocationRoot(), name);
  const std::string copy = Join(folder, name);
  if (!system.FileExists(copy)) {
    system.CreateFolder(folder);
    SaveSelfImage(copy);
    // The original is read-only; the copy must stay startable and writable by its owner.
    system.SetFileMode(copy, system.FileMode(executable).value_or(0755) | 0700);
  }
  system.Open(copy, "");
  system.RequestQuit();
}

void HandOver(const std::vector<std::string>& arguments, std::uint32_t boundMs) {
  auto& system = platform::CurrentSystem();
  if (arguments.empty() || arguments[0].empty())
    throw EStartUpError("Started as " + std::string(kHandOverFile) +
                        " without the path of the executable to replace");
  const std::string& target = arguments[0];
  LoadSelfImage();
  const auto mode = system.FileMode(target);
  DeleteWhenFree(target, boundMs);
  WriteStringToFile(SelfImage, target);
  // The replacement must start like the file it replaces did.
  system.SetFileMode(target, mode.value_or(0755));
  system.Open(target, kHandOverArgument);
  system.RequestQuit();
}

}  // namespace

void RunStartUpStep(std::uint32_t deleteWaitMs) {
  auto& system = platform::CurrentSystem();
  const std::string executable = system.ExecutablePath();
  const auto arguments = system.Arguments();
  system.SetCurrentDirectory(FolderOf(executable));

  if (system.IsReadOnly(executable)) {
    if (ImageHeaderByte(3) == 0) return;  // relocation switched off: nothing else either
    system.FlipReadOnly(executable);
    if (system.IsReadOnly(executable)) Relocate(executable);
  }
  if (!arguments.empty() && arguments[0] == kHandOverArgument)
    DeleteWhenFree(kHandOverFile, deleteWaitMs);
  if (AsciiUpperCase(FileNameOf(executable)) == kHandOverRole) HandOver(arguments, deleteWaitMs);
}

void StartUp() {
  static bool done = false;
  if (done) return;
  done = true;
  RunStartUpStep();
}
