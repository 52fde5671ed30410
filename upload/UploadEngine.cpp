// The uploader's engine over libcurl: addresses, local files, host keys and certificates, and the
// upload-then-rename of each file.
#include "upload/UploadEngine.h"

#include <curl/curl.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

namespace upload {
namespace fs = std::filesystem;

std::string ProtocolName(Protocol protocol) {
  switch (protocol) {
    case Protocol::Sftp: return "sftp";
    case Protocol::Ftps: return "ftps";
    case Protocol::Ftp: return "ftp";
  }
  return "";
}

std::string HumanSize(std::uint64_t bytes) {
  char text[32];
  if (bytes < 1000) std::snprintf(text, sizeof text, "%llu bytes", static_cast<unsigned long long>(bytes));
  else if (bytes < 1000000) std::snprintf(text, sizeof text, "%.1f KB", static_cast<double>(bytes) / 1e3);
  else std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
  return text;
}

bool UploadReport::AllUploaded() const {
  if (cancelled) return false;
  for (const auto& file : files)
    if (!file.uploaded) return false;
  return true;
}

namespace {

struct CurlGlobal {
  CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
  ~CurlGlobal() { curl_global_cleanup(); }
};
void EnsureCurl() { static CurlGlobal global; }

std::string Decode(const std::string& text, bool* ok) {
  EnsureCurl();
  int length = 0;
  char* decoded = curl_easy_unescape(nullptr, text.c_str(), static_cast<int>(text.size()), &length);
  std::string result = decoded ? std::string(decoded, static_cast<std::size_t>(length)) : std::string();
  curl_free(decoded);
  *ok = decoded && result.find('\0') == std::string::npos && result.find('\r') == std::string::npos &&
        result.find('\n') == std::string::npos;
  return result;
}

std::string Encode(const std::string& text) {
  EnsureCurl();
  char* encoded = curl_easy_escape(nullptr, text.c_str(), static_cast<int>(text.size()));
  std::string result = encoded ? encoded : "";
  curl_free(encoded);
  return result;
}

// "/a b/c" -> "/a%20b/c", keeping the "/" between segments.
std::string EncodePath(const std::string& path) {
  std::string out;
  std::size_t at = 0;
  while (at <= path.size()) {
    const auto slash = path.find('/', at);
    const std::string segment = path.substr(at, slash == std::string::npos ? std::string::npos : slash - at);
    out += segment == "~" ? segment : Encode(segment);
    if (slash == std::string::npos) break;
    out += '/';
    at = slash + 1;
  }
  return out;
}

std::string Base64(const unsigned char* bytes, std::size_t length, bool padded) {
  std::string out(4 * ((length + 2) / 3) + 1, '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes, static_cast<int>(length));
  out.resize(static_cast<std::size_t>(written));
  if (!padded)
    while (!out.empty() && out.back() == '=') out.pop_back();
  return out;
}

std::string Sha256(const unsigned char* bytes, std::size_t length) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(bytes, length, digest, &size, EVP_sha256(), nullptr);
  return std::string(reinterpret_cast<char*>(digest), size);
}

std::string Hex(const std::string& bytes) {
  std::string out;
  char pair[4];
  for (unsigned char byte : bytes) {
    std::snprintf(pair, sizeof pair, out.empty() ? "%02X" : ":%02X", byte);
    out += pair;
  }
  return out;
}

// Double-quoted for libcurl's SFTP quote commands, which honour \" and \\ inside quotes.
std::string QuoteSftp(const std::string& path) {
  std::string out = "\"";
  for (char c : path) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string Trim(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text;
}

// The key type named at the start of an SSH public-key blob (a length, then the name).
std::string KeyTypeOf(const std::string& blob) {
  if (blob.size() < 4) return "";
  const auto* b = reinterpret_cast<const unsigned char*>(blob.data());
  const std::size_t length = (std::size_t{b[0]} << 24) | (std::size_t{b[1]} << 16) | (std::size_t{b[2]} << 8) | b[3];
  if (length > blob.size() - 4 || length > 64) return "";
  return blob.substr(4, length);
}

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

Slist MakeList(const std::vector<std::string>& lines) {
  curl_slist* list = nullptr;
  for (const auto& line : lines) list = curl_slist_append(list, line.c_str());
  return Slist(list);
}

// Outcome of one request.
struct Outcome {
  CURLcode code = CURLE_OK;
  std::string reason;
  bool fatal = false;  // the server or login as a whole was refused: no point going on
  bool untrustedCertificate = false;
};

// One connection's worth of state: a libcurl handle set up for the job's server and login.
class Session {
 public:
  Session(const UploadJob& job, UploadObserver& observer, std::atomic<bool>& cancelled)
      : job_(job), observer_(observer), cancelled_(cancelled), curl_(curl_easy_init()) {
    Configure();
  }
  ~Session() { curl_easy_cleanup(curl_); }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  Outcome Put(const LocalFile& file, Progress& progress);
  std::optional<Certificate> ProbeCertificate(const std::string& problem);

 private:
  void Configure();
  std::string BaseUrl() const;
  Outcome Perform();
  void RemoveTemporary(const std::string& folder, const std::string& name);
  std::string RemotePath(const std::string& name) const;

  static int OnTransferInfo(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t ulnow);
  static int OnHostKey(CURL*, const curl_khkey* known, const curl_khkey* found, curl_khmatch match, void* self);
  static int OnDebug(CURL*, curl_infotype type, char* data, size_t size, void* self);
  static size_t OnRead(char* buffer, size_t size, size_t count, void* self);

  const UploadJob& job_;
  UploadObserver& observer_;
  std::atomic<bool>& cancelled_;
  CURL* curl_;
  char errorBuffer_[CURL_ERROR_SIZE] = {};
  std::string lastServerLine_;
  std::string hostKeyProblem_;
  std::string knownHosts_;
  // The transfer under way.
  FILE* input_ = nullptr;
  Progress* progress_ = nullptr;
  std::uint64_t bytesBefore_ = 0;
  std::string readError_;
};

void Session::Configure() {
  curl_easy_setopt(curl_, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl_, CURLOPT_ERRORBUFFER, errorBuffer_);
  curl_easy_setopt(curl_, CURLOPT_CONNECTTIMEOUT, static_cast<long>(job_.timeoutSeconds));
  // A transfer that moves nothing for the timeout is given up, not waited on for ever.
  curl_easy_setopt(curl_, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl_, CURLOPT_LOW_SPEED_TIME, static_cast<long>(job_.timeoutSeconds));
  curl_easy_setopt(curl_, CURLOPT_USERNAME, job_.login.user.c_str());
  curl_easy_setopt(curl_, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl_, CURLOPT_XFERINFOFUNCTION, &Session::OnTransferInfo);
  curl_easy_setopt(curl_, CURLOPT_XFERINFODATA, this);
  curl_easy_setopt(curl_, CURLOPT_VERBOSE, 1L);  // only to hear the server's replies
  curl_easy_setopt(curl_, CURLOPT_DEBUGFUNCTION, &Session::OnDebug);
  curl_easy_setopt(curl_, CURLOPT_DEBUGDATA, this);
  curl_easy_setopt(curl_, CURLOPT_READFUNCTION, &Session::OnRead);
  curl_easy_setopt(curl_, CURLOPT_READDATA, this);
  curl_easy_setopt(curl_, CURLOPT_FTP_CREATE_MISSING_DIRS, static_cast<long>(CURLFTP_CREATE_DIR_RETRY));
  curl_easy_setopt(curl_, CURLOPT_NEW_FILE_PERMS, 0644L);
  curl_easy_setopt(curl_, CURLOPT_NEW_DIRECTORY_PERMS, 0755L);

  if (job_.server.protocol == Protocol::Sftp) {
    knownHosts_ = job_.knownHostsFile.empty() ? std::string(std::getenv("HOME") ? std::getenv("HOME") : "") + "/.ssh/known_hosts"
                                              : job_.knownHostsFile;
    curl_easy_setopt(curl_, CURLOPT_SSH_KNOWNHOSTS, knownHosts_.c_str());
    curl_easy_setopt(curl_, CURLOPT_SSH_KEYFUNCTION, &Session::OnHostKey);
    curl_easy_setopt(curl_, CURLOPT_SSH_KEYDATA, this);
    if (job_.login.useSshKey) {
      std::string key = job_.login.privateKeyFile;
      const char* home = std::getenv("HOME");
      for (const char* name : {"id_ed25519", "id_ecdsa", "id_rsa"}) {
        if (!key.empty() || !home) break;
        const std::string candidate = std::string(home) + "/.ssh/" + name;
        if (::access(candidate.c_str(), R_OK) == 0) key = candidate;
      }
      long types = CURLSSH_AUTH_AGENT;
      if (!key.empty()) {
        types |= CURLSSH_AUTH_PUBLICKEY;
        curl_easy_setopt(curl_, CURLOPT_SSH_PRIVATE_KEYFILE, key.c_str());
        if (!job_.login.password.empty()) curl_easy_setopt(curl_, CURLOPT_KEYPASSWD, job_.login.password.c_str());
      }
      curl_easy_setopt(curl_, CURLOPT_SSH_AUTH_TYPES, types);
    } else {
      curl_easy_setopt(curl_, CURLOPT_PASSWORD, job_.login.password.c_str());
      curl_easy_setopt(curl_, CURLOPT_SSH_AUTH_TYPES, static_cast<long>(CURLSSH_AUTH_PASSWORD | CURLSSH_AUTH_KEYBOARD));
    }
  } else {
    curl_easy_setopt(curl_, CURLOPT_PASSWORD, job_.login.password.c_str());
    if (job_.server.protocol == Protocol::Ftps) {
      // Explicit TLS (AUTH TLS) on the control and data connections, or nothing at all.
      curl_easy_setopt(curl_, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
      // TLS 1.2 exactly: under 1.3 this libcurl closes an upload's data connection with the
      // server's session ticket unread, the kernel answers with a reset, and the server loses the
      // file's tail (most large uploads to the test server arrived cut short).
      curl_easy_setopt(curl_, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2) | static_cast<long>(CURL_SSLVERSION_MAX_TLSv1_2));
      if (!job_.pinnedPublicKey.empty()) {
        // A certificate the user accepted by its fingerprint: that key and no other.
        curl_easy_setopt(curl_, CURLOPT_SSL_VERIFYPEER, 0L);
        curl_easy_setopt(curl_, CURLOPT_SSL_VERIFYHOST, 0L);
        curl_easy_setopt(curl_, CURLOPT_PINNEDPUBLICKEY, job_.pinnedPublicKey.c_str());
      }
    }
  }
}

std::string Session::BaseUrl() const {
  const auto& server = job_.server;
  const bool ipv6 = server.host.find(':') != std::string::npos;
  // ftps:// in libcurl means implicit TLS; this program's ftps:// is explicit TLS on ftp://.
  const std::string scheme = server.protocol == Protocol::Sftp ? "sftp" : "ftp";
  return scheme + "://" + (ipv6 ? "[" + server.host + "]" : server.host) + ":" + std::to_string(server.port);
}

std::string Session::RemotePath(const std::string& name) const {
  std::string folder = job_.server.folder;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return (folder == "/" ? "" : folder) + "/" + name;
}

int Session::OnTransferInfo(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t ulnow) {
  auto* session = static_cast<Session*>(self);
  if (session->cancelled_) return 1;
  if (session->progress_) {
    session->progress_->bytesDone = session->bytesBefore_ + static_cast<std::uint64_t>(ulnow);
    session->observer_.OnProgress(*session->progress_);
  }
  return 0;
}

size_t Session::OnRead(char* buffer, size_t size, size_t count, void* self) {
  auto* session = static_cast<Session*>(self);
  if (!session->input_) return 0;
  const size_t got = std::fread(buffer, size, count, session->input_);
  if (got == 0 && std::ferror(session->input_)) {
    session->readError_ = std::string("cannot read the local file: ") + std::strerror(errno);
    return CURL_READFUNC_ABORT;
  }
  return got;
}

int Session::OnDebug(CURL*, curl_infotype type, char* data, size_t size, void* self) {
  // FTP replies arrive as "header" lines: the last one, if an error reply, is the server's reason.
  if (type == CURLINFO_HEADER_IN && size >= 4 && data[0] >= '1' && data[0] <= '5')
    static_cast<Session*>(self)->lastServerLine_ = Trim(std::string(data, size));
  return 0;
}

int Session::OnHostKey(CURL*, const curl_khkey*, const curl_khkey* found, curl_khmatch match, void* self) {
  auto* session = static_cast<Session*>(self);
  const auto& server = session->job_.server;
  std::string blob;
  if (found->len > 0) {
    blob.assign(found->key, found->len);
  } else {  // base64, zero-terminated
    std::string decoded(std::strlen(found->key), '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(decoded.data()),
                                  reinterpret_cast<const unsigned char*>(found->key), static_cast<int>(decoded.size()));
    blob = decoded.substr(0, n > 0 ? static_cast<std::size_t>(n) : 0);
  }
  const std::string digest = Sha256(reinterpret_cast<const unsigned char*>(blob.data()), blob.size());
  HostKey key{server.host, server.port, KeyTypeOf(blob),
              "SHA256:" + Base64(reinterpret_cast<const unsigned char*>(digest.data()), digest.size(), false)};
  if (match == CURLKHMATCH_OK) return CURLKHSTAT_FINE;
  if (match == CURLKHMATCH_MISMATCH) {
    session->hostKeyProblem_ = "The host key of " + server.host + " (" + key.type + " " + key.fingerprint +
                               ") does not match the one in " + session->knownHosts_ +
                               ". Someone may be impersonating the server; nothing was uploaded.";
    return CURLKHSTAT_REJECT;
  }
  const HostKeyAnswer answer = session->observer_.UnknownHostKey(key);
  if (answer == HostKeyAnswer::Reject) {
    session->hostKeyProblem_ = "The host key of " + server.host + " (" + key.type + " " + key.fingerprint +
                               ") is not in " + session->knownHosts_ + " and was not accepted.";
    return CURLKHSTAT_REJECT;
  }
  if (answer == HostKeyAnswer::AcceptAndRemember) {
    // Appended as one line: libssh2's own rewrite of the file would drop what it cannot parse.
    const fs::path file(session->knownHosts_);
    std::error_code ignored;
    if (!fs::exists(file.parent_path())) {
      fs::create_directories(file.parent_path(), ignored);
      fs::permissions(file.parent_path(), fs::perms::owner_all, ignored);
    }
    std::ofstream out(file, std::ios::app);
    const std::string host = server.port == 22 ? server.host : "[" + server.host + "]:" + std::to_string(server.port);
    out << host << ' ' << key.type << ' '
        << Base64(reinterpret_cast<const unsigned char*>(blob.data()), blob.size(), true) << '\n';
  }
  return CURLKHSTAT_FINE;
}

Outcome Session::Perform() {
  errorBuffer_[0] = '\0';
  lastServerLine_.clear();
  hostKeyProblem_.clear();
  readError_.clear();
  Outcome outcome;
  outcome.code = curl_easy_perform(curl_);
  if (outcome.code == CURLE_OK) return outcome;
  const std::string detail = errorBuffer_[0] ? Trim(errorBuffer_) : curl_easy_strerror(outcome.code);
  if (!lastServerLine_.empty() && lastServerLine_[0] != '4' && lastServerLine_[0] != '5') lastServerLine_.clear();
  const std::string server = lastServerLine_.empty() ? detail : "the server said: " + lastServerLine_;
  const std::string where = job_.server.host + ":" + std::to_string(job_.server.port);
  switch (outcome.code) {
    case CURLE_ABORTED_BY_CALLBACK:
      outcome.reason = readError_.empty() ? "cancelled" : readError_;
      outcome.fatal = readError_.empty();
      break;
    case CURLE_LOGIN_DENIED:
      outcome.reason = "Login refused for user \"" + job_.login.user + "\" (" + server + ").";
      outcome.fatal = true;
      break;
    case CURLE_COULDNT_RESOLVE_HOST:
      outcome.reason = "Cannot find the server " + job_.server.host + ".";
      outcome.fatal = true;
      break;
    case CURLE_COULDNT_CONNECT:
      outcome.reason = "Cannot connect to " + where + " (" + detail + ").";
      outcome.fatal = true;
      break;
    case CURLE_PEER_FAILED_VERIFICATION:
      outcome.fatal = true;
      if (!hostKeyProblem_.empty()) {
        outcome.reason = hostKeyProblem_;
      } else {
        outcome.reason = "The server's certificate is not trusted (" + detail + ").";
        outcome.untrustedCertificate = job_.server.protocol == Protocol::Ftps;
      }
      break;
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
      outcome.reason = "The server's certificate is not the one accepted earlier; nothing was uploaded.";
      outcome.fatal = true;
      break;
    case CURLE_USE_SSL_FAILED:
      outcome.reason = "The server " + where + " does not offer FTPS (AUTH TLS).";
      outcome.fatal = true;
      break;
    case CURLE_SSL_CONNECT_ERROR:
      outcome.reason = "Secure connection to " + where + " failed (" + detail + ").";
      outcome.fatal = true;
      break;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
      outcome.reason = "The connection to " + where + " broke off (" + detail + "); the file was not put in place.";
      break;
    case CURLE_OPERATION_TIMEDOUT:
      outcome.reason = "The server " + where + " stopped answering (" + detail + ").";
      break;
    default:
      outcome.reason = server;
      if (!lastServerLine_.empty() && lastServerLine_ != detail) outcome.reason += " (" + detail + ")";
      break;
  }
  // An SSH login that fails surfaces as a generic SSH error with libssh2's wording.
  if (outcome.code == CURLE_SSH && detail.find("uthentication failed") != std::string::npos) {
    outcome.reason = "Login refused for user \"" + job_.login.user + "\" (" + detail + ").";
    outcome.fatal = true;
  }
  return outcome;
}

void Session::RemoveTemporary(const std::string& folder, const std::string& name) {
  // Best effort: after a dropped connection this reconnects; a failure here changes nothing.
  const bool sftp = job_.server.protocol == Protocol::Sftp;
  Slist commands = sftp ? MakeList({"*rm " + QuoteSftp(folder + "/" + name)}) : MakeList({"*DELE " + name});
  curl_easy_setopt(curl_, CURLOPT_URL, (BaseUrl() + EncodePath(folder) + "/").c_str());
  curl_easy_setopt(curl_, CURLOPT_UPLOAD, 0L);
  curl_easy_setopt(curl_, CURLOPT_NOBODY, 1L);
  curl_easy_setopt(curl_, CURLOPT_POSTQUOTE, commands.get());
  input_ = nullptr;
  progress_ = nullptr;
  const bool wasCancelled = cancelled_.exchange(false);
  Perform();
  cancelled_ = cancelled_ || wasCancelled;
  curl_easy_setopt(curl_, CURLOPT_POSTQUOTE, nullptr);
  curl_easy_setopt(curl_, CURLOPT_NOBODY, 0L);
}

Outcome Session::Put(const LocalFile& file, Progress& progress) {
  const std::string remote = RemotePath(file.remoteName);
  const auto slash = remote.rfind('/');
  const std::string folder = remote.substr(0, slash), name = remote.substr(slash + 1);
  const std::string temporary = "." + name + ".part";

  std::unique_ptr<FILE, int (*)(FILE*)> input(std::fopen(file.path.c_str(), "rb"), &std::fclose);
  if (!input) return {CURLE_READ_ERROR, "cannot open the local file: " + std::string(std::strerror(errno)), false, false};

  curl_easy_setopt(curl_, CURLOPT_URL, (BaseUrl() + EncodePath(folder + "/" + temporary)).c_str());
  curl_easy_setopt(curl_, CURLOPT_NOBODY, 0L);
  curl_easy_setopt(curl_, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(curl_, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(file.size));
  input_ = input.get();
  progress_ = &progress;
  bytesBefore_ = progress.bytesDone;
  Outcome outcome = Perform();
  input_ = nullptr;
  progress_ = nullptr;
  curl_easy_setopt(curl_, CURLOPT_UPLOAD, 0L);

  // A server may report success for a file it kept only part of: the size is checked before the
  // file takes its final name.
  if (outcome.code == CURLE_OK) {
    curl_easy_setopt(curl_, CURLOPT_NOBODY, 1L);
    outcome = Perform();
    curl_off_t kept = -1;
    curl_easy_getinfo(curl_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &kept);
    // (-1: the server did not say; an empty file, for one, reports no size over SFTP.)
    if (outcome.code == CURLE_OK && kept >= 0 && kept != static_cast<curl_off_t>(file.size)) {
      outcome.code = CURLE_PARTIAL_FILE;
      outcome.reason = "the server kept " + std::to_string(kept) + " of " + std::to_string(file.size) +
                       " bytes; the file was not put in place";
    }
  }
  // Renamed into place only once the whole file has arrived; an existing page is replaced.
  if (outcome.code == CURLE_OK) {
    const bool sftp = job_.server.protocol == Protocol::Sftp;
    Slist rename = sftp ? MakeList({"*rm " + QuoteSftp(remote),
                                    "rename " + QuoteSftp(folder + "/" + temporary) + " " + QuoteSftp(remote)})
                        : MakeList({"RNFR " + temporary, "RNTO " + name});
    curl_easy_setopt(curl_, CURLOPT_URL, (BaseUrl() + EncodePath(folder) + "/").c_str());
    curl_easy_setopt(curl_, CURLOPT_POSTQUOTE, rename.get());
    outcome = Perform();
    curl_easy_setopt(curl_, CURLOPT_POSTQUOTE, nullptr);
    if (outcome.code != CURLE_OK && !outcome.fatal)
      outcome.reason = "uploaded, but could not be renamed into place (" + outcome.reason + ")";
  }
  curl_easy_setopt(curl_, CURLOPT_NOBODY, 0L);
  if (outcome.code != CURLE_OK && !(outcome.fatal && outcome.code != CURLE_ABORTED_BY_CALLBACK))
    RemoveTemporary(folder, temporary);
  return outcome;
}

std::optional<Certificate> Session::ProbeCertificate(const std::string& problem) {
  // Connects once more without trusting anything, only to read the certificate to show.
  CURL* probe = curl_easy_init();
  curl_easy_setopt(probe, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(probe, CURLOPT_URL, (BaseUrl() + "/").c_str());
  curl_easy_setopt(probe, CURLOPT_CONNECT_ONLY, 0L);
  curl_easy_setopt(probe, CURLOPT_NOBODY, 1L);
  curl_easy_setopt(probe, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
  curl_easy_setopt(probe, CURLOPT_SSL_VERIFYPEER, 0L);
  curl_easy_setopt(probe, CURLOPT_SSL_VERIFYHOST, 0L);
  curl_easy_setopt(probe, CURLOPT_CERTINFO, 1L);
  curl_easy_setopt(probe, CURLOPT_CONNECTTIMEOUT, static_cast<long>(job_.timeoutSeconds));
  curl_easy_setopt(probe, CURLOPT_TIMEOUT, static_cast<long>(job_.timeoutSeconds));
  curl_easy_setopt(probe, CURLOPT_USERNAME, "anonymous");  // no password is sent to an untrusted server
  curl_easy_setopt(probe, CURLOPT_PASSWORD, "");
  curl_easy_perform(probe);
  std::optional<Certificate> result;
  curl_certinfo* info = nullptr;
  if (curl_easy_getinfo(probe, CURLINFO_CERTINFO, &info) == CURLE_OK && info && info->num_of_certs > 0) {
    for (curl_slist* field = info->certinfo[0]; field; field = field->next) {
      if (std::strncmp(field->data, "Cert:", 5) != 0) continue;
      std::unique_ptr<BIO, int (*)(BIO*)> bio(BIO_new_mem_buf(field->data + 5, -1), &BIO_free);
      std::unique_ptr<X509, void (*)(X509*)> cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr), &X509_free);
      if (!cert) break;
      Certificate c;
      c.host = job_.server.host;
      c.port = job_.server.port;
      c.problem = problem;
      unsigned char digest[EVP_MAX_MD_SIZE];
      unsigned int size = 0;
      X509_digest(cert.get(), EVP_sha256(), digest, &size);
      c.fingerprint = Hex(std::string(reinterpret_cast<char*>(digest), size));
      unsigned char* spki = nullptr;
      const int spkiLength = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(cert.get()), &spki);
      if (spkiLength > 0) {
        const std::string hash = Sha256(spki, static_cast<std::size_t>(spkiLength));
        c.publicKeyPin = "sha256//" + Base64(reinterpret_cast<const unsigned char*>(hash.data()), hash.size(), true);
      }
      OPENSSL_free(spki);
      char line[512];
      X509_NAME_oneline(X509_get_subject_name(cert.get()), line, sizeof line);
      c.subject = line;
      X509_NAME_oneline(X509_get_issuer_name(cert.get()), line, sizeof line);
      c.issuer = line;
      if (!c.publicKeyPin.empty()) result = c;
      break;
    }
  }
  curl_easy_cleanup(probe);
  return result;
}

}  // namespace

std::optional<ServerAddress> ParseServerUrl(const std::string& url, std::string* error) {
  const auto fail = [&](const std::string& why) -> std::optional<ServerAddress> {
    if (error) *error = why;
    return std::nullopt;
  };
  ServerAddress address;
  const auto schemeEnd = url.find("://");
  if (schemeEnd == std::string::npos)
    return fail("The server address must start with sftp://, ftps:// or ftp:// (got \"" + url + "\").");
  std::string scheme = url.substr(0, schemeEnd);
  for (auto& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (scheme == "sftp") address.protocol = Protocol::Sftp, address.port = 22;
  else if (scheme == "ftps") address.protocol = Protocol::Ftps, address.port = 21;
  else if (scheme == "ftp") address.protocol = Protocol::Ftp, address.port = 21;
  else return fail("Unsupported kind of server \"" + scheme + "://\": use sftp://, ftps:// or ftp://.");

  std::string rest = url.substr(schemeEnd + 3);
  const auto pathStart = rest.find('/');
  std::string authority = rest.substr(0, pathStart);
  std::string path = pathStart == std::string::npos ? "/" : rest.substr(pathStart);
  if (path.find_first_of("?#") != std::string::npos) return fail("The server address must not contain '?' or '#'.");
  bool ok = true;
  if (const auto at = authority.rfind('@'); at != std::string::npos) {
    const std::string userInfo = authority.substr(0, at);
    if (userInfo.find(':') != std::string::npos)
      return fail("Put no password in the server address; it would be kept and shown in the clear.");
    address.user = Decode(userInfo, &ok);
    if (!ok) return fail("The user name in the server address is not valid.");
    authority = authority.substr(at + 1);
  }
  std::string portText;
  if (!authority.empty() && authority[0] == '[') {
    const auto close = authority.find(']');
    if (close == std::string::npos) return fail("Unclosed '[' in the server address.");
    address.host = authority.substr(1, close - 1);
    if (close + 1 < authority.size()) {
      if (authority[close + 1] != ':') return fail("Unexpected text after ']' in the server address.");
      portText = authority.substr(close + 2);
    }
  } else {
    const auto colon = authority.find(':');
    address.host = authority.substr(0, colon);
    if (colon != std::string::npos) portText = authority.substr(colon + 1);
  }
  if (address.host.empty()) return fail("The server address names no host.");
  if (address.host.find_first_of(" \t/\\") != std::string::npos) return fail("The host name is not valid.");
  if (!portText.empty() || authority.back() == ':') {
    char* end = nullptr;
    const long port = std::strtol(portText.c_str(), &end, 10);
    if (portText.empty() || *end || port < 1 || port > 65535)
      return fail("The port \"" + portText + "\" is not a number from 1 to 65535.");
    address.port = static_cast<int>(port);
  }
  address.folder = Decode(path, &ok);
  if (!ok) return fail("The folder in the server address is not valid.");
  return address;
}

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
    const auto status = fs::status(path, ec);
    if (fs::is_regular_file(status)) {
      files.push_back({given, path.filename().string(), fs::file_size(path, ec)});
    } else if (fs::is_directory(status)) {
      std::vector<LocalFile> found;
      // Symbolic links to folders are not followed, so a loop cannot make this endless.
      for (auto it = fs::recursive_directory_iterator(path, fs::directory_options::skip_permission_denied, ec);
           !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (!it->is_regular_file(ec)) continue;
        found.push_back({it->path().string(), fs::relative(it->path(), path, ec).generic_string(),
                         it->file_size(ec)});
      }
      if (ec) return fail("Cannot read the folder " + given + ": " + ec.message() + ".");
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

UploadReport Uploader::Run(const UploadJob& given, UploadObserver& observer) {
  EnsureCurl();
  UploadJob job = given;
  UploadReport report;
  Progress progress;
  progress.filesTotal = job.files.size();
  for (const auto& file : job.files) {
    progress.bytesTotal += file.size;
    std::string folder = job.server.folder;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    report.files.push_back({(folder == "/" ? "" : folder) + "/" + file.remoteName, false, ""});
  }
  auto session = std::make_unique<Session>(job, observer, cancelled_);
  for (std::size_t i = 0; i < job.files.size(); ++i) {
    if (cancelled_) {
      report.cancelled = true;
      for (std::size_t j = i; j < job.files.size(); ++j) report.files[j].reason = "cancelled";
      break;
    }
    progress.currentFile = report.files[i].remotePath;
    observer.OnProgress(progress);
    const std::uint64_t before = progress.bytesDone;
    Outcome outcome = session->Put(job.files[i], progress);
    if (outcome.untrustedCertificate && job.pinnedPublicKey.empty()) {
      const auto certificate = session->ProbeCertificate(outcome.reason);
      if (certificate && observer.AcceptCertificate(*certificate)) {
        job.pinnedPublicKey = acceptedPin_ = certificate->publicKeyPin;
        session = std::make_unique<Session>(job, observer, cancelled_);
        progress.bytesDone = before;
        --i;
        continue;
      }
    }
    if (outcome.code == CURLE_OK) {
      report.files[i].uploaded = true;
      progress.bytesDone = before + job.files[i].size;
      ++progress.filesDone;
      observer.OnProgress(progress);
      continue;
    }
    progress.bytesDone = before;
    report.files[i].reason = outcome.reason;
    if (outcome.fatal) {
      if (outcome.code == CURLE_ABORTED_BY_CALLBACK) report.cancelled = true;
      for (std::size_t j = i + 1; j < job.files.size(); ++j)
        report.files[j].reason = report.cancelled ? "cancelled" : "not tried: " + outcome.reason;
      break;
    }
  }
  return report;
}

}  // namespace upload
