// SFTP version 3 over a libssh channel: packets out, answers matched to requests by id, writes
// pipelined; and the replace-in-place steps.
#include "upload/SftpClient.h"

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>

namespace upload {
namespace {

// Message types.
constexpr std::uint8_t kInit = 1, kVersion = 2, kOpen = 3, kClose = 4, kWrite = 6, kRemove = 13, kMkdir = 14,
                       kStat = 17, kRename = 18, kExtended = 200, kStatusReply = 101, kHandleReply = 102,
                       kAttrsReply = 105;
// Open flags and attribute flags.
constexpr std::uint32_t kOpenWrite = 0x02, kOpenCreate = 0x08, kOpenTruncate = 0x10;
// Each bit says that its fields follow the flags word; ReadAttributes tests them in this same
// order. The top bit needs the unsigned suffix.
constexpr std::uint32_t kAttrSize = 0x1, kAttrOwner = 0x2, kAttrPermissions = 0x4, kAttrTimes = 0x8,
                        kAttrExtended = 0x80000000u;
// No answer to anything this client asks comes near this; a longer one is a broken server.
constexpr std::uint32_t kLongestAnswer = 256 * 1024;
// Writes of 32 KB (every server takes those), up to 32 in flight: a megabyte on the way, so a
// distant server is not waited on once per write.
constexpr std::size_t kWriteSize = 32 * 1024, kWritesInFlight = 32;

// Big-endian, as SFTP sends its numbers: 258 becomes the bytes 00 00 01 02, whatever the byte
// order of this machine.
std::string U32(std::uint32_t value) {
  std::string out(4, '\0');
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((value >> (24 - 8 * i)) & 0xff);
  return out;
}
// High half first; the second cast keeps just the low 32 bits.
std::string U64(std::uint64_t value) { return U32(static_cast<std::uint32_t>(value >> 32)) + U32(static_cast<std::uint32_t>(value)); }
// A length, then the raw bytes: "abc" takes 7 bytes. Nothing is escaped or terminated, so file
// data and handles containing zero bytes pass through it too.
std::string Str(const std::string& text) { return U32(static_cast<std::uint32_t>(text.size())) + text; }

// Reads the fields of an answer; running past its end means the server broke the protocol.
class Reader {
 public:
  // Keeps a reference, not a copy: the string must outlive the Reader and stay unchanged while
  // fields are read.
  explicit Reader(const std::string& bytes) : bytes_(bytes) {}
  std::uint32_t U32() {
    Need(4);
    std::uint32_t value = 0;
    // Without the cast, a byte of 0x80 or more could be sign-extended where char is signed, and
    // would set all the higher bits of the value.
    for (int i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(bytes_[at_ + i]);
    at_ += 4;
    return value;
  }
  // The high half is read in a statement of its own, since C++ does not fix the order in which the
  // two operands of | are evaluated.
  std::uint64_t U64() {
    const std::uint64_t high = U32();
    return (high << 32) | U32();
  }
  std::string Str() {
    const std::uint32_t length = U32();
    // Needed before substr, which would quietly return a shorter string instead of reporting the
    // cut.
    Need(length);
    std::string text = bytes_.substr(at_, length);
    at_ += length;
    return text;
  }
  bool AtEnd() const { return at_ >= bytes_.size(); }

 private:
  // Compared by subtraction: at_ never passes the end, so this cannot wrap, while at_ + count
  // could for a huge length where size_t has 32 bits.
  void Need(std::size_t count) const {
    if (bytes_.size() - at_ < count) throw SftpBroken(SftpBroken::Why::kProtocol, "the server's SFTP answer was cut short");
  }
  const std::string& bytes_;
  std::size_t at_ = 0;
};

// Fields are present only when their flag is set, and they carry no tags. The ones not wanted
// (owner and group, the two times, extensions) must still be read, or the next field would be
// taken from the wrong place.
SftpClient::Attributes ReadAttributes(Reader& reader) {
  SftpClient::Attributes attributes;
  const std::uint32_t flags = reader.U32();
  if (flags & kAttrSize) attributes.size = reader.U64();
  if (flags & kAttrOwner) reader.U32(), reader.U32();
  if (flags & kAttrPermissions) attributes.permissions = reader.U32();
  if (flags & kAttrTimes) reader.U32(), reader.U32();
  // A false count cannot keep this running for long: each pair takes at least 8 bytes, so the
  // Reader soon throws at the end of the answer.
  if (flags & kAttrExtended)
    for (std::uint32_t count = reader.U32(); count > 0; --count) reader.Str(), reader.Str();
  return attributes;
}

// From the steady clock, so that a change of the system time neither shortens nor stretches a
// deadline.
long long NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The cast to unsigned char matters: tolower is undefined for negative values, which bytes of
// UTF-8 text can be.
std::string Lower(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

// Joins our wording for the code with the server's message when that adds something. For kFailure,
// "Failure" gives just "the server could not do it", while "Disk full" gives "the server could not
// do it (the server said: Disk full)". A code outside the table keeps its number in the text.
std::string SftpStatus::Words() const {
  struct Known {
    std::uint32_t code;
    const char* words;
    const char* serverSays;  // what OpenSSH's server sends for it, not worth repeating
  };
  static const Known known[] = {
      {sftp_code::kOk, "done", "success"},
      {sftp_code::kEof, "end of file", "end of file"},
      {sftp_code::kNoSuchFile, "no such file or folder", "no such file"},
      {sftp_code::kPermissionDenied, "permission denied", "permission denied"},
      {sftp_code::kFailure, "the server could not do it", "failure"},
      {sftp_code::kBadMessage, "the server did not understand the request", "bad message"},
      {sftp_code::kNoConnection, "no connection", "no connection"},
      {sftp_code::kConnectionLost, "the connection was lost", "connection lost"},
      {sftp_code::kOpUnsupported, "the server does not support this", "operation unsupported"},
  };
  std::string words = "the server refused with error " + std::to_string(code);
  std::string generic;
  for (const auto& k : known)
    if (k.code == code) words = k.words, generic = k.serverSays;
  if (!message.empty() && Lower(message) != generic && Lower(message) != words) words += " (the server said: " + message + ")";
  return words;
}

// Nothing is sent here: Start makes the handshake and has to succeed before any other request.
SftpClient::SftpClient(ssh_session session, ssh_channel channel, int timeoutMs, const std::atomic<bool>& cancelled)
    : session_(session), channel_(channel), timeoutMs_(timeoutMs), cancelled_(cancelled) {}

// A packet goes out whole or the client is finished: after part of one, the server would read the
// next packet's bytes as the rest of it.
void SftpClient::SendRaw(const std::string& packet) {
  const int written = ssh_channel_write(channel_, packet.data(), static_cast<std::uint32_t>(packet.size()));
  if (written != static_cast<int>(packet.size()))
    throw SftpBroken(written < 0 ? SftpBroken::Why::kLost : SftpBroken::Why::kTimedOut,
                     written < 0 ? ssh_get_error(session_) : "the server stopped taking data");
}

std::uint32_t SftpClient::Send(std::uint8_t type, const std::string& payload) {
  const std::uint32_t id = nextId_++;
  // The length counts the type byte, the 4-byte id and the payload, but not itself: a payload of
  // 10 bytes gives a length of 15 and 19 bytes on the channel.
  SendRaw(U32(static_cast<std::uint32_t>(payload.size() + 5)) + static_cast<char>(type) + U32(id) + payload);
  return id;
}

// Returns the next whole answer, whichever request it belongs to. One read may bring part of an
// answer or several, so bytes left over stay in received_ for the next call. The deadline is set
// once per call; bytes trickling in do not extend it.
SftpClient::Packet SftpClient::Receive() {
  const long long deadline = NowMs() + timeoutMs_;
  char buffer[64 * 1024];
  for (;;) {
    if (received_.size() >= 4) {
      Reader header(received_);
      const std::uint32_t length = header.U32();
      // Checked before waiting for the body, so that a false length is not buffered for. Refusing
      // 0 also keeps length - 1 below from wrapping.
      if (length < 1 || length > kLongestAnswer)
        throw SftpBroken(SftpBroken::Why::kProtocol, "the server sent an SFTP answer of " + std::to_string(length) + " bytes");
      // With a length of 9, for example, 13 bytes are needed: 4 of length, the type at index 4,
      // then 8 more, of which the first 4 are the id and the last 4 the body.
      if (received_.size() >= 4 + std::size_t{length}) {
        Packet packet;
        packet.type = static_cast<std::uint8_t>(received_[4]);
        std::string rest = received_.substr(5, length - 1);
        received_.erase(0, 4 + std::size_t{length});
        // The version answer has no id; its first 4 bytes are the version number, which Start
        // reads from the body.
        if (packet.type != kVersion) {
          Reader reader(rest);
          packet.id = reader.U32();
          rest.erase(0, 4);
        }
        packet.body = std::move(rest);
        return packet;
      }
    }
    if (cancelled_ && !ignoreCancel_) throw SftpBroken(SftpBroken::Why::kCancelled, "cancelled");
    if (NowMs() > deadline)
      throw SftpBroken(SftpBroken::Why::kTimedOut, "the server did not answer for " + std::to_string(timeoutMs_ / 1000) + " s");
    // Waits in slices of 100 ms, so that Cancel and the deadline are looked at between them; a
    // slice without data returns 0.
    const int got = ssh_channel_read_timeout(channel_, buffer, sizeof buffer, 0, 100);
    if (got == SSH_ERROR) throw SftpBroken(SftpBroken::Why::kLost, ssh_get_error(session_));
    if (got > 0) {
      received_.append(buffer, static_cast<std::size_t>(got));
    } else if (ssh_channel_is_eof(channel_) || ssh_channel_is_closed(channel_)) {
      // Looked at only when a read brought nothing, so answers sent just before the channel closed
      // are still used.
      throw SftpBroken(SftpBroken::Why::kLost, "the server closed the SFTP channel");
    }
  }
}

// For requests made one at a time. WriteAll calls Receive itself, because this would drop the
// answers to earlier writes.
SftpClient::Packet SftpClient::Await(std::uint32_t id) {
  for (;;) {
    Packet packet = Receive();
    if (packet.id == id) return packet;
    // Answers to requests given up on (the writes in flight when Cancel came) are let go; ids
    // only grow, so anything newer is an answer to nothing.
    if (packet.id > id) throw SftpBroken(SftpBroken::Why::kProtocol, "the server answered a request that was not made");
  }
}

SftpStatus SftpClient::StatusOf(const Packet& reply) {
  if (reply.type != kStatusReply)
    throw SftpBroken(SftpBroken::Why::kProtocol, "the server sent answer type " + std::to_string(reply.type) + " instead of a status");
  Reader reader(reply.body);
  SftpStatus status;
  status.code = reader.U32();
  if (!reader.AtEnd()) status.message = reader.Str();  // (servers before version 3 stop here)
  return status;
}

// One full round trip, for requests whose only answer is a status. A refusal comes back as the
// status; a broken connection or protocol throws.
SftpStatus SftpClient::Simple(std::uint8_t type, const std::string& payload) { return StatusOf(Await(Send(type, payload))); }

void SftpClient::Start() {
  if (ssh_channel_request_sftp(channel_) != SSH_OK)
    throw SftpBroken(SftpBroken::Why::kLost, std::string("the server offers no SFTP (") + ssh_get_error(session_) + ")");
  // Goes through SendRaw because this packet has no id: the length 5 is the type byte and the
  // 4-byte version.
  SendRaw(U32(5) + static_cast<char>(kInit) + U32(3));
  const Packet version = Receive();
  if (version.type != kVersion) throw SftpBroken(SftpBroken::Why::kProtocol, "the server did not start SFTP");
  Reader reader(version.body);
  if (reader.U32() < 3) throw SftpBroken(SftpBroken::Why::kProtocol, "the server speaks an SFTP older than version 3");
  // The rest of the answer is pairs of extension name and data, up to its end.
  while (!reader.AtEnd()) {
    const std::string name = reader.Str(), data = reader.Str();
    if (name == "posix-rename@openssh.com" && data == "1") posixRename_ = true;
  }
}

// Fills *attributes only on success; on a refusal the caller's value is left as it was.
SftpStatus SftpClient::Stat(const std::string& path, Attributes* attributes) {
  const Packet reply = Await(Send(kStat, Str(path)));
  if (reply.type != kAttrsReply) return StatusOf(reply);
  Reader reader(reply.body);
  *attributes = ReadAttributes(reader);
  return {};
}

SftpStatus SftpClient::MakeFolder(const std::string& path, std::uint32_t permissions) {
  return Simple(kMkdir, Str(path) + U32(kAttrPermissions) + U32(permissions));
}

// Truncates, so a file already at this path loses its content. *handle is set only on success, and
// is then passed to WriteAll and Close.
SftpStatus SftpClient::Create(const std::string& path, std::uint32_t permissions, std::string* handle) {
  const Packet reply =
      Await(Send(kOpen, Str(path) + U32(kOpenWrite | kOpenCreate | kOpenTruncate) + U32(kAttrPermissions) + U32(permissions)));
  if (reply.type != kHandleReply) return StatusOf(reply);
  Reader reader(reply.body);
  *handle = reader.Str();
  return {};
}

// Keeps the window of writes full, then takes one answer, and repeats. Exactly size bytes are
// sent: growth of the local file is ignored, shrinking is a failure. After a failure no new write
// starts, but the answers still due are collected, so the channel is in step for the next request.
// *localError is set only when the local file is the cause.
SftpStatus SftpClient::WriteAll(const std::string& handle, std::FILE* input, std::uint64_t size,
                                const std::function<void(std::uint64_t)>& sent, std::string* localError) {
  std::map<std::uint32_t, std::size_t> inFlight;  // request id -> its bytes
  // offset counts bytes sent, taken counts bytes answered for; progress is reported from the
  // second.
  std::uint64_t offset = 0, taken = 0;
  SftpStatus failure;
  std::string chunk(kWriteSize, '\0');
  for (;;) {
    // Checked here too: with a quick server, answers are always waiting and Receive never waits.
    if (cancelled_ && !ignoreCancel_) throw SftpBroken(SftpBroken::Why::kCancelled, "cancelled");
    while (failure.Ok() && offset < size && inFlight.size() < kWritesInFlight) {
      // A file of 70000 bytes goes out as 32768, 32768 and 4464.
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kWriteSize, size - offset));
      const std::size_t got = std::fread(chunk.data(), 1, want, input);
      if (got < want) {
        *localError = std::ferror(input) ? std::string("cannot read the local file: ") + std::strerror(errno)
                                         : "the local file got shorter while it was being sent";
        failure = {sftp_code::kFailure, *localError};
        break;
      }
      // Each write names its own offset, so its place in the file does not depend on the other
      // writes.
      const std::uint32_t id = Send(kWrite, Str(handle) + U64(offset) + Str(chunk.substr(0, got)));
      inFlight[id] = got;
      offset += got;
    }
    // Reached when all is answered, or at once for an empty file, which sends no write and
    // succeeds.
    if (inFlight.empty()) break;
    // Answers may come in any order, hence the lookup by id.
    const Packet reply = Receive();
    const auto request = inFlight.find(reply.id);
    if (request == inFlight.end()) throw SftpBroken(SftpBroken::Why::kProtocol, "the server answered a write that was not made");
    const SftpStatus status = StatusOf(reply);
    taken += request->second;
    inFlight.erase(request);
    if (!status.Ok() && failure.Ok()) failure = status;  // the rest in flight are only drained
    if (status.Ok() && failure.Ok()) sent(taken);
  }
  return failure;
}

SftpStatus SftpClient::Close(const std::string& handle) { return Simple(kClose, Str(handle)); }
SftpStatus SftpClient::Remove(const std::string& path) { return Simple(kRemove, Str(path)); }
// The plain version 3 rename, which servers commonly refuse when the target exists; ReplaceInPlace
// works around that.
SftpStatus SftpClient::Rename(const std::string& from, const std::string& to) { return Simple(kRename, Str(from) + Str(to)); }
SftpStatus SftpClient::PosixRename(const std::string& from, const std::string& to) {
  return Simple(kExtended, Str("posix-rename@openssh.com") + Str(from) + Str(to));
}

// Tries the ways of replacing from best to worst: the extension, which replaces in one step; a
// plain rename, enough when nothing is there yet; then moving the old file aside. Only the last
// leaves a moment with no file under the final name.
SftpStatus ReplaceInPlace(ReplaceSteps& steps, const std::string& temporary, const std::string& final,
                          const std::string& aside) {
  if (steps.HasPosixRename()) {
    const SftpStatus replaced = steps.PosixRename(temporary, final);
    // A server may offer the extension and still refuse it by its rules: then the other way.
    if (replaced.Ok() || (replaced.code != sftp_code::kOpUnsupported && replaced.code != sftp_code::kPermissionDenied))
      return replaced;
  }
  const SftpStatus renamed = steps.Rename(temporary, final);
  if (renamed.Ok() || !steps.Exists(final)) return renamed;  // no page there yet: nothing to replace
  // A page is there: aside with it, in with the new one, and the old one back if that fails.
  steps.Remove(aside);  // left from a run that was cut off, if anything
  // If this fails, the old page is still in place and the new one still under its temporary name.
  const SftpStatus movedAside = steps.Rename(final, aside);
  if (!movedAside.Ok()) return movedAside;
  const SftpStatus movedIn = steps.Rename(temporary, final);
  if (!movedIn.Ok()) {
    steps.Rename(aside, final);
    // The reason reported is why the new file could not go in, not how putting the old one back
    // went.
    return movedIn;
  }
  // The new page is already in place, so a failure here does not count; a later replacement using
  // the same aside name clears the leftover first.
  steps.Remove(aside);
  return {};
}

}  // namespace upload
