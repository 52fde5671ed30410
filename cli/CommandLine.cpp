/*
 * Turns the command line into checked Settings and writes the help text, both from two tables: one
 * of options, one of commands. Each argument is matched to an option row, whose function stores
 * the value at once; the first plain argument names the command, and the number and kind of the
 * inputs choose between its page mode and its folder mode. Only then can options be held against
 * the mode and against each other, and the prompt's files be read. Every refusal is thrown as a
 * Failure, with exit code 2 for a usage mistake and 1 for a file that cannot be read.
 */
#include "cli/CommandLine.h"

#include <filesystem>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <utility>

#include "cli/Options.h"
#include "lockcore/FileError.h"
#include "lockcore/Files.h"
#include "lockcore/FolderJob.h"
#include "lockcore/OwnerTemplate.h"
#include "lockcore/PromptLook.h"
#include "lockcore/StrongFormat.h"
#include "lockcore/Utf8Path.h"

namespace cli {
namespace {

// An owner's text for the prompt, or Failure (exit 2) saying why not.
std::string OwnText(const char* option, const std::string& text) {
  // CheckOwnerText gives the reason for a refusal, and an empty string when the text will do.
  const std::string why = lockcore::CheckOwnerText(text);
  if (!why.empty()) throw Failure(2, std::string(option) + " refused: " + why);
  return text;
}

// Parses a colour for the option named in `option`. Only the form is checked here; whether the two
// colours can be read against each other waits for ReadPromptLook, when both are known.
lockcore::Rgb OwnColour(const char* option, const std::string& text) {
  const auto colour = lockcore::ParseColour(text);
  if (!colour) throw Failure(2, std::string(option) + " takes a colour as #RRGGBB, such as #63006C");
  return *colour;
}

// The options that shape the strong page's prompt.
constexpr const char* kLookOptions[] = {"--title", "--instructions", "--button", "--wrong-password", "--hint",
                                        "--lang", "--color-accent", "--color-background", "--logo", "--template"};

// The options, once. A new option is one row here (and its field in Settings); the parser,
// the refusals, --help and the test that tries every option in every mode follow from it.
// --help, the manual page and the completions are made from literal texts: the numbers they name
// must be the format's own.
static_assert(lockcore::kDefaultIterations == 600000 && lockcore::kMinIterations == 100000,
              "--iterations' help names the default and the minimum count");

// Rows appear in --help in this order. Each function runs as its option is met, so for a plain
// field the last one given wins (--remember --no-remember ends as false), while --exclude and
// --public add to a list. A function sees neither the command nor the mode; checks that need them
// belong in ParseCommandLine. The first name is the one recorded in Settings::given.
const std::vector<OptionRow> kOptions = {
    {"--output", "-o", "OUT", kLockOrUnlock,
     "one page: the file to write ('-': standard output; default NAME-locked.html or\n"
     "NAME-unlocked.html beside the page); a folder: the folder to write (needed)",
     [](Settings& s, const std::string& v) { s.output = v, s.outputGiven = true; }},
    {"--password-stdin", nullptr, nullptr, kEveryMode, "read the password from the first line of standard input",
     [](Settings& s, const std::string&) { s.password.fromStdin = true; }},
    {"--password-file", nullptr, "FILE", kEveryMode, "read the password from the first line of FILE",
     [](Settings& s, const std::string& v) {
       // An empty value can arrive as "--password-file=" or as an empty argument. An empty field
       // means "not given" to the code that reads it, so it is refused here instead of being
       // passed over silently.
       if (v.empty()) throw Failure(2, "--password-file needs a file name");
       s.password.file = v;
     }},
    {"--password-env", nullptr, "NAME", kEveryMode,
     "read the password from the environment variable NAME (a CI secret, say)",
     [](Settings& s, const std::string& v) {
       if (v.empty()) throw Failure(2, "--password-env needs the name of an environment variable");
       s.password.environment = v;
     }},
    {"--new-password-file", nullptr, "FILE", kReaders,
     "readers add: the new reader's password from the first line of FILE (else asked twice on the\n"
     "terminal)",
     [](Settings& s, const std::string& v) {
       if (v.empty()) throw Failure(2, "--new-password-file needs a file name");
       s.newPasswordFile = v;
     }},
    {"--generate-password", nullptr, nullptr, kLock | kReaders,
     "a new random password (116 bits), shown once on standard error (readers add: the new\n"
     "reader's)",
     [](Settings& s, const std::string&) { s.password.generate = true; }},
    {"--short-password-ok", nullptr, nullptr, kLock | kReaders,
     "no warning for a password shorter than 12 characters (for scripts)",
     [](Settings& s, const std::string&) { s.password.shortOk = true; }},
    {"--force", nullptr, nullptr, kLockOrUnlock, "replace outputs that exist (never the input itself)",
     [](Settings& s, const std::string&) { s.force = true; }},
    {"--force-output", nullptr, nullptr, kUnlockPage,
     "write a classic page's text even when it does not read as text (a wrong password?)",
     [](Settings& s, const std::string&) { s.forceOutput = true; }},
    {"--classic", nullptr, nullptr, kLock, "write the classic format (weak: see Formats)",
     [](Settings& s, const std::string&) { s.classic = true; }},
    {"--iterations", nullptr, "N", kLock,
     "the password hash's iteration count (default 600000, at least 100000)",
     [](Settings& s, const std::string& v) { s.iterations = ParseIterations(v); }},
    {"--remember", nullptr, nullptr, kLock,
     "the page offers \"Remember on this device\": the reader's browser may keep the key,\n"
     "and pages locked together open together (off unless given)",
     [](Settings& s, const std::string&) { s.remember = true; }},
    {"--no-remember", nullptr, nullptr, kLock, "the page does not offer it (the default)",
     [](Settings& s, const std::string&) { s.remember = false; }},
    {"--remember-days", nullptr, "N", kLock,
     "how long a remembered key lasts: N days (default 30; 0: until the browser closes);\n"
     "implies --remember",
     [](Settings& s, const std::string& v) { s.rememberDays = ParseRememberDays(v); }},
    {"--share-link", nullptr, nullptr, kLock,
     "also a link that opens the page without the password, NAME-locked.html#k=TOKEN,\n"
     "printed on standard error (whoever has it can read the page; a folder's opens each of its pages)",
     [](Settings& s, const std::string&) { s.shareLink = true; }},
    {"--title", nullptr, "TEXT", kLock, "the prompt's heading and the tab's title (plain text, as all of these)",
     [](Settings& s, const std::string& v) { s.look.title = OwnText("--title", v); }},
    {"--instructions", nullptr, "TEXT", kLock, "the line above the password field",
     [](Settings& s, const std::string& v) { s.look.instructions = OwnText("--instructions", v); }},
    {"--button", nullptr, "TEXT", kLock, "the unlock button's text",
     [](Settings& s, const std::string& v) { s.look.button = OwnText("--button", v); }},
    {"--wrong-password", nullptr, "TEXT", kLock, "what a wrong password is told",
     [](Settings& s, const std::string& v) { s.look.wrongPassword = OwnText("--wrong-password", v); }},
    {"--hint", nullptr, "TEXT", kLock, "a line under the field, e.g. 'Ask Anna for the password'",
     [](Settings& s, const std::string& v) { s.look.hint = OwnText("--hint", v); }},
    {"--lang", nullptr, "CODE", kLock,
     "the prompt's language for every reader (en, de, fr, es, it, pt, nl, pl, sv, ja, zh-Hans,\n"
     "ar); by default each reader's browser chooses, English otherwise. The texts above win",
     [](Settings& s, const std::string& v) {
       const auto languages = lockcore::PromptLanguages();
       // The code has to match an entry exactly, capitals included: "zh-Hans" is taken, "zh-hans"
       // is not. The refusal lists the codes from the same source, so a new language needs no
       // change here, only in the help text above.
       if (std::find(languages.begin(), languages.end(), v) == languages.end()) {
         std::string known;
         for (const std::string& code : languages) known += (known.empty() ? "" : ", ") + code;
         throw Failure(2, "--lang takes one of " + known);
       }
       s.look.language = v;
     }},
    {"--color-accent", nullptr, "#RRGGBB", kLock,
     "the prompt's border, heading and message colour (at least 4.5:1 against the background)",
     [](Settings& s, const std::string& v) { s.look.accent = OwnColour("--color-accent", v); }},
    {"--color-background", nullptr, "#RRGGBB", kLock,
     "the prompt's background (the text on it is #222222: at least 4.5:1); with a colour\n"
     "given the prompt stays light in dark mode",
     [](Settings& s, const std::string& v) { s.look.background = OwnColour("--color-background", v); }},
    {"--logo", nullptr, "FILE", kLock, "a PNG, SVG, JPEG or WebP image over the prompt, at most 256 KB (put into the page)",
     [](Settings& s, const std::string& v) {
       if (v.empty()) throw Failure(2, "--logo needs a file name");
       s.logoFile = v;
     }},
    {"--template", nullptr, "FILE", kLock,
     "an HTML page of your own around the prompt, with {{veilmark-prompt}} and\n"
     "{{veilmark-locked}} where the form and the locked page go (docs/templates/)",
     [](Settings& s, const std::string& v) {
       if (v.empty()) throw Failure(2, "--template needs a file name");
       s.templateFile = v;
     }},
    {"--max-size", nullptr, "SIZE", kLockOrUnlock,
     "a larger page is not read (K, M, G: KB, MB, GB; default 512M); in a folder it fails by name",
     [](Settings& s, const std::string& v) { s.maxSize = ParseMaxSize(v); }},
    {"--inline-assets", nullptr, nullptr, kLock,
     "put the page's local style sheets, scripts, images and icons into it, so it keeps its\n"
     "look wherever it is saved (only files in the page's folder, or SRC_DIR, are read;\n"
     "http(s) addresses stay as they are)",
     [](Settings& s, const std::string&) { s.inlineAssets = true; }},
    {"--inline-limit", nullptr, "MB", kLock, "the most a page may take in inlined assets (default 20)",
     [](Settings& s, const std::string& v) {
       // How many characters std::stoul used. It stops at the first one that is no digit, so "20x"
       // gives 20 with 2 of 3 characters used, and the comparison below refuses it.
       std::size_t used = 0;
       unsigned long megabytes = 0;
       try {
         megabytes = std::stoul(v, &used);
       } catch (const std::exception&) {
         // std::stoul throws on text without a number and on one too large for the type.
         // `megabytes` is still 0 then, which is what refuses an empty value, where `used` and the
         // size are both 0.
         used = 0;
       }
       if (used != v.size() || megabytes == 0 || megabytes > 4096)
         throw Failure(2, "--inline-limit takes a whole number of MB from 1 to 4096");
       // Megabytes to bytes: 20 becomes 20971520. The value is widened to 64 bits before the
       // shift, as 4096 MB is 4294967296 bytes, one more than 32 bits hold.
       s.inlineLimit = static_cast<std::uint64_t>(megabytes) << 20;
     }},
    {"--keyring", nullptr, "FILE", kLock | kRelock,
     "the site's key ring: made when FILE is missing (its first reader owner, or --reader), else\n"
     "opened with a reader's password; every build then seals with the same content key, so\n"
     "remembered keys and links keep opening the pages (see Readers)",
     [](Settings& s, const std::string& v) {
       // An empty key ring name stands for "no key ring" in the checks of ParseCommandLine and in
       // the lock itself, so it may not come from the option.
       if (v.empty()) throw Failure(2, "--keyring needs a file name");
       s.keyRing = v;
     }},
    {"--reader", nullptr, "READER", kLock, "the name of a new key ring's first reader (default owner)",
     [](Settings& s, const std::string& v) { s.reader = v; }},
    {"--recursive", "-r", nullptr, kFolder | kRelock, "include sub-folders",
     [](Settings& s, const std::string&) { s.recursive = true; }},
    {"--link", nullptr, nullptr, kFolder,
     "other files as hard links to the source where the file system allows, not copies\n"
     "(editing one in OUT_DIR then edits the source)",
     [](Settings& s, const std::string&) { s.link = true; }},
    {"--quiet", "-q", nullptr, kFolder, "no summary line (failures are still named)",
     [](Settings& s, const std::string&) { s.quiet = true; }},
    {"--exclude", nullptr, "GLOB", kFolder,
     "leave matching files out of OUT_DIR (may be repeated): a GLOB without '/' matches any name\n"
     "along a file's path ('*.md', 'drafts'), one with '/' its path under SRC_DIR ('search/*')",
     [](Settings& s, const std::string& v) {
       if (v.empty()) throw Failure(2, "--exclude needs a pattern such as '*.md'");
       s.excludes.push_back(v);
     }},
    {"--private-assets", nullptr, nullptr, kLockFolder,
     "lock the site's other files too (images, style sheets, scripts, PDFs, ...), each into its\n"
     "own path, and write the service worker that opens them (veilmark-sw.js) into OUT_DIR: they\n"
     "show only for a reader who has unlocked a page, on a site served over https",
     [](Settings& s, const std::string&) { s.privateAssets = true; }},
    {"--public", nullptr, "GLOB", kLockFolder,
     "with --private-assets, files left as they are (may be repeated; as --exclude matches);\n"
     "robots.txt, favicon.ico, .well-known/, _headers, _redirects, CNAME and .htaccess always are",
     [](Settings& s, const std::string& v) {
       if (v.empty()) throw Failure(2, "--public needs a pattern such as 'downloads/*'");
       s.publicPatterns.push_back(v);
     }},
    {"--no-audit", nullptr, nullptr, kLockFolder,
     "skip the leak audit that ends the job (once the pages are locked, every other file in\n"
     "OUT_DIR is read for text of them; each file that shows some is named in a warning)",
     [](Settings& s, const std::string&) { s.noAudit = true; }},
    {"--source", nullptr, "SRC_DIR", kAudit, "read the original pages instead of unlocking the locked ones",
     [](Settings& s, const std::string& v) {
       // RunAuditCommand takes an empty source as "unlock with a password", so an empty value
       // would quietly change how the audit reads its pages.
       if (v.empty()) throw Failure(2, "--source needs a folder");
       s.source = v;
     }},
    {"--json", nullptr, nullptr, kFolder | kAudit,
     "each failure, then the summary (audit: each finding), as a line of JSON on standard output",
     [](Settings& s, const std::string&) { s.json = true; }},
};

// A command with equal page and folder modes does not care which kind of input it gets; ModeName
// and Where rely on that to name it without "of one page". Where lists commands in this order, and
// so does --help. HelpText pads the name to 8 columns by an unsigned subtraction, so a name may
// have at most 8 characters.
const std::vector<CommandRow> kCommands = {
    {"lock", kLockPage, kLockFolder,
     "veilmark-cli lock INPUT.html [-o OUTPUT.html] [options]\n"
     "veilmark-cli lock SRC_DIR -o OUT_DIR [-r] [options]\n"
     "veilmark-cli lock a.html b.html ... -o OUT_DIR [options]",
     "locks with a password into a locked page, which asks its reader for the password in any\n"
     "browser"},
    {"unlock", kUnlockPage, kUnlockFolder,
     "veilmark-cli unlock LOCKED.html [-o OUTPUT.html] [options]\n"
     "veilmark-cli unlock LOCKED_DIR -o OUT_DIR [-r] [options]",
     "gives back what a locked page of either format holds, as the original showed it"},
    {"audit", kAudit, kAudit,
     "veilmark-cli audit OUT_DIR [--source SRC_DIR | a password option] [--json]",
     "names each file under OUT_DIR (gzip and brotli copies opened) that still shows text of a\n"
     "page locked there: markdown copies, search indexes, sitemaps and feeds, script chunks,\n"
     "source maps, descriptions in other pages; with the file, line and column, the locked\n"
     "page, and the first and last word of the text. Exit status 0 when none does, 1 when one\n"
     "does, 2 when something could not be audited"},
    {"readers", kReaders, kReaders,
     "veilmark-cli readers list KEYRING\n"
     "veilmark-cli readers add|remove|link KEYRING NAME [options]",
     "a key ring's readers: lists them (names, kinds, dates; no password needed), adds one with\n"
     "a password of their own, removes one (never the last password), or adds a link that opens\n"
     "the site without a password (#k=TOKEN, shown once). A change needs a reader's password;\n"
     "the pages follow when they are locked again or relocked"},
    {"rekey", kRekey, kRekey, "veilmark-cli rekey KEYRING [options]",
     "a new content key for every reader of the key ring, so that what a removed reader kept\n"
     "(a remembered key) stops opening the pages once they are relocked"},
    {"relock", kRelock, kRelock, "veilmark-cli relock LOCKED_DIR --keyring KEYRING [-r] [options]",
     "rewrites a site's locked pages in place, page by page, to open for the key ring's readers\n"
     "and no others (after a rekey, sealed again under the new content key); a page of another\n"
     "site fails by name, other files are left as they are"},
};

// What a value is called in "--X needs ...".
std::string ValueWords(const char* value) {
  // Chosen by the placeholder in the option's row, not by the option, so rows that share a
  // placeholder share the words. A new placeholder without a line here falls through to the last
  // return, as OUT does.
  const std::string name = value;
  if (name == "N") return "a number";
  if (name == "SIZE") return "a size";
  if (name == "MB") return "a size in MB";
  if (name == "NAME") return "the name of an environment variable";
  if (name == "FILE") return "a file name";
  if (name == "TEXT") return "a text";
  if (name == "CODE") return "a language code such as de";
  if (name == "#RRGGBB") return "a colour such as #63006C";
  if (name == "GLOB") return "a pattern such as '*.md'";
  if (name == "READER") return "a reader's name";
  if (name == "SRC_DIR") return "a folder";
  return "a file or folder name";
}

// "a", "a and b", "a, b and c".
std::string Listed(const std::vector<std::string>& names) {
  std::string text;
  // The first name is tested for before the last, so a single name, which is both, gets no " and "
  // before it. An empty list gives an empty text.
  for (std::size_t k = 0; k < names.size(); ++k)
    text += (k == 0 ? "" : k + 1 == names.size() ? " and " : ", ") + names[k];
  return text;
}

// Where the modes are, in words: "lock", "folders", "lock of one page", "folders and audit".
std::string Where(unsigned modes) {
  // The words for a set of modes, used in refusals and as the prefix of a help entry. Wide groups
  // are tried first and single commands last, so the text stays short; this pair has a wording of
  // its own.
  if (modes == kLockOrUnlock) return "lock and unlock";
  std::vector<std::string> places;
  // The whole group has to be present. Its bits are then cleared, or the loop below would name the
  // same folder modes again, command by command.
  if ((modes & kFolder) == kFolder) places.push_back("folders"), modes &= ~kFolder;
  if ((modes & kPage) == kPage) places.push_back("one page"), modes &= ~kPage;
  for (const CommandRow& command : kCommands) {
    const unsigned both = command.page | command.folder;
    // Both modes of a command give its bare name; just one of them gives the name with its kind of
    // input. An option for kLockFolder alone therefore reads "lock of folders".
    if ((modes & both) == both) places.push_back(command.name);
    else if (modes & command.page) places.push_back(std::string(command.name) + " of one page");
    else if (modes & command.folder) places.push_back(std::string(command.name) + " of folders");
  }
  return Listed(places);
}

// Looks up a command by its exact name, nullptr when there is none. The pointer leads into the
// constant table, so it stays valid while the program runs.
const CommandRow* FindCommand(const std::string& name) {
  for (const CommandRow& command : kCommands)
    if (name == command.name) return &command;
  return nullptr;
}

// The options given where they do not apply, refused in one message that names each.
void RefuseMisplacedOptions(const Settings& settings) {
  // `misplaced` and `places` grow together: the option at an index is allowed in the modes at the
  // same index.
  std::vector<std::string> misplaced;
  std::vector<unsigned> places;
  for (std::size_t k = 0; k < settings.given.size(); ++k) {
    const std::string& name = settings.spelled[k];
    // Settings::given holds names copied from this table, so the search finds its row and the
    // result is used without a check against the end.
    const auto option = std::find_if(kOptions.begin(), kOptions.end(),
                                     [&](const OptionRow& o) { return settings.given[k] == o.name; });
    // A row's modes are a set of bits and the settings hold the one mode chosen; a shared bit
    // means the option applies.
    if (option->modes & settings.mode) continue;
    // An option repeated in the same spelling is named once. "-r" and "--recursive" count as two,
    // since the message shows what was typed.
    if (std::find(misplaced.begin(), misplaced.end(), name) != misplaced.end()) continue;
    misplaced.push_back(name);
    places.push_back(option->modes);
  }
  if (misplaced.empty()) return;
  std::string message;
  for (std::size_t k = 0; k < misplaced.size(); ++k) {
    if (!message.empty()) message += "; ";
    message += misplaced[k] + " is for " + Where(places[k]);
  }
  // For --json on a single page to lock, the whole message reads "--json is for folders and audit,
  // not lock of one page (see --help)".
  throw Failure(2, message + ", not " + ModeName(settings.mode) + " (see --help)");
}

// A file of the owner's that goes into every page (a logo, a template): one too large is a
// refusal (exit 2, `tooLarge`), one that cannot be read a failure (exit 1).
std::string ReadOwnerFile(const std::string& path, std::uint64_t limit, const std::string& tooLarge) {
  try {
    // The limit goes to the read itself, and its size error is caught apart from the other file
    // errors: the first is a wrong choice of file and gets the caller's wording, the second keeps
    // lockcore's message.
    return lockcore::ReadFile(path, limit);
  } catch (const lockcore::EFileTooLarge&) {
    throw Failure(2, tooLarge);
  } catch (const lockcore::EFileError& error) {
    throw Failure(1, error.what());
  }
}

// The look's files read and checked, and the look refused where it cannot serve: all before a
// password is asked for.
void ReadPromptLook(Settings& settings) {
  // Collected in the order of kLookOptions, not of the command line, for the refusal below to name
  // them all in one sentence.
  std::vector<std::string> given;
  for (const char* option : kLookOptions)
    if (settings.Given(option)) given.emplace_back(option);
  // With no look option the settings keep their defaults and no file is read. Unlocking ends here
  // too, as RefuseMisplacedOptions has already turned these options away for it.
  if (given.empty()) return;
  if (settings.classic)
    throw Failure(2, Listed(given) + (given.size() == 1 ? " is" : " are") +
                         " for the strong format's prompt; a classic page's text is fixed (drop --classic)");
  // Checked as a pair, because how well the accent can be read depends on the background; that is
  // why neither option's function could do it alone.
  const std::string colours = lockcore::CheckColours(settings.look.accent, settings.look.background);
  if (!colours.empty()) throw Failure(2, "colours refused: " + colours);
  if (!settings.logoFile.empty()) {
    const std::string bytes = ReadOwnerFile(settings.logoFile, lockcore::kMaxLogoBytes,
                                            "--logo " + settings.logoFile +
                                                ": the logo is larger than 256 KB, the most that goes into a page");
    // The result holds either a refusal with its reason or the image as a data address. Only the
    // file's bytes are passed on, so its name plays no part in the answer.
    auto address = lockcore::LogoDataAddress(bytes);
    if (const auto* refusal = std::get_if<lockcore::LogoRefusal>(&address))
      throw Failure(2, "--logo " + settings.logoFile + ": " + refusal->reason);
    // Has to be stored before the template is filled below: FillTemplate is given the whole look,
    // the logo included.
    settings.look.logo = std::move(std::get<std::string>(address));
  }
  if (!settings.templateFile.empty()) {
    const std::string html = ReadOwnerFile(settings.templateFile, lockcore::kMaxTemplateBytes,
                                           "--template " + settings.templateFile + ": larger than 1024 KB");
    auto frame = lockcore::FillTemplate(html, settings.look);
    if (const auto* refusal = std::get_if<lockcore::TemplateRefusal>(&frame))
      throw Failure(2, "--template " + settings.templateFile + ": " + refusal->reason);
    // The filled frame is kept rather than the template's name, so the lock that follows takes it
    // from the settings and does not read the file again.
    settings.frame = std::move(std::get<lockcore::PageFrame>(frame));
  }
}

}  // namespace

// The limit that holds without --max-size. The help text of that option names the default in
// words, so a change of the constant needs a change there too.
Settings::Settings() : maxSize(lockcore::kDefaultMaxPageSize) {}

// Ask with the long name from the table: "-o" is recorded as "--output", so Given("-o") would be
// false even when it was typed.
bool Settings::Given(const char* name) const { return std::find(given.begin(), given.end(), name) != given.end(); }

// Both tables are built during static initialisation, so a static initialiser in another source
// file must not call these: it may run before the tables exist.
const std::vector<OptionRow>& OptionTable() { return kOptions; }
const std::vector<CommandRow>& CommandTable() { return kCommands; }

std::string ModeName(Mode mode) {
  for (const CommandRow& command : kCommands) {
    // Tested first, or a command whose two modes are equal would match the next line and read
    // "audit of one page".
    if (command.page == command.folder && mode == command.page) return command.name;
    if (mode == command.page) return std::string(command.name) + " of one page";
    if (mode == command.folder) return std::string(command.name) + " of a folder or several pages";
  }
  // Reached for a value that is no command's mode, such as a combination of several.
  return "this command";
}

// Parses and checks in an order that matters: collect the options, find the command, fix the mode,
// refuse options foreign to it, then refuse combinations. The returned settings hold at least one
// input, and a mode that belongs to the command. Nothing is asked of the user here.
Settings ParseCommandLine(const std::vector<std::string>& arguments) {
  Settings settings;
  std::vector<std::string> positional;
  bool optionsEnded = false;
  for (std::size_t k = 0; k < arguments.size(); ++k) {
    const std::string& argument = arguments[k];
    // Only the first "--" ends the options; a second one is taken as an ordinary name.
    if (!optionsEnded && argument == "--") {
      optionsEnded = true;
      continue;
    }
    // A lone "-" is shorter than two characters and so counts as a name, which a page command
    // takes as standard input. An empty argument also lands here and is refused later by the
    // checks on the inputs.
    if (optionsEnded || argument.size() < 2 || argument[0] != '-') {
      positional.push_back(argument);
      continue;
    }
    // "--name value", "--name=value" or "-o value".
    const std::size_t equals = argument.rfind("--", 0) == 0 ? argument.find('=') : std::string::npos;
    // Without an "=" the position is npos and the whole argument is the name. Only arguments that
    // start with "--" are split, so "-o=x" stays whole and matches no option.
    const std::string name = argument.substr(0, equals);
    const auto option = std::find_if(kOptions.begin(), kOptions.end(), [&](const OptionRow& o) {
      return name == o.name || (o.shortName && name == o.shortName);
    });
    // This call must not return: `option` is past the end of the table here, and the lines below
    // read through it.
    if (option == kOptions.end()) RefuseOption(argument);
    std::string value;
    if (option->value && equals != std::string::npos) {
      // Split at the first "=" only, so --title=a=b sets the title "a=b". The value may be empty;
      // the rows that cannot use an empty one refuse it themselves.
      value = argument.substr(equals + 1);
    } else if (option->value) {
      if (k + 1 >= arguments.size()) throw Failure(2, name + " needs " + ValueWords(option->value));
      // The next argument is the value whatever it looks like: in "-o --force" the output is named
      // "--force" and nothing is forced. Moving `k` on keeps it from being read again as an
      // option.
      value = arguments[++k];
    } else if (equals != std::string::npos) {
      throw Failure(2, std::string(option->name) + " takes no value");
    }
    // A bad value is refused at this point, before the command is known, so of several mistakes
    // the leftmost bad value is the one reported.
    option->apply(settings, value);
    // The two lists are filled side by side and must stay of equal length: for "-r", `given` gets
    // "--recursive" to look up the row and `spelled` gets "-r" for messages.
    settings.given.push_back(option->name);
    settings.spelled.push_back(name);
  }

  if (positional.empty()) throw Failure(2, "no command given (see --help)");
  // The command is the first plain argument, not the first argument, so options may stand before
  // it: "-r lock site -o out" works like "lock site -o out -r".
  settings.command = positional[0];
  const CommandRow* command = FindCommand(settings.command);
  if (!command) throw Failure(2, "unknown command " + settings.command + " (see --help)");
  settings.inputs.assign(positional.begin() + 1, positional.end());
  if (settings.inputs.empty() && command->page == kAudit)
    throw Failure(2, "give the folder to audit: veilmark-cli audit OUT_DIR");
  if (settings.inputs.empty()) throw Failure(2, "no input file given (see --help)");
  // What is named decides: several inputs, or a folder, make a folder job; one file a page.
  std::error_code error;
  // With an error code, a name that does not exist counts as no folder instead of throwing. It
  // becomes a page job, and the failure to read it is reported there.
  const bool folder = settings.inputs.size() > 1 ||
                      std::filesystem::is_directory(lockcore::PathFromUtf8(settings.inputs[0]), error);
  settings.mode = folder ? command->folder : command->page;
  // Possible only now: the mode depends on the command and its inputs, which may come after the
  // options they govern.
  RefuseMisplacedOptions(settings);

  // readers add: --generate-password makes the new reader's password; the ring still opens with
  // an existing reader's, from the usual password options.
  if (settings.mode == kReaders) std::swap(settings.generateNewPassword, settings.password.generate);
  // Comes after the swap above, so for `readers` this check no longer sees --generate-password as
  // a source of the password that opens the ring.
  CheckPasswordOptions(settings.password);
  // --no-remember passes with --classic, since it asks for nothing the classic format lacks; only
  // a remember setting of true is refused.
  if (settings.classic &&
      (settings.iterations || settings.remember.value_or(false) || settings.rememberDays || settings.shareLink))
    throw Failure(2, "--iterations, --remember, --remember-days and --share-link are for the strong format, not --classic");
  // Only an explicit --no-remember equals false here. With neither option given the setting is
  // empty, and --remember-days may then imply remembering.
  if (settings.rememberDays && settings.remember == std::optional<bool>(false))
    throw Failure(2, "--remember-days is for a page that offers remembering, not with --no-remember");
  // An audit must leave before the folder check below: its input is a folder, but it has no
  // --output, and that check would demand one. RunAuditCommand does its own checks.
  if (settings.mode == kAudit) return settings;
  if (settings.classic && settings.privateAssets) throw Failure(2, "--private-assets is for the strong format, not --classic");
  if (!settings.keyRing.empty() && settings.classic) throw Failure(2, "--keyring is for the strong format, not --classic");
  if (!settings.keyRing.empty() && settings.shareLink)
    throw Failure(2, "with --keyring a link is one of the key ring's readers: veilmark-cli readers link KEYRING NAME");
  // Only whether a key ring was named is known here, not whether its file exists, so a reader
  // given for an existing ring is not refused at this point.
  if (!settings.reader.empty() && settings.keyRing.empty())
    throw Failure(2, "--reader names the first reader of a new key ring: give --keyring FILE too");
  if (settings.mode == kRelock && settings.keyRing.empty())
    throw Failure(2, "relock needs the site's key ring: --keyring FILE");
  // These modes write no new page or folder under a name given with -o, so the checks on the
  // prompt's look and on the output are not for them.
  if (settings.mode & kKeyRingModes) return settings;
  // Stands after the refusals that need no file, so a contradictory command line is turned away
  // before a logo or a template is read.
  ReadPromptLook(settings);
  if (folder) {
    // A folder job writes a tree of files, which standard output cannot take, so "-" is refused as
    // well as a missing or empty name.
    if (!settings.outputGiven || settings.output.empty() || settings.output == "-")
      throw Failure(2, "give the folder to write with -o OUT_DIR");
    return settings;
  }
  // From here on there is exactly one input: none was refused above, and several would have made
  // this a folder job.
  const std::string& input = settings.inputs[0];
  if (input.empty()) throw Failure(2, "the input file name is empty");
  if (settings.outputGiven && settings.output.empty()) throw Failure(2, "the output file name (-o) is empty");
  // A password taken from standard input is its first line, and the page would be read from the
  // same stream, so one would use up part of the other.
  if (input == "-" && settings.password.fromStdin)
    throw Failure(2, "the page and the password can't both come from standard input; "
                     "use --password-file or the terminal prompt for the password");
  // RunPageCommand looks for the assets in the folder that holds the page's file, and a page from
  // standard input has no such folder.
  if (input == "-" && settings.inlineAssets)
    throw Failure(2, "--inline-assets reads the files beside the page: give the page's file, not standard input");
  return settings;
}

// Builds the text of --help from the two tables, with the fixed paragraphs between and after them.
// A new row shows up by itself; only the layout rules here need care when a name or placeholder
// gets long.
std::string HelpText() {
  std::string help = "Usage:";
  for (const CommandRow& command : kCommands) {
    std::string usage = command.usage;
    // Each line break becomes a break and 7 spaces, the width of "Usage: ", so further lines align
    // under the first. The step of 8 is the length of what was put in and has to change with it.
    for (std::size_t at = 0; (at = usage.find('\n', at)) != std::string::npos; at += 8) usage.replace(at, 1, "\n       ");
    // `help` equals "Usage:" only for the first command, which continues that line; the others
    // start with the 7 spaces.
    help += (help == "Usage:" ? " " : "       ") + usage + "\n";
  }
  help += "\n";
  for (const CommandRow& command : kCommands) {
    std::string summary = command.summary;
    // The same for the summaries, indented by 8 to stand beside the padded names: a break and 8
    // spaces are 9 characters, hence the step.
    for (std::size_t at = 0; (at = summary.find('\n', at)) != std::string::npos; at += 9) summary.replace(at, 1, "\n        ");
    // Pads the name to 8 columns: "lock" gets 4 spaces and "readers" 1.
    help += std::string(command.name) + std::string(8 - std::string(command.name).size(), ' ') + summary + "\n";
  }
  help +=
      "\n"
      "One page gives one file. A folder, or several pages, give a folder (-o OUT_DIR): every\n"
      ".html/.htm page is locked into the same path under it, every other file copied, so it\n"
      "is a working site. Pages locked already are copied, not locked twice; the source is\n"
      "never written to, and OUT_DIR may not lie inside it. The pages of one job share one\n"
      "password and one salt: the key is derived once, and whoever has the password (or a\n"
      "remembered key) for one page has them all. An INPUT of '-' reads the page from\n"
      "standard input and writes to standard output.\n"
      "\n"
      "Formats:\n"
      "  strong (default)  AES-256, slow password hash: unreadable without the password (unless it\n"
      "                    is easy to guess); a wrong password is refused. The whole page is locked.\n"
      "  --classic         keeps casual readers out, nothing more: guessing a little of the page\n"
      "                    reveals it, and a wrong password shows garbage. Only the body is locked.\n"
      "\n"
      "Options (\"lock:\", \"folders:\" and the like say where one applies; the others apply\n"
      "everywhere):\n";
  for (const OptionRow& option : kOptions) {
    std::string head = "  ";
    if (option.shortName) head += std::string(option.shortName) + ", ";
    head += option.name;
    if (option.value) head += std::string(" ") + option.value;
    std::string text = option.help;
    // The breaks written in the table do not count here: the text is wrapped anew below, after a
    // prefix that shifts every word.
    std::replace(text.begin(), text.end(), '\n', ' ');
    if (option.modes != kEveryMode) text.insert(0, Where(option.modes).append(": "));
    // The description starts in column 24. "  --password-file FILE" has 22 characters and gets 2
    // spaces; "  --new-password-file FILE" has 26, so its description starts on the next line. A
    // head of exactly 24 moves down too, or no space would part it from the text.
    help += head + (head.size() < 24 ? std::string(24 - head.size(), ' ') : "\n" + std::string(24, ' '));
    // The description wrapped into lines of at most 96 columns.
    std::size_t column = 24;
    for (std::size_t at = 0; at < text.size();) {
      std::size_t end = text.find(' ', at);
      // The last word has no space after it and runs to the end of the text.
      if (end == std::string::npos) end = text.size();
      const std::string word = text.substr(at, end - at);
      // A column above 24 means the line already holds a word. At column 90 a word of 5 letters
      // still fits (90 + 1 + 5 = 96) and one of 6 wraps. A word too long for any line is put on an
      // empty one whole, without a further break. Lengths are counted in bytes.
      if (column > 24 && column + 1 + word.size() > 96) {
        help += "\n" + std::string(24, ' ');
        column = 24;
      } else if (column > 24) {
        help += ' ';
        ++column;
      }
      help += word;
      column += word.size();
      // Steps over the space; after the last word this is one past the size, which ends the loop.
      at = end + 1;
    }
    help += "\n";
  }
  // --help and --version have no row in the table because Run answers them before any parsing, so
  // their lines are written out here, with the spaces to column 24 set by hand.
  help +=
      "  --help                show this help\n"
      "  --version             show the version\n"
      "\n"
      "Without a password option, the password is asked for on the terminal (twice for lock).\n"
      "It is never taken from the command line. Exit status: 0 done, 1 a failure (in a folder\n"
      "job: any page failed; each is named with its reason), 2 a mistake on the command line.\n";
  return help;
}

}  // namespace cli
