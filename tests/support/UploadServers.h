// Real servers on loopback for the uploader's tests: OpenSSH's sshd (SFTP) and pyftpdlib (FTP,
// FTPS), each in a throw-away folder, on a free port, started and ended by the test; and a
// server that takes connections and never says a word.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/Process.h"
#include "tests/support/TempDir.h"

inline std::string ShellQuote(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

inline int FreePort() {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(s);
  return ntohs(address.sin_port);
}

inline bool Accepts(int port) {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(s);
  return ok;
}

inline std::string CurrentUser() {
  const passwd* entry = ::getpwuid(::getuid());
  return entry ? entry->pw_name : "root";
}

// sshd run as the test's own user, with its own host key and authorized keys. `home` is a home
// folder for the client side: home/.ssh/id_ed25519 is a key the server accepts, and
// home/.ssh/known_hosts starts empty. The SFTP session starts in `login` (the login folder that
// relative paths and /~/ name); `sftpFlags` go to the server's SFTP ("-R": read only; "-P
// posix-rename": that request refused).
class SshServer {
 public:
  explicit SshServer(const std::string& sftpFlags = "") {
    namespace fs = std::filesystem;
    fs::create_directories(home + "/.ssh");
    fs::create_directories(remote);
    fs::create_directories(login);
    std::system(("ssh-keygen -q -t ed25519 -N '' -C test-host -f " + ShellQuote(dir / "hostkey") + " && " +
                 "ssh-keygen -q -t ed25519 -N '' -C test-user -f " + ShellQuote(home + "/.ssh/id_ed25519"))
                    .c_str());
    fs::copy_file(home + "/.ssh/id_ed25519.pub", dir / "authorized_keys");
    fingerprint = Capture("ssh-keygen -lf " + ShellQuote(dir / "hostkey.pub") + " | cut -d' ' -f2");
    const std::string pub = ReadFileBytes(dir / "hostkey.pub");
    hostKey = pub.substr(0, pub.rfind(' '));  // "ssh-ed25519 AAAA..."
    ::mkdir("/run/sshd", 0755);  // sshd's privilege-separation folder, on a machine where it never ran
    for (int attempt = 0; attempt < 3 && !ready; ++attempt) {
      port = FreePort();
      WriteFileBytes(dir / "config",
                     "Port " + std::to_string(port) + "\nListenAddress 127.0.0.1\nHostKey " + dir / "hostkey" +
                         "\nPidFile none\nAuthorizedKeysFile " + dir / "authorized_keys" +
                         "\nStrictModes no\nUsePAM no\nPermitRootLogin yes\nPasswordAuthentication yes\n"
                         "KbdInteractiveAuthentication no\nSubsystem sftp internal-sftp -d " + login + " " +
                         sftpFlags + "\nLogLevel ERROR\n");
      process = std::make_unique<Process>("/usr/sbin/sshd", std::vector<std::string>{"-D", "-e", "-f", dir / "config"});
      ready = WaitUntil([&] { return Accepts(port) || !process->Running(); }, 10s) && process->Running();
    }
  }
  // "[127.0.0.1]:PORT ssh-ed25519 AAAA...", a known_hosts line that lists this server.
  std::string KnownHostsLine() const { return "[127.0.0.1]:" + std::to_string(port) + " " + hostKey + "\n"; }
  std::string Url(const std::string& folder) const {
    return "sftp://" + CurrentUser() + "@127.0.0.1:" + std::to_string(port) + remote + "/" + folder;
  }

  TempDir dir;
  std::string home = dir / "home";
  std::string remote = dir / "remote";  // what the server's side sees, by absolute path
  std::string login = dir / "login";    // where the SFTP session starts
  std::string fingerprint, hostKey;
  int port = 0;
  bool ready = false;
  std::unique_ptr<Process> process;
};

// pyftpdlib, plain FTP or (with a certificate) explicit FTPS. dropAfter > 0: the server vanishes
// once that many bytes of uploads have arrived. A session starts in /login under the server's
// root (relative paths and /~/ name it).
class FtpServer {
 public:
  static constexpr char kUser[] = "pages", kPassword[] = "s3cret pass";
  explicit FtpServer(bool tls, long dropAfter = 0) {
    std::filesystem::create_directories(login);
    std::vector<std::string> args{SOURCE_DIR "/tests/upload/ftp_server.py", "--root", root, "--user", kUser,
                                  "--password", kPassword, "--ready-file", dir / "ready", "--login-folder", "/login"};
    if (tls) {
      std::system(("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost -keyout " +
                   ShellQuote(dir / "key.pem") + " -out " + ShellQuote(dir / "cert.pem") + " 2>/dev/null")
                      .c_str());
      fingerprint = Capture("openssl x509 -noout -fingerprint -sha256 -in " + ShellQuote(dir / "cert.pem") +
                            " | cut -d= -f2");
      args.insert(args.end(), {"--cert", dir / "cert.pem", "--key", dir / "key.pem"});
    }
    if (dropAfter > 0) args.insert(args.end(), {"--drop-after", std::to_string(dropAfter)});
    process = std::make_unique<Process>("/usr/bin/python3", args);
    ready = WaitUntil([&] { return std::filesystem::exists(dir / "ready"); }, 15s);
    if (ready) port = std::stoi(ReadFileBytes(dir / "ready"));
  }
  std::string Url(bool tls, const std::string& folder) const {
    return std::string(tls ? "ftps" : "ftp") + "://" + kUser + "@127.0.0.1:" + std::to_string(port) + "/" + folder;
  }

  TempDir dir;
  std::string root = dir / "root";
  std::string login = root + "/login";
  std::string fingerprint;  // of the certificate, "AB:CD:..."
  int port = 0;
  bool ready = false;
  std::unique_ptr<Process> process;
};

// A listening socket on loopback that accepts connections (the system does) and never answers:
// a server that hangs.
class SilentServer {
 public:
  SilentServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd_, 64);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    ::fcntl(fd_, F_SETFL, O_NONBLOCK);
  }
  ~SilentServer() {
    for (int taken : taken_) ::close(taken);
    ::close(fd_);
  }
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;

  // The connections made to it so far. Each is taken and held open, still unanswered.
  int Connections() {
    for (int taken; (taken = ::accept(fd_, nullptr, nullptr)) >= 0;) taken_.push_back(taken);
    return static_cast<int>(taken_.size());
  }

  int port = 0;

 private:
  int fd_ = -1;
  std::vector<int> taken_;
};
