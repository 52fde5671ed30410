// The real Linux backend of platform::System (POSIX calls plus GLib for processes and the
// main loop). Tests that need real files but a different executable derive from it.
#pragma once

#include "platform/System.h"

namespace platform {

class PosixSystem : public System {
 public:
  std::string ExecutablePath() override;
  std::vector<std::string> Arguments() override;
  std::uint8_t ImageHeaderByte(int position) override;

  bool IsReadOnly(const std::string& path) override;
  bool FileExists(const std::string& path) override;
  bool OnlyUserCanWrite(const std::string& path) override;
  std::string HomeFolder() override;
  std::string TempPath() override;

  void SetCurrentDirectory(const std::string& folder) override;
  void FlipReadOnly(const std::string& path) override;
  void CreateFolder(const std::string& path) override;
  std::string CreatePrivateFolder(const std::string& parent, const std::string& prefix) override;
  void RemoveFolder(const std::string& path) override;
  void DeleteFile(const std::string& path) override;
  unsigned FileMode(const std::string& path) override;
  void SetFileMode(const std::string& path, unsigned mode) override;
  std::string ReadWholeFile(const std::string& path) override;
  void WriteWholeFile(const std::string& path, std::string_view bytes) override;
  void ReplaceFile(const std::string& path, std::string_view bytes, unsigned mode) override;

  void Open(const std::string& path, const std::string& argument) override;
  void RequestQuit() override;
  bool QuitRequested() override;

  std::uint32_t TickCount() override;
  void ProcessMessages(std::uint32_t waitAtMostMs) override;

 private:
  bool quitRequested_ = false;
};

// Remembers the command line for Arguments(); called once by the program's entry.
void SetCommandLine(int argc, char** argv);

}  // namespace platform
