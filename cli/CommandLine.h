// veilmark-cli's command line, declared once: the commands and the options in two tables, from
// which the parser, the refusals and --help are all made. The command is decided by what is
// named (one page, or a folder and several pages), never guessed from the options; an option
// given where it does not apply is refused by name.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/Password.h"
#include "lockcore/StrongPageV2.h"

namespace cli {

// Where an option applies: a command on one page, or on a folder (and several pages).
enum Mode : unsigned {
  kLockPage = 1u << 0,
  kLockFolder = 1u << 1,
  kUnlockPage = 1u << 2,
  kUnlockFolder = 1u << 3,
  kAudit = 1u << 4,  // a published folder, for text of its locked pages left in the clear
  kReaders = 1u << 5,  // a key ring's readers: list, add, remove, link
  kRekey = 1u << 6,    // a new content key for a key ring
  kRelock = 1u << 7,   // a site's locked pages brought in line with its key ring, in place
};
inline constexpr unsigned kKeyRingModes = kReaders | kRekey | kRelock;
inline constexpr unsigned kLock = kLockPage | kLockFolder;
inline constexpr unsigned kUnlock = kUnlockPage | kUnlockFolder;
inline constexpr unsigned kPage = kLockPage | kUnlockPage;
inline constexpr unsigned kFolder = kLockFolder | kUnlockFolder;
inline constexpr unsigned kLockOrUnlock = kLock | kUnlock;
inline constexpr unsigned kEveryMode = kLockOrUnlock | kAudit | kKeyRingModes;

// Everything the command line says, in one place for every command.
struct Settings {
  std::string command;
  Mode mode = kLockPage;
  std::vector<std::string> inputs;
  std::string output;
  bool outputGiven = false;
  PasswordOptions password;
  bool force = false, forceOutput = false, classic = false, shareLink = false;
  bool recursive = false, quiet = false, inlineAssets = false, link = false, json = false, noAudit = false;
  std::vector<std::string> excludes;  // --exclude, in the order given
  bool privateAssets = false;
  std::vector<std::string> publicPatterns;  // --public
  std::string source;                 // audit --source: the original pages
  std::string keyRing;                // --keyring
  std::string reader;                 // --reader: a new key ring's first reader
  std::string newPasswordFile;        // readers add: the new reader's password
  bool generateNewPassword = false;   // readers add: a new random one for the new reader
  std::optional<bool> remember;   // --remember / --no-remember; unset: lockcore's default
  std::optional<int> rememberDays;  // --remember-days
  std::optional<std::uint32_t> iterations;
  std::uint64_t maxSize;
  std::uint64_t inlineLimit = std::uint64_t{20} << 20;
  // The prompt's words and look (--title ... --logo), and the owner's template (--template).
  lockcore::OwnerLook look;
  std::string logoFile, templateFile;
  std::optional<lockcore::PageFrame> frame;  // --template's file, checked and filled in
  std::vector<std::string> given;    // the options given, by their long names
  std::vector<std::string> spelled;  // and as they were written ("-r"), for messages
  Settings();
  bool Given(const char* name) const;
};

struct OptionRow {
  const char* name;       // "--iterations"
  const char* shortName;  // "-o", or nullptr
  const char* value;      // the value's name in --help ("N"), or nullptr for a switch
  unsigned modes;         // where it applies
  const char* help;       // for --help; lines break at '\n'
  void (*apply)(Settings& settings, const std::string& value);
};

struct CommandRow {
  const char* name;
  Mode page, folder;    // its mode on one page, and on a folder or several pages
  const char* usage;    // its usage lines for --help
  const char* summary;  // what it does, for --help
};

const std::vector<OptionRow>& OptionTable();
const std::vector<CommandRow>& CommandTable();

// The command line (the arguments after the program's name) read into Settings. Throws Failure
// (exit 2) for a mistake, with a message naming it.
Settings ParseCommandLine(const std::vector<std::string>& arguments);

// --help, made from the tables.
std::string HelpText();

// A mode as --help and the refusals name it: "lock of one page".
std::string ModeName(Mode mode);

}  // namespace cli
