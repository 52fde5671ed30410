#include "cli/Cli.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>

#include "cli/AuditCommand.h"
#include "cli/CommandLine.h"
#include "cli/FolderCommand.h"
#include "cli/KeyRingCommand.h"
#include "cli/Options.h"
#include "cli/Password.h"
#include "generated/Version.h"
#include "lockcore/AtomicFile.h"
#include "lockcore/BodyMarkup.h"
#include "lockcore/FolderJob.h"
#include "lockcore/Files.h"
#include "lockcore/InlineAssets.h"
#include "lockcore/PageCipher.h"
#include "lockcore/LockedPage.h"
#include "lockcore/PageChecks.h"
#include "lockcore/StrongPage.h"
#include "lockcore/StrongPageV2.h"
#include "lockcore/TextDecoding.h"
#include "lockcore/Unicode.h"
#include "lockcore/Utf8Path.h"

namespace cli {
namespace {

std::string TooLargeMessage(const std::string& name, std::uint64_t maxSize) {
  return name + " is larger than " + lockcore::SizeText(maxSize) +
         ", the most veilmark-cli reads; give a larger --max-size to read it";
}

// Reads the whole input from `readSome` (which returns 0 at its end) in bounded pieces: an input
// larger than `maxSize` is refused once one byte past it has been read, and with `checkStart`
// one that does not start as text is refused once its first bytes are in.
template <typename ReadSome>
std::string ReadBounded(const std::string& name, std::uint64_t maxSize, std::size_t sizeHint, bool checkStart,
                        ReadSome readSome) {
  std::string bytes;
  bool startChecked = !checkStart;
  try {
    bytes.reserve(sizeHint);
    for (;;) {
      const std::size_t used = bytes.size();
      if (used > maxSize) throw Failure(1, TooLargeMessage(name, maxSize));
      if (bytes.capacity() == used) bytes.reserve(2 * used);
      std::uint64_t want = std::min<std::uint64_t>(bytes.capacity() - used, maxSize + 1 - used);
      if (!startChecked) want = std::min<std::uint64_t>(want, lockcore::kTextCheckWindow - used);
      bytes.resize(used + static_cast<std::size_t>(want));
      const std::size_t got = readSome(bytes.data() + used, static_cast<std::size_t>(want));
      bytes.resize(used + got);
      if (!startChecked && (got == 0 || bytes.size() >= lockcore::kTextCheckWindow)) {
        if (lockcore::StartsAsNonText(bytes)) throw Failure(1, name + ": " + lockcore::kNotTextMessage);
        startChecked = true;
      }
      if (got == 0) break;
    }
  } catch (const std::bad_alloc&) {
    throw Failure(1, name + " is too large to read into memory");
  }
  return bytes;
}

// The whole page from a file or standard input ("-"). Only a regular file is read: a fifo or a
// device would block or never end.
std::string ReadInput(const std::string& path, std::istream& standardInput, std::uint64_t maxSize, bool checkStart) {
  if (path == "-") {
    std::string bytes = ReadBounded("standard input", maxSize, std::size_t{1} << 16, checkStart,
                                    [&](char* into, std::size_t want) -> std::size_t {
                                      standardInput.read(into, static_cast<std::streamsize>(want));
                                      if (standardInput.bad()) throw Failure(1, "cannot read standard input");
                                      return static_cast<std::size_t>(standardInput.gcount());
                                    });
    return bytes;
  }
  const auto cannotRead = [&](int error) { return Failure(1, lockcore::EFileError("read", path, error).what()); };
  // Not blocking: opening a fifo with no writer would wait for one.
  const int fd = lockcore::OpenToRead(path, /*nonBlocking=*/true);
  if (fd < 0) throw cannotRead(errno);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat info {};
  if (::fstat(fd, &info) != 0) throw cannotRead(errno);
  if (S_ISDIR(info.st_mode)) throw cannotRead(EISDIR);
  if (!S_ISREG(info.st_mode))
    throw Failure(1, lockcore::EFileError("read", path, "not a regular file (a device, a pipe or a socket); give a "
                                          "file, or '-' for standard input").what());
  if (static_cast<std::uint64_t>(info.st_size) > maxSize) throw Failure(1, TooLargeMessage(path, maxSize));
  // Room for the file's size and one byte more, to see it end.
  return ReadBounded(path, maxSize, static_cast<std::size_t>(info.st_size) + 1, checkStart,
                     [&](char* into, std::size_t want) -> std::size_t {
                       for (;;) {
                         const ssize_t got = ::read(fd, into, want);
                         if (got >= 0) return static_cast<std::size_t>(got);
                         if (errno != EINTR) throw cannotRead(errno);
                       }
                     });
}

// A page larger than a chunk, locked into a file, is locked as it is read when the format and
// the page's start allow (lockcore::LocksAsRead): it never stands in memory whole. The file,
// open, with its first bytes read.
class StreamedInput {
 public:
  // Nullptr when the page is to be read whole: standard input, a small page, a start that does
  // not allow it. Refuses what ReadInput refuses from the same bytes.
  static std::unique_ptr<StreamedInput> Open(const std::string& path, std::uint64_t maxSize,
                                             const lockcore::CipherChoice& choice) {
    const int fd = lockcore::OpenToRead(path, /*nonBlocking=*/true);
    if (fd < 0) return nullptr;  // ReadInput says why
    std::unique_ptr<StreamedInput> input(new StreamedInput(path, fd, maxSize));
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || static_cast<std::uint64_t>(info.st_size) > maxSize ||
        static_cast<std::size_t>(info.st_size) < lockcore::kStreamedStart)
      return nullptr;
    input->start_.resize(lockcore::kStreamedStart);
    std::size_t have = 0;
    while (have < input->start_.size()) {
      const std::size_t got = input->Read(input->start_.data() + have, input->start_.size() - have);
      if (got == 0) return nullptr;
      have += got;
    }
    if (lockcore::StartsAsNonText(input->start_)) throw Failure(1, path + ": " + lockcore::kNotTextMessage);
    if (!lockcore::LocksAsRead(choice, input->start_)) return nullptr;
    return input;
  }
  ~StreamedInput() { ::close(fd_); }
  StreamedInput(const StreamedInput&) = delete;
  StreamedInput& operator=(const StreamedInput&) = delete;

  // Locks the page into `output`; false when its bytes turned out to need reading whole (nothing
  // is left at `output` then).
  bool LockInto(const std::string& output, const lockcore::PageCipher& cipher, bool force) {
    struct NeedsWholePage {};
    try {
      lockcore::WriteFileAtomicallyFrom(
          output,
          [&](const lockcore::PieceWriter& write) {
            if (!cipher.LockAsRead(std::move(start_), [this](char* into, std::size_t want) { return Read(into, want); },
                                   write))
              throw NeedsWholePage{};
          },
          force);
    } catch (const NeedsWholePage&) {
      return false;
    }
    return true;
  }

 private:
  StreamedInput(std::string path, int fd, std::uint64_t maxSize) : path_(std::move(path)), fd_(fd), maxSize_(maxSize) {}
  std::size_t Read(char* into, std::size_t want) {
    for (;;) {
      const ssize_t got = ::read(fd_, into, want);
      if (got >= 0) {
        read_ += static_cast<std::uint64_t>(got);
        if (read_ > maxSize_) throw Failure(1, TooLargeMessage(path_, maxSize_));
        return static_cast<std::size_t>(got);
      }
      if (errno != EINTR) throw Failure(1, lockcore::EFileError("read", path_, errno).what());
    }
  }
  std::string path_;
  int fd_;
  std::uint64_t maxSize_, read_ = 0;
  std::string start_;
};

// What encodeURIComponent makes of the text.
std::string PercentEncoded(const std::string& text) {
  static constexpr char kHexDigits[] = "0123456789ABCDEF";
  std::string out;
  for (const unsigned char c : text) {
    if (std::isalnum(c) || std::string_view("-_.!~*'()").find(static_cast<char>(c)) != std::string_view::npos) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHexDigits[c >> 4];
      out += kHexDigits[c & 15];
    }
  }
  return out;
}

std::string UnlockStrong(const std::string& bytes, const std::string& password) {
  try {
    if (const auto v2 = lockcore::StrongPageV2Fields(bytes)) return lockcore::UnlockStrongPageV2(*v2, password);
    const auto fields = lockcore::StrongLockedFields(bytes);
    if (!fields) throw lockcore::EStrongUnlockFailed();
    return lockcore::UnlockStrongPage(*fields, password);
  } catch (const lockcore::EStrongUnlockFailed& error) {
    throw Failure(1, error.what());
  }
}

std::string Unlock(const std::string& bytes, const std::u16string& password, const Settings& settings,
                   std::ostream& err) {
  auto unlocked = lockcore::UnlockPage(bytes, password);
  if (!unlocked) throw Failure(1, settings.inputs[0] + " is not a locked page");
  if (!unlocked->readsAsText) {
    if (!settings.forceOutput)
      throw Failure(1, "the deciphered text does not read as text: wrong password? "
                       "(--force-output writes it all the same)");
    err << "veilmark-cli: warning: the deciphered text does not read as text: wrong password?\n";
  }
  return std::move(unlocked->body);
}

// Whether both names lead to the same file (also through another name, a hard link or a
// symbolic link).
bool IsSameFile(const std::string& one, const std::string& other) {
  std::error_code error;
  return std::filesystem::equivalent(lockcore::PathFromUtf8(one), lockcore::PathFromUtf8(other), error);
}

// One page in, one file out.
int RunPageCommand(const Settings& settings, Streams& streams) {
  const std::string& input = settings.inputs[0];
  const bool lock = settings.mode == kLockPage;
  std::string output = settings.output;
  if (!settings.outputGiven && input == "-") {
    output.assign(1, '-');  // not = "-": GCC 12 warns falsely (-Wrestrict) there
  } else if (!settings.outputGiven) {
    // page.html -> page-locked.html; a name without an extension (".hidden" has none) gets .html.
    std::filesystem::path path = lockcore::PathFromUtf8(input);
    const std::string extension = path.has_extension() ? lockcore::Utf8FromPath(path.extension()) : ".html";
    path.replace_filename(lockcore::PathFromUtf8(lockcore::Utf8FromPath(path.stem()) + (lock ? "-locked" : "-unlocked") + extension));
    output = lockcore::Utf8FromPath(path);
  }
  // Also with --force: the input is the one copy of what the output is made from.
  if (input != "-" && output != "-" && IsSameFile(input, output))
    throw Failure(2, output + " is the input itself; " + settings.command +
                         " never writes over its input (choose another -o)");
  const auto readWhole = [&] {
    std::string page = ReadInput(input, streams.in, settings.maxSize, lock);
    if (lock) {
      if (const auto refusal = lockcore::WhyNotLockable(page)) throw Failure(1, input + ": " + *refusal);
    }
    return page;
  };
  // Unlocking reads every format; locking writes the strong one unless --classic.
  lockcore::CipherChoice choice;
  choice.classic = settings.classic;
  choice.iterations = settings.iterations.value_or(lockcore::kDefaultIterations);
  choice.rememberDays = lockcore::RememberDays(settings.remember, settings.rememberDays);
  choice.look = settings.look;
  choice.frame = settings.frame;
  std::unique_ptr<StreamedInput> streamed;
  if (lock && !settings.inlineAssets && input != "-" && output != "-")
    streamed = StreamedInput::Open(input, settings.maxSize, choice);
  std::string bytes;
  if (!streamed) bytes = readWhole();
  std::string passwordUtf8;
  if (lock && !settings.keyRing.empty()) {
    // The key ring's site: the same content key, site id and salt as every earlier lock with it.
    choice.keys = KeyRingSiteKeys(settings, streams, passwordUtf8, choice.rememberDays);
  } else {
    passwordUtf8 = GetPassword(settings.password, lock, streams);
    if (lock && settings.shareLink) choice.linkToken = lockcore::NewLinkToken();
  }
  const std::u16string password = lockcore::Utf8ToUtf16(passwordUtf8);
  const auto sayShareLink = [&] {
    if (!choice.linkToken) return;
    const std::string name = output == "-" ? "locked.html" : output.substr(output.rfind('/') + 1);
    streams.err << "Share link (opens the page without the password; whoever has it can read the page): "
                << PercentEncoded(name) << "#k=" << lockcore::LinkTokenText(*choice.linkToken) << '\n';
  };
  std::unique_ptr<lockcore::PageCipher> cipher;
  if (lock) {
    choice.passwordUtf8 = passwordUtf8;
    cipher = lockcore::MakeCipher(choice);
  }
  if (streamed) {
    const bool done = streamed->LockInto(output, *cipher, settings.force);
    streamed.reset();
    if (done) {
      sayShareLink();
      return 0;
    }
    bytes = readWhole();
  }
  if (lock && settings.inlineAssets) {
    // The page's own folder is the tree its assets are read from.
    std::error_code error;
    const std::filesystem::path page = std::filesystem::canonical(lockcore::PathFromUtf8(input), error);
    if (error) throw Failure(1, lockcore::EFileError("read", input, error.value()).what());
    lockcore::InlinedPage inlined = lockcore::InlineAssets(bytes, lockcore::Utf8FromPath(page),
                                                           lockcore::Utf8FromPath(page.parent_path()),
                                                           settings.inlineLimit, settings.classic);
    bytes = std::move(inlined.bytes);
    for (const std::string& note : inlined.notes) {
      std::string line = input;
      line.append(": ").append(note);
      Say(streams.err, line);
    }
  }
  // A locked page is written as it is made, piece by piece; the unlocked ones are small beside
  // the page they came from.
  std::function<void(const lockcore::PieceWriter&)> produce;
  std::string result;
  if (lock) {
    produce = [&](const lockcore::PieceWriter& write) { cipher->LockTo(std::move(bytes), write); };
  } else {
    if (const auto format = lockcore::LockedPageFormat(bytes);
        format == lockcore::LockedFormat::kStrong || format == lockcore::LockedFormat::kStrongV2)
      // Given back as the original showed: in its declared encoding where that holds the text.
      result = lockcore::EncodeAsDeclared(UnlockStrong(bytes, passwordUtf8));
    else
      result = Unlock(bytes, password, settings, streams.err);
    std::string().swap(bytes);
    produce = [&](const lockcore::PieceWriter& write) { write(result); };
  }
  if (output == "-") {
    produce([&](std::string_view piece) {
      streams.out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
      if (!streams.out) throw Failure(1, "cannot write to standard output");
    });
    streams.out.flush();
    if (!streams.out) throw Failure(1, "cannot write to standard output");
  } else {
    lockcore::WriteFileAtomicallyFrom(output, produce, settings.force);
  }
  sayShareLink();
  return 0;
}

// Every failure of every command becomes one message and its exit code here.
int SayFailure(std::ostream& err) {
  try {
    throw;
  } catch (const Failure& failure) {
    Say(err, failure.what());
    return failure.exitCode;
  } catch (const lockcore::EFileExists& error) {
    Say(err, std::string(error.what()) + " (use --force to replace it)");
    return 1;
  } catch (const lockcore::EOutputsExist& refused) {
    Say(err, std::string(refused.what()) + "; use --force to replace them");
    return 1;
  } catch (const std::bad_alloc&) {
    Say(err, "not enough memory for this page");
    return 1;
  } catch (const std::exception& error) {
    Say(err, error.what());
    return 1;
  }
}

}  // namespace

int Run(const std::vector<std::string>& arguments, Streams streams) {
  for (const auto& argument : arguments) {
    if (argument == "--") break;
    if (argument == "--version") {
      streams.out << "veilmark-cli " << veilmark::kVersionText << '\n';
      return 0;
    }
    if (argument == "--help" || argument == "-h") {
      streams.out << HelpText();
      return 0;
    }
  }
  try {
    const Settings settings = ParseCommandLine(arguments);
    if (settings.mode == kAudit) return RunAuditCommand(settings, streams);
    if (settings.mode == kReaders) return RunReadersCommand(settings, streams);
    if (settings.mode == kRekey) return RunRekeyCommand(settings, streams);
    if (settings.mode == kRelock) return RunRelockCommand(settings, streams);
    if (settings.mode & kFolder) return RunFolderCommand(settings, streams);
    return RunPageCommand(settings, streams);
  } catch (...) {
    return SayFailure(streams.err);
  }
}

}  // namespace cli
