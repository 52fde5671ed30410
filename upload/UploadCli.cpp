// `veilmark-upload --cli URL FILE...`: parses the options, says what is left out, runs the engine,
// reports.
#include "upload/UploadCli.h"

#include <sys/stat.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <istream>
#include <map>
#include <ostream>

#include "lockcore/PasswordLine.h"
#include "upload/UploadEngine.h"

namespace upload {
namespace {

// Runs an upload from the command line, from arguments to exit status. RunUploadCli parses the
// options, plans which files go, reports what is left out, reads the password, and hands the job
// to Uploader::Run. During that run EndingSignals turns signals into a Cancel, through a global
// pointer to the uploader, and CliObserver draws progress and answers questions about unknown keys
// from the options given. Uploaded paths and listings go to `out`, everything else to `err`, so a
// script can read the results alone.
constexpr char kCliUsage[] =
    "usage: veilmark-upload --cli [options] URL FILE-OR-FOLDER...\n"
    "  URL: sftp://[user@]host[:port]/folder, ftps://... (explicit TLS) or ftp://...\n"
    "       /~/www (or no folder at all) is in your login folder; /www is from the server's root\n"
    "  --user NAME              log in as NAME (or put user@ in the URL)\n"
    "  --password-stdin         read the password (for --ssh-key: its passphrase) from the first line of standard input\n"
    "  --password-file FILE     the same, from the first line of FILE\n"
    "  --ssh-key FILE           SFTP: log in with this private key (default without a password: the agent, then ~/.ssh/id_*)\n"
    "  --accept-host-key SHA256:...   SFTP: trust a host key that ~/.ssh/known_hosts lacks, if it has this fingerprint\n"
    "  --accept-certificate HEX       FTPS: trust a certificate with this SHA-256 fingerprint\n"
    "  --exclude GLOB           leave out matching files (repeatable): a GLOB without '/' matches any name on a\n"
    "                           file's path (*.psd, drafts); one with '/' its path under the folder (images/old/*)\n"
    "  --include-unlocked       send .html/.htm pages that are not locked pages too (left out otherwise)\n"
    "  --list                   show what would be sent, with sizes, and what is left out; send nothing\n"
    "A folder uploads everything under it into the remote folder, keeping its layout.\n";

// Lets the signal handler, which can take no argument of its own, reach the uploader. It is null
// outside a run.
std::atomic<Uploader*> running{nullptr};
// Outlives the run on purpose: RunUploadCli reads it at its end to finish with the same signal.
// The type is one that a handler may write.
volatile std::sig_atomic_t endingSignal = 0;

// Notes the signal first, so it still counts at the end if no uploader is registered at that
// moment.
extern "C" void OnEndingSignal(int signal) {
  endingSignal = signal;
  if (Uploader* uploader = running.load()) uploader->Cancel();
}

// SIGINT, SIGTERM and SIGHUP cancel the upload (its temporary file is removed from the server);
// a second one ends the program at once.
class EndingSignals {
 public:
  explicit EndingSignals(Uploader& uploader) {
    // Set before the handlers are installed, so that the first signal they catch already finds an
    // uploader to cancel.
    running = &uploader;
    struct sigaction action {};
    action.sa_handler = OnEndingSignal;
    // Puts the caught signal back to its default action as the handler starts, so a second Ctrl-C
    // is not caught again and kills the program even if the tidying hangs.
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &action, &previous_[i]);
  }
  ~EndingSignals() {
    // Cleared before the old handlers return, so a signal arriving in between is noted but no
    // longer reaches an uploader about to go away.
    running = nullptr;
    for (std::size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &previous_[i], nullptr);
  }

 private:
  static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
  // One slot for each entry of kSignals, by index; a signal added there needs a slot here.
  struct sigaction previous_[3] {};
};

// Drops colons and raises the case, so "ab:cd" and "ABCD" compare equal. This suits hexadecimal
// fingerprints only: in Base64 the case of a letter matters.
std::string Normalised(std::string fingerprint) {
  std::string out;
  for (char c : fingerprint)
    if (c != ':') out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// Never prompts, as nobody may be there to answer: a question is settled by the fingerprint given
// as an option, or refused with a message that names the option to use.
class CliObserver : public UploadObserver {
 public:
  CliObserver(std::ostream& err, bool terminal, std::string hostKey, std::string certificate)
      : err_(err), terminal_(terminal), hostKey_(std::move(hostKey)), certificate_(std::move(certificate)) {}

  void OnProgress(const Progress& p) override {
    if (!terminal_) return;
    // Goes back to the start of the line and erases it, so each report overwrites the last even
    // when it is shorter. No newline follows, hence the flush.
    err_ << "\r\033[K" << p.filesDone << "/" << p.filesTotal << " files, " << HumanSize(p.bytesDone) << " of "
         << HumanSize(p.bytesTotal) << "  " << p.currentFile << std::flush;
    drawn_ = true;
  }
  void EndProgress() {
    // Runs before each message, which would otherwise continue on the progress line. Without a
    // drawn line it prints nothing, so it may be called at any time.
    if (drawn_) err_ << "\r\033[K" << std::flush;
    drawn_ = false;
  }
  HostKeyAnswer UnknownHostKey(const HostKey& key) override {
    // Compared exactly, with the "SHA256:" prefix. Accepting once leaves known_hosts unchanged, so
    // the option is needed again at the next run.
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

std::string RemoteShown(const ServerAddress& server, const std::string& remoteName) {
  return server.folder + "/" + remoteName;
}

}  // namespace

std::string UploadHelp() {
  return std::string(
             "usage: veilmark-upload [FOLDER-OR-FILE]   the uploader's window, offered that folder or file\n"
             "       veilmark-upload --help | --version\n"
             "Puts locked pages, and the files beside them, on a web host over SFTP, FTPS or FTP. Pages that\n"
             "are not locked are left out, so an original is never published by mistake.\n\n") +
         kCliUsage;
}

bool ReadPasswordLine(std::istream& in, const std::string& from, std::string* line, std::string* error) {
  switch (lockcore::ReadPasswordLine(in, *line)) {
    case lockcore::PasswordLine::kRead:
      return true;
    case lockcore::PasswordLine::kTooLong:
      // Wipes what was read so far, so that no cut-off line can be used as a password.
      line->clear();
      *error = "the first line of " + from + " is longer than 64 KiB: that is no password (is it the right " +
               (from == "standard input" ? "input" : "file") + "?)";
      return false;
    case lockcore::PasswordLine::kNothing:
      break;
  }
  *error = from + " holds no line";
  return false;
}

int RunUploadCli(const std::vector<std::string>& args, std::istream& in, std::ostream& out, std::ostream& err,
                 bool terminal) {
  // For mistakes in the command itself, where the usage text helps; `refuse` is for a sound
  // command that cannot be carried out. Both return the exit status, so callers can return them
  // directly.
  const auto usage = [&](const std::string& problem) {
    err << "veilmark-upload: " << problem << "\n" << kCliUsage;
    return 1;
  };
  const auto refuse = [&](const std::string& problem) {
    err << "veilmark-upload: " << problem << "\n";
    return 1;
  };
  std::string url, user, sshKey, hostKey, certificate, passwordFile;
  bool urlGiven = false, passwordStdin = false, list = false;
  PlanOptions planOptions;
  std::vector<std::string> paths;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string arg = args[i];
    std::string inlineValue;
    bool hasInline = false;
    if (arg.rfind("--", 0) == 0) {
      // "--user=ann" is split at the first '=', so a value may contain more of them. Only words
      // starting with "--" are split, which leaves an '=' in a URL or a file name alone.
      if (const auto equals = arg.find('='); equals != std::string::npos) {
        inlineValue = arg.substr(equals + 1);
        arg = arg.substr(0, equals);
        hasInline = true;
      }
    }
    // Takes the part after '=' if there was one, else the next argument, moving `i` past it so
    // that the loop does not read it again as a URL or file. False means that the arguments ran
    // out.
    const auto value = [&](std::string& into) {
      if (hasInline) {
        into = inlineValue;
        return true;
      }
      if (i + 1 >= args.size()) return false;
      into = args[++i];
      return true;
    };
    std::string pattern;
    if (arg == "--help" || arg == "-h") {
      out << kCliUsage;
      return 0;
    } else if (arg == "--password-stdin") {
      passwordStdin = true;
    } else if (arg == "--password-file") {
      if (!value(passwordFile) || passwordFile.empty()) return usage("--password-file needs a file");
    } else if (arg == "--user") {
      if (!value(user)) return usage("--user needs a name");
    } else if (arg == "--ssh-key") {
      if (!value(sshKey)) return usage("--ssh-key needs a file");
    } else if (arg == "--accept-host-key") {
      if (!value(hostKey)) return usage("--accept-host-key needs a fingerprint");
    } else if (arg == "--accept-certificate") {
      if (!value(certificate)) return usage("--accept-certificate needs a fingerprint");
    } else if (arg == "--exclude") {
      if (!value(pattern) || pattern.empty()) return usage("--exclude needs a pattern, such as '*.psd'");
      planOptions.excludes.push_back(pattern);
    } else if (arg == "--include-unlocked") {
      planOptions.includeUnlocked = true;
    } else if (arg == "--list") {
      list = true;
    } else if (arg.rfind("--", 0) == 0 && arg.size() > 2) {
      return usage("unknown option " + arg);
    } else if (!urlGiven) {
      // The first word that is no option is the address and later ones are paths; options may
      // stand anywhere among them.
      url = arg;
      urlGiven = true;
    } else {
      paths.push_back(arg);
    }
  }
  if (!urlGiven) return usage("no server address given");
  if (passwordStdin && !passwordFile.empty()) return usage("give --password-stdin or --password-file, not both");

  std::string problem;
  const auto server = ParseServerUrl(url, &problem);
  if (!server) return usage(problem);
  const std::vector<LocalFile> files = CollectFiles(paths, &problem);
  if (files.empty()) return usage(problem);
  const UploadPlan plan = PlanUpload(files, planOptions);

  // What is left out, said before anything is sent: pages one by one, patterns by their count.
  std::size_t unlockedLeftOut = 0;
  std::map<std::string, std::size_t> byPattern;
  for (const auto& left : plan.leftOut) {
    // Tells the two kinds of omission apart by the wording PlanUpload gives its reasons, so that
    // wording and this test must change together. Only pages that are not locked are counted in
    // unlockedLeftOut, which later affects the exit status.
    if (left.reason.rfind("matches the pattern", 0) == 0) {
      ++byPattern[left.reason];
      continue;
    }
    ++unlockedLeftOut;
    err << "veilmark-upload: left out " << left.file.path << ": " << left.reason
        << (left.reason == "not a locked page" ? " (--include-unlocked sends it anyway)" : "") << "\n";
  }
  // The stored reason begins with "matches", which fits one file; for three, the word is cut off
  // and "match" put in its place, giving "3 files that match the pattern".
  for (const auto& [reason, count] : byPattern)
    err << "veilmark-upload: left out " << count << (count == 1 ? " file that " : " files that ")
        << (count == 1 ? reason : "match" + reason.substr(std::strlen("matches"))) << "\n";

  // Comes before the user name and password are looked at, so a listing needs neither, and no
  // connection is made.
  if (list) {
    for (const auto& file : plan.files)
      out << HumanSize(file.size) << "\t" << RemoteShown(*server, file.remoteName) << "\n";
    out << plan.files.size() << (plan.files.size() == 1 ? " file, " : " files, ") << HumanSize(plan.Bytes())
        << ", to " << DescribeFolder(*server) << ", on " << server->host << "\n";
    return 0;
  }
  if (plan.files.empty()) return refuse("nothing to send: every file was left out");

  UploadJob job;
  job.server = *server;
  job.files = plan.files;
  // The option wins over the name in the URL; an empty "--user=" falls back to the URL.
  job.login.user = !user.empty() ? user : server->user;
  if (job.login.user.empty()) return usage("no user name: give --user or user@ in the URL");
  const bool givenPassword = passwordStdin || !passwordFile.empty();
  if (passwordStdin && !ReadPasswordLine(in, "standard input", &job.login.password, &problem))
    return refuse("--password-stdin: " + problem);
  if (!passwordFile.empty()) {
    struct stat info {};
    // Opening a folder as a file can succeed on Linux and fail only when read, which would give a
    // misleading message about a missing line.
    if (::stat(passwordFile.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
      return refuse(passwordFile + " is a folder, not a password file");
    std::ifstream file(passwordFile, std::ios::binary);
    if (!file) return refuse("cannot read " + passwordFile + ": " + std::strerror(errno));
    if (!ReadPasswordLine(file, passwordFile, &job.login.password, &problem)) return refuse(problem);
  }
  // Over SFTP a key is used when no password is given, or when --ssh-key names one, in which case
  // the password serves as its passphrase. A password alone means password login, and FTP and FTPS
  // never use a key.
  job.login.useSshKey = server->protocol == Protocol::Sftp && (!givenPassword || !sshKey.empty());
  job.login.privateKeyFile = sshKey;
  if (server->protocol == Protocol::Ftp)
    err << "veilmark-upload: warning: ftp:// sends the password and the files unencrypted; prefer sftp:// or ftps://\n";

  Uploader uploader;
  CliObserver observer(err, terminal, hostKey, certificate);
  UploadReport report;
  {
    // The inner scope ends the signal handling as soon as Run returns, while the uploader still
    // exists.
    EndingSignals signals(uploader);
    report = uploader.Run(job, observer);
  }
  observer.EndProgress();

  for (const auto& file : report.files)
    if (file.uploaded) out << "uploaded " << file.remotePath << "\n";
  // Each distinct failure once, with the files it hit; what ended the job once.
  for (const auto& group : GroupFailures(report)) {
    if (group.remotePaths.size() == 1) {
      err << "veilmark-upload: " << group.remotePaths[0] << ": " << group.reason << "\n";
      continue;
    }
    err << "veilmark-upload: " << group.reason << " (" << group.remotePaths.size() << " files):\n";
    for (const auto& path : group.remotePaths) err << "  " << path << "\n";
  }
  if (!report.stopReason.empty()) err << "veilmark-upload: " << report.stopReason << "\n";
  err << "veilmark-upload: " << report.Uploaded() << " of " << report.files.size() << " files uploaded";
  if (unlockedLeftOut > 0)
    err << "; " << unlockedLeftOut << (unlockedLeftOut == 1 ? " page" : " pages") << " left out as not locked";
  err << "\n";
  // Raising the signal again, rather than returning 1, lets a shell see how the program ended: 130
  // for SIGINT (128 + 2). The streams are flushed first because the default action ends the
  // process without doing so, and SIG_DFL is set because the handler restored after the run may
  // have been a different one.
  if (endingSignal != 0) {
    // Ended by a signal, once the server is tidied: the caller sees that signal.
    out.flush();
    err.flush();
    std::fflush(nullptr);
    std::signal(endingSignal, SIG_DFL);
    std::raise(endingSignal);
  }
  // An unlocked page left out gives 1 even if all that was sent arrived, so a script notices it;
  // files left out by --exclude were left out by request and do not count.
  return report.AllUploaded() && unlockedLeftOut == 0 ? 0 : 1;
}

}  // namespace upload
