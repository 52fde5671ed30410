// The SFTP requests the uploader makes (protocol version 3, with OpenSSH's posix-rename
// extension), spoken over an SSH channel that libssh opened and authenticated. libssh's own SFTP
// functions cannot replace a file in one step (its rename is the plain version 3 one, which
// refuses an existing target) nor keep several writes in flight; this does both.
#pragma once

#include <libssh/libssh.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace upload {

// A request's answer from the server: a status code (0 = done) and its message.
struct SftpStatus {
  std::uint32_t code = 0;
  std::string message;
  bool Ok() const { return code == 0; }
  // In words a person can act on: "permission denied", "no such file or folder", ...
  std::string Words() const;
};

// The link itself failed: the channel closed, the server fell silent, Cancel, or an answer that
// makes no sense. Nothing more can be asked on this channel.
struct SftpBroken : std::runtime_error {
  enum class Why { kLost, kTimedOut, kCancelled, kProtocol };
  SftpBroken(Why reason, const std::string& message) : std::runtime_error(message), why(reason) {}
  Why why;
};

// The status codes of the protocol (draft-ietf-secsh-filexfer-02).
namespace sftp_code {
constexpr std::uint32_t kOk = 0, kEof = 1, kNoSuchFile = 2, kPermissionDenied = 3, kFailure = 4, kBadMessage = 5,
                        kNoConnection = 6, kConnectionLost = 7, kOpUnsupported = 8;
}

class SftpClient {
 public:
  // `channel` is an open session channel; `timeoutMs` bounds the wait for each answer;
  // `cancelled` is checked while waiting (every tenth of a second).
  SftpClient(ssh_session session, ssh_channel channel, int timeoutMs, const std::atomic<bool>& cancelled);

  // Starts the SFTP subsystem and agrees on version 3. Throws SftpBroken.
  void Start();
  bool HasPosixRename() const { return posixRename_; }

  // While set, Cancel is not heard: for the few requests that tidy up after it (given a shorter
  // wait with SetTimeout).
  void IgnoreCancel(bool ignore) { ignoreCancel_ = ignore; }
  void SetTimeout(int timeoutMs) { timeoutMs_ = timeoutMs; }
  int Timeout() const { return timeoutMs_; }

  struct Attributes {
    std::optional<std::uint64_t> size;
    std::optional<std::uint32_t> permissions;
    bool IsFolder() const { return permissions && (*permissions & 0170000) == 0040000; }
  };

  // Each request throws SftpBroken when the link fails; the server's refusal is its SftpStatus.
  SftpStatus Stat(const std::string& path, Attributes* attributes);
  SftpStatus MakeFolder(const std::string& path, std::uint32_t permissions);
  // Creates the file, or empties an existing one; *handle is the server's handle for it.
  SftpStatus Create(const std::string& path, std::uint32_t permissions, std::string* handle);
  // Sends `size` bytes of `input`, several writes in flight; `sent` is told the bytes the server
  // has taken so far. The first refusal is returned; the local file's failure too (code kFailure,
  // message from errno).
  SftpStatus WriteAll(const std::string& handle, std::FILE* input, std::uint64_t size,
                      const std::function<void(std::uint64_t)>& sent, std::string* localError);
  SftpStatus Close(const std::string& handle);
  SftpStatus Remove(const std::string& path);
  SftpStatus Rename(const std::string& from, const std::string& to);       // refuses an existing `to`
  SftpStatus PosixRename(const std::string& from, const std::string& to);  // replaces `to` in one step

 private:
  struct Packet {
    std::uint8_t type = 0;
    std::uint32_t id = 0;
    std::string body;  // after the id
  };
  std::uint32_t Send(std::uint8_t type, const std::string& payload);  // returns the request's id
  void SendRaw(const std::string& packet);
  Packet Receive();
  Packet Await(std::uint32_t id);
  SftpStatus StatusOf(const Packet& reply);
  SftpStatus Simple(std::uint8_t type, const std::string& payload);

  ssh_session session_;
  ssh_channel channel_;
  int timeoutMs_;
  const std::atomic<bool>& cancelled_;
  bool ignoreCancel_ = false;
  bool posixRename_ = false;
  std::uint32_t nextId_ = 1;
  std::string received_;
};

// Puts an uploaded temporary file in its final place so that readers never meet a missing page:
// with the server's posix-rename where it offers one (one step, as rename(2) does), else by
// moving the old file aside, the new one in, and the old one back if that fails. The steps, so
// that this logic can be tried against a server that misbehaves on purpose.
class ReplaceSteps {
 public:
  virtual ~ReplaceSteps() = default;
  virtual bool HasPosixRename() = 0;
  virtual SftpStatus PosixRename(const std::string& from, const std::string& to) = 0;
  virtual SftpStatus Rename(const std::string& from, const std::string& to) = 0;
  virtual SftpStatus Remove(const std::string& path) = 0;
  virtual bool Exists(const std::string& path) = 0;
};

// `aside` is where an existing `final` waits while the new file moves in. On failure, `final`
// holds what it held before.
SftpStatus ReplaceInPlace(ReplaceSteps& steps, const std::string& temporary, const std::string& final,
                          const std::string& aside);

}  // namespace upload
