// SFTP over libssh: connecting (within the job's time, and Cancel heard while waiting), the
// server's host key against known_hosts, logging in, then each file written under its temporary
// name and put in place with the server's posix-rename, so readers never meet a missing page.
#include <libssh/libssh.h>
#include <openssl/evp.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>

#include "lockcore/Base64.h"
#include "upload/SftpClient.h"
#include "upload/Transport.h"

namespace upload {
namespace {
namespace fs = std::filesystem;

// Carries files one after another to a server over SFTP, keeping one connection for as long as it
// holds. The first Put sets that connection up in a fixed order (connect, host key, login,
// channel, SFTP subsystem), so that no password or key is offered to a server whose host key was
// turned down. A refusal by the server travels back as an SftpStatus and fails the one file, while
// a broken link is thrown as SftpBroken up to Put, which drops the connection and picks the
// outcome. A set of folders known to exist is kept across files to spare requests.
long long NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The folder as the server's SFTP takes it: relative paths start in the login folder.
std::string SftpFolder(const std::string& folder) {
  // "~" becomes ".", "~/www" becomes "www", and "/www" stays as it is. The server would take "~"
  // as an ordinary name, since expanding it is the work of a shell.
  if (folder == "~") return ".";
  if (folder.rfind("~/", 0) == 0) return folder.substr(2);
  return folder;
}
// A file in the login folder gets its bare name ("a.html", not "./a.html"); in "www" it becomes
// "www/a.html".
std::string Join(const std::string& folder, const std::string& name) { return folder == "." ? name : folder + "/" + name; }
// And back, for messages: "~/www", "/www".
std::string Shown(const std::string& sftpPath) {
  if (sftpPath == ".") return "~";
  return sftpPath[0] == '/' ? sftpPath : "~/" + sftpPath;
}

// Holds the job, the observer and the cancel flag by reference, so all three must outlive the
// transport. The session, the channel and the client on top of them are owned here and given up
// only in Disconnect.
class SftpTransport final : public Transport {
 public:
  SftpTransport(const UploadJob& job, UploadObserver& observer, std::atomic<bool>& cancelled)
      : job_(job), observer_(observer), cancelled_(cancelled) {
    const char* home = std::getenv("HOME");
    // A file named by the job wins over the one under HOME. This one path is both where keys are
    // looked up and where an accepted key is added.
    knownHosts_ = !job.knownHostsFile.empty() ? job.knownHostsFile : std::string(home ? home : "") + "/.ssh/known_hosts";
  }
  ~SftpTransport() override { Disconnect(); }

  Outcome Put(const LocalFile& file, const RemoteTarget& target, ProgressReporter& progress) override;

 private:
  Outcome Connect();
  Outcome CheckHostKey();
  Outcome LogIn();
  void Disconnect();
  Outcome PutFile(const LocalFile& file, const RemoteTarget& target, ProgressReporter& progress);
  bool MakeFolders(const std::string& folder, std::string* why);
  void Tidy(const std::string* handle, const std::string& temporary);
  std::string Where() const {
    const bool ipv6 = job_.server.host.find(':') != std::string::npos;
    // The brackets keep an IPv6 address apart from its port: "::1" with port 22 is shown as
    // "[::1]:22".
    return (ipv6 ? "[" + job_.server.host + "]" : job_.server.host) + ":" + std::to_string(job_.server.port);
  }
  std::string FolderHint(const std::string& folder, const SftpStatus& status) const;

  const UploadJob& job_;
  UploadObserver& observer_;
  std::atomic<bool>& cancelled_;
  std::string knownHosts_;
  ssh_session session_ = nullptr;
  ssh_channel channel_ = nullptr;
  // Doubles as the sign that a connection is up: Put connects when it is null. A Connect that
  // fails halfway must therefore be followed by Disconnect, or the next Put would use a client
  // that never started.
  std::unique_ptr<SftpClient> sftp_;
  // Holds paths in the form SftpFolder gives. It is kept over a reconnect, since the job's server
  // stays the same.
  std::set<std::string> folders_;  // known to be there
};

// Goes from the top down: the client uses the channel, and the channel belongs to the session, so
// freeing the session first would leave the others pointing at freed memory. Every pointer is
// nulled, which makes a second call, such as the destructor's after a failed Put, do nothing.
void SftpTransport::Disconnect() {
  sftp_.reset();
  if (channel_) {
    ssh_channel_free(channel_);  // (closes it if it is still open)
    channel_ = nullptr;
  }
  if (session_) {
    ssh_disconnect(session_);
    ssh_free(session_);
    session_ = nullptr;
  }
}

// Returns at the first step that fails and leaves what it has built so far in the members; Put
// calls Disconnect to free it.
Outcome SftpTransport::Connect() {
  session_ = ssh_new();
  if (!session_) return Outcome::JobFailed("Out of memory.");
  // libssh reads each option through an untyped pointer, so the type of each local has to fit its
  // option: the timeout, for one, is read as a long.
  const int verbosity = SSH_LOG_NOLOG;
  const long timeout = job_.timeoutSeconds;
  const int port = job_.server.port;
  const bool no = false;
  ssh_options_set(session_, SSH_OPTIONS_LOG_VERBOSITY, &verbosity);
  ssh_options_set(session_, SSH_OPTIONS_HOST, job_.server.host.c_str());
  ssh_options_set(session_, SSH_OPTIONS_PORT, &port);
  ssh_options_set(session_, SSH_OPTIONS_USER, job_.login.user.c_str());
  ssh_options_set(session_, SSH_OPTIONS_TIMEOUT, &timeout);
  // Only what this program is told: ~/.ssh/config (aliases, proxies, other known_hosts files)
  // does not change where it connects or which keys it trusts, and only the user's known_hosts
  // vouches for a server.
  ssh_options_set(session_, SSH_OPTIONS_PROCESS_CONFIG, &no);
  ssh_options_set(session_, SSH_OPTIONS_KNOWNHOSTS, knownHosts_.c_str());
  ssh_options_set(session_, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, knownHosts_.c_str());

  // Not blocking while connecting: Cancel is heard, and the wait ends on the job's time.
  ssh_set_blocking(session_, 0);
  // The LL makes the product a 64-bit one. The steady clock behind NowMs does not jump when the
  // system time is set, so neither does the deadline.
  const long long deadline = NowMs() + job_.timeoutSeconds * 1000LL;
  int rc = SSH_AGAIN;
  while ((rc = ssh_connect(session_)) == SSH_AGAIN) {
    if (cancelled_) return Outcome::Cancelled();
    if (NowMs() > deadline) return Outcome::JobFailed(CouldNotReach(job_.server, "within " + std::to_string(job_.timeoutSeconds) + " s"));
    // Waits at most 100 ms a turn, so the flag and the deadline above are looked at about ten
    // times a second. Without a descriptor yet, poll gets zero entries and merely sleeps, which
    // keeps the loop from spinning.
    pollfd wait{ssh_get_fd(session_), POLLIN, 0};
    ::poll(&wait, wait.fd >= 0 ? 1 : 0, 100);
  }
  if (rc != SSH_OK) return Outcome::JobFailed(CouldNotReach(job_.server, std::string("(") + ssh_get_error(session_) + ")"));
  ssh_set_blocking(session_, 1);  // from here each wait is bounded by SSH_OPTIONS_TIMEOUT

  if (Outcome checked = CheckHostKey(); checked.kind != Outcome::Kind::kDone) return checked;
  if (Outcome loggedIn = LogIn(); loggedIn.kind != Outcome::Kind::kDone) return loggedIn;

  channel_ = ssh_channel_new(session_);
  if (!channel_ || ssh_channel_open_session(channel_) != SSH_OK)
    return Outcome::JobFailed("The server " + Where() + " would not open a session (" + ssh_get_error(session_) + "); nothing was uploaded.");
  // The client takes milliseconds where the job has seconds, and shares the same cancel flag, so
  // Cancel also ends a wait for an SFTP answer.
  sftp_ = std::make_unique<SftpClient>(session_, channel_, job_.timeoutSeconds * 1000, cancelled_);
  try {
    sftp_->Start();
  } catch (const SftpBroken& broken) {
    if (broken.why == SftpBroken::Why::kCancelled) return Outcome::Cancelled();
    return Outcome::JobFailed("The server " + Where() + " did not start SFTP (" + broken.what() + "); nothing was uploaded.");
  }
  return Outcome::Done();
}

// Done means the key is in known_hosts or the observer accepted it; every other case is a job
// failure, since the next file would meet the same key.
Outcome SftpTransport::CheckHostKey() {
  ssh_key key = nullptr;
  if (ssh_get_server_publickey(session_, &key) != SSH_OK)
    return Outcome::JobFailed("The server " + Where() + " showed no host key; nothing was uploaded.");
  // Frees the key on each of the returns below; the raw pointer stays usable until then for the
  // export.
  std::unique_ptr<ssh_key_struct, void (*)(ssh_key)> owned(key, &ssh_key_free);
  unsigned char* hash = nullptr;
  std::size_t hashLength = 0;
  if (ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &hashLength) != SSH_OK)
    return Outcome::JobFailed("Cannot read the host key of " + Where() + "; nothing was uploaded.");
  // The fingerprint has the form OpenSSH prints: 32 bytes of SHA-256 give 44 characters of Base64,
  // or 43 without the padding. The command line compares its option with this very string, so a
  // change of form here would make accepted fingerprints stop matching.
  HostKey found{job_.server.host, job_.server.port, ssh_key_type_to_char(ssh_key_type(key)),
                "SHA256:" + lockcore::Base64EncodeUnpadded({reinterpret_cast<const char*>(hash), hashLength})};
  ssh_clean_pubkey_hash(&hash);
  const std::string named = " (" + found.type + " " + found.fingerprint + ")";

  switch (ssh_session_is_known_server(session_)) {
    case SSH_KNOWN_HOSTS_OK:
      return Outcome::Done();
    case SSH_KNOWN_HOSTS_CHANGED:
    case SSH_KNOWN_HOSTS_OTHER:  // known with a key of another type: as suspicious
      return Outcome::JobFailed("The host key of " + job_.server.host + named + " does not match the one in " +
                                knownHosts_ + ". Someone may be impersonating the server; nothing was uploaded.");
    // No entry for the host, or no known_hosts file at all: nothing contradicts the key, so the
    // decision goes to the observer. A mismatch never gets that far and cannot be accepted by an
    // answer.
    case SSH_KNOWN_HOSTS_UNKNOWN:
    case SSH_KNOWN_HOSTS_NOT_FOUND:
      break;
    case SSH_KNOWN_HOSTS_ERROR:
    default:
      return Outcome::JobFailed("Cannot check the host key of " + job_.server.host + " against " + knownHosts_ + " (" +
                                ssh_get_error(session_) + "); nothing was uploaded.");
  }
  const HostKeyAnswer answer = observer_.UnknownHostKey(found);
  if (answer == HostKeyAnswer::Reject)
    return Outcome::JobFailed("The host key of " + job_.server.host + named + " is not in " + knownHosts_ +
                              " and was not accepted; nothing was uploaded.");
  // AcceptOnce skips this block and goes straight to Done, leaving known_hosts as it was.
  if (answer == HostKeyAnswer::AcceptAndRemember) {
    char* blob = nullptr;
    if (ssh_pki_export_pubkey_base64(key, &blob) == SSH_OK) {
      // Appended as one line, the way ssh writes it, to a folder only the user can read.
      const fs::path file(knownHosts_);
      std::error_code ignored;
      // Only a folder made here gets its permissions set; an existing one keeps its own. The error
      // codes are there to stop these calls from throwing, as the accepted key counts for this
      // connection either way.
      if (!fs::exists(file.parent_path(), ignored)) {
        fs::create_directories(file.parent_path(), ignored);
        fs::permissions(file.parent_path(), fs::perms::owner_all, ignored);
      }
      std::ofstream out(file, std::ios::app);
      // known_hosts names a host on the standard port bare, and on another port as "[host]:2222".
      // An entry in the wrong form would not be found at the next connection.
      const std::string host = job_.server.port == 22 ? job_.server.host : "[" + job_.server.host + "]:" + std::to_string(job_.server.port);
      out << host << ' ' << found.type << ' ' << blob << '\n';
      ssh_string_free_char(blob);
    }
  }
  return Outcome::Done();
}

// Tries the ways the job allows and returns at the first success. Each way that fails leaves its
// reason in `note`, which ends up in the one message at the bottom.
Outcome SftpTransport::LogIn() {
  const std::string& user = job_.login.user;
  // Besides letting in a user who needs no proof, this request is what makes the server name its
  // methods; ssh_userauth_list has nothing to report before it.
  int rc = ssh_userauth_none(session_, nullptr);
  if (rc == SSH_AUTH_SUCCESS) return Outcome::Done();
  if (rc == SSH_AUTH_ERROR)
    return Outcome::JobFailed("Logging in to " + Where() + " failed (" + ssh_get_error(session_) + "); nothing was uploaded.");
  const int offered = ssh_userauth_list(session_, nullptr);
  std::string note;
  if (job_.login.useSshKey) {
    if (!(offered & SSH_AUTH_METHOD_PUBLICKEY)) {
      note = "the server takes no SSH keys";
    } else {
      // The agent goes first even when the job names a key file, and only if the environment
      // points to one.
      if (std::getenv("SSH_AUTH_SOCK") && ssh_userauth_agent(session_, nullptr) == SSH_AUTH_SUCCESS) return Outcome::Done();
      std::string keyFile = job_.login.privateKeyFile;
      const char* home = std::getenv("HOME");
      // The first readable candidate wins and is the only one tried. A key file named by the job,
      // or a missing HOME, ends the loop before it looks at anything.
      for (const char* name : {"id_ed25519", "id_ecdsa", "id_rsa"}) {
        if (!keyFile.empty() || !home) break;
        const std::string candidate = std::string(home) + "/.ssh/" + name;
        if (::access(candidate.c_str(), R_OK) == 0) keyFile = candidate;
      }
      if (keyFile.empty()) {
        note = "no SSH agent took it, and there is no key in ~/.ssh";
      } else {
        ssh_key key = nullptr;
        // With key login the password field carries the key's passphrase. An empty one is passed
        // as null, and with no callback given, nobody is prompted for it.
        const std::string& passphrase = job_.login.password;
        if (ssh_pki_import_privkey_file(keyFile.c_str(), passphrase.empty() ? nullptr : passphrase.c_str(), nullptr,
                                        nullptr, &key) != SSH_OK) {
          note = "cannot read the key " + keyFile + (passphrase.empty() ? "; if it has a passphrase, give it" : "; is the passphrase right?");
        } else {
          rc = ssh_userauth_publickey(session_, nullptr, key);
          // Freed before the result is looked at, so that success and refusal both release it.
          ssh_key_free(key);
          if (rc == SSH_AUTH_SUCCESS) return Outcome::Done();
          note = "the server does not take the key " + keyFile;
        }
      }
    }
  } else if (offered & SSH_AUTH_METHOD_PASSWORD) {
    // Where the server offers both, this method is preferred to the interactive one, and a refusal
    // here is final: the interactive branch is not tried afterwards.
    if (ssh_userauth_password(session_, nullptr, job_.login.password.c_str()) == SSH_AUTH_SUCCESS) return Outcome::Done();
    note = "wrong user name or password";
  } else if (offered & SSH_AUTH_METHOD_INTERACTIVE) {
    // The password as the answer to a single hidden question; anything more (a one-time code)
    // this uploader cannot answer.
    rc = ssh_userauth_kbdint(session_, nullptr, nullptr);
    // Each turn answers one round of questions. A typical login has a hidden prompt that gets the
    // password, then perhaps a round with no prompts, which is just acknowledged, then success.
    // Leaving by break keeps rc at SSH_AUTH_INFO, so the login counts as refused.
    while (rc == SSH_AUTH_INFO) {
      const int prompts = ssh_userauth_kbdint_getnprompts(session_);
      if (prompts > 1) break;
      if (prompts == 1) {
        char echo = 0;
        ssh_userauth_kbdint_getprompt(session_, 0, &echo);
        // A prompt whose answer may be shown on screen is not asking for a password, so the
        // password is not given to it.
        if (echo) break;
        ssh_userauth_kbdint_setanswer(session_, 0, job_.login.password.c_str());
      }
      rc = ssh_userauth_kbdint(session_, nullptr, nullptr);
    }
    if (rc == SSH_AUTH_SUCCESS) return Outcome::Done();
    note = "wrong user name or password, or the server asks more than a password";
  } else {
    note = "the server takes no password; use an SSH key";
  }
  return Outcome::JobFailed("Login refused for user \"" + user + "\" at " + Where() + " (" + note + "); nothing was uploaded.");
}

std::string SftpTransport::FolderHint(const std::string& folder, const SftpStatus& status) const {
  // Only a path from the root can have been meant for the login folder, and only these two codes
  // fit that mistake. For "/www" the hint suggests "/~/www".
  if (folder[0] != '/' || (status.code != sftp_code::kPermissionDenied && status.code != sftp_code::kNoSuchFile)) return "";
  return " (the folder is taken from the server's root; for one in your login folder, write /~" + folder +
         " in the address)";
}

bool SftpTransport::MakeFolders(const std::string& folder, std::string* why) {
  if (folder == "." || folders_.count(folder)) return true;
  // Walks the path one level at a time, parents first, as the server makes one folder per request:
  // "/www/a/b" gives "/www", "/www/a" and, once find returns npos, the whole path. The search
  // starts at 1 so that a leading slash does not yield an empty prefix.
  for (std::size_t end = folder.find('/', 1);; end = folder.find('/', end + 1)) {
    const std::string prefix = folder.substr(0, end);
    if (!folders_.count(prefix)) {
      SftpClient::Attributes attributes;
      SftpStatus status = sftp_->Stat(prefix, &attributes);
      // Permissions are optional in the server's answer. Without them an existing path is taken
      // for a folder, and a wrong guess shows when the next request inside it is refused.
      if (status.Ok() && attributes.permissions && !attributes.IsFolder()) {
        *why = Shown(prefix) + " is a file on the server, not a folder";
        return false;
      }
      if (!status.Ok()) {
        status = sftp_->MakeFolder(prefix, 0755);
        // (Made meanwhile by someone else is as good.)
        if (!status.Ok() && !(sftp_->Stat(prefix, &attributes).Ok() && attributes.IsFolder())) {
          *why = "cannot create the folder " + Shown(prefix) + " on the server: " + status.Words() + FolderHint(folder, status);
          return false;
        }
      }
      // Recorded level by level, so a sibling folder later asks only about the part that is new.
      folders_.insert(prefix);
    }
    if (end == std::string::npos) return true;
  }
}

// Pass the handle while the file is still open on the server, and null once Close has been
// answered. A broken link in here is swallowed because the caller already has its outcome, and the
// wait and the hearing of Cancel are put back in either case.
void SftpTransport::Tidy(const std::string* handle, const std::string& temporary) {
  // After Cancel or a refusal: the temporary file goes, quickly or not at all.
  const int wait = sftp_->Timeout();
  sftp_->IgnoreCancel(true);
  sftp_->SetTimeout(std::min(wait, 3000));
  try {
    if (handle) sftp_->Close(*handle);
    sftp_->Remove(temporary);
  } catch (const SftpBroken&) {
  }
  sftp_->SetTimeout(wait);
  sftp_->IgnoreCancel(false);
}

// The steps of putting a file in place, on this connection.
class ServerSteps final : public ReplaceSteps {
 public:
  explicit ServerSteps(SftpClient& sftp) : sftp_(sftp) {}
  bool HasPosixRename() override { return sftp_.HasPosixRename(); }
  SftpStatus PosixRename(const std::string& from, const std::string& to) override { return sftp_.PosixRename(from, to); }
  SftpStatus Rename(const std::string& from, const std::string& to) override { return sftp_.Rename(from, to); }
  SftpStatus Remove(const std::string& path) override { return sftp_.Remove(path); }
  // Any refusal of Stat counts as "not there", not just a missing file; a broken link still
  // throws.
  bool Exists(const std::string& path) override {
    SftpClient::Attributes ignored;
    return sftp_.Stat(path, &ignored).Ok();
  }

 private:
  SftpClient& sftp_;
};

Outcome SftpTransport::PutFile(const LocalFile& file, const RemoteTarget& target, ProgressReporter& progress) {
  const std::string folder = SftpFolder(target.folder);
  // All three names lie in the same folder, so the renames never cross into another one. For
  // "a.html" in "www" they are "www/a.html", "www/.a.html.part" and "www/.a.html.old.part".
  const std::string final = Join(folder, target.name), temporary = Join(folder, TemporaryName(target.name)),
                    aside = Join(folder, TemporaryName(target.name + ".old"));
  // Opened before the server is asked for anything, so an unreadable local file leaves no trace
  // there. The pointer closes it on every return and when SftpBroken passes through.
  std::unique_ptr<FILE, int (*)(FILE*)> input(std::fopen(file.path.c_str(), "rb"), &std::fclose);
  if (!input) return Outcome::FileFailed("cannot open the local file: " + std::string(std::strerror(errno)));

  std::string handle;
  SftpStatus status = sftp_->Create(temporary, 0644, &handle);
  // Folders are looked at only after the server has reported a missing path, so a file for an
  // existing folder costs no extra request. If the folder is already known, making it again would
  // not help and the refusal stands.
  if (status.code == sftp_code::kNoSuchFile && !folders_.count(folder)) {
    std::string why;
    if (!MakeFolders(folder, &why)) return Outcome::FileFailed(why);
    status = sftp_->Create(temporary, 0644, &handle);
  }
  if (!status.Ok())
    return Outcome::FileFailed("cannot write in " + Shown(folder) + " on the server: " + status.Words() + FolderHint(folder, status));
  // A successful Create proves that the folder exists, even if MakeFolders never ran.
  folders_.insert(folder);

  // From here the temporary file exists: whatever happens, it does not stay.
  std::string localError;
  try {
    status = sftp_->WriteAll(handle, input.get(), file.size, [&](std::uint64_t sent) { progress.FileBytes(sent); }, &localError);
  } catch (const SftpBroken& broken) {
    // Only Cancel leaves a link that may still answer. After a lost connection, a timeout or a
    // senseless answer, no tidying is attempted. The rethrow lets Put drop the connection in all
    // cases.
    if (broken.why == SftpBroken::Why::kCancelled) Tidy(&handle, temporary);
    throw;
  }
  if (!status.Ok()) {
    Tidy(&handle, temporary);
    return Outcome::FileFailed(!localError.empty() ? localError : "the server did not take the file: " + status.Words());
  }
  // Some servers report a failed write only when the file is closed, so this answer is checked
  // before the file may replace the old one.
  status = sftp_->Close(handle);
  if (!status.Ok()) {
    Tidy(nullptr, temporary);
    return Outcome::FileFailed("the server could not finish the file: " + status.Words());
  }
  // Up to here the final name has not been touched, so a Cancel costs only the temporary file.
  if (cancelled_) {
    Tidy(nullptr, temporary);
    return Outcome::Cancelled();
  }
  ServerSteps steps(*sftp_);
  status = ReplaceInPlace(steps, temporary, final, aside);
  if (!status.Ok()) {
    Tidy(nullptr, temporary);
    return Outcome::FileFailed("uploaded, but could not be put in place: " + status.Words());
  }
  return Outcome::Done();
}

// Turns a thrown SftpBroken into an outcome, which decides whether the job goes on: a lost
// connection fails this file only and the next call connects afresh, whereas silence or a protocol
// error ends the job.
Outcome SftpTransport::Put(const LocalFile& file, const RemoteTarget& target, ProgressReporter& progress) {
  if (!sftp_) {
    Outcome connected = Connect();
    if (connected.kind != Outcome::Kind::kDone) {
      Disconnect();
      return connected;
    }
  }
  try {
    return PutFile(file, target, progress);
  } catch (const SftpBroken& broken) {
    Disconnect();  // nothing more can be asked on that channel; the next file connects again
    switch (broken.why) {
      case SftpBroken::Why::kCancelled:
        return Outcome::Cancelled();
      case SftpBroken::Why::kTimedOut:
        return Outcome::JobFailed("The server " + Where() + " stopped answering for " +
                                  std::to_string(job_.timeoutSeconds) + " s; nothing more was sent.");
      case SftpBroken::Why::kLost:
        return Outcome::FileFailed("The connection to " + Where() + " broke off (" + broken.what() +
                                   "); the file was not put in place.");
      case SftpBroken::Why::kProtocol:
      default:
        return Outcome::JobFailed("The server " + Where() + " broke the SFTP protocol (" + broken.what() +
                                  "); nothing more was sent.");
    }
  }
}

}  // namespace

std::unique_ptr<Transport> MakeSftpTransport(const UploadJob& job, UploadObserver& observer, std::atomic<bool>& cancelled) {
  return std::make_unique<SftpTransport>(job, observer, cancelled);
}

}  // namespace upload
