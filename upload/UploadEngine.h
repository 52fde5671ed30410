// The uploader's engine: what to send (locked pages and the files beside them, never a plain
// page unless asked), and putting those files on an SFTP, FTPS or FTP server. Each file is
// written under a temporary name beside its final one and renamed into place once complete, so a
// reader never sees half a page. No GUI toolkit here: the window and the command line both drive
// it through UploadObserver.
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
  // The remote folder, decoded, one meaning for every protocol: "~" is the login folder and
  // "~/www" a folder in it (an address with no folder, or "/~/www"); "/www" is the folder of
  // that name from the server's root.
  std::string folder;
};

// The address, or nullopt with a one-line reason in *error.
std::optional<ServerAddress> ParseServerUrl(const std::string& url, std::string* error);
// Where the files go, in words: "the folder www in your login folder", "/var/www on the server".
std::string DescribeFolder(const ServerAddress& server);

// One local file and the path it gets under the remote folder ("/"-separated, no leading "/").
struct LocalFile {
  std::string path;
  std::string remoteName;
  std::uint64_t size = 0;
  // A symbolic link under a folder given whose file lies outside that folder: never sent, since
  // publishing a folder must not publish, say, the key a link in it points at.
  bool linksOutside = false;
};

// A file stands for itself (its name); a folder for every regular file under it, by its path
// relative to the folder as it is written (links are named by their own path, not their
// target's). Nothing at all, or a path that is neither, is an error.
std::vector<LocalFile> CollectFiles(const std::vector<std::string>& paths, std::string* error);

// A file that is not sent, and why.
struct LeftOut {
  LocalFile file;
  std::string reason;
};

struct PlanOptions {
  // Files to leave out, as lockcore::MatchesExclude means them: a pattern without "/" is matched
  // against every name in a file's path ("drafts", "*.psd"), one with "/" against its path under
  // the folder given ("images/*.png").
  std::vector<std::string> excludes;
  bool includeUnlocked = false;  // send .html/.htm pages that are not locked pages too
};

struct UploadPlan {
  std::vector<LocalFile> files;  // to send, in order
  std::vector<LeftOut> leftOut;  // in the order they were met
  std::uint64_t Bytes() const;
};

// What an upload of these files sends: every .html/.htm that is not a locked page is left out
// (unless includeUnlocked), every file an exclude pattern matches, and the temporary files of
// writes under way or cut off (lockcore's ".veilmark-XXXXXX.part").
UploadPlan PlanUpload(const std::vector<LocalFile>& files, const PlanOptions& options);
// Whether the file is a page by its name (.html, .htm, in any case).
bool IsPageName(const std::string& name);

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
  std::string remotePath;  // as shown: "~/www/index.html" (login folder) or "/www/index.html"
  bool uploaded = false;
  bool tried = false;      // false: the job ended before this file (see UploadReport::stopReason)
  std::string reason;      // why not, with the server's own words where it gave any
};

struct UploadReport {
  std::vector<FileResult> files;
  bool cancelled = false;
  // Why the job ended before its last file (the server could not be reached, the login or the
  // server's key was refused, Cancel), said once for the whole job. Empty when every file was tried.
  std::string stopReason;
  bool AllUploaded() const;
  std::size_t Uploaded() const;
};

// One failure reason and the files it hit, in the order the reasons first occurred: each distinct
// error is said once. Files the job never tried are not in here (see stopReason).
struct FailureGroup {
  std::string reason;
  std::vector<std::string> remotePaths;
};
std::vector<FailureGroup> GroupFailures(const UploadReport& report);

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
  // Reaching the server and logging in, and any wait for an answer afterwards: a server that
  // stays silent this long ends the job.
  int timeoutSeconds = 15;
};

class Uploader {
 public:
  // Uploads every file in order; one file's failure does not stop the others, but a server that
  // cannot be reached, a refused login or server key, a silent server or Cancel end the job at
  // once (UploadReport::stopReason).
  UploadReport Run(const UploadJob& job, UploadObserver& observer);
  // From any thread, and from a signal handler: stops the transfer under way within a fraction
  // of a second, removes its temporary file, and sends nothing after it.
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
