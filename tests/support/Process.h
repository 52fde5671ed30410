// Starting, watching and ending the real veilmark executable (and other programs) in tests.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/Wait.h"

extern char** environ;

class Process {
 public:
  // Starts the program with the arguments; `env` entries ("NAME=value") override the test's own.
  Process(const std::string& program, const std::vector<std::string>& args,
          const std::vector<std::string>& env = {}) {
    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      bool overridden = false;
      for (const auto& mine : env)
        overridden |= entry.compare(0, entry.find('=') + 1, mine, 0, mine.find('=') + 1) == 0;
      if (!overridden) environment.push_back(entry);
    }
    environment.insert(environment.end(), env.begin(), env.end());
    std::vector<char*> argv{const_cast<char*>(program.c_str())}, envp;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (auto& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    if (posix_spawn(&pid_, program.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
  }
  ~Process() { Kill(); }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t pid() const { return pid_; }

  // The exit code once the process has ended within the time, or nullopt.
  std::optional<int> WaitExit(std::chrono::milliseconds timeout = 10s) {
    if (pid_ <= 0) return std::nullopt;
    WaitUntil([&] {
      int status = 0;
      if (!exitCode_ && ::waitpid(pid_, &status, WNOHANG) == pid_)
        exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return exitCode_.has_value();
    }, timeout);
    return exitCode_;
  }
  bool Running() { return WaitExit(0ms) == std::nullopt && pid_ > 0; }

  // Asks the process to end (SIGTERM), then makes sure it has.
  void Kill() {
    if (pid_ <= 0 || exitCode_) return;
    ::kill(pid_, SIGTERM);
    if (!WaitExit(5s)) {
      ::kill(pid_, SIGKILL);
      WaitExit(5s);
    }
  }

 private:
  pid_t pid_ = -1;
  std::optional<int> exitCode_;
};

// Runs a shell command line and returns what it printed on standard output, trimmed.
inline std::string Capture(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    std::array<char, 4096> buffer;
    while (std::size_t got = std::fread(buffer.data(), 1, buffer.size(), pipe)) out.append(buffer.data(), got);
    ::pclose(pipe);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}
