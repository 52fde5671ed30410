// veilmark-upload against real servers on loopback: sshd for SFTP, pyftpdlib for FTP and FTPS.
// The command line is run as a person would run it; Cancel is driven through the engine.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <random>

#include "tests/support/UploadServers.h"
#include "upload/UploadEngine.h"

namespace fs = std::filesystem;

namespace {

struct CliRun {
  int exitCode = -1;
  std::string out;  // standard output and error together
};

// Runs `veilmark-upload --cli ARGS`, with `input` on standard input and HOME set to `home`.
CliRun RunUpload(const std::vector<std::string>& args, const std::string& input, const std::string& home) {
  TempDir io;
  WriteFileBytes(io / "in", input);
  std::string command = "HOME=" + ShellQuote(home) + " timeout 120 " VEILMARK_UPLOAD " --cli";
  for (const auto& arg : args) command += " " + ShellQuote(arg);
  command += " < " + ShellQuote(io / "in") + " > " + ShellQuote(io / "out") + " 2>&1";
  const int status = std::system(command.c_str());
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadFileBytes(io / "out")};
}

std::string RandomBytes(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (auto& b : bytes) b = static_cast<char>(random());
  return bytes;
}

// A small site: nested folders, a name with a space, binary and empty files.
void MakeSite(const std::string& root) {
  fs::create_directories(root + "/images/icons");
  WriteFileBytes(root + "/index-locked.html", "<html><body>locked page</body></html>\n");
  WriteFileBytes(root + "/about us.html", "<p>\xC3\xA9t\xC3\xA9</p>\r\n");
  WriteFileBytes(root + "/images/photo.jpg", RandomBytes(700000, 1));
  WriteFileBytes(root + "/images/icons/empty.png", "");
  WriteFileBytes(root + "/images/icons/i.gif", RandomBytes(1000, 2));
}

// Every regular file under root, by relative path, with its size and a hash of its bytes.
std::map<std::string, std::string> Tree(const std::string& root) {
  std::map<std::string, std::string> files;
  if (!fs::exists(root)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    const std::string bytes = ReadFileBytes(entry.path());
    files[fs::relative(entry.path(), root).generic_string()] =
        std::to_string(bytes.size()) + " bytes, hash " + std::to_string(std::hash<std::string>{}(bytes));
  }
  return files;
}

std::size_t CountFiles(const std::string& root) { return Tree(root).size(); }

TEST(ServerUrlTest, ReadsEveryPartOfTheAddress) {
  struct Row {
    const char* name;
    const char* url;
    upload::Protocol protocol;
    const char* host;
    int port;
    const char* user;
    const char* folder;
  } rows[] = {
      {"sftp, default port", "sftp://example.com/www", upload::Protocol::Sftp, "example.com", 22, "", "/www"},
      {"sftp, user and port", "SFTP://me@example.com:2222/~/public_html", upload::Protocol::Sftp, "example.com", 2222, "me", "/~/public_html"},
      {"ftps, no folder", "ftps://host.example", upload::Protocol::Ftps, "host.example", 21, "", "/"},
      {"ftp, escaped", "ftp://a%40b@10.0.0.1:2121/my%20pages/", upload::Protocol::Ftp, "10.0.0.1", 2121, "a@b", "/my pages/"},
      {"ipv6", "sftp://[::1]:22/x", upload::Protocol::Sftp, "::1", 22, "", "/x"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::string error;
    const auto address = upload::ParseServerUrl(row.url, &error);
    ASSERT_TRUE(address) << error;
    EXPECT_EQ(address->protocol, row.protocol);
    EXPECT_EQ(address->host, row.host);
    EXPECT_EQ(address->port, row.port);
    EXPECT_EQ(address->user, row.user);
    EXPECT_EQ(address->folder, row.folder);
  }
}

TEST(ServerUrlTest, RefusesWhatItCannotUseWithAReason) {
  struct Row {
    const char* name;
    const char* url;
    const char* says;
  } rows[] = {
      {"no scheme", "example.com/www", "must start with sftp://"},
      {"other scheme", "http://example.com/", "Unsupported"},
      {"password in address", "sftp://me:pw@example.com/", "no password"},
      {"no host", "ftp:///www", "no host"},
      {"bad port", "ftp://example.com:99999/", "port"},
      {"line break smuggled in", "ftp://example.com/a%0D%0ADELE%20x", "not valid"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::string error;
    EXPECT_FALSE(upload::ParseServerUrl(row.url, &error));
    EXPECT_NE(error.find(row.says), std::string::npos) << error;
  }
}

TEST(CollectFilesTest, AFolderGivesItsTreeAndAFileItsName) {
  TempDir dir;
  MakeSite(dir / "site");
  WriteFileBytes(dir / "single.html", "x");
  std::string error;
  const auto files = upload::CollectFiles({dir / "site", dir / "single.html"}, &error);
  std::vector<std::string> names;
  for (const auto& f : files) names.push_back(f.remoteName);
  EXPECT_EQ(names, (std::vector<std::string>{"about us.html", "images/icons/empty.png", "images/icons/i.gif",
                                             "images/photo.jpg", "index-locked.html", "single.html"}));
  EXPECT_EQ(files[3].size, 700000u);

  EXPECT_TRUE(upload::CollectFiles({dir / "missing"}, &error).empty());
  EXPECT_NE(error.find("missing"), std::string::npos) << error;
  fs::create_directory(dir / "empty");
  EXPECT_TRUE(upload::CollectFiles({dir / "empty"}, &error).empty());
  EXPECT_NE(error.find("no files"), std::string::npos) << error;
}

enum class Kind { Sftp, Ftp, Ftps };

// One server of each kind, and how to log in to it from the command line.
struct Server {
  explicit Server(Kind which) : kind(which) {
    if (kind == Kind::Sftp) ssh = std::make_unique<SshServer>();
    else ftp = std::make_unique<FtpServer>(kind == Kind::Ftps);
  }
  bool Ready() const { return ssh ? ssh->ready : ftp->ready; }
  std::string Url(const std::string& folder) const { return ssh ? ssh->Url(folder) : ftp->Url(kind == Kind::Ftps, folder); }
  std::string Remote(const std::string& folder) const { return (ssh ? ssh->remote : ftp->root) + "/" + folder; }
  std::string Home() const { return ssh ? ssh->home : ftp->dir.path(); }
  // Arguments and standard input that log in, and trust this server, as its user would.
  std::vector<std::string> Trusting() const {
    if (ssh) {
      WriteFileBytes(ssh->home + "/.ssh/known_hosts", ssh->KnownHostsLine());
      return {};
    }
    if (kind == Kind::Ftps) return {"--password-stdin", "--accept-certificate", ftp->fingerprint};
    return {"--password-stdin"};
  }
  std::string Password() const { return ssh ? "" : std::string(FtpServer::kPassword) + "\n"; }

  Kind kind;
  std::unique_ptr<SshServer> ssh;
  std::unique_ptr<FtpServer> ftp;
};

std::vector<std::string> Join(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(UploadTest, AFolderTreeArrivesByteIdenticalAndReplacesWhatWasThere) {
  for (Kind kind : {Kind::Sftp, Kind::Ftp, Kind::Ftps}) {
    SCOPED_TRACE(kind == Kind::Sftp ? "sftp" : kind == Kind::Ftp ? "ftp" : "ftps");
    Server server(kind);
    ASSERT_TRUE(server.Ready());
    TempDir local;
    MakeSite(local / "site");
    CliRun run = RunUpload(Join(server.Trusting(), {server.Url("www/pages"), local / "site"}), server.Password(), server.Home());
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_NE(run.out.find("5 of 5 files uploaded"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find(".part"), std::string::npos) << run.out;
    EXPECT_EQ(Tree(server.Remote("www/pages")), Tree(local / "site")) << "missing folders are made, bytes kept";

    // Again, after a change: the pages already there are replaced in place, no temporary left.
    WriteFileBytes(local / "site/index-locked.html", "<html><body>locked again</body></html>\n");
    run = RunUpload(Join(server.Trusting(), {server.Url("www/pages"), local / "site"}), server.Password(), server.Home());
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_EQ(Tree(server.Remote("www/pages")), Tree(local / "site"));
  }
}

TEST(UploadTest, AWrongPasswordIsRefusedClearlyAndNothingIsUploaded) {
  for (Kind kind : {Kind::Sftp, Kind::Ftp}) {
    SCOPED_TRACE(kind == Kind::Sftp ? "sftp" : "ftp");
    Server server(kind);
    ASSERT_TRUE(server.Ready());
    server.Trusting();
    TempDir local;
    MakeSite(local / "site");
    const CliRun run = RunUpload({"--password-stdin", server.Url("www"), local / "site"}, "not the password\n", server.Home());
    EXPECT_EQ(run.exitCode, 1) << run.out;
    EXPECT_NE(run.out.find("Login refused for user"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("Login refused", run.out.find("Login refused") + 1), std::string::npos)
        << "said once, not once per file:\n" << run.out;
    EXPECT_NE(run.out.find("0 of 5 files uploaded"), std::string::npos) << run.out;
    EXPECT_EQ(CountFiles(server.Remote("")), 0u);
    EXPECT_EQ(run.out.find("not the password"), std::string::npos) << "the password is never echoed";
  }
}

TEST(UploadTest, AnUnknownHostKeyIsRefusedUntilItsFingerprintIsAccepted) {
  SshServer server;
  ASSERT_TRUE(server.ready);
  TempDir local;
  MakeSite(local / "site");
  // known_hosts does not list the server.
  CliRun run = RunUpload({server.Url("www"), local / "site"}, "", server.home);
  EXPECT_EQ(run.exitCode, 1) << run.out;
  EXPECT_NE(run.out.find("unknown host key for 127.0.0.1:" + std::to_string(server.port) + ": ssh-ed25519 " +
                         server.fingerprint),
            std::string::npos)
      << "the fingerprint shown is the one ssh-keygen -l gives:\n" << run.out;
  EXPECT_EQ(CountFiles(server.remote), 0u);

  // Another key's fingerprint does not open the door either.
  run = RunUpload({"--accept-host-key", "SHA256:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", server.Url("www"), local / "site"}, "", server.home);
  EXPECT_EQ(run.exitCode, 1) << run.out;
  EXPECT_EQ(CountFiles(server.remote), 0u);

  run = RunUpload({"--accept-host-key", server.fingerprint, server.Url("www"), local / "site"}, "", server.home);
  EXPECT_EQ(run.exitCode, 0) << run.out;
  EXPECT_EQ(Tree(server.remote + "/www"), Tree(local / "site"));

  // A key that changed is refused even with a known_hosts entry, and without asking.
  WriteFileBytes(server.home + "/.ssh/known_hosts",
                 "[127.0.0.1]:" + std::to_string(server.port) +
                     " ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOMqqnkVzrm0SdG6UOoqKLsabgH5C9okWi0dh2l9GKJl\n");
  run = RunUpload({server.Url("www2"), local / "site"}, "", server.home);
  EXPECT_EQ(run.exitCode, 1) << run.out;
  EXPECT_NE(run.out.find("does not match"), std::string::npos) << run.out;
  EXPECT_FALSE(fs::exists(server.remote + "/www2"));
}

TEST(UploadTest, AnUntrustedCertificateIsRefusedUntilItsFingerprintIsAccepted) {
  FtpServer server(/*tls=*/true);
  ASSERT_TRUE(server.ready);
  TempDir local;
  MakeSite(local / "site");
  CliRun run = RunUpload({"--password-stdin", server.Url(true, "www"), local / "site"}, "s3cret pass\n", server.dir.path());
  EXPECT_EQ(run.exitCode, 1) << run.out;
  EXPECT_NE(run.out.find("untrusted certificate"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find(server.fingerprint), std::string::npos) << "shows the SHA-256 fingerprint:\n" << run.out;
  EXPECT_EQ(CountFiles(server.root), 0u);

  run = RunUpload({"--password-stdin", "--accept-certificate", server.fingerprint, server.Url(true, "www"), local / "site"},
                  "s3cret pass\n", server.dir.path());
  EXPECT_EQ(run.exitCode, 0) << run.out;
  EXPECT_EQ(Tree(server.root + "/www"), Tree(local / "site"));
}

TEST(UploadTest, AServerThatDropsMidFileLeavesNoPartialFileUnderTheFinalName) {
  FtpServer server(/*tls=*/false, /*dropAfter=*/200000);
  ASSERT_TRUE(server.ready);
  TempDir local;
  WriteFileBytes(local / "page-locked.html", RandomBytes(1000000, 3));
  const CliRun run = RunUpload({"--password-stdin", server.Url(false, "www"), local / "page-locked.html"},
                               "s3cret pass\n", server.dir.path());
  EXPECT_EQ(run.exitCode, 1) << run.out;
  EXPECT_NE(run.out.find("0 of 1 files uploaded"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("www/page-locked.html: "), std::string::npos) << "names the file and why:\n" << run.out;
  EXPECT_TRUE(server.process->WaitExit(5s)) << "the server was meant to vanish mid-file";
  EXPECT_FALSE(fs::exists(server.root + "/www/page-locked.html"));
  const auto left = Tree(server.root);
  ASSERT_EQ(left.size(), 1u) << "only the temporary, cut short";
  EXPECT_EQ(left.begin()->first, "www/.page-locked.html.part");
  EXPECT_LT(fs::file_size(server.root + "/www/.page-locked.html.part"), 1000000u);
}

// Cancels once the first file is under way.
struct CancellingObserver : upload::UploadObserver {
  upload::Uploader* uploader = nullptr;
  std::uint64_t cancelAt = 0;
  std::uint64_t lastBytes = 0;
  void OnProgress(const upload::Progress& p) override {
    lastBytes = p.bytesDone;
    if (p.bytesDone >= cancelAt) uploader->Cancel();
  }
};

TEST(UploadTest, CancelStopsTheTransferAndLeavesNothingHalfDone) {
  SshServer server;
  ASSERT_TRUE(server.ready);
  WriteFileBytes(server.home + "/.ssh/known_hosts", server.KnownHostsLine());
  TempDir local;
  WriteFileBytes(local / "big-locked.html", RandomBytes(64 << 20, 4));
  WriteFileBytes(local / "small-locked.html", "after the big one");
  std::string error;
  upload::UploadJob job;
  job.server = *upload::ParseServerUrl(server.Url("www"), &error);
  job.login.user = CurrentUser();
  job.login.useSshKey = true;
  job.login.privateKeyFile = server.home + "/.ssh/id_ed25519";
  job.knownHostsFile = server.home + "/.ssh/known_hosts";
  job.files = upload::CollectFiles({local / "big-locked.html", local / "small-locked.html"}, &error);

  upload::Uploader uploader;
  CancellingObserver observer;
  observer.uploader = &uploader;
  observer.cancelAt = 1 << 20;
  const auto started = std::chrono::steady_clock::now();
  const upload::UploadReport report = uploader.Run(job, observer);
  const auto took = std::chrono::steady_clock::now() - started;

  EXPECT_TRUE(report.cancelled);
  EXPECT_FALSE(report.AllUploaded());
  ASSERT_EQ(report.files.size(), 2u);
  EXPECT_FALSE(report.files[0].uploaded);
  EXPECT_EQ(report.files[0].reason, "cancelled");
  EXPECT_FALSE(report.files[1].uploaded) << "nothing after the cancelled file is sent";
  EXPECT_LT(observer.lastBytes, std::uint64_t{64} << 20);
  EXPECT_LT(took, std::chrono::seconds(20));
  EXPECT_EQ(CountFiles(server.remote), 0u) << "neither final names nor the temporary are left";
  EXPECT_TRUE(server.process->Running());
}

}  // namespace
