// Fakes of platform::System for unit tests, and the installers that put a fake platform service
// in place for a scope.
//  - FixtureSystem: real files, but "the running executable" is a file the test made.
//  - FakeSystem: everything in memory, recording what the code under test asked for.
//  - UseSystem, UseThemeServices, UseTaskAllocator: install for a scope, then put back whatever
//    was there before (so they nest).
#pragma once

#include <cerrno>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Main Application/ExeMod.h"
#include "platform/Com.h"
#include "platform/PosixSystem.h"
#include "platform/ThemeServices.h"

class FixtureSystem : public platform::PosixSystem {
 public:
  explicit FixtureSystem(std::string executable) : executable_(std::move(executable)) {}
  std::string ExecutablePath() override { return executable_; }

 private:
  std::string executable_;
};

// Puts a system in place for the scope of a test. The self image is read through the system, so
// the scope starts with none loaded, and the one loaded before comes back at its end.
class UseSystem {
 public:
  explicit UseSystem(platform::System& system)
      : previous_(platform::SetCurrentSystem(&system)), previousImage_(std::exchange(SelfImage, {})) {}
  ~UseSystem() {
    platform::SetCurrentSystem(previous_);
    SelfImage = std::move(previousImage_);
  }
  UseSystem(const UseSystem&) = delete;
  UseSystem& operator=(const UseSystem&) = delete;

 private:
  platform::System* previous_;
  std::string previousImage_;
};

// Puts a value in place through a setter that returns the value it replaced, for a scope.
template <typename T, T (*Set)(T)>
class ScopedInstall {
 public:
  explicit ScopedInstall(T value) : previous_(Set(value)) {}
  ~ScopedInstall() { Set(previous_); }
  ScopedInstall(const ScopedInstall&) = delete;
  ScopedInstall& operator=(const ScopedInstall&) = delete;

 private:
  T previous_;
};
using UseThemeServices = ScopedInstall<platform::ThemeServices*, platform::SetThemeServices>;
using UseTaskAllocator = ScopedInstall<platform::TaskAllocatorFn, platform::SetTaskAllocator>;

class FakeSystem : public platform::System {
 public:
  struct File {
    std::string bytes;
    unsigned mode = 0644;
    bool readOnlyLocked = false;  // on read-only media: the attribute cannot be changed
    int busyDeletes = 0;          // deletes that fail with EBUSY before one succeeds
    bool neverDeletable = false;
    bool othersCanWrite = false;  // another user owns it, or may write it
  };

  std::string executable = "/media/cd/veilmark";
  std::vector<std::string> arguments;
  std::uint8_t headerByte3 = 'L';
  std::string home = "/home/user";
  std::string temp = "/tmp";
  std::map<std::string, File> files;
  std::set<std::string> folders;
  std::set<std::string> unwritableFolders;  // creating anything in them fails with EACCES
  std::set<std::string> sharedFolders;      // folders others may write too
  std::string currentDirectory = "/";
  std::vector<std::pair<std::string, std::string>> opened;  // path, argument
  std::vector<std::string> deleted;
  std::vector<std::string> written;
  std::vector<std::string> removedFolders;
  bool quitRequested = false;
  std::uint32_t ticks = 0;

  std::string ExecutablePath() override { return executable; }
  std::vector<std::string> Arguments() override { return arguments; }
  std::uint8_t ImageHeaderByte(int position) override { return position == 3 ? headerByte3 : 1; }

  bool IsReadOnly(const std::string& path) override {
    auto* file = Find(path);
    return file && (file->mode & 0200) == 0;
  }
  bool FileExists(const std::string& path) override { return Find(path) != nullptr; }
  bool OnlyUserCanWrite(const std::string& path) override {
    if (const File* file = Find(path)) return !file->othersCanWrite;
    return folders.count(Absolute(path)) && !sharedFolders.count(Absolute(path));
  }
  std::string HomeFolder() override { return home; }
  std::string TempPath() override { return temp; }

  void SetCurrentDirectory(const std::string& folder) override { currentDirectory = folder; }
  void FlipReadOnly(const std::string& path) override {
    auto& file = Existing("change the permissions of", path);
    if (file.readOnlyLocked) throw platform::ESystemError("change the permissions of", path, EROFS);
    file.mode ^= 0200;
  }
  void CreateFolder(const std::string& path) override {
    RefuseIfUnwritable("create", path);
    if (!folders.insert(Absolute(path)).second) throw platform::ESystemError("create", path, EEXIST);
  }
  std::string CreatePrivateFolder(const std::string& parent, const std::string& prefix) override {
    RefuseIfUnwritable("create a private folder in", parent + prefix);
    const std::string folder = Absolute(parent + prefix + std::to_string(100000 + folders.size()));
    folders.insert(folder);
    return folder;
  }
  void RemoveFolder(const std::string& path) override {
    const std::string folder = Absolute(path.ends_with('/') ? path.substr(0, path.size() - 1) : path);
    if (!folders.count(folder)) throw platform::ESystemError("remove", path, ENOENT);
    for (const auto& [name, file] : files)
      if (name.starts_with(folder + "/")) throw platform::ESystemError("remove", path, ENOTEMPTY);
    folders.erase(folder);
    removedFolders.push_back(folder);
  }
  void DeleteFile(const std::string& path) override {
    auto& file = Existing("remove", path);
    if (file.neverDeletable) throw platform::ESystemError("remove", path, EBUSY);
    if (file.busyDeletes > 0) {
      --file.busyDeletes;
      throw platform::ESystemError("remove", path, EBUSY);
    }
    files.erase(Absolute(path));
    deleted.push_back(Absolute(path));
  }
  unsigned FileMode(const std::string& path) override { return Existing("read the permissions of", path).mode; }
  void SetFileMode(const std::string& path, unsigned mode) override {
    Existing("change the permissions of", path).mode = mode;
  }
  std::string ReadWholeFile(const std::string& path) override { return Existing("open", path).bytes; }
  void WriteWholeFile(const std::string& path, std::string_view bytes) override {
    RefuseIfUnwritable("create", path);
    auto& file = files[Absolute(path)];
    file.bytes = std::string(bytes);
    written.push_back(Absolute(path));
  }
  void ReplaceFile(const std::string& path, std::string_view bytes, unsigned mode) override {
    RefuseIfUnwritable("create", path);
    files[Absolute(path)] = File{std::string(bytes), mode};
    written.push_back(Absolute(path));
  }

  void Open(const std::string& path, const std::string& argument) override {
    opened.emplace_back(Absolute(path), argument);
  }
  void RequestQuit() override { quitRequested = true; }
  bool QuitRequested() override { return quitRequested; }
  std::uint32_t TickCount() override { return ticks; }
  void ProcessMessages(std::uint32_t waitAtMostMs) override { ticks += waitAtMostMs; }

 private:
  std::string Absolute(const std::string& path) const {
    if (!path.empty() && path[0] == '/') return path;
    return currentDirectory + (currentDirectory.back() == '/' ? "" : "/") + path;
  }
  File* Find(const std::string& path) {
    auto it = files.find(Absolute(path));
    return it == files.end() ? nullptr : &it->second;
  }
  File& Existing(const char* verb, const std::string& path) {
    if (File* file = Find(path)) return *file;
    throw platform::ESystemError(verb, path, ENOENT);
  }
  void RefuseIfUnwritable(const char* verb, const std::string& path) {
    for (const auto& folder : unwritableFolders)
      if (Absolute(path).starts_with(folder + "/")) throw platform::ESystemError(verb, path, EACCES);
  }
};
