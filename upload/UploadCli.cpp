// `veilmark-upload --cli URL FILE...`: parses the options, runs the engine, reports.
#include "upload/UploadCli.h"

#include <csignal>
#include <cstdio>
#include <istream>
#include <ostream>

#include "upload/UploadEngine.h"

namespace upload {
namespace {

constexpr char kUsage[] =
    "usage: veilmark-upload --cli [options] URL FILE-OR-FOLDER...\n"
    "  URL: sftp://[user@]host[:port]/folder, ftps://... (explicit TLS) or ftp://...\n"
    "  --user NAME              log in as NAME (or put user@ in the URL)\n"
    "  --password-stdin         read the password (for --ssh-key: its passphrase) from the first line of standard input\n"
    "  --ssh-key FILE           SFTP: log in with this private key (default without --password-stdin: the agent, then ~/.ssh/id_*)\n"
    "  --accept-host-key SHA256:...   SFTP: trust a host key that ~/.ssh/known_hosts lacks, if it has this fingerprint\n"
    "  --accept-certificate HEX       FTPS: trust a certificate with this SHA-256 fingerprint\n"
    "A folder uploads everything under it into the remote folder, keeping its layout.\n";

std::atomic<Uploader*> running{nullptr};

extern "C" void OnInterrupt(int) {
  if (Uploader* uploader = running.load()) uploader->Cancel();
}

std::string Normalised(std::string fingerprint) {
  std::string out;
  for (char c : fingerprint)
    if (c != ':') out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

class CliObserver : public UploadObserver {
 public:
  CliObserver(std::ostream& err, bool terminal, std::string hostKey, std::string certificate)
      : err_(err), terminal_(terminal), hostKey_(std::move(hostKey)), certificate_(std::move(certificate)) {}

  void OnProgress(const Progress& p) override {
    if (!terminal_) return;
    err_ << "\r\033[K" << p.filesDone << "/" << p.filesTotal << " files, " << HumanSize(p.bytesDone) << " of "
         << HumanSize(p.bytesTotal) << "  " << p.currentFile << std::flush;
    drawn_ = true;
  }
  void EndProgress() {
    if (drawn_) err_ << "\r\033[K" << std::flush;
  }
  HostKeyAnswer UnknownHostKey(const HostKey& key) override {
    if (!hostKey_.empty() && hostKey_ == key.fingerprint) return HostKeyAnswer::AcceptOnce;
    EndProgress();
    err_ << "veilmark-upload: unknown host key for " << key.host << ":" << key.port << ": " << key.type << " "
         << key.fingerprint << "; if it is right, run again with --accept-host-key " << key.fingerprint << "\n";
    return HostKeyAnswer::Reject;
  }
  bool AcceptCertificate(const Certificate& c) override {
    if (!certificate_.empty() && Normalised(certificate_) == Normalised(c.fingerprint)) return true;
    EndProgress();
    err_ << "veilmark-upload: untrusted certificate for " << c.host << ":" << c.port << " (" << c.subject
         << ", issued by " << c.issuer << "), SHA-256 " << c.fingerprint
         << "; if it is right, run again with --accept-certificate " << c.fingerprint << "\n";
    return false;
  }

 private:
  std::ostream& err_;
  bool terminal_;
  bool drawn_ = false;
  std::string hostKey_, certificate_;
};

}  // namespace

int RunUploadCli(const std::vector<std::string>& args, std::istream& in, std::ostream& out, std::ostream& err,
                 bool terminal) {
  const auto usage = [&](const std::string& problem) {
    err << "veilmark-upload: " << problem << "\n" << kUsage;
    return 1;
  };
  std::string url, user, sshKey, hostKey, certificate;
  bool passwordStdin = false;
  std::vector<std::string> paths;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const auto value = [&](std::string& into) {
      if (i + 1 >= args.size()) return false;
      into = args[++i];
      return true;
    };
    if (arg == "--help" || arg == "-h") {
      out << kUsage;
      return 0;
    } else if (arg == "--password-stdin") {
      passwordStdin = true;
    } else if (arg == "--user") {
      if (!value(user)) return usage("--user needs a name");
    } else if (arg == "--ssh-key") {
      if (!value(sshKey)) return usage("--ssh-key needs a file");
    } else if (arg == "--accept-host-key") {
      if (!value(hostKey)) return usage("--accept-host-key needs a fingerprint");
    } else if (arg == "--accept-certificate") {
      if (!value(certificate)) return usage("--accept-certificate needs a fingerprint");
    } else if (arg.rfind("--", 0) == 0 && arg.size() > 2) {
      return usage("unknown option " + arg);
    } else if (url.empty()) {
      url = arg;
    } else {
      paths.push_back(arg);
    }
  }
  if (url.empty()) return usage("no server address given");

  std::string problem;
  const auto server = ParseServerUrl(url, &problem);
  if (!server) return usage(problem);
  UploadJob job;
  job.server = *server;
  job.files = CollectFiles(paths, &problem);
  if (job.files.empty()) return usage(problem);
  job.login.user = !user.empty() ? user : server->user;
  if (job.login.user.empty()) return usage("no user name: give --user or user@ in the URL");
  if (passwordStdin && !std::getline(in, job.login.password))
    return usage("--password-stdin given, but standard input holds no line");
  if (!job.login.password.empty() && job.login.password.back() == '\r') job.login.password.pop_back();
  job.login.useSshKey = server->protocol == Protocol::Sftp && (!passwordStdin || !sshKey.empty());
  job.login.privateKeyFile = sshKey;
  if (server->protocol == Protocol::Ftp)
    err << "veilmark-upload: warning: ftp:// sends the password and the files unencrypted; prefer sftp:// or ftps://\n";

  Uploader uploader;
  CliObserver observer(err, terminal, hostKey, certificate);
  running = &uploader;
  auto previous = std::signal(SIGINT, OnInterrupt);
  const UploadReport report = uploader.Run(job, observer);
  std::signal(SIGINT, previous);
  running = nullptr;
  observer.EndProgress();

  std::size_t uploaded = 0;
  for (const auto& file : report.files) {
    if (file.uploaded) {
      ++uploaded;
      out << "uploaded " << file.remotePath << "\n";
    }
  }
  // A refusal that stopped everything is said once, not once per file.
  std::string said;
  for (const auto& file : report.files) {
    if (file.uploaded) continue;
    if (file.reason == said || file.reason == "cancelled" || file.reason == "not tried: " + said) continue;
    err << "veilmark-upload: " << file.remotePath << ": " << file.reason << "\n";
    said = file.reason;
  }
  if (report.cancelled) err << "veilmark-upload: cancelled\n";
  err << "veilmark-upload: " << uploaded << " of " << report.files.size() << " files uploaded\n";
  return report.AllUploaded() ? 0 : 1;
}

}  // namespace upload
