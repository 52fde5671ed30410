// veilmark-cli's entry: the real streams, and a password prompt on the terminal without echo.
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <iostream>

#include "Cli.h"

namespace {

std::optional<std::string> AskOnTerminal(const std::string& question) {
  const int tty = ::open("/dev/tty", O_RDWR | O_CLOEXEC);
  if (tty < 0) return std::nullopt;
  termios saved{};
  const bool isTerminal = ::tcgetattr(tty, &saved) == 0;
  if (isTerminal) {
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;
    ::tcsetattr(tty, TCSAFLUSH, &quiet);
  }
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
  if (isTerminal) ::tcsetattr(tty, TCSAFLUSH, &saved);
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
