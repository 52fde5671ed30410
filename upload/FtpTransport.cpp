// FTP and FTPS (explicit TLS) over libcurl: one connection, reused from file to file; each file
// stored under its temporary name, its size checked, then renamed into place (RNFR/RNTO).
// Requests run on a multi handle, so that Cancel ends one within a tenth of a second.
#include <curl/curl.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "lockcore/Base64.h"
#include "upload/Transport.h"

namespace upload {
namespace {

struct CurlGlobal {
  CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
  ~CurlGlobal() { curl_global_cleanup(); }
};
void EnsureCurl() { static CurlGlobal global; }

std::string Encode(const std::string& text) {
  char* encoded = curl_easy_escape(nullptr, text.c_str(), static_cast<int>(text.size()));
  std::string result = encoded ? encoded : "";
  curl_free(encoded);
  return result;
}

// "a b/c" -> "a%20b/c", keeping the "/" between segments.
std::string EncodePath(const std::string& path) {
  std::string out;
  std::size_t at = 0;
  while (at <= path.size()) {
    const auto slash = path.find('/', at);
    out += Encode(path.substr(at, slash == std::string::npos ? std::string::npos : slash - at));
    if (slash == std::string::npos) break;
    out += '/';
    at = slash + 1;
  }
  return out;
}

std::string Hex(const unsigned char* bytes, std::size_t length) {
  std::string out;
  char pair[4];
  for (std::size_t i = 0; i < length; ++i) {
    std::snprintf(pair, sizeof pair, out.empty() ? "%02X" : ":%02X", bytes[i]);
    out += pair;
  }
  return out;
}

std::string Trim(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text;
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

class FtpTransport final : public Transport {
 public:
  FtpTransport(const UploadJob& job, UploadObserver& observer, std::atomic<bool>& cancelled)
      : job_(job), observer_(observer), cancelled_(cancelled), pin_(job.pinnedPublicKey) {
    EnsureCurl();
    multi_ = curl_multi_init();
    curl_ = curl_easy_init();
    Configure();
  }
  ~FtpTransport() override {
    curl_easy_cleanup(curl_);
    curl_multi_cleanup(multi_);
  }

  Outcome Put(const LocalFile& file, const RemoteTarget& target, ProgressReporter& progress) override;
  std::string AcceptedPin() const override { return pin_ != job_.pinnedPublicKey ? pin_ : ""; }

 private:
  // What one request came to.
  struct Result {
    CURLcode code = CURLE_OK;
    std::string reason;
    bool jobFailed = false;
    bool untrustedCertificate = false;
  };

  void Configure();
  std::string BaseUrl() const;
  std::string FolderUrl(const std::string& folder) const;
  Result Perform(bool cancellable = true);
  Result PutOnce(const LocalFile& file, const RemoteTarget& target, ProgressReporter& progress);
  void RemoveTemporary(const std::string& folder, const std::string& name);
  std::optional<Certificate> ProbeCertificate(const std::string& problem);
  std::string Where() const { return job_.server.host + ":" + std::to_string(job_.server.port); }

  static int OnTransferInfo(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t ulnow);
  static int OnDebug(CURL*, curl_infotype type, char* data, size_t size, void* self);
  static size_t OnRead(char* buffer, size_t size, size_t count, void* self);
  static size_t Discard(char*, size_t size, size_t count, void*) { return size * count; }

  const UploadJob& job_;
  UploadObserver& observer_;
  std::atomic<bool>& cancelled_;
  std::string pin_;  // the certificate's key this job trusts, if any
  CURLM* multi_ = nullptr;
  CURL* curl_ = nullptr;
  char errorBuffer_[CURL_ERROR_SIZE] = {};
  std::string lastServerLine_;
  bool greeted_ = false;   // the server has answered at least once: it was reached
  bool storSent_ = false;  // the temporary file may exist on the server
  // The transfer under way.
  FILE* input_ = nullptr;
  ProgressReporter* progress_ = nullptr;
  std::string readError_;
};

void FtpTransport::Configure() {
  curl_easy_setopt(curl_, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl_, CURLOPT_ERRORBUFFER, errorBuffer_);
  curl_easy_setopt(curl_, CURLOPT_CONNECTTIMEOUT, static_cast<long>(job_.timeoutSeconds));
  // A server that stops answering a command, or stops taking a file, is not waited on for long.
  curl_easy_setopt(curl_, CURLOPT_SERVER_RESPONSE_TIMEOUT, static_cast<long>(job_.timeoutSeconds));
  curl_easy_setopt(curl_, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl_, CURLOPT_LOW_SPEED_TIME, static_cast<long>(job_.timeoutSeconds));
  curl_easy_setopt(curl_, CURLOPT_USERNAME, job_.login.user.c_str());
  curl_easy_setopt(curl_, CURLOPT_PASSWORD, job_.login.password.c_str());
  curl_easy_setopt(curl_, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl_, CURLOPT_XFERINFOFUNCTION, &FtpTransport::OnTransferInfo);
  curl_easy_setopt(curl_, CURLOPT_XFERINFODATA, this);
  curl_easy_setopt(curl_, CURLOPT_VERBOSE, 1L);  // only to hear the server's replies
  curl_easy_setopt(curl_, CURLOPT_DEBUGFUNCTION, &FtpTransport::OnDebug);
  curl_easy_setopt(curl_, CURLOPT_DEBUGDATA, this);
  curl_easy_setopt(curl_, CURLOPT_READFUNCTION, &FtpTransport::OnRead);
  curl_easy_setopt(curl_, CURLOPT_READDATA, this);
  // A size check "downloads" header lines such as "Content-Length: 1234": not for stdout.
  curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, &FtpTransport::Discard);
  curl_easy_setopt(curl_, CURLOPT_HEADERFUNCTION, &FtpTransport::Discard);
  curl_easy_setopt(curl_, CURLOPT_FTP_CREATE_MISSING_DIRS, static_cast<long>(CURLFTP_CREATE_DIR_RETRY));
  if (job_.server.protocol == Protocol::Ftps) {
    // Explicit TLS (AUTH TLS) on the control and data connections, or nothing at all.
    curl_easy_setopt(curl_, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
    // TLS 1.2 exactly: under 1.3 this libcurl closes an upload's data connection with the
    // server's session ticket unread, the kernel answers with a reset, and the server loses the
    // file's tail (most large uploads to the test server arrived cut short).
    curl_easy_setopt(curl_, CURLOPT_SSLVERSION,
                     static_cast<long>(CURL_SSLVERSION_TLSv1_2) | static_cast<long>(CURL_SSLVERSION_MAX_TLSv1_2));
    if (!pin_.empty()) {
      // A certificate the user accepted by its fingerprint: that key and no other.
      curl_easy_setopt(curl_, CURLOPT_SSL_VERIFYPEER, 0L);
      curl_easy_setopt(curl_, CURLOPT_SSL_VERIFYHOST, 0L);
      curl_easy_setopt(curl_, CURLOPT_PINNEDPUBLICKEY, pin_.c_str());
    }
  }
}

std::string FtpTransport::BaseUrl() const {
  const auto& server = job_.server;
  const bool ipv6 = server.host.find(':') != std::string::npos;
  // ftps:// in libcurl means implicit TLS; this program's ftps:// is explicit TLS on ftp://.
  return "ftp://" + (ipv6 ? "[" + server.host + "]" : server.host) + ":" + std::to_string(server.port);
}

std::string FtpTransport::FolderUrl(const std::string& folder) const {
  // In an FTP address the path is taken from the login folder; "%2F" first makes it absolute.
  if (folder == "~") return BaseUrl() + "/";
  if (folder.rfind("~/", 0) == 0) return BaseUrl() + "/" + EncodePath(folder.substr(2)) + "/";
  return BaseUrl() + "/%2F" + EncodePath(folder.substr(1)) + "/";
}

int FtpTransport::OnTransferInfo(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t ulnow) {
  auto* transport = static_cast<FtpTransport*>(self);
  if (transport->progress_) transport->progress_->FileBytes(static_cast<std::uint64_t>(ulnow));
  return 0;
}

size_t FtpTransport::OnRead(char* buffer, size_t size, size_t count, void* self) {
  auto* transport = static_cast<FtpTransport*>(self);
  if (!transport->input_) return 0;
  const size_t got = std::fread(buffer, size, count, transport->input_);
  if (got == 0 && std::ferror(transport->input_)) {
    transport->readError_ = std::string("cannot read the local file: ") + std::strerror(errno);
    return CURL_READFUNC_ABORT;
  }
  return got;
}

int FtpTransport::OnDebug(CURL*, curl_infotype type, char* data, size_t size, void* self) {
  auto* transport = static_cast<FtpTransport*>(self);
  // FTP replies arrive as "header" lines: the last one, if an error reply, is the server's reason.
  if (type == CURLINFO_HEADER_IN && size >= 4 && data[0] >= '1' && data[0] <= '5') {
    transport->lastServerLine_ = Trim(std::string(data, size));
    transport->greeted_ = true;
  }
  if (type == CURLINFO_HEADER_OUT && size >= 5 && std::strncmp(data, "STOR ", 5) == 0) transport->storSent_ = true;
  return 0;
}

FtpTransport::Result FtpTransport::Perform(bool cancellable) {
  errorBuffer_[0] = '\0';
  lastServerLine_.clear();
  readError_.clear();
  Result result;
  bool done = false;
  curl_multi_add_handle(multi_, curl_);
  while (!done) {
    int running = 0;
    curl_multi_perform(multi_, &running);
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
      if (message->msg == CURLMSG_DONE && message->easy_handle == curl_) {
        result.code = message->data.result;
        done = true;
      }
    }
    if (done) break;
    if (cancellable && cancelled_) {
      result.code = CURLE_ABORTED_BY_CALLBACK;
      break;
    }
    curl_multi_poll(multi_, nullptr, 0, 100, nullptr);
  }
  curl_multi_remove_handle(multi_, curl_);  // (mid-request, this also closes its connection)
  if (result.code == CURLE_OK) return result;

  const std::string detail = errorBuffer_[0] ? Trim(errorBuffer_) : curl_easy_strerror(result.code);
  if (!lastServerLine_.empty() && lastServerLine_[0] != '4' && lastServerLine_[0] != '5') lastServerLine_.clear();
  const std::string server = lastServerLine_.empty() ? detail : "the server said: " + lastServerLine_;
  const auto jobFails = [&](std::string why) {
    result.reason = std::move(why);
    result.jobFailed = true;
  };
  switch (result.code) {
    case CURLE_ABORTED_BY_CALLBACK:
      result.reason = readError_.empty() ? "cancelled" : readError_;
      break;
    case CURLE_LOGIN_DENIED:
      jobFails("Login refused for user \"" + job_.login.user + "\" (" + server + "); nothing was uploaded.");
      break;
    case CURLE_COULDNT_RESOLVE_HOST:
      jobFails(CouldNotReach(job_.server, "(no server has that name)"));
      break;
    case CURLE_COULDNT_CONNECT: {
      long osError = 0;
      curl_easy_getinfo(curl_, CURLINFO_OS_ERRNO, &osError);
      jobFails(CouldNotReach(job_.server, "(" + std::string(osError ? std::strerror(static_cast<int>(osError)) : detail) + ")"));
      break;
    }
    case CURLE_OPERATION_TIMEDOUT:
      if (!greeted_)
        jobFails(CouldNotReach(job_.server, "within " + std::to_string(job_.timeoutSeconds) + " s"));
      else
        jobFails("The server " + Where() + " stopped answering for " + std::to_string(job_.timeoutSeconds) +
                 " s; nothing more was sent.");
      break;
    case CURLE_WEIRD_SERVER_REPLY:
      if (!greeted_) jobFails("The server " + Where() + " did not answer as an FTP server does; nothing was uploaded.");
      else result.reason = server;
      break;
    case CURLE_PEER_FAILED_VERIFICATION:
      jobFails("The server's certificate is not trusted (" + detail + "); nothing was uploaded.");
      result.untrustedCertificate = job_.server.protocol == Protocol::Ftps;
      break;
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
      jobFails("The server's certificate is not the one accepted earlier; nothing was uploaded.");
      break;
    case CURLE_USE_SSL_FAILED:
      jobFails("The server " + Where() + " does not offer FTPS (AUTH TLS); nothing was uploaded.");
      break;
    case CURLE_SSL_CONNECT_ERROR:
      jobFails("Secure connection to " + Where() + " failed (" + detail + "); nothing was uploaded.");
      break;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
      result.reason = "The connection to " + Where() + " broke off (" + detail + "); the file was not put in place.";
      break;
    case CURLE_REMOTE_ACCESS_DENIED:
      result.reason = server;
      if (job_.server.folder[0] == '/')
        result.reason += " (the folder is taken from the server's root; for one in your login folder, write /~" +
                         job_.server.folder + " in the address)";
      break;
    default:
      result.reason = server;
      if (!lastServerLine_.empty() && lastServerLine_ != detail) result.reason += " (" + detail + ")";
      break;
  }
  return result;
}

void FtpTransport::RemoveTemporary(const std::string& folder, const std::string& name) {
  // Best effort, on the same connection when it is still up; a failure here changes nothing, and
  // after Cancel it may take a moment, never long.
  Slist commands = MakeList({"*DELE " + name});
  curl_easy_setopt(curl_, CURLOPT_URL, FolderUrl(folder).c_str());
  curl_easy_setopt(curl_, CURLOPT_UPLOAD, 0L);
  curl_easy_setopt(curl_, CURLOPT_NOBODY, 1L);
  curl_easy_setopt(curl_, CURLOPT_POSTQUOTE, commands.get());
  curl_easy_setopt(curl_, CURLOPT_TIMEOUT_MS, 3000L);
  Perform(/*cancellable=*/false);
  curl_easy_setopt(curl_, CURLOPT_TIMEOUT_MS, 0L);
  curl_easy_setopt(curl_, CURLOPT_POSTQUOTE, nullptr);
  curl_easy_setopt(curl_, CURLOPT_NOBODY, 0L);
}

FtpTransport::Result FtpTransport::PutOnce(const LocalFile& file, const RemoteTarget& target, ProgressReporter& progress) {
  const std::string temporary = TemporaryName(target.name);
  std::unique_ptr<FILE, int (*)(FILE*)> input(std::fopen(file.path.c_str(), "rb"), &std::fclose);
  if (!input) return {CURLE_READ_ERROR, "cannot open the local file: " + std::string(std::strerror(errno))};

  storSent_ = false;
  curl_easy_setopt(curl_, CURLOPT_URL, (FolderUrl(target.folder) + Encode(temporary)).c_str());
  curl_easy_setopt(curl_, CURLOPT_NOBODY, 0L);
  curl_easy_setopt(curl_, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(curl_, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(file.size));
  input_ = input.get();
  progress_ = &progress;
  Result result = Perform();
  input_ = nullptr;
  progress_ = nullptr;
  curl_easy_setopt(curl_, CURLOPT_UPLOAD, 0L);

  // A server may report success for a file it kept only part of: the size is checked before the
  // file takes its final name.
  if (result.code == CURLE_OK) {
    curl_easy_setopt(curl_, CURLOPT_NOBODY, 1L);
    result = Perform();
    curl_off_t kept = -1;
    curl_easy_getinfo(curl_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &kept);
    // (-1: the server did not say.)
    if (result.code == CURLE_OK && kept >= 0 && kept != static_cast<curl_off_t>(file.size)) {
      result.code = CURLE_PARTIAL_FILE;
      result.reason = "the server kept " + std::to_string(kept) + " of " + std::to_string(file.size) +
                      " bytes; the file was not put in place";
    }
  }
  // Renamed into place only once the whole file has arrived; an existing page is replaced (FTP
  // servers rename over an existing file, in one step where their file system does).
  if (result.code == CURLE_OK) {
    Slist rename = MakeList({"RNFR " + temporary, "RNTO " + target.name});
    curl_easy_setopt(curl_, CURLOPT_URL, FolderUrl(target.folder).c_str());
    curl_easy_setopt(curl_, CURLOPT_POSTQUOTE, rename.get());
    result = Perform(/*cancellable=*/false);  // a moment, and it decides whether the page changed
    curl_easy_setopt(curl_, CURLOPT_POSTQUOTE, nullptr);
    if (result.code != CURLE_OK && !result.jobFailed)
      result.reason = "uploaded, but could not be renamed into place (" + result.reason + ")";
  }
  curl_easy_setopt(curl_, CURLOPT_NOBODY, 0L);
  // Only a temporary that may be there is removed: a server that was never reached is not
  // called again for it.
  if (result.code != CURLE_OK && storSent_ && greeted_ && result.code != CURLE_COULDNT_CONNECT &&
      result.code != CURLE_OPERATION_TIMEDOUT)
    RemoveTemporary(target.folder, temporary);
  return result;
}

Outcome FtpTransport::Put(const LocalFile& file, const RemoteTarget& target, ProgressReporter& progress) {
  Result result = PutOnce(file, target, progress);
  if (result.untrustedCertificate && pin_.empty()) {
    const auto certificate = ProbeCertificate(result.reason);
    if (certificate && observer_.AcceptCertificate(*certificate)) {
      pin_ = certificate->publicKeyPin;
      Configure();
      progress.BeginFile();
      result = PutOnce(file, target, progress);
    }
  }
  if (result.code == CURLE_OK) return Outcome::Done();
  if (result.code == CURLE_ABORTED_BY_CALLBACK && readError_.empty() && cancelled_) return Outcome::Cancelled();
  return result.jobFailed ? Outcome::JobFailed(result.reason) : Outcome::FileFailed(result.reason);
}

std::optional<Certificate> FtpTransport::ProbeCertificate(const std::string& problem) {
  // Connects once more without trusting anything, only to read the certificate to show.
  CURL* probe = curl_easy_init();
  curl_easy_setopt(probe, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(probe, CURLOPT_URL, (BaseUrl() + "/").c_str());
  curl_easy_setopt(probe, CURLOPT_NOBODY, 1L);
  curl_easy_setopt(probe, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
  curl_easy_setopt(probe, CURLOPT_SSL_VERIFYPEER, 0L);
  curl_easy_setopt(probe, CURLOPT_SSL_VERIFYHOST, 0L);
  curl_easy_setopt(probe, CURLOPT_CERTINFO, 1L);
  curl_easy_setopt(probe, CURLOPT_CONNECTTIMEOUT, static_cast<long>(job_.timeoutSeconds));
  curl_easy_setopt(probe, CURLOPT_TIMEOUT, static_cast<long>(job_.timeoutSeconds));
  curl_easy_setopt(probe, CURLOPT_WRITEFUNCTION, &FtpTransport::Discard);
  curl_easy_setopt(probe, CURLOPT_HEADERFUNCTION, &FtpTransport::Discard);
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
      c.fingerprint = Hex(digest, size);
      unsigned char* spki = nullptr;
      const int spkiLength = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(cert.get()), &spki);
      if (spkiLength > 0) {
        unsigned char hash[EVP_MAX_MD_SIZE];
        unsigned int hashSize = 0;
        EVP_Digest(spki, static_cast<std::size_t>(spkiLength), hash, &hashSize, EVP_sha256(), nullptr);
        c.publicKeyPin = "sha256//" + lockcore::Base64Encode({reinterpret_cast<const char*>(hash), hashSize});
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

std::unique_ptr<Transport> MakeFtpTransport(const UploadJob& job, UploadObserver& observer, std::atomic<bool>& cancelled) {
  return std::make_unique<FtpTransport>(job, observer, cancelled);
}

}  // namespace upload
