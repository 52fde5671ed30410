// veilmark-cli's entry: the real streams, and a password prompt on the terminal without echo.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <iostream>
#include <iterator>
#include <mutex>

#include "cli/Cli.h"
#include "lockcore/EndingSignals.h"

namespace {

// While the prompt has the terminal's echo off, SIGINT (Ctrl-C), SIGTERM and SIGHUP put the
// terminal's settings back before the process ends as the signal would end it (an action of
// lockcore's ending-signal handler, which removes temporary files too).
int gTerminal = -1;
termios gSavedSettings{};
volatile sig_atomic_t gEchoOff = 0;

void RestoreTerminal() {
  if (gEchoOff) {
    ::tcsetattr(gTerminal, TCSANOW, &gSavedSettings);
    (void)!::write(gTerminal, "\n", 1);  // the shell's prompt starts on a line of its own
  }
}

// Ctrl-Z (SIGTSTP) at the prompt: the terminal gets its echo back while the process is stopped,
// for the shell and whatever runs next, and loses it again when the process is continued (fg),
// so the rest of the password is not shown.
termios gQuietSettings{};

void StopWithEchoOn(int signal) {
  const int saved = errno;
  if (gEchoOff) ::tcsetattr(gTerminal, TCSANOW, &gSavedSettings);
  struct sigaction stop {}, handler {};
  stop.sa_handler = SIG_DFL;
  ::sigaction(signal, &stop, &handler);
  sigset_t unblock;
  sigemptyset(&unblock);
  sigaddset(&unblock, signal);
  ::raise(signal);
  ::sigprocmask(SIG_UNBLOCK, &unblock, nullptr);  // the stop happens here, until SIGCONT
  ::sigprocmask(SIG_BLOCK, &unblock, nullptr);
  ::sigaction(signal, &handler, nullptr);
  if (gEchoOff) ::tcsetattr(gTerminal, TCSANOW, &gQuietSettings);
  errno = saved;
}

class EchoOff {
 public:
  EchoOff(int terminal, const termios& saved) {
    gTerminal = terminal;
    gSavedSettings = saved;
    static std::once_flag once;
    std::call_once(once, [] { lockcore::AddEndingAction(RestoreTerminal); });
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;
    gQuietSettings = quiet;
    gEchoOff = 1;
    struct sigaction stop {};
    stop.sa_handler = StopWithEchoOn;
    stop.sa_flags = SA_RESTART;
    sigemptyset(&stop.sa_mask);
    ::sigaction(SIGTSTP, nullptr, &previousStop_);
    if (previousStop_.sa_handler != SIG_IGN) ::sigaction(SIGTSTP, &stop, nullptr);
    ::tcsetattr(terminal, TCSAFLUSH, &quiet);
  }
  ~EchoOff() {
    ::tcsetattr(gTerminal, TCSAFLUSH, &gSavedSettings);
    gEchoOff = 0;
    if (previousStop_.sa_handler != SIG_IGN) ::sigaction(SIGTSTP, &previousStop_, nullptr);
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

 private:
  struct sigaction previousStop_ {};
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
  for (;;) {
    const ssize_t got = ::read(tty, &c, 1);
    if (got < 0 && errno == EINTR) continue;  // a stop and continue (Ctrl-Z, fg) on the way
    if (got != 1) break;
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
  return cli::Run({argv + 1, argv + argc}, {std::cin, std::cout, std::cerr, AskOnTerminal, ::isatty(STDERR_FILENO) == 1});
}
