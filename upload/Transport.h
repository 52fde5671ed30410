// Inside the uploader's engine: one connection to the server, over libcurl (FTP, FTPS) or libssh
// (SFTP), that puts one file after another in place. Uploader::Run drives it; nothing outside
// the engine sees it.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "upload/UploadEngine.h"

namespace upload {

// Where one file goes: its folder as ServerAddress::folder has it ("~", "~/www", "/www"), and
// its name there.
struct RemoteTarget {
  std::string folder;
  std::string name;
  std::string Shown() const { return folder + "/" + name; }
};

struct Outcome {
  enum class Kind {
    kDone,
    kFileFailed,  // this file only; the next one is tried
    kJobFailed,   // the server, the login or its key: nothing more can be sent
    kCancelled,
  };
  Kind kind = Kind::kDone;
  std::string reason;
  static Outcome Done() { return {}; }
  static Outcome FileFailed(std::string why) { return {Kind::kFileFailed, std::move(why)}; }
  static Outcome JobFailed(std::string why) { return {Kind::kJobFailed, std::move(why)}; }
  static Outcome Cancelled() { return {Kind::kCancelled, "cancelled"}; }
};

// Reports the bytes of the file under way to the observer, at most about ten times a second (and
// always at a file's end), so that a fast link does not flood the window or the terminal.
class ProgressReporter {
 public:
  ProgressReporter(UploadObserver& observer, Progress& progress) : observer_(observer), progress_(progress) {}
  void BeginFile();                    // a file starts at the bytes done so far
  void FileBytes(std::uint64_t sent);  // of the file under way, since its start
  void Now();                          // report as things stand

 private:
  UploadObserver& observer_;
  Progress& progress_;
  std::uint64_t fileStart_ = 0;
  long long lastReport_ = 0;
};

class Transport {
 public:
  virtual ~Transport() = default;
  // Connects and logs in on the first call (a failure there is kJobFailed, said once), then puts
  // the file in place under `target`, under a temporary name first.
  virtual Outcome Put(const LocalFile& file, const RemoteTarget& target, ProgressReporter& progress) = 0;
  // FTPS: the certificate pin the user accepted on the way, to be remembered.
  virtual std::string AcceptedPin() const { return ""; }
};

std::unique_ptr<Transport> MakeFtpTransport(const UploadJob& job, UploadObserver& observer,
                                            std::atomic<bool>& cancelled);
std::unique_ptr<Transport> MakeSftpTransport(const UploadJob& job, UploadObserver& observer,
                                             std::atomic<bool>& cancelled);

// The file's temporary name beside its final one, hidden from listings: ".NAME.part".
inline std::string TemporaryName(const std::string& name) { return "." + name + ".part"; }

// What "could not reach" says, the same for every protocol.
std::string CouldNotReach(const ServerAddress& server, const std::string& why);

}  // namespace upload
