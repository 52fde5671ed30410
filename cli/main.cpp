// veilmark-cli's entry: the real streams, and a password prompt on the terminal without echo.
#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <iostream>
#include <iterator>

#include "cli/Cli.h"

namespace {

// While the prompt has the terminal's echo off, SIGINT (Ctrl-C), SIGTERM and SIGHUP put the
// terminal's settings back before the process ends as the signal would end it.
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};
int gTerminal = -1;
termios gSavedSettings{};
volatile sig_atomic_t gEchoOff = 0;

void RestoreTerminalAndEnd(int signal) {
  if (gEchoOff) {
    ::tcsetattr(gTerminal, TCSANOW, &gSavedSettings);
    (void)!::write(gTerminal, "\n", 1);  // the shell's prompt starts on a line of its own
  }
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  ::sigaction(signal, &fallback, nullptr);
  ::raise(signal);  // delivered as this handler returns
}

class EchoOff {
 public:
  EchoOff(int terminal, const termios& saved) {
    gTerminal = terminal;
    gSavedSettings = saved;
    struct sigaction action {};
    action.sa_handler = RestoreTerminalAndEnd;
    sigemptyset(&action.sa_mask);
    for (const int signal : kEndingSignals) sigaddset(&action.sa_mask, signal);
    for (std::size_t k = 0; k < std::size(kEndingSignals); ++k) {
      ::sigaction(kEndingSignals[k], nullptr, &previous_[k]);
      if (previous_[k].sa_handler != SIG_IGN) ::sigaction(kEndingSignals[k], &action, nullptr);
    }
    gEchoOff = 1;
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;
    ::tcsetattr(terminal, TCSAFLUSH, &quiet);
  }
  ~EchoOff() {
    ::tcsetattr(gTerminal, TCSAFLUSH, &gSavedSettings);
    gEchoOff = 0;
    for (std::size_t k = 0; k < std::size(kEndingSignals); ++k)
      if (previous_[k].sa_handler != SIG_IGN) ::sigaction(kEndingSignals[k], &previous_[k], nullptr);
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

 private:
  struct sigaction previous_[std::size(kEndingSignals)] {};
};

std::optional<std::string> AskOnTerminal(const std::string& question) {
  const int tty = ::open("/dev/tty", O_RDWR | O_CLOEXEC);
  if (tty < 0) return std::nullopt;
  termios saved{};
  std::optional<EchoOff> echoOff;
  if (::tcgetattr(tty, &saved) == 0) echoOff.emplace(tty, saved);
  (void)!::write(tty, question.data(), question.size());
  std::string answer;
  char c;
  bool gotLine = false;
  while (::read(tty, &c, 1) == 1) {
    if (c == '\n') {
      gotLine = true;
      break;
    }
    answer.push_back(c);
  }
  echoOff.reset();
  ::close(tty);
  if (!gotLine && answer.empty()) return std::nullopt;
  if (!answer.empty() && answer.back() == '\r') answer.pop_back();
  return answer;
}

}  // namespace

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  return cli::Run({argv + 1, argv + argc}, {std::cin, std::cout, std::cerr, AskOnTerminal});
}
