// The uploader's engine, the part every protocol shares: server addresses, what to send, the
// job's loop and its report. The protocols themselves are in FtpTransport.cpp and
// SftpTransport.cpp.
#include "upload/UploadEngine.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include "lockcore/AtomicFile.h"
#include "lockcore/ExcludePattern.h"
#include "lockcore/PageFormat.h"
#include "upload/Transport.h"

namespace upload {
namespace fs = std::filesystem;

std::string ProtocolName(Protocol protocol) {
  switch (protocol) {
    case Protocol::Sftp: return "sftp";
    case Protocol::Ftps: return "ftps";
    case Protocol::Ftp: return "ftp";
  }
  // No default case above, so a compiler can warn when a new protocol has no name here; this line
  // serves a value outside the enumerators.
  return "";
}

// Units are decimal, and the unit is chosen before rounding: 12345 gives "12.3 KB", while 999999
// is still under the MB limit and gives "1000.0 KB".
std::string HumanSize(std::uint64_t bytes) {
  char text[32];
  if (bytes < 1000) std::snprintf(text, sizeof text, "%llu bytes", static_cast<unsigned long long>(bytes));
  else if (bytes < 1000000) std::snprintf(text, sizeof text, "%.1f KB", static_cast<double>(bytes) / 1e3);
  else std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
  return text;
}

// A report with no files counts as all uploaded (0 == 0) unless it was cancelled.
bool UploadReport::AllUploaded() const { return !cancelled && Uploaded() == files.size(); }

std::size_t UploadReport::Uploaded() const {
  return static_cast<std::size_t>(std::count_if(files.begin(), files.end(), [](const FileResult& f) { return f.uploaded; }));
}

std::uint64_t UploadPlan::Bytes() const {
  std::uint64_t total = 0;
  for (const auto& file : files) total += file.size;
  return total;
}

namespace {

// %XX decoding; false when the text holds a bad escape, or decodes to a NUL or a line break
// (which would end an FTP command early and start another).
bool PercentDecode(const std::string& text, std::string* out) {
  out->clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      // "%4" at the end of the text stops here, since both digits must lie inside it. Checking the
      // digits first also means std::stoi below cannot throw.
      if (i + 2 >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[i + 1])) ||
          !std::isxdigit(static_cast<unsigned char>(text[i + 2])))
        return false;
      // "%7E" becomes 0x7E, '~'. The loop's own ++i passes the '%', so two more steps pass the
      // digits.
      c = static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    }
    // Tested after decoding, so "%0A" is refused just as a raw line break is.
    if (c == '\0' || c == '\r' || c == '\n') return false;
    out->push_back(c);
  }
  return true;
}

// Takes an unsigned char because a plain char may be negative, which std::isalnum does not allow
// and which would never pass the 0x80 test.
bool IsHostCharacter(unsigned char c) {
  return std::isalnum(c) || c == '.' || c == '-' || c == '_' || c >= 0x80;  // (0x80 and up: a name in Unicode)
}

}  // namespace

std::optional<ServerAddress> ParseServerUrl(const std::string& url, std::string* error) {
  const auto fail = [&](const std::string& why) -> std::optional<ServerAddress> {
    if (error) *error = why;
    return std::nullopt;
  };
  if (url.empty()) return fail("No server address: type one such as sftp://example.com/~/www.");
  for (unsigned char c : url)
    if (c < 0x20 || c == 0x7f) return fail("The server address holds a control character.");
  // Anywhere in the address, even before the port: libcurl would read "host?x:1234" as host
  // "host" on the default port.
  if (url.find_first_of("?#") != std::string::npos)
    return fail("The server address must not contain '?' or '#'.");

  ServerAddress address;
  const auto schemeEnd = url.find("://");
  if (schemeEnd == std::string::npos)
    return fail("The server address must start with sftp://, ftps:// or ftp://, as in sftp://" + url + ".");
  std::string scheme = url.substr(0, schemeEnd);
  for (auto& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // The scheme sets the default port here; an explicit port replaces it further down.
  if (scheme == "sftp") address.protocol = Protocol::Sftp, address.port = 22;
  else if (scheme == "ftps") address.protocol = Protocol::Ftps, address.port = 21;
  else if (scheme == "ftp") address.protocol = Protocol::Ftp, address.port = 21;
  else return fail("Unsupported kind of server \"" + scheme + "://\": use sftp://, ftps:// or ftp://.");

  const std::string rest = url.substr(schemeEnd + 3);
  const auto pathStart = rest.find('/');
  std::string authority = rest.substr(0, pathStart);
  const std::string path = pathStart == std::string::npos ? "" : rest.substr(pathStart);
  // The last '@' divides user from host, so "a@b@host" has the user "a@b".
  if (const auto at = authority.rfind('@'); at != std::string::npos) {
    const std::string userInfo = authority.substr(0, at);
    // Looked for before decoding, so a colon that belongs to the user name can still be written as
    // "%3A".
    if (userInfo.find(':') != std::string::npos)
      return fail("Put no password in the server address; it would be kept and shown in the clear.");
    // "@host" is refused here: an empty user name is an error, not the same as giving none.
    if (!PercentDecode(userInfo, &address.user) || address.user.empty())
      return fail("The user name in the server address is not valid.");
    authority = authority.substr(at + 1);
  }
  std::string portText;
  bool hasPort = false;
  // An IPv6 address is full of colons, so brackets must be dealt with before any colon is taken
  // for the port. In "[::1]:2222" the ']' is at 4: the host is the 3 characters from 1, the port
  // text starts at 6.
  if (!authority.empty() && authority[0] == '[') {
    const auto close = authority.find(']');
    if (close == std::string::npos) return fail("Unclosed '[' in the server address.");
    address.host = authority.substr(1, close - 1);
    if (address.host.empty() || address.host.find_first_not_of("0123456789abcdefABCDEF:.") != std::string::npos)
      return fail("The address between '[' and ']' is not an IPv6 address.");
    if (close + 1 < authority.size()) {
      if (authority[close + 1] != ':') return fail("Unexpected text after ']' in the server address.");
      portText = authority.substr(close + 2);
      hasPort = true;
    }
  } else {
    // Cuts at the first colon. An IPv6 address without brackets fails on what remains: "fe80::1"
    // leaves the port text ":1".
    const auto colon = authority.find(':');
    address.host = authority.substr(0, colon);
    if (colon != std::string::npos) portText = authority.substr(colon + 1), hasPort = true;
    if (address.host.empty()) return fail("The server address names no host.");
    if (!std::all_of(address.host.begin(), address.host.end(), [](char c) { return IsHostCharacter(static_cast<unsigned char>(c)); }))
      return fail("The host name \"" + address.host + "\" is not valid.");
  }
  if (hasPort) {
    // Five digits at most keeps strtol far from overflow. "host:" has a port that is empty, which
    // becomes 0 and is refused rather than replaced by the default.
    const bool digits = !portText.empty() && portText.size() <= 5 &&
                        portText.find_first_not_of("0123456789") == std::string::npos;
    const long port = digits ? std::strtol(portText.c_str(), nullptr, 10) : 0;
    if (port < 1 || port > 65535) return fail("The port \"" + portText + "\" is not a number from 1 to 65535.");
    address.port = static_cast<int>(port);
  }

  // The folder: segments without the empty ones; "~" first means the login folder.
  std::string decoded;
  // Decoded before it is split, so "%2F" separates folders as a plain slash does, and "%7E" as the
  // first segment means the login folder.
  if (!PercentDecode(path, &decoded)) return fail("The folder in the server address is not valid.");
  std::vector<std::string> segments;
  // For "/~/www": the slash at 0 gives nothing, 1 to 2 gives "~", 3 to 6 gives "www", then `at` is
  // 7, past the length of 6, and the loop ends. Clamping the search to the length lets the last
  // segment end without a slash.
  for (std::size_t at = 0; at <= decoded.size();) {
    const auto slash = std::min(decoded.find('/', at), decoded.size());
    if (slash > at) segments.push_back(decoded.substr(at, slash - at));
    at = slash + 1;
  }
  const bool inLogin = segments.empty() || segments.front() == "~";
  // A "~" further along stays, as the plain name of a folder.
  if (!segments.empty() && segments.front() == "~") segments.erase(segments.begin());
  address.folder = inLogin ? "~" : "";
  for (const auto& segment : segments) address.folder += "/" + segment;
  return address;
}

// Relies on the forms ParseServerUrl builds: "~", "~/..." or "/...". A root folder named "~bob"
// arrives as "/~bob", so it is not mistaken for one in the login folder.
std::string DescribeFolder(const ServerAddress& server) {
  if (server.folder == "~") return "your login folder";
  if (server.folder.rfind("~/", 0) == 0) return server.folder + ", in your login folder";
  return server.folder + ", from the server's root";
}

std::string CouldNotReach(const ServerAddress& server, const std::string& why) {
  // ParseServerUrl lets a colon into the host only between brackets, which it strips; they are put
  // back so that the port stays readable, as in "[::1]:22".
  const bool ipv6 = server.host.find(':') != std::string::npos;
  return "Could not reach " + (ipv6 ? "[" + server.host + "]" : server.host) + ":" + std::to_string(server.port) +
         (why.empty() ? "" : " " + why) + "; nothing was uploaded.";
}

// All or nothing: one bad path empties the whole result, so an empty list means failure. Paths
// keep the order given, and the files of each folder are sorted among themselves.
std::vector<LocalFile> CollectFiles(const std::vector<std::string>& paths, std::string* error) {
  std::vector<LocalFile> files;
  const auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return std::vector<LocalFile>{};
  };
  if (paths.empty()) return fail("Nothing to upload: choose a file or a folder.");
  for (const auto& given : paths) {
    std::error_code ec;
    const fs::path path(given);
    // Follows symbolic links, so a link given by itself is judged by its target but keeps its own
    // name; linksOutside stays false for it.
    const auto status = fs::status(path, ec);
    if (fs::is_regular_file(status)) {
      files.push_back({given, path.filename().string(), fs::file_size(path, ec)});
    } else if (fs::is_directory(status)) {
      std::vector<LocalFile> found;
      // Resolved in the same way as the link targets below, so that the two can be compared part
      // by part.
      const fs::path folder = fs::weakly_canonical(path, ec);
      // Symbolic links to folders are not followed, so a loop cannot make this endless.
      for (auto it = fs::recursive_directory_iterator(path, fs::directory_options::skip_permission_denied, ec);
           !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        std::error_code entryError;
        // Also true for a link to a regular file; folders and dangling links are passed over here.
        if (!it->is_regular_file(entryError)) continue;
        // The name on the server is the entry's own path under the folder: resolving links here
        // would name a link's file by its target ("../secret") and send it outside the folder.
        LocalFile file{it->path().string(), it->path().lexically_relative(path).generic_string(),
                       it->file_size(entryError)};
        if (it->is_symlink(entryError)) {
          const fs::path target = fs::canonical(it->path(), entryError);
          // Compares whole path components, so "/site2/x" is not taken to be inside "/site".
          // Reaching folder.end() means the target begins with the complete folder path. A target
          // that cannot be resolved counts as outside.
          const auto [end, at] = std::mismatch(folder.begin(), folder.end(), target.begin(), target.end());
          file.linksOutside = entryError || end != folder.end();
        }
        found.push_back(std::move(file));
      }
      // An error part way through also ends the loop, so it is checked here: a partial listing
      // must not pass for the whole folder.
      if (ec) return fail("Cannot read the folder " + given + ": " + ec.message() + ".");
      // The order of directory iteration is unspecified; sorting gives the same upload order each
      // time.
      std::sort(found.begin(), found.end(), [](const LocalFile& a, const LocalFile& b) { return a.remoteName < b.remoteName; });
      files.insert(files.end(), found.begin(), found.end());
    } else {
      return fail("Cannot upload " + given + ": " + (ec ? ec.message() : "not a file or folder") + ".");
    }
  }
  for (const auto& file : files)
    if (file.remoteName.find_first_of("\r\n") != std::string::npos)
      return fail("Cannot upload " + file.path + ": its name holds a line break.");
  if (files.empty()) return fail("Nothing to upload: the folder holds no files.");
  return files;
}

bool IsPageName(const std::string& name) {
  // Without a '/', find_last_of gives npos, and npos + 1 wraps to 0, which keeps the whole name.
  std::string lower = name.substr(name.find_last_of('/') + 1);
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const auto endsWith = [&](const char* ending) {
    const std::string e = ending;
    // Strictly longer, so a file named just ".html" is not a page.
    return lower.size() > e.size() && lower.compare(lower.size() - e.size(), e.size(), e) == 0;
  };
  return endsWith(".html") || endsWith(".htm");
}

// The first test that applies gives the file its one reason. The tests that need only the name or
// the link flag come first, so a file they leave out is never opened.
UploadPlan PlanUpload(const std::vector<LocalFile>& files, const PlanOptions& options) {
  UploadPlan plan;
  for (const auto& file : files) {
    if (lockcore::IsTemporaryFileName(file.remoteName.substr(file.remoteName.find_last_of('/') + 1))) {
      plan.leftOut.push_back({file, "half of a file still being written, or left by one that was cut off"});
      continue;
    }
    if (file.linksOutside) {
      plan.leftOut.push_back({file, "a link to a file outside the folder"});
      continue;
    }
    if (const std::string* excluded = lockcore::ExcludingPattern(options.excludes, file.remoteName)) {
      plan.leftOut.push_back({file, "matches the pattern \"" + *excluded + "\""});
      continue;
    }
    if (IsPageName(file.remoteName) && !options.includeUnlocked) {
      // A page goes out only in its locked form: an original left beside it would be published
      // in plain text for anyone to read.
      std::ifstream in(file.path, std::ios::binary);
      std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      // A file that could not be opened has failbit set without eofbit and lands here, instead of
      // being reported as not locked.
      if (!in.good() && !in.eof()) {
        plan.leftOut.push_back({file, "cannot be read, so it cannot be checked for being locked"});
        continue;
      }
      if (!lockcore::IsLockedPage(bytes)) {
        plan.leftOut.push_back({file, "not a locked page"});
        continue;
      }
    }
    plan.files.push_back(file);
  }
  return plan;
}

// Reasons A, B, A give group A with the first and third files, then group B with the second. The
// file under way when a job stopped is skipped too, because Run leaves its `tried` false.
std::vector<FailureGroup> GroupFailures(const UploadReport& report) {
  std::vector<FailureGroup> groups;
  for (const auto& file : report.files) {
    if (file.uploaded || !file.tried) continue;
    auto group = std::find_if(groups.begin(), groups.end(), [&](const FailureGroup& g) { return g.reason == file.reason; });
    // insert may move the vector's storage, so the iterator it returns replaces the old one.
    if (group == groups.end()) group = groups.insert(groups.end(), FailureGroup{file.reason, {}});
    group->remotePaths.push_back(file.remotePath);
  }
  return groups;
}

namespace {

// The steady clock does not jump when the system time is changed, so the report interval holds.
long long NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

void ProgressReporter::BeginFile() { fileStart_ = progress_.bytesDone; }

void ProgressReporter::FileBytes(std::uint64_t sent) {
  // `sent` is a running total, not an increment: from a start of 1000, calls with 300 and then 500
  // give 1300 and 1500.
  progress_.bytesDone = fileStart_ + sent;
  // A call that comes too soon still updates the count, so the next report includes it.
  if (NowMs() - lastReport_ >= 100) Now();
}

void ProgressReporter::Now() {
  lastReport_ = NowMs();
  observer_.OnProgress(progress_);
}

// job.files, targets and report.files share one index. Each result starts as "not sent" and is
// changed only when its file's turn comes, so files after an early stop need no further work.
// cancelled_ is not reset here: a Cancel that came before Run also stops it.
UploadReport Uploader::Run(const UploadJob& job, UploadObserver& observer) {
  UploadReport report;
  Progress progress;
  progress.filesTotal = job.files.size();
  std::vector<RemoteTarget> targets;
  for (const auto& file : job.files) {
    progress.bytesTotal += file.size;
    const auto slash = file.remoteName.rfind('/');
    RemoteTarget target{job.server.folder, file.remoteName};
    // "img/a.png" under "~/www" becomes folder "~/www/img" and name "a.png".
    if (slash != std::string::npos) {
      target.folder += "/" + file.remoteName.substr(0, slash);
      target.name = file.remoteName.substr(slash + 1);
    }
    targets.push_back(target);
    report.files.push_back({target.Shown(), false, false, "not sent"});
  }
  std::unique_ptr<Transport> transport = job.server.protocol == Protocol::Sftp
                                             ? MakeSftpTransport(job, observer, cancelled_)
                                             : MakeFtpTransport(job, observer, cancelled_);
  ProgressReporter reporter(observer, progress);
  for (std::size_t i = 0; i < job.files.size(); ++i) {
    if (cancelled_) {
      report.cancelled = true;
      break;
    }
    progress.currentFile = report.files[i].remotePath;
    const std::uint64_t before = progress.bytesDone;
    // Must come before Put, since FileBytes counts from the start recorded here.
    reporter.BeginFile();
    reporter.Now();
    const Outcome outcome = transport->Put(job.files[i], targets[i], reporter);
    FileResult& result = report.files[i];
    if (outcome.kind == Outcome::Kind::kDone) {
      result.tried = result.uploaded = true;
      result.reason.clear();
      ++progress.filesDone;
      // Brings the count to the file's full size whatever the transport last reported; Now then
      // reports it regardless of the interval.
      reporter.FileBytes(job.files[i].size);
      reporter.Now();
      continue;
    }
    // If a file fails 300 bytes after a start of 1000, the count returns to 1000 and the next file
    // starts there. After a failure the total may therefore never be reached.
    progress.bytesDone = before;  // this file's bytes do not count
    if (outcome.kind == Outcome::Kind::kFileFailed) {
      result.tried = true;
      result.reason = outcome.reason;
      continue;
    }
    // In both cases below `tried` stays false. A job failure also leaves the file's reason as "not
    // sent", because the cause goes into stopReason once for the whole job.
    if (outcome.kind == Outcome::Kind::kCancelled) {
      report.cancelled = true;
      result.reason = "cancelled";
    } else {
      report.stopReason = outcome.reason;
    }
    break;
  }
  if (report.cancelled) report.stopReason = "Cancelled; nothing more was sent.";
  // Read after the loop however it ended, so a pin accepted before a failure or Cancel is kept as
  // well.
  acceptedPin_ = transport->AcceptedPin();
  // Shows the observer the final state, including bytes taken back after a failed file.
  reporter.Now();
  return report;
}

}  // namespace upload
