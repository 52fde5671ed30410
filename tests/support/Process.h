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
#include <thread>
#include <vector>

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
  std::optional<int> WaitExit(int timeoutMs = 10000) {
    if (exitCode_) return exitCode_;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (pid_ > 0) {
      int status = 0;
      const pid_t done = ::waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return exitCode_;
      }
      if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return std::nullopt;
  }
  bool Running() { return WaitExit(0) == std::nullopt && pid_ > 0; }

  // Asks the process to end (SIGTERM), then makes sure it has.
  void Kill() {
    if (pid_ <= 0 || exitCode_) return;
    ::kill(pid_, SIGTERM);
    if (!WaitExit(5000)) {
      ::kill(pid_, SIGKILL);
      WaitExit(5000);
    }
  }

 private:
  pid_t pid_ = -1;
  std::optional<int> exitCode_;
};

// Waits for the condition, checking it every few milliseconds; false when the time is up.
template <typename Condition>
bool Eventually(Condition done, int timeoutMs = 15000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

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
