// The uploader's engine: puts local files on an SFTP, FTPS or FTP server with libcurl. Each file
// is written under a temporary name beside its final one and renamed into place once complete,
// so a reader never sees half a page. No GUI toolkit here: the window and the command line both
// drive it through UploadObserver.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace upload {

enum class Protocol { Sftp, Ftps, Ftp };

// A parsed server address: sftp://[user@]host[:port]/folder, ftps://..., ftp://...
struct ServerAddress {
  Protocol protocol = Protocol::Sftp;
  std::string host;
  int port = 0;        // the protocol's own when the address names none
  std::string user;    // from the address, if it names one
  std::string folder;  // remote folder, decoded, starting with "/"; "/~/..." is the home folder (SFTP)
};

// The address, or nullopt with a one-line reason in *error.
std::optional<ServerAddress> ParseServerUrl(const std::string& url, std::string* error);

// One local file and the path it gets under the remote folder ("/"-separated, no leading "/").
struct LocalFile {
  std::string path;
  std::string remoteName;
  std::uint64_t size = 0;
};

// A file stands for itself (its name); a folder for every regular file under it, by its path
// relative to the folder. Nothing at all, or a path that is neither, is an error.
std::vector<LocalFile> CollectFiles(const std::vector<std::string>& paths, std::string* error);

struct Login {
  std::string user;
  std::string password;     // for SSH keys: the key's passphrase, if any
  bool useSshKey = false;   // SFTP: the user's key (and agent) instead of the password
  std::string privateKeyFile;  // empty: the agent, then ~/.ssh/id_ed25519, id_ecdsa, id_rsa
};

struct HostKey {
  std::string host;
  int port = 0;
  std::string type;         // "ssh-ed25519", "ecdsa-sha2-nistp256", "ssh-rsa", ...
  std::string fingerprint;  // "SHA256:..." as ssh-keygen -l shows it
};

struct Certificate {
  std::string host;
  int port = 0;
  std::string subject, issuer;
  std::string fingerprint;  // SHA-256 of the certificate, "AB:CD:..."
  std::string publicKeyPin; // "sha256//..." of its public key: what an accepted certificate pins
  std::string problem;      // why it was not trusted
};

enum class HostKeyAnswer { Reject, AcceptOnce, AcceptAndRemember };

struct Progress {
  std::uint64_t bytesDone = 0, bytesTotal = 0;
  std::size_t filesDone = 0, filesTotal = 0;
  std::string currentFile;  // remote path
};

struct FileResult {
  std::string remotePath;
  bool uploaded = false;
  std::string reason;  // why not, with the server's own words where it gave any
};

struct UploadReport {
  std::vector<FileResult> files;
  bool cancelled = false;
  bool AllUploaded() const;
};

// Called on the uploading thread.
class UploadObserver {
 public:
  virtual ~UploadObserver() = default;
  virtual void OnProgress(const Progress&) {}
  // A host key that ~/.ssh/known_hosts does not list. Refused unless the observer says otherwise.
  virtual HostKeyAnswer UnknownHostKey(const HostKey&) { return HostKeyAnswer::Reject; }
  // A certificate that the system's authorities do not vouch for. Refused unless accepted.
  virtual bool AcceptCertificate(const Certificate&) { return false; }
};

struct UploadJob {
  ServerAddress server;
  Login login;
  std::vector<LocalFile> files;
  std::string knownHostsFile;  // empty: ~/.ssh/known_hosts
  std::string pinnedPublicKey; // FTPS: a certificate accepted earlier ("sha256//..."), if any
  int timeoutSeconds = 30;     // connecting, and a transfer that stalls this long
};

class Uploader {
 public:
  // Uploads every file in order; one file's failure does not stop the others, but a refused
  // login or server does (every file then carries that reason).
  UploadReport Run(const UploadJob& job, UploadObserver& observer);
  // From any thread: stops the transfer under way and everything after it.
  void Cancel() { cancelled_ = true; }
  // After Run: the certificate pin the user accepted during it, to be remembered.
  const std::string& AcceptedPin() const { return acceptedPin_; }

 private:
  std::atomic<bool> cancelled_{false};
  std::string acceptedPin_;
};

std::string ProtocolName(Protocol protocol);  // "sftp", "ftps", "ftp"
std::string HumanSize(std::uint64_t bytes);   // "512 bytes", "12.3 KB", "4.5 MB"

}  // namespace upload
