// veilmark-cli as a real process: on a real (pseudo-)terminal, and ended by signals at awkward
// moments. Window-free; each test ends the processes it starts.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

#include "tests/support/Process.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;

namespace {

// These tests bring the program to a known moment, send it a signal and look at what remains. The
// terminal tests hold the master side of a pseudo-terminal, wait for a prompt to appear and read
// the echo flag from there. The file tests watch the output folder with inotify, freeze the
// program when its temporary file appears, and then list the names left after it has ended. Waits
// for output, files and exits have time limits, so a program that hangs fails the test instead of
// blocking it.
const std::string kCli = VEILMARK_CLI;

// Reads what the terminal shows until `wanted` appears or the time is up.
std::string ReadUntil(int master, const std::string& wanted, int timeoutMs) {
  // Text is gathered over several reads, so a prompt that arrives as "Pass" and "word: " is still
  // found. The caller gets whatever was shown even when `wanted` never came and has to check for
  // it. Anything read beyond `wanted` is returned too and will not be seen by the next call.
  std::string shown;
  // The deadline is fixed once, so a program that keeps printing cannot extend it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (shown.find(wanted) == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd ready{master, POLLIN, 0};
    // The time left is tested first because a negative timeout would make poll wait without limit.
    if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0) break;
    char buffer[256];
    const ssize_t got = ::read(master, buffer, sizeof buffer);
    // On Linux, reading the master fails once the last process has closed the other side, so a
    // program that ended early stops the loop here.
    if (got <= 0) break;
    shown.append(buffer, static_cast<std::size_t>(got));
  }
  return shown;
}

// The wait status once the child has ended within the time, or nullopt.
std::optional<int> WaitStatus(pid_t child, std::chrono::milliseconds timeout) {
  // WNOHANG makes each try return at once. A child can be collected only once, so after a value is
  // returned the caller must not wait for it again; after nullopt the child still runs and the
  // caller has to kill and collect it. The value is the raw status, to be read with the WIF
  // macros.
  std::optional<int> result;
  WaitUntil([&] {
    int status = 0;
    if (::waitpid(child, &status, WNOHANG) == child) result = status;
    return result.has_value();
  }, timeout);
  return result;
}

std::set<std::string> NamesIn(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename());
  return names;
}

// All three can be caught, which gives the program its chance to tidy up; SIGKILL would not.
const struct EndingSignal {
  const char* name;
  int number;
} kEndingSignals[] = {{"SIGINT", SIGINT}, {"SIGTERM", SIGTERM}, {"SIGHUP", SIGHUP}};

TEST(CliOnATerminal, EchoIsBackAfterASignalAtThePasswordPrompt) {
  TempDir dir;
  WriteFileBytes(dir / "page.html", "<body>x</body>");
  for (const EndingSignal& signal : kEndingSignals) {
    SCOPED_TRACE(signal.name);
    int master = -1;
    // forkpty makes the pseudo-terminal the child's controlling terminal and its standard streams,
    // so the prompt works even where the tests run without a terminal. If exec fails the child
    // leaves by _exit, so it never goes on running the tests as a second copy.
    const pid_t child = ::forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::execl(kCli.c_str(), kCli.c_str(), "lock", (dir / "page.html").c_str(), "-o", (dir / "out.html").c_str(),
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // Echo is checked as soon as the prompt is seen, so the program has to turn it off before it
    // prints the prompt.
    const std::string shown = ReadUntil(master, "Password: ", 10000);
    EXPECT_NE(shown.find("Password: "), std::string::npos) << shown;
    termios settings{};
    // On Linux the master reports the settings both sides share, so the child's changes are
    // visible here.
    ASSERT_EQ(::tcgetattr(master, &settings), 0);
    EXPECT_EQ(settings.c_lflag & ECHO, 0u) << "the prompt turned echo off";
    // The terminal itself turns the byte 3 into SIGINT for the foreground process group; the other
    // two signals are sent to the process directly.
    if (signal.number == SIGINT) {
      ASSERT_EQ(::write(master, "\x03", 1), 1);  // Ctrl-C, as a person types it
    } else {
      ::kill(child, signal.number);
    }
    const auto status = WaitStatus(child, 10s);
    // A child that overran its time is killed and collected before the assertion can leave the
    // test.
    if (!status) ::kill(child, SIGKILL), ::waitpid(child, nullptr, 0);
    ASSERT_TRUE(status);
    // The process must die of the signal itself. An ordinary exit with 130 after SIGINT would fail
    // here, although a shell shows both alike.
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == signal.number) << "status " << *status;
    // The settings belong to the terminal and outlast the process, so echo left off would still be
    // off now.
    ASSERT_EQ(::tcgetattr(master, &settings), 0);
    EXPECT_NE(settings.c_lflag & ECHO, 0u) << "echo is back";
    ::close(master);
    EXPECT_FALSE(fs::exists(dir / "out.html"));
  }
}

TEST(CliOnATerminal, StoppedAtThePromptAndContinuedItStillHidesThePassword) {
  // As a person does it in a shell with job control: Ctrl-Z at the prompt, then fg, then typing.
  TempDir dir;
  WriteFileBytes(dir / "page.html", "<body>x</body>");
  int master = -1;
  // The child is an interactive bash, since job control needs a shell that stops and resumes the
  // program. Its prompt is set to a fixed text that ReadUntil can wait for.
  const pid_t shell = ::forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(shell, 0);
  if (shell == 0) {
    ::setenv("PS1", "shell> ", 1);
    ::execl("/bin/bash", "bash", "--norc", "--noprofile", "--noediting", "-i", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // The flag can be trusted as a sign because bash runs with --noediting; its line editor would
  // turn ECHO off and echo keys by itself.
  const auto echoing = [&] {
    termios settings{};
    return ::tcgetattr(master, &settings) == 0 && (settings.c_lflag & ECHO) != 0;
  };
  // A failed ASSERT in here leaves only the lambda, not the test.
  const auto type = [&](const std::string& keys) {
    ASSERT_EQ(::write(master, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  };
  ASSERT_NE(ReadUntil(master, "shell> ", 10000).find("shell> "), std::string::npos);
  type(kCli + " lock " + (dir / "page.html") + " -o " + (dir / "out.html") + "\n");
  ASSERT_NE(ReadUntil(master, "Password: ", 10000).find("Password: "), std::string::npos);
  EXPECT_FALSE(echoing());

  // The terminal answers this byte with SIGTSTP to the foreground group, so the program has to
  // restore echo before it really stops.
  type("\x1A");  // Ctrl-Z
  const std::string stopped = ReadUntil(master, "shell> ", 10000);
  EXPECT_NE(stopped.find("Stopped"), std::string::npos) << stopped;
  EXPECT_TRUE(echoing()) << "the shell gets the terminal back with its echo";

  type("fg\n");
  // The program resumes in its own time, so the test waits for echo to go off. Typing the password
  // sooner would let the terminal show it.
  EXPECT_TRUE(WaitUntil([&] { return !echoing(); }, 10s)) << "echo is off again once continued";
  type("correct horse battery\n");
  std::string shown = ReadUntil(master, "Password again: ", 10000);
  type("correct horse battery\n");
  // The shell's prompt returning means the lock has ended; `shown` now covers both times the
  // password was typed.
  shown += ReadUntil(master, "shell> ", 20000);
  EXPECT_EQ(shown.find("horse"), std::string::npos) << shown;
  EXPECT_TRUE(fs::exists(dir / "out.html")) << shown;
  type("exit\n");
  const auto status = WaitStatus(shell, 10s);
  if (!status) ::kill(shell, SIGKILL), ::waitpid(shell, nullptr, 0);
  ::close(master);
}

TEST(CliSignals, NoTemporaryFileIsLeftWhenASignalEndsAWrite) {
  // A page whose locked form takes a while to write (about 6 bytes per character).
  TempDir source;
  std::string body;
  // Six million characters at about six bytes each make some 36 MB to write, which gives the test
  // time to step in.
  for (int k = 0; body.size() < 6'000'000; ++k) body += "<p>Line " + std::to_string(k) + " of a long page.</p>\n";
  WriteFileBytes(source / "page.html", "<html><body>" + body + "</body></html>");
  WriteFileBytes(source / "pw.txt", "pw\n");

  // Each signal gets a new output folder, so the names found there come from this run alone.
  for (const EndingSignal& signal : kEndingSignals) {
    SCOPED_TRACE(signal.name);
    TempDir out;
    const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    ASSERT_GE(watch, 0);
    // The watch must be in place before the program starts, because inotify reports nothing that
    // happened earlier.
    ASSERT_GE(::inotify_add_watch(watch, out.path().c_str(), IN_CREATE), 0);
    Process cli(kCli, {"lock", source / "page.html", "-o", out / "locked.html", "--password-file", source / "pw.txt", "--short-password-ok"});
    ASSERT_GT(cli.pid(), 0);

    // Stop the process as soon as its temporary file appears, so the signal surely comes mid-write.
    std::string temporary;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (temporary.empty() && std::chrono::steady_clock::now() < deadline) {
      // Waiting in slices of 100 ms lets the loop look at its deadline again.
      pollfd ready{watch, POLLIN, 0};
      if (::poll(&ready, 1, 100) <= 0) continue;
      // The buffer is read as inotify_event structures, so it needs their alignment.
      alignas(inotify_event) char events[4096];
      const ssize_t got = ::read(watch, events, sizeof events);
      // One read can return several events, and a failed read gives -1, which skips the loop.
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(events + at);
        // `len` is 0 when an event carries no name. The rfind from position 0 tests for a prefix.
        if (event->len > 0 && std::string(event->name).rfind(".veilmark-", 0) == 0) {
          ::kill(cli.pid(), SIGSTOP);
          temporary = event->name;
        }
        // Each event is a fixed header followed by `len` bytes of name, so with a `len` of 32 the
        // next one starts 48 bytes on.
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    ::close(watch);
    ASSERT_FALSE(temporary.empty()) << "no temporary file appeared";
    ASSERT_FALSE(fs::exists(out / "locked.html")) << "the write ended before the test could stop it";
    // Exactly one name proves the program was caught with its temporary file there and nothing
    // else written.
    EXPECT_EQ(NamesIn(out.path()), std::set<std::string>{temporary});

    ::kill(cli.pid(), signal.number);
    ::kill(cli.pid(), SIGCONT);
    // The ending signal stays pending while the process is stopped and is waiting when SIGCONT
    // wakes it. SIGTERM, 15, is thus expected as 143.
    EXPECT_EQ(cli.WaitExit(10s), 128 + signal.number);
    EXPECT_EQ(NamesIn(out.path()), std::set<std::string>{}) << "neither the temporary file nor the output";
  }
}

TEST(CliSignals, NoTemporaryFileIsLeftWhenASignalEndsAFolderJob) {
  // Several long pages and a large other file, written on every core at once: each thread has a
  // temporary file of its own when the signal comes, and every one of them must go.
  TempDir source;
  std::string body;
  for (int k = 0; body.size() < 4'000'000; ++k) body += "<p>Line " + std::to_string(k) + " of a long page.</p>\n";
  fs::create_directories(source / "site/sub");
  for (const char* name : {"site/a.html", "site/b.html", "site/sub/c.html", "site/sub/d.html"})
    WriteFileBytes(source / name, "<html><body>" + body + "</body></html>");
  // 64 << 20 is 67,108,864 bytes, so copying this file takes a while too.
  WriteFileBytes(source / "site/video.bin", std::string(64 << 20, 'v'));
  WriteFileBytes(source / "pw.txt", "pw\n");

  for (const EndingSignal& signal : kEndingSignals) {
    SCOPED_TRACE(signal.name);
    TempDir out;
    // An inotify watch does not reach into subfolders, so both output folders are made beforehand
    // and watched separately.
    fs::create_directories(out / "site/sub");
    const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    ASSERT_GE(watch, 0);
    for (const char* folder : {"site", "site/sub"}) ASSERT_GE(::inotify_add_watch(watch, (out / folder).c_str(), IN_CREATE), 0);
    Process cli(kCli, {"lock", source / "site", "-o", out / "site", "-r", "--classic", "--force", "--short-password-ok", "--password-file",
                       source / "pw.txt"});
    ASSERT_GT(cli.pid(), 0);

    // Stopped as soon as a temporary file appears, so the signal surely comes mid-write.
    bool seen = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!seen && std::chrono::steady_clock::now() < deadline) {
      pollfd ready{watch, POLLIN, 0};
      if (::poll(&ready, 1, 100) <= 0) continue;
      alignas(inotify_event) char events[4096];
      const ssize_t got = ::read(watch, events, sizeof events);
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(events + at);
        // The first temporary file is enough to stop the whole process with all its threads. Its
        // name is not kept, since others may exist by then.
        if (event->len > 0 && std::string(event->name).rfind(".veilmark-", 0) == 0 && !seen) {
          ::kill(cli.pid(), SIGSTOP);
          seen = true;
        }
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    ::close(watch);
    ASSERT_TRUE(seen) << "no temporary file appeared";

    ::kill(cli.pid(), signal.number);
    ::kill(cli.pid(), SIGCONT);
    EXPECT_EQ(cli.WaitExit(10s), 128 + signal.number);
    // Finished pages may rightly be in the output by now, so unlike the single-page test this one
    // looks only for temporary names, in all subfolders.
    std::vector<std::string> left;
    for (const auto& entry : fs::recursive_directory_iterator(out.path()))
      if (entry.path().filename().string().rfind(".veilmark", 0) == 0 ||
          entry.path().filename().string().find("veilmark-part") != std::string::npos)
        left.push_back(entry.path().lexically_relative(out.path()));
    // Comparing lists rather than a count makes a failure print the files that stayed.
    EXPECT_EQ(left, std::vector<std::string>{}) << "temporary files left behind";
  }
}

}  // namespace
