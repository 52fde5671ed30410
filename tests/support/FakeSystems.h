// Fakes of platform::System for unit tests.
//  - FixtureSystem: real files, but "the running executable" is a file the test made.
//  - FakeSystem: everything in memory, recording what the code under test asked for.
#pragma once

#include <cerrno>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/PosixSystem.h"

class FixtureSystem : public platform::PosixSystem {
 public:
  explicit FixtureSystem(std::string executable) : executable_(std::move(executable)) {}
  std::string ExecutablePath() override { return executable_; }

 private:
  std::string executable_;
};

// Puts a system in place for the scope of a test.
class UseSystem {
 public:
  explicit UseSystem(platform::System& system) { platform::SetCurrentSystem(&system); }
  ~UseSystem() { platform::SetCurrentSystem(nullptr); }
  UseSystem(const UseSystem&) = delete;
  UseSystem& operator=(const UseSystem&) = delete;
};

class FakeSystem : public platform::System {
 public:
  struct File {
    std::string bytes;
    unsigned mode = 0644;
    bool readOnlyLocked = false;  // on read-only media: the attribute cannot be changed
    int busyDeletes = 0;          // deletes that fail with EBUSY before one succeeds
    bool neverDeletable = false;
  };

  std::string executable = "/media/cd/veilmark";
  std::vector<std::string> arguments;
  std::uint8_t headerByte3 = 'L';
  std::string home = "/home/user";
  std::map<std::string, File> files;
  std::set<std::string> folders;
  std::string currentDirectory = "/";
  std::vector<std::pair<std::string, std::string>> opened;  // path, argument
  std::vector<std::string> deleted;
  std::vector<std::string> written;
  bool quitRequested = false;
  std::uint32_t ticks = 0;

  std::string ExecutablePath() override { return executable; }
  std::vector<std::string> Arguments() override { return arguments; }
  std::uint8_t ImageHeaderByte(int position) override { return position == 3 ? headerByte3 : 1; }

  bool SetCurrentDirectory(const std::string& folder) override {
    currentDirectory = folder;
    return true;
  }
  bool IsReadOnly(const std::string& path) override {
    auto* file = Find(path);
    return file && (file->mode & 0200) == 0;
  }
  bool FlipReadOnly(const std::string& path) override {
    auto* file = Find(path);
    if (!file || file->readOnlyLocked) return false;
    file->mode ^= 0200;
    return true;
  }
  bool FileExists(const std::string& path) override { return Find(path) != nullptr; }
  bool CreateFolder(const std::string& path) override { return folders.insert(path).second; }
  int DeleteFile(const std::string& path) override {
    auto* file = Find(path);
    if (!file) return ENOENT;
    if (file->neverDeletable) return EBUSY;
    if (file->busyDeletes > 0) {
      --file->busyDeletes;
      return EBUSY;
    }
    files.erase(Absolute(path));
    deleted.push_back(Absolute(path));
    return 0;
  }
  std::optional<unsigned> FileMode(const std::string& path) override {
    auto* file = Find(path);
    return file ? std::optional<unsigned>(file->mode) : std::nullopt;
  }
  bool SetFileMode(const std::string& path, unsigned mode) override {
    auto* file = Find(path);
    if (file) file->mode = mode;
    return file != nullptr;
  }
  std::string ReadWholeFile(const std::string& path) override {
    auto* file = Find(path);
    if (!file) throw platform::EFileStreamError("Cannot open file \"" + path + "\"");
    return file->bytes;
  }
  void WriteWholeFile(const std::string& path, std::string_view bytes) override {
    if (unwritableFolder.size() && Absolute(path).rfind(unwritableFolder, 0) == 0)
      throw platform::EFileStreamError("Cannot create file \"" + path + "\": Permission denied");
    auto& file = files[Absolute(path)];
    file.bytes = std::string(bytes);
    written.push_back(Absolute(path));
  }
  std::string HomeFolder() override { return home; }
  std::string TempPath() override { return "/tmp"; }
  bool Open(const std::string& path, const std::string& argument) override {
    opened.emplace_back(Absolute(path), argument);
    return true;
  }
  void RequestQuit() override { quitRequested = true; }
  bool QuitRequested() override { return quitRequested; }
  std::uint32_t TickCount() override { return ticks; }
  void ProcessMessages(std::uint32_t waitAtMostMs) override { ticks += waitAtMostMs; }

  std::string unwritableFolder;

 private:
  std::string Absolute(const std::string& path) const {
    if (!path.empty() && path[0] == '/') return path;
    return currentDirectory + (currentDirectory.back() == '/' ? "" : "/") + path;
  }
  File* Find(const std::string& path) {
    auto it = files.find(Absolute(path));
    return it == files.end() ? nullptr : &it->second;
  }
};
