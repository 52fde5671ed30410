// veilmark-upload against real servers on loopback: sshd for SFTP, pyftpdlib for FTP and FTPS,
// and a socket that never answers. The command line is run as a person would run it; Cancel
// and the timing of a job are driven through the engine.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <random>
#include <sstream>
#include <thread>

#include "lockcore/PageCipher.h"
#include "tests/support/UploadServers.h"
#include "upload/SftpClient.h"
#include "upload/UploadCli.h"
#include "upload/UploadEngine.h"

namespace fs = std::filesystem;

namespace {

struct CliRun {
  int exitCode = -1;
  std::string out;         // standard output, then standard error
  std::string stdoutOnly;  // standard output alone
};

// Runs `veilmark-upload --cli ARGS`, with `input` on standard input and HOME set to `home`.
CliRun RunUpload(const std::vector<std::string>& args, const std::string& input, const std::string& home) {
  TempDir io;
  WriteFileBytes(io / "in", input);
  std::string command = "HOME=" + ShellQuote(home) + " timeout 120 " VEILMARK_UPLOAD " --cli";
  for (const auto& arg : args) command += " " + ShellQuote(arg);
  command += " < " + ShellQuote(io / "in") + " > " + ShellQuote(io / "stdout") + " 2> " + ShellQuote(io / "stderr");
  const int status = std::system(command.c_str());
  const std::string stdoutOnly = ReadFileBytes(io / "stdout");
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, stdoutOnly + ReadFileBytes(io / "stderr"), stdoutOnly};
}


std::size_t Occurrences(const std::string& text, const std::string& what) {
  std::size_t count = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

std::string RandomBytes(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (auto& b : bytes) b = static_cast<char>(random());
  return bytes;
}

// A file of `size` random bytes, written a megabyte at a time.
void WriteRandomFile(const std::string& path, std::size_t size, unsigned seed) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  for (std::size_t written = 0; written < size; written += 1 << 20)
    out << RandomBytes(std::min<std::size_t>(1 << 20, size - written), seed++);
}

// A locked page (the classic format: quick to make) of roughly `size` bytes.
std::string LockedPage(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string body;
  while (body.size() < size / 3) body += "<p>paragraph " + std::to_string(random()) + "</p>\n";
  return lockcore::LockPage("<html><body>" + body + "</body></html>", u"a long test password");
}

// A small site as it comes out of locking: locked pages (one with a space in its name), binary
// and empty files in nested folders.
void MakeSite(const std::string& root) {
  fs::create_directories(root + "/images/icons");
  WriteFileBytes(root + "/index-locked.html", LockedPage(2000, 1));
  WriteFileBytes(root + "/about us.html", LockedPage(500, 2));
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
      {"sftp, from the root", "sftp://example.com/www", upload::Protocol::Sftp, "example.com", 22, "", "/www"},
      {"sftp, user, port, login folder", "SFTP://me@example.com:2222/~/public_html", upload::Protocol::Sftp,
       "example.com", 2222, "me", "~/public_html"},
      {"ftp, from the root, as sftp", "ftp://example.com/www/", upload::Protocol::Ftp, "example.com", 21, "", "/www"},
      {"ftps, no folder: the login folder", "ftps://host.example", upload::Protocol::Ftps, "host.example", 21, "", "~"},
      {"a lone slash: the login folder", "ftp://host.example/", upload::Protocol::Ftp, "host.example", 21, "", "~"},
      {"the login folder itself", "sftp://host.example/~/", upload::Protocol::Sftp, "host.example", 22, "", "~"},
      {"ftp, escaped", "ftp://a%40b@10.0.0.1:2121/my%20pages//x/", upload::Protocol::Ftp, "10.0.0.1", 2121, "a@b",
       "/my pages/x"},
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
  std::string error;
  EXPECT_EQ(upload::DescribeFolder(*upload::ParseServerUrl("sftp://h/~/www", &error)), "~/www, in your login folder");
  EXPECT_EQ(upload::DescribeFolder(*upload::ParseServerUrl("ftp://h/var/www", &error)), "/var/www, from the server's root");
  EXPECT_EQ(upload::DescribeFolder(*upload::ParseServerUrl("ftp://h", &error)), "your login folder");
}

TEST(ServerUrlTest, RefusesWhatItCannotUseWithAReason) {
  struct Row {
    const char* name;
    const char* url;
    const char* says;
  } rows[] = {
      {"empty", "", "No server address: type one such as sftp://"},
      {"no scheme", "example.com/www", "must start with sftp://, ftps:// or ftp://, as in sftp://example.com/www"},
      {"other scheme", "http://example.com/", "Unsupported"},
      {"password in address", "sftp://me:pw@example.com/", "no password"},
      {"no host", "ftp:///www", "no host"},
      {"bad port", "ftp://example.com:99999/", "port"},
      {"port not a number", "ftp://example.com:21x/", "port"},
      {"query before the port", "ftp://u@host?x:18746/w", "'?'"},
      {"fragment", "sftp://host/www#top", "'#'"},
      {"host with a space", "ftp://ho st/", "host name"},
      {"line break smuggled in", "ftp://example.com/a%0D%0ADELE%20x", "not valid"},
      {"raw control character", "ftp://example.com/a\tb", "control character"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::string error;
    EXPECT_FALSE(upload::ParseServerUrl(row.url, &error));
    EXPECT_NE(error.find(row.says), std::string::npos) << error;
    EXPECT_EQ(error.find("(got"), std::string::npos) << error;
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

TEST(UploadPlanTest, PlainPagesAndExcludedFilesAreLeftOutWithTheirReason) {
  TempDir dir;
  const std::string site = dir / "site";
  MakeSite(site);
  // What a person's folder holds beside the locked pages: the originals, in any case of name.
  WriteFileBytes(site + "/index.html", "<html><body>the original, in plain text</body></html>\n");
  WriteFileBytes(site + "/OLD.HTM", "<p>another original</p>");
  fs::create_directories(site + "/drafts");
  WriteFileBytes(site + "/drafts/next-locked.html", LockedPage(300, 3));
  WriteFileBytes(site + "/images/photo.psd", "layers");
  // And half a copy the folder job was making when it was cut off.
  WriteFileBytes(site + "/images/.veilmark-Ab12Cd.part", "half a pho");
  // Links: one to a file outside the folder (a key that must never go out, nor be named
  // "../id_rsa" on the server), one to a file inside it (sent under the link's own name).
  WriteFileBytes(dir / "id_rsa", "-----BEGIN OPENSSH PRIVATE KEY-----");
  fs::create_symlink(dir / "id_rsa", site + "/images/key.png");
  fs::create_symlink("photo.jpg", site + "/images/same-photo.jpg");
  const std::string outside = "a link to a file outside the folder";
  const std::string half = "half of a file still being written, or left by one that was cut off";
  std::string error;
  const auto files = upload::CollectFiles({site}, &error);
  ASSERT_FALSE(files.empty()) << error;

  struct Row {
    const char* name;
    upload::PlanOptions options;
    std::vector<std::string> sent;
    std::map<std::string, std::string> leftOut;  // remote name -> reason
  } rows[] = {
      {"plain pages left out",
       {},
       {"about us.html", "drafts/next-locked.html", "images/icons/empty.png", "images/icons/i.gif", "images/photo.jpg",
        "images/photo.psd", "images/same-photo.jpg", "index-locked.html"},
       {{"OLD.HTM", "not a locked page"}, {"images/.veilmark-Ab12Cd.part", half}, {"images/key.png", outside}, {"index.html", "not a locked page"}}},
      {"patterns: a name anywhere, a folder, a path",
       {{"*.psd", "drafts", "images/icons/"}, false},
       {"about us.html", "images/photo.jpg", "images/same-photo.jpg", "index-locked.html"},
       {{"OLD.HTM", "not a locked page"},
        {"images/.veilmark-Ab12Cd.part", half}, {"images/key.png", outside},
        {"drafts/next-locked.html", "matches the pattern \"drafts\""},
        {"images/icons/empty.png", "matches the pattern \"images/icons/\""},
        {"images/icons/i.gif", "matches the pattern \"images/icons/\""},
        {"images/photo.psd", "matches the pattern \"*.psd\""},
        {"index.html", "not a locked page"}}},
      {"a pattern with a slash matches from the folder's top only",
       {{"icons/*", "./index.html"}, false},
       {"about us.html", "drafts/next-locked.html", "images/icons/empty.png", "images/icons/i.gif", "images/photo.jpg",
        "images/photo.psd", "images/same-photo.jpg", "index-locked.html"},
       {{"OLD.HTM", "not a locked page"},
        {"images/.veilmark-Ab12Cd.part", half}, {"images/key.png", outside},
        {"index.html", "matches the pattern \"./index.html\""}}},
      {"unlocked pages included on request",
       {{}, true},
       {"OLD.HTM", "about us.html", "drafts/next-locked.html", "images/icons/empty.png", "images/icons/i.gif",
        "images/photo.jpg", "images/photo.psd", "images/same-photo.jpg", "index-locked.html", "index.html"},
       {{"images/.veilmark-Ab12Cd.part", half}, {"images/key.png", outside}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const upload::UploadPlan plan = upload::PlanUpload(files, row.options);
    std::vector<std::string> sent;
    for (const auto& file : plan.files) sent.push_back(file.remoteName);
    std::map<std::string, std::string> leftOut;
    for (const auto& left : plan.leftOut) leftOut[left.file.remoteName] = left.reason;
    EXPECT_EQ(sent, row.sent);
    EXPECT_EQ(leftOut, row.leftOut);
  }
}

TEST(PasswordLineTest, OneLineOfAtMost64KiB) {
  struct Row {
    const char* name;
    std::string input;
    bool read;
    std::string line;  // or, when not read, a part of the reason
  } rows[] = {
      {"a line", "pass word\nsecond line\n", true, "pass word"},
      {"a Windows line end", "pass word\r\n", true, "pass word"},
      {"no line end", "pass word", true, "pass word"},
      {"exactly 64 KiB", std::string(65536, 'p') + "\n", true, std::string(65536, 'p')},
      {"one byte more", std::string(65537, 'p') + "\n", false, "longer than 64 KiB"},
      {"zeros without end", std::string(200000, '\0'), false, "longer than 64 KiB"},
      {"nothing", "", false, "holds no line"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::istringstream in(row.input);
    std::string line, error;
    EXPECT_EQ(upload::ReadPasswordLine(in, "standard input", &line, &error), row.read) << error;
    if (row.read) {
      EXPECT_EQ(line, row.line);
    } else {
      EXPECT_NE(error.find(row.line), std::string::npos) << error;
    }
  }
}

// A server with files and a program of refusals, to follow the steps of putting a file in place.
struct FakeServerSteps : upload::ReplaceSteps {
  std::map<std::string, std::string> files;
  bool posixRename = true;
  std::uint32_t posixRenameAnswer = upload::sftp_code::kOk;
  int renamesUntilFailure = -1;  // the plain rename that fails (0 = the first), -1: none
  std::vector<std::string> steps;

  upload::SftpStatus Move(const std::string& from, const std::string& to, bool replace) {
    if (!files.count(from)) return {upload::sftp_code::kNoSuchFile, "No such file"};
    if (files.count(to) && !replace) return {upload::sftp_code::kFailure, "Failure"};
    files[to] = files[from];
    files.erase(from);
    return {};
  }
  bool HasPosixRename() override { return posixRename; }
  upload::SftpStatus PosixRename(const std::string& from, const std::string& to) override {
    steps.push_back("posix-rename " + from + " " + to);
    if (posixRenameAnswer != upload::sftp_code::kOk) return {posixRenameAnswer, ""};
    return Move(from, to, true);
  }
  upload::SftpStatus Rename(const std::string& from, const std::string& to) override {
    steps.push_back("rename " + from + " " + to);
    if (renamesUntilFailure-- == 0) return {upload::sftp_code::kFailure, "Failure"};
    return Move(from, to, false);
  }
  upload::SftpStatus Remove(const std::string& path) override {
    steps.push_back("remove " + path);
    return files.erase(path) ? upload::SftpStatus{} : upload::SftpStatus{upload::sftp_code::kNoSuchFile, ""};
  }
  bool Exists(const std::string& path) override { return files.count(path) > 0; }
};

TEST(ReplaceInPlaceTest, TheOldPageStaysUntilTheNewOneIsInAndComesBackOnFailure) {
  struct Row {
    const char* name;
    bool posixRename;
    std::uint32_t posixRenameAnswer;
    bool pageThere;
    int renamesUntilFailure;
    bool done;
    std::string page;  // what "page" holds afterwards
    std::vector<std::string> steps;
  } rows[] = {
      {"one step where the server offers it", true, upload::sftp_code::kOk, true, -1, true, "new",
       {"posix-rename .page.part page"}},
      {"a first upload, no extension", false, 0, false, -1, true, "new", {"rename .page.part page"}},
      {"a page there, no extension: aside, in, old one gone", false, 0, true, -1, true, "new",
       {"rename .page.part page", "remove .page.old.part", "rename page .page.old.part", "rename .page.part page",
        "remove .page.old.part"}},
      {"the extension refused by the server's rules", true, upload::sftp_code::kPermissionDenied, true, -1, true, "new",
       {"posix-rename .page.part page", "rename .page.part page", "remove .page.old.part", "rename page .page.old.part",
        "rename .page.part page", "remove .page.old.part"}},
      {"the new page cannot move in: the old one comes back", false, 0, true, 2, false, "old",
       {"rename .page.part page", "remove .page.old.part", "rename page .page.old.part", "rename .page.part page",
        "rename .page.old.part page"}},
      {"the old page cannot move aside: nothing changes", false, 0, true, 1, false, "old",
       {"rename .page.part page", "remove .page.old.part", "rename page .page.old.part"}},
      {"posix-rename fails otherwise: that is the answer", true, upload::sftp_code::kFailure, true, -1, false, "old",
       {"posix-rename .page.part page"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    FakeServerSteps server;
    server.posixRename = row.posixRename;
    server.posixRenameAnswer = row.posixRenameAnswer;
    server.renamesUntilFailure = row.renamesUntilFailure;
    server.files[".page.part"] = "new";
    if (row.pageThere) server.files["page"] = "old";
    EXPECT_EQ(upload::ReplaceInPlace(server, ".page.part", "page", ".page.old.part").Ok(), row.done);
    EXPECT_EQ(server.files["page"], row.page) << "readers find a page at every step";
    EXPECT_EQ(server.steps, row.steps);
    EXPECT_FALSE(server.files.count(".page.old.part")) << "the old page is not left aside";
  }
}

enum class Kind { Sftp, Ftp, Ftps };
const char* NameOf(Kind kind) { return kind == Kind::Sftp ? "sftp" : kind == Kind::Ftp ? "ftp" : "ftps"; }

// One server of each kind, and how to log in to it from the command line.
struct Server {
  explicit Server(Kind which, const std::string& sftpFlags = "") : kind(which) {
    if (kind == Kind::Sftp) ssh = std::make_unique<SshServer>(sftpFlags);
    else ftp = std::make_unique<FtpServer>(kind == Kind::Ftps);
  }
  bool Ready() const { return ssh ? ssh->ready : ftp->ready; }
  // An address with a folder from the server's root.
  std::string Url(const std::string& folder) const { return ssh ? ssh->Url(folder) : ftp->Url(kind == Kind::Ftps, folder); }
  // An address with a folder in the login folder ("~/..." or "" for the login folder itself).
  std::string LoginUrl(const std::string& folder) const {
    const std::string base = ssh ? "sftp://" + CurrentUser() + "@127.0.0.1:" + std::to_string(ssh->port)
                                 : std::string(kind == Kind::Ftps ? "ftps" : "ftp") + "://" + FtpServer::kUser +
                                       "@127.0.0.1:" + std::to_string(ftp->port);
    return base + folder;
  }
  std::string Remote(const std::string& folder) const { return (ssh ? ssh->remote : ftp->root) + "/" + folder; }
  std::string Login() const { return ssh ? ssh->login : ftp->login; }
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
  // The same, for the engine.
  upload::UploadJob Job(const std::string& url, const std::vector<std::string>& paths) const {
    std::string error;
    upload::UploadJob job;
    job.server = *upload::ParseServerUrl(url, &error);
    job.files = upload::CollectFiles(paths, &error);
    if (ssh) {
      WriteFileBytes(ssh->home + "/.ssh/known_hosts", ssh->KnownHostsLine());
      job.login.user = CurrentUser();
      job.login.useSshKey = true;
      job.login.privateKeyFile = ssh->home + "/.ssh/id_ed25519";
      job.knownHostsFile = ssh->home + "/.ssh/known_hosts";
    } else {
      job.login.user = FtpServer::kUser;
      job.login.password = FtpServer::kPassword;
    }
    return job;
  }

  Kind kind;
  std::unique_ptr<SshServer> ssh;
  std::unique_ptr<FtpServer> ftp;
};

// Accepts every FTPS certificate, as a user who checked its fingerprint would.
struct TrustingObserver : upload::UploadObserver {
  bool AcceptCertificate(const upload::Certificate&) override { return true; }
};

std::vector<std::string> Join(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(UploadTest, AFolderTreeArrivesByteIdenticalAndReplacesWhatWasThere) {
  for (Kind kind : {Kind::Sftp, Kind::Ftp, Kind::Ftps}) {
    SCOPED_TRACE(NameOf(kind));
    Server server(kind);
    ASSERT_TRUE(server.Ready());
    TempDir local;
    MakeSite(local / "site");
    CliRun run = RunUpload(Join(server.Trusting(), {server.Url("www/pages"), local / "site"}), server.Password(), server.Home());
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_NE(run.out.find("5 of 5 files uploaded"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find(".part"), std::string::npos) << run.out;
    EXPECT_EQ(run.stdoutOnly.find("Content-"), std::string::npos) << "libcurl's size check stays off stdout:\n" << run.stdoutOnly;
    EXPECT_EQ(Tree(server.Remote("www/pages")), Tree(local / "site")) << "missing folders are made, bytes kept";

    // Again, after a change: the pages already there are replaced in place, no temporary left.
    WriteFileBytes(local / "site/index-locked.html", LockedPage(3000, 9));
    run = RunUpload(Join(server.Trusting(), {server.Url("www/pages"), local / "site"}), server.Password(), server.Home());
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_EQ(Tree(server.Remote("www/pages")), Tree(local / "site"));
  }
}

TEST(UploadTest, TheFolderMeansTheSameForEveryProtocol) {
  for (Kind kind : {Kind::Sftp, Kind::Ftp}) {
    Server server(kind);
    ASSERT_TRUE(server.Ready());
    TempDir local;
    WriteFileBytes(local / "page-locked.html", LockedPage(400, 4));
    struct Row {
      const char* name;
      std::string url;
      std::string arrives;
    } rows[] = {
        {"/~/www: in the login folder", server.LoginUrl("/~/www"), server.Login() + "/www/page-locked.html"},
        {"no folder: the login folder", server.LoginUrl(""), server.Login() + "/page-locked.html"},
        {"/www: from the root", server.Url("www"), server.Remote("www/page-locked.html")},
    };
    for (const auto& row : rows) {
      SCOPED_TRACE(std::string(NameOf(kind)) + ": " + row.name);
      const CliRun run = RunUpload(Join(server.Trusting(), {row.url, local / "page-locked.html"}), server.Password(), server.Home());
      EXPECT_EQ(run.exitCode, 0) << run.out;
      EXPECT_EQ(ReadFileBytes(row.arrives), ReadFileBytes(local / "page-locked.html"));
    }
  }
}

TEST(UploadTest, OnlyLockedPagesAreSentAndWhatIsLeftOutIsSaidFirst) {
  Server server(Kind::Ftp);
  ASSERT_TRUE(server.Ready());
  TempDir local;
  const std::string site = local / "site";
  MakeSite(site);
  WriteFileBytes(site + "/index.html", "<html><body>the original, in plain text</body></html>\n");
  WriteFileBytes(site + "/images/photo.psd", "layers");

  struct Row {
    const char* name;
    std::vector<std::string> options;
    int exitCode;
    std::vector<std::string> says;
    bool plainPageSent;
  } rows[] = {
      {"by default", {}, 1,
       {"left out " + site + "/index.html: not a locked page (--include-unlocked sends it anyway)\n",
        "6 of 6 files uploaded; 1 page left out as not locked\n"},
       false},
      {"the page excluded by name", {"--exclude", "index.html", "--exclude=*.psd"}, 0,
       {"left out 1 file that matches the pattern \"index.html\"\n", "left out 1 file that matches the pattern \"*.psd\"\n",
        "5 of 5 files uploaded\n"},
       false},
      {"unlocked pages asked for", {"--include-unlocked"}, 0, {"7 of 7 files uploaded\n"}, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove_all(server.Remote("www"));
    const CliRun run = RunUpload(Join(Join(server.Trusting(), row.options), {server.Url("www"), site}), server.Password(),
                                 server.Home());
    EXPECT_EQ(run.exitCode, row.exitCode) << run.out;
    for (const auto& says : row.says) EXPECT_NE(run.out.find(says), std::string::npos) << says << " in\n" << run.out;
    EXPECT_EQ(fs::exists(server.Remote("www/index.html")), row.plainPageSent);
    EXPECT_TRUE(fs::exists(server.Remote("www/index-locked.html")));
  }

  // --list: what would go, with sizes, and nothing sent.
  fs::remove_all(server.Remote("www"));
  const CliRun list = RunUpload({"--list", server.Url("www"), site}, "", server.Home());
  EXPECT_EQ(list.exitCode, 0) << list.out;
  EXPECT_NE(list.stdoutOnly.find("700.0 KB\t/www/images/photo.jpg\n"), std::string::npos) << list.stdoutOnly;
  EXPECT_NE(list.stdoutOnly.find("6 files, "), std::string::npos) << list.stdoutOnly;
  EXPECT_EQ(list.stdoutOnly.find("index.html"), std::string::npos) << list.stdoutOnly;
  EXPECT_NE(list.out.find("left out " + site + "/index.html"), std::string::npos) << list.out;
  EXPECT_FALSE(fs::exists(server.Remote("www")));
}

TEST(UploadTest, AWrongPasswordIsRefusedClearlyAndNothingIsUploaded) {
  for (Kind kind : {Kind::Sftp, Kind::Ftp}) {
    SCOPED_TRACE(NameOf(kind));
    Server server(kind);
    ASSERT_TRUE(server.Ready());
    server.Trusting();
    TempDir local;
    MakeSite(local / "site");
    const CliRun run = RunUpload({"--password-stdin", server.Url("www"), local / "site"}, "not the password\n", server.Home());
    EXPECT_EQ(run.exitCode, 1) << run.out;
    EXPECT_EQ(Occurrences(run.out, "Login refused for user"), 1u) << "said once, not once per file:\n" << run.out;
    EXPECT_NE(run.out.find("0 of 5 files uploaded"), std::string::npos) << run.out;
    EXPECT_EQ(CountFiles(server.Remote("")), 0u);
    EXPECT_EQ(run.out.find("not the password"), std::string::npos) << "the password is never echoed";
  }
}

TEST(UploadTest, APasswordLineIsReadOnlyUpTo64KiB) {
  Server server(Kind::Ftp);
  ASSERT_TRUE(server.Ready());
  TempDir local;
  WriteFileBytes(local / "page-locked.html", LockedPage(400, 4));
  struct Row {
    const char* name;
    std::vector<std::string> options;
    std::string input;
  } rows[] = {
      {"a file that never ends", {"--password-file", "/dev/zero"}, ""},
      {"standard input, one line too long", {"--password-stdin"}, std::string(70000, 'x') + "\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const CliRun run = RunUpload(Join(row.options, {server.Url("www"), local / "page-locked.html"}), row.input, server.Home());
    EXPECT_EQ(run.exitCode, 1) << run.out;
    EXPECT_NE(run.out.find("is longer than 64 KiB"), std::string::npos) << run.out;
    EXPECT_FALSE(fs::exists(server.Remote("www")));
  }
  WriteFileBytes(local / "pw", std::string(FtpServer::kPassword) + "\n");
  const CliRun run = RunUpload({"--password-file", local / "pw", server.Url("www"), local / "page-locked.html"}, "", server.Home());
  EXPECT_EQ(run.exitCode, 0) << run.out;
  EXPECT_TRUE(fs::exists(server.Remote("www/page-locked.html")));
}

TEST(UploadTest, ARefusalIsSaidOnceInWordsWithTheFilesItHit) {
  // The server's SFTP in read-only mode: every write is refused with "permission denied".
  Server server(Kind::Sftp, "-R");
  ASSERT_TRUE(server.Ready());
  TempDir local;
  for (const char* name : {"a.html", "b.html", "c.html"}) WriteFileBytes(local / name, LockedPage(300, 5));
  const std::string www = server.Remote("www");
  const CliRun run =
      RunUpload(Join(server.Trusting(), {server.Url("www"), local / "a.html", local / "b.html", local / "c.html"}), "",
                server.Home());
  EXPECT_EQ(run.exitCode, 1) << run.out;
  const std::string reason = "cannot write in " + www + " on the server: permission denied";
  EXPECT_EQ(Occurrences(run.out, reason), 1u) << run.out;
  EXPECT_NE(run.out.find("veilmark-upload: " + reason + " (the folder is taken from the server's root; for one in your " +
                         "login folder, write /~" + www + " in the address) (3 files):\n  " + www + "/a.html\n  " + www +
                         "/b.html\n  " + www + "/c.html\n"),
            std::string::npos)
      << run.out;
  EXPECT_EQ(run.out.find("(3/"), std::string::npos) << "in words, not codes:\n" << run.out;
  EXPECT_NE(run.out.find("0 of 3 files uploaded"), std::string::npos) << run.out;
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
  EXPECT_EQ(run.out.find("unknown host key"), std::string::npos) << "not asked about:\n" << run.out;
  EXPECT_FALSE(fs::exists(server.remote + "/www2"));

  // So is a server known by a key of another type.
  std::system(("ssh-keygen -q -t ecdsa -N '' -f " + ShellQuote(local / "other")).c_str());
  const std::string other = ReadFileBytes(local / "other.pub");
  WriteFileBytes(server.home + "/.ssh/known_hosts",
                 "[127.0.0.1]:" + std::to_string(server.port) + " " + other.substr(0, other.rfind(' ')) + "\n");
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
  WriteFileBytes(local / "page-locked.html", LockedPage(1000000, 3));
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

TEST(UploadTest, AServerThatCannotBeReachedEndsTheJobAtOnceWithOneMessage) {
  // Every kind at once, each against a socket that takes the connection and never answers, and
  // against a port where nothing listens.
  struct Row {
    std::string name;
    std::vector<std::string> args;
    std::string says;
    std::unique_ptr<SilentServer> silent;
  };
  TempDir local;
  MakeSite(local / "site");
  std::vector<Row> rows;
  for (const char* scheme : {"sftp", "ftp", "ftps"}) {
    auto silent = std::make_unique<SilentServer>();
    const std::string where = "127.0.0.1:" + std::to_string(silent->port);
    rows.push_back({std::string(scheme) + ", silent",
                    {"--user", "me", "--password-stdin", std::string(scheme) + "://" + where + "/www", local / "site"},
                    "Could not reach " + where + " within 15 s; nothing was uploaded.\n",
                    std::move(silent)});
    const std::string refused = "127.0.0.1:" + std::to_string(FreePort());
    rows.push_back({std::string(scheme) + ", refused",
                    {"--user", "me", "--password-stdin", std::string(scheme) + "://" + refused + "/www", local / "site"},
                    "Could not reach " + refused + " (Connection refused); nothing was uploaded.\n",
                    nullptr});
  }
  std::vector<std::future<std::pair<CliRun, std::chrono::steady_clock::duration>>> runs;
  for (const auto& row : rows)
    runs.push_back(std::async(std::launch::async, [&local, args = row.args] {
      const auto started = std::chrono::steady_clock::now();
      CliRun run = RunUpload(args, "password\n", local.path());
      return std::make_pair(run, std::chrono::steady_clock::now() - started);
    }));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].name);
    const auto [run, took] = runs[i].get();
    EXPECT_EQ(run.exitCode, 1) << run.out;
    EXPECT_LT(took, 20s);
    EXPECT_NE(run.out.find(rows[i].says), std::string::npos) << run.out;
    EXPECT_EQ(Occurrences(run.out, "Could not reach"), 1u) << "one message for the job, not one per file:\n" << run.out;
    EXPECT_NE(run.out.find("0 of 5 files uploaded"), std::string::npos) << run.out;
    if (rows[i].silent) {
      EXPECT_EQ(rows[i].silent->Connections(), 1) << "connected once, and not again to tidy up";
    }
  }
}

// Counts the bytes sent so far, for a test that cancels from another thread. With `hold`, the
// upload waits at its first progress report past 1 MiB until `released`, so the cancel lands
// mid-file however fast loopback is (a whole 128 MiB file can go out between two looks).
struct WatchingObserver : TrustingObserver {
  std::atomic<std::uint64_t> bytes{0};
  std::atomic<bool> hold{false};
  std::atomic<bool> released{false};
  void OnProgress(const upload::Progress& p) override {
    bytes = p.bytesDone;
    if (hold && p.bytesDone >= (1u << 20)) WaitUntil([&] { return released.load(); }, 30s);
  }
};

TEST(UploadTest, CancelEndsTheJobWithinASecondAndLeavesNothingHalfDone) {
  TempDir local;
  WriteRandomFile(local / "big-locked.html", 128 << 20, 4);
  WriteFileBytes(local / "small-locked.html", "after the big one");
  for (Kind kind : {Kind::Sftp, Kind::Ftp, Kind::Ftps}) {
    for (const bool whileConnecting : {false, true}) {
      SCOPED_TRACE(std::string(NameOf(kind)) + (whileConnecting ? ", while connecting" : ", mid-file"));
      Server server(kind);
      ASSERT_TRUE(server.Ready());
      SilentServer silent;
      upload::UploadJob job = server.Job(server.Url("www"), {local / "big-locked.html", local / "small-locked.html"});
      if (whileConnecting) job.server.port = silent.port;
      upload::Uploader uploader;
      WatchingObserver observer;
      observer.hold = !whileConnecting;
      auto running = std::async(std::launch::async, [&] { return uploader.Run(job, observer); });
      if (whileConnecting) {
        ASSERT_TRUE(WaitUntil([&] { return silent.Connections() > 0; }, 10s));
      } else {
        ASSERT_TRUE(WaitUntil([&] { return observer.bytes >= (1u << 20); }, 30s));
      }
      const auto cancelled = std::chrono::steady_clock::now();
      uploader.Cancel();
      observer.released = true;
      const upload::UploadReport report = running.get();
      EXPECT_LT(std::chrono::steady_clock::now() - cancelled, 1s);

      EXPECT_TRUE(report.cancelled);
      EXPECT_FALSE(report.AllUploaded());
      ASSERT_EQ(report.files.size(), 2u);
      EXPECT_FALSE(report.files[0].uploaded);
      EXPECT_EQ(report.files[0].reason, "cancelled");
      EXPECT_FALSE(report.files[1].uploaded) << "nothing after the cancelled file is sent";
      EXPECT_EQ(report.stopReason, "Cancelled; nothing more was sent.");
      EXPECT_LT(observer.bytes, std::uint64_t{128} << 20);
      EXPECT_EQ(CountFiles(server.Remote("")), 0u) << "neither final names nor the temporary are left";
    }
  }
}

TEST(UploadTest, AnEndingSignalRemovesTheTemporaryFileFromTheServer) {
  TempDir local;
  WriteRandomFile(local / "big-locked.html", 128 << 20, 5);
  for (Kind kind : {Kind::Sftp, Kind::Ftp}) {
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
      SCOPED_TRACE(std::string(NameOf(kind)) + ", signal " + std::to_string(signal));
      Server server(kind);
      ASSERT_TRUE(server.Ready());
      server.Trusting();
      const std::string passwordFile = local / "pw";
      WriteFileBytes(passwordFile, server.Password());
      std::vector<std::string> args{"-c", "exec \"$0\" \"$@\" >/dev/null 2>&1", VEILMARK_UPLOAD, "--cli"};
      if (kind != Kind::Sftp) args.insert(args.end(), {"--password-file", passwordFile});
      args.insert(args.end(), {"--include-unlocked", server.Url("www"), local / "big-locked.html"});
      Process uploading("/bin/sh", args, {"HOME=" + server.Home()});
      const std::string temporary = server.Remote("www/.big-locked.html.part");
      ASSERT_TRUE(WaitUntil([&] {
        std::error_code ec;
        return fs::file_size(temporary, ec) > (1u << 20) && !ec;
      }, 30s));
      ::kill(uploading.pid(), signal);
      EXPECT_EQ(uploading.WaitExit(10s), 128 + signal) << "ends as the signal's own, once tidied";
      EXPECT_EQ(CountFiles(server.Remote("")), 0u) << "the temporary file is removed";
    }
  }
}

// Replaces one page again and again while readers look at it all the time: none ever finds it
// missing. With the extension refused by the server, the fallback's result is right too.
TEST(UploadTest, SftpReplacesAPageSoThatReadersNeverFindItMissing) {
  TempDir local;
  const std::string versions[] = {LockedPage(200000, 11), LockedPage(150000, 12)};
  for (const bool posixRename : {true, false}) {
    SCOPED_TRACE(posixRename ? "posix-rename" : "posix-rename refused: aside and back");
    Server server(Kind::Sftp, posixRename ? "" : "-P posix-rename");
    ASSERT_TRUE(server.Ready());
    const std::string page = server.Remote("www/page-locked.html");
    WriteFileBytes(local / "page-locked.html", versions[0]);
    upload::UploadJob job = server.Job(server.Url("www"), {local / "page-locked.html"});
    TrustingObserver observer;
    ASSERT_TRUE(upload::Uploader().Run(job, observer).AllUploaded());

    std::atomic<bool> uploading{true};
    std::atomic<long> looks{0}, missing{0};
    std::thread reader([&] {
      while (uploading) {
        ++looks;
        if (::access(page.c_str(), F_OK) != 0) ++missing;
      }
    });
    bool allUploaded = true;
    for (int round = 1; round <= 15; ++round) {
      WriteFileBytes(local / "page-locked.html", versions[round % 2]);
      job.files = upload::CollectFiles({local / "page-locked.html"}, nullptr);
      allUploaded &= upload::Uploader().Run(job, observer).AllUploaded();
    }
    uploading = false;
    reader.join();
    EXPECT_TRUE(allUploaded);
    EXPECT_GT(looks, 1000);
    if (posixRename) {
      EXPECT_EQ(missing, 0) << "of " << looks << " looks";
    }
    EXPECT_EQ(ReadFileBytes(page), versions[1]);
    EXPECT_EQ(CountFiles(server.Remote("www")), 1u) << "no temporary and no old copy left beside it";
  }
}

TEST(UploadProgramTest, HelpIsPrintedWithoutAWindowAndAStrayOptionIsRefused) {
  struct Row {
    const char* name;
    const char* args;
    int exitCode;
    const char* says;
  } rows[] = {
      {"--help", "--help", 0, "usage: veilmark-upload [FOLDER-OR-FILE]"},
      {"-h", "-h", 0, "--exclude GLOB"},
      {"--cli --help", "--cli --help", 0, "usage: veilmark-upload --cli"},
      {"an option of --cli without it", "--exclude x", 1, "unknown option --exclude"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Without a display, a window could not open: only an answer without one succeeds.
    const std::string out = Capture("env -u DISPLAY -u WAYLAND_DISPLAY " VEILMARK_UPLOAD " " + std::string(row.args) +
                                    " 2>&1; echo \"exit $?\"");
    EXPECT_NE(out.find(row.says), std::string::npos) << out;
    EXPECT_NE(out.find("exit " + std::to_string(row.exitCode)), std::string::npos) << out;
    EXPECT_EQ(out.find("cannot open display"), std::string::npos) << out;
  }
}

}  // namespace
