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
#include <new>
#include <stdexcept>

#include "cli/AuditCommand.h"
#include "cli/FolderCommand.h"
#include "cli/Options.h"
#include "cli/Password.h"
#include "generated/Version.h"
#include "lockcore/AtomicFile.h"
#include "lockcore/BodyMarkup.h"
#include "lockcore/FolderJob.h"
#include "lockcore/Files.h"
#include "lockcore/PageCipher.h"
#include "lockcore/LockedPage.h"
#include "lockcore/PageChecks.h"
#include "lockcore/StrongPage.h"
#include "lockcore/TextDecoding.h"
#include "lockcore/Unicode.h"

namespace cli {
namespace {

constexpr char kUsage[] =
    "Usage: veilmark-cli lock INPUT.html [-o OUTPUT.html] [options]\n"
    "       veilmark-cli unlock LOCKED.html [-o OUTPUT.html] [options]\n"
    "\n"
    "lock    locks the page with a password into a locked page, which asks its reader for\n"
    "        the password in any browser (default output: NAME-locked.html)\n"
    "unlock  opens a locked page of either format and writes what it holds as UTF-8\n"
    "        (default output: NAME-unlocked.html)\n"
    "\n"
    "Formats:\n"
    "  strong (default)  AES-256, slow password hash: unreadable without the password (unless it\n"
    "                    is easy to guess); a wrong password is refused. The whole page is locked.\n"
    "  --classic         keeps casual readers out, nothing more: guessing a little of the page\n"
    "                    reveals it, and a wrong password shows garbage. Only the body is locked.\n"
    "\n"
    "An INPUT of '-' reads the page from standard input and writes to standard output.\n"
    "\n"
    "Options:\n"
    "  -o FILE               write to FILE; '-' writes to standard output\n"
    "  --password-stdin      read the password from the first line of standard input\n"
    "  --password-file FILE  read the password from the first line of FILE\n"
    "  --password-env NAME   read the password from the environment variable NAME\n"
    "  --generate-password   lock: a new random password (116 bits), shown once on standard error\n"
    "  --short-password-ok   lock: no warning for a password shorter than 12 characters\n"
    "  --force               replace an existing output file (unlock never replaces its input)\n"
    "  --force-output        unlock (classic): write the text even when it does not read as text\n"
    "  --classic             lock: write the classic format\n"
    "  --iterations N        lock: the password hash's iteration count (default 600000, at least\n"
    "                        100000)\n"
    "  --remember            lock: the page offers \"Remember on this device\" (the browser keeps\n"
    "                        the key; pages locked together open together)\n"
    "  --share-link          lock: the page opens at once from NAME-locked.html#password=...; the\n"
    "                        link is printed on standard error (whoever has it can read the page)\n"
    "  --max-size SIZE       refuse an input larger than SIZE bytes (K, M, G: KB, MB, GB;\n"
    "                        default 512M)\n"
    "  --help                show this help\n"
    "  --version             show the version\n"
    "\n"
    "Without a password option, the password is asked for on the terminal (twice for lock).\n"
    "It is never taken from the command line.\n";


struct Options {
  std::string command, input, output;
  PasswordOptions password;
  bool inputGiven = false, outputGiven = false, force = false, forceOutput = false;
  bool classic = false, remember = false, shareLink = false, iterationsGiven = false;
  std::uint32_t iterations = lockcore::kDefaultIterations;
  std::uint64_t maxSize = lockcore::kDefaultMaxPageSize;
};

Options Parse(const std::vector<std::string>& arguments) {
  Options options;
  for (std::size_t k = 0; k < arguments.size(); ++k) {
    const std::string& argument = arguments[k];
    const auto value = [&](const char* what) -> const std::string& { return OptionValue(arguments, k, what); };
    if (argument == "-o" || argument == "--output") {
      options.output = value("a file name");
      options.outputGiven = true;
    } else if (argument == "--password-stdin") {
      options.password.fromStdin = true;
    } else if (argument == "--password-file") {
      options.password.file = value("a file name");
    } else if (argument == "--password-env") {
      options.password.environment = value("the name of an environment variable");
    } else if (argument == "--generate-password") {
      options.password.generate = true;
    } else if (argument == "--short-password-ok") {
      options.password.shortOk = true;
    } else if (argument == "--force") {
      options.force = true;
    } else if (argument == "--force-output") {
      options.forceOutput = true;
    } else if (argument == "--classic") {
      options.classic = true;
    } else if (argument == "--remember") {
      options.remember = true;
    } else if (argument == "--share-link") {
      options.shareLink = true;
    } else if (argument == "--iterations") {
      options.iterations = ParseIterations(value("a number"));
      options.iterationsGiven = true;
    } else if (argument == "--max-size") {
      options.maxSize = ParseMaxSize(value("a size"));
    } else if (argument.size() > 1 && argument[0] == '-') {
      RefuseOption(argument);
    } else if (options.command.empty()) {
      options.command = argument;
    } else if (!options.inputGiven) {
      options.input = argument;
      options.inputGiven = true;
    } else {
      throw Failure(2, "unexpected argument " + argument + " (see --help)");
    }
  }
  if (options.command != "lock" && options.command != "unlock")
    throw Failure(2, options.command.empty() ? "no command given (see --help)"
                                             : "unknown command " + options.command + " (see --help)");
  if (!options.inputGiven) throw Failure(2, "no input file given (see --help)");
  if (options.input.empty()) throw Failure(2, "the input file name is empty");
  if (options.outputGiven && options.output.empty()) throw Failure(2, "the output file name (-o) is empty");
  if (options.input == "-" && options.password.fromStdin)
    throw Failure(2, "the page and the password can't both come from standard input; "
                     "use --password-file or the terminal prompt for the password");
  if (options.command == "unlock" && (options.classic || options.iterationsGiven || options.remember || options.shareLink))
    throw Failure(2, "--classic, --iterations, --remember and --share-link are for lock; unlock reads both formats");
  if (options.classic && (options.iterationsGiven || options.remember || options.shareLink))
    throw Failure(2, "--iterations, --remember and --share-link are for the strong format, not --classic");
  CheckPasswordOptions(options.password, options.command == "lock");
  if (!options.outputGiven && options.input == "-") {
    options.output.assign(1, '-');  // not = "-": GCC 12 warns falsely (-Wrestrict) there
  } else if (!options.outputGiven) {
    // page.html -> page-locked.html; a name without an extension (".hidden" has none) gets .html.
    std::filesystem::path output(options.input);
    const std::string extension = output.has_extension() ? output.extension().string() : ".html";
    output.replace_filename(output.stem().string() + (options.command == "lock" ? "-locked" : "-unlocked") +
                            extension);
    options.output = output.string();
  }
  return options;
}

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
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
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

// The whole page's text, as a browser reads it, under a fresh salt and nonce.
std::string LockStrong(std::string bytes, const std::string& password, const Options& options) {
  const std::string document = lockcore::DecodeHtmlBytesToUtf8(std::move(bytes));
  lockcore::StrongParams params;
  params.salt = lockcore::NewStrongSalt();
  params.iterations = options.iterations;
  params.remember = options.remember;
  params.shareLink = options.shareLink;
  return lockcore::StrongLockedPageText(document, lockcore::DeriveStrongKey(password, params.salt, params.iterations),
                                        params);
}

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
  const auto fields = lockcore::StrongLockedFields(bytes);
  try {
    if (!fields) throw lockcore::EStrongUnlockFailed();
    return lockcore::UnlockStrongPage(*fields, password);
  } catch (const lockcore::EStrongUnlockFailed& error) {
    throw Failure(1, error.what());
  }
}

std::string Unlock(const std::string& bytes, const std::u16string& password, const Options& options,
                   std::ostream& err) {
  auto unlocked = lockcore::UnlockPage(bytes, password);
  if (!unlocked) throw Failure(1, options.input + " is not a locked page");
  if (!unlocked->readsAsText) {
    if (!options.forceOutput)
      throw Failure(1, "the deciphered text does not read as text: wrong password? "
                       "(--force-output writes it all the same)");
    err << "veilmark-cli: warning: the deciphered text does not read as text: wrong password?\n";
  }
  return std::move(unlocked->body);
}

// Whether both names lead to the same file (also through another name, a hard link or a
// symbolic link).
bool IsSameFile(const std::string& one, const std::string& other) {
  struct stat a {}, b {};
  return ::stat(one.c_str(), &a) == 0 && ::stat(other.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
         a.st_ino == b.st_ino;
}

}  // namespace

int Run(const std::vector<std::string>& arguments, Streams streams) {
  for (const auto& argument : arguments) {
    if (argument == "--version") {
      streams.out << "veilmark-cli " << veilmark::kVersionText << '\n';
      return 0;
    }
    if (argument == "--help" || argument == "-h") {
      streams.out << kUsage << kFolderUsage << kAuditUsage;
      return 0;
    }
  }
  if (IsAuditCommand(arguments)) return RunAuditCommand(arguments, streams);
  if (IsFolderCommand(arguments)) return RunFolderCommand(arguments, streams, ::isatty(STDERR_FILENO) == 1);
  try {
    const Options options = Parse(arguments);
    // Also with --force: the input is the one copy of what the output is made from.
    if (options.input != "-" && options.output != "-" && IsSameFile(options.input, options.output))
      throw Failure(2, options.output + " is the input itself; " + options.command +
                           " never writes over its input (choose another -o)");
    std::string bytes = ReadInput(options.input, streams.in, options.maxSize, options.command == "lock");
    if (options.command == "lock") {
      if (const auto refusal = lockcore::WhyNotLockable(bytes)) throw Failure(1, options.input + ": " + *refusal);
    }
    const std::string passwordUtf8 = GetPassword(options.password, options.command == "lock", streams);
    const std::u16string password = lockcore::Utf8ToUtf16(passwordUtf8);
    // The classic locked page is written as it is made, piece by piece; the other results are
    // small beside the page they came from, or made whole by their format.
    std::function<void(const lockcore::PieceWriter&)> produce;
    std::string result;
    if (options.command == "lock" && options.classic) {
      produce = [&](const lockcore::PieceWriter& write) { lockcore::LockPageTo(std::move(bytes), password, write); };
    } else {
      if (options.command == "lock")
        result = LockStrong(std::move(bytes), passwordUtf8, options);
      else if (lockcore::LockedPageFormat(bytes) == lockcore::LockedFormat::kStrong)
        // Given back as the original showed: in its declared encoding where that holds the text.
        result = lockcore::EncodeAsDeclared(UnlockStrong(bytes, passwordUtf8));
      else
        result = Unlock(bytes, password, options, streams.err);
      std::string().swap(bytes);
      produce = [&](const lockcore::PieceWriter& write) { write(result); };
    }
    if (options.output == "-") {
      produce([&](std::string_view piece) {
        streams.out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
        if (!streams.out) throw Failure(1, "cannot write to standard output");
      });
      streams.out.flush();
      if (!streams.out) throw Failure(1, "cannot write to standard output");
    } else {
      lockcore::WriteFileAtomicallyFrom(options.output, produce, options.force);
    }
    if (options.command == "lock" && options.shareLink) {
      const std::string name = options.output == "-" ? "locked.html" : options.output.substr(options.output.rfind('/') + 1);
      streams.err << "Share link (whoever has it can read the page): " << PercentEncoded(name) << "#password="
                  << PercentEncoded(passwordUtf8) << '\n';
    }
    return 0;
  } catch (const Failure& failure) {
    Say(streams.err, failure.what());
    return failure.exitCode;
  } catch (const lockcore::EFileExists& error) {
    Say(streams.err, std::string(error.what()) + " (use --force to replace it)");
    return 1;
  } catch (const std::bad_alloc&) {
    Say(streams.err, "not enough memory for this page");
    return 1;
  } catch (const std::exception& error) {
    Say(streams.err, error.what());
    return 1;
  }
}

}  // namespace cli
