#include "cli/AuditCommand.h"

#include <sys/stat.h>

#include <iostream>

#include "cli/Options.h"
#include "cli/Password.h"
#include "lockcore/Audit.h"

namespace cli {

const char kAuditUsage[] =
    "\n"
    "Finding text of locked pages left in the clear:\n"
    "  veilmark-cli audit OUT_DIR [--source SRC_DIR | --password-file FILE | --password-stdin |\n"
    "                     --password-env NAME] [--json]\n"
    "Reads every file under OUT_DIR (gzip and brotli copies opened) and names each one that still\n"
    "shows text of a page locked there: markdown copies, search indexes, sitemaps and feeds,\n"
    "script chunks, source maps, descriptions in other pages. Each finding gives the file, the\n"
    "line and column, the locked page, and the first and last word of the text. The locked pages'\n"
    "text comes from the password (asked for on the terminal unless given) or, with --source,\n"
    "from the originals at the same paths under SRC_DIR.\n"
    "  --source SRC_DIR      read the original pages instead of unlocking the locked ones\n"
    "  --json                each finding as one line of JSON\n"
    "Exit status 0 when no file shows locked text, 1 when one does, 2 when something could not\n"
    "be audited (each named with its reason).\n";

namespace {

struct AuditOptions {
  std::string folder, source;
  PasswordOptions password;
  bool json = false;
};

AuditOptions Parse(const std::vector<std::string>& arguments) {
  AuditOptions options;
  bool command = false, folder = false;
  for (std::size_t k = 0; k < arguments.size(); ++k) {
    const std::string& argument = arguments[k];
    if (argument == "--source") {
      options.source = OptionValue(arguments, k, "a folder");
      if (options.source.empty()) throw Failure(2, "--source needs a folder");
    } else if (argument == "--password-file") {
      options.password.file = OptionValue(arguments, k, "a file name");
    } else if (argument == "--password-env") {
      options.password.environment = OptionValue(arguments, k, "the name of an environment variable");
    } else if (argument == "--password-stdin") {
      options.password.fromStdin = true;
    } else if (argument == "--json") {
      options.json = true;
    } else if (argument.size() > 1 && argument[0] == '-') {
      RefuseOption(argument);
    } else if (!command) {
      command = true;
    } else if (!folder) {
      options.folder = argument;
      folder = true;
    } else {
      throw Failure(2, "unexpected argument " + argument + " (audit takes one folder; see --help)");
    }
  }
  if (!folder || options.folder.empty()) throw Failure(2, "give the folder to audit: veilmark-cli audit OUT_DIR");
  CheckPasswordOptions(options.password, /*locking=*/false);
  if (!options.source.empty() &&
      (options.password.fromStdin || !options.password.file.empty() || !options.password.environment.empty()))
    throw Failure(2, "give either --source or a password, not both: the originals are read, or the locked pages unlocked");
  if (!options.source.empty()) {
    struct stat info {};
    if (::stat(options.source.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
      throw Failure(2, "--source " + options.source + " is not a folder");
  }
  return options;
}

}  // namespace

bool IsAuditCommand(const std::vector<std::string>& arguments) {
  for (std::size_t k = 0; k < arguments.size(); ++k) {
    const std::string& argument = arguments[k];
    if (argument == "--source" || argument == "--password-file" || argument == "--password-env") {
      ++k;
      continue;
    }
    if (argument.size() > 1 && argument[0] == '-') continue;
    return argument == "audit";  // the first word that is no option names the command
  }
  return false;
}

int RunAuditCommand(const std::vector<std::string>& arguments, Streams streams) {
  try {
    const AuditOptions options = Parse(arguments);
    lockcore::LockedPageReader reader;
    if (!options.source.empty()) {
      reader = lockcore::ReadOriginalsIn(options.source);
    } else {
      std::string password = GetPassword(options.password, /*locking=*/false, streams);
      reader = lockcore::UnlockWithPassword(password);
      std::fill(password.begin(), password.end(), '\0');
    }
    const lockcore::AuditReport report = lockcore::LeakAudit().Run(options.folder, reader);
    for (const lockcore::LeakFinding& finding : report.findings)
      streams.out << (options.json ? lockcore::FindingJson(finding) : Shown(lockcore::FindingLine(finding))) << '\n';
    for (const std::string& error : report.errors) Say(streams.err, error);
    const std::size_t leaking = report.LeakingFiles().size();
    if (report.lockedPages == 0) {
      Say(streams.err, options.folder + " holds no locked page; nothing to audit");
      return 2;
    }
    if (!options.json) {
      const std::string pages = std::to_string(report.lockedPages) + " locked page" + (report.lockedPages == 1 ? "" : "s");
      const std::string read = std::to_string(report.filesRead) + " other file" + (report.filesRead == 1 ? "" : "s") + " read";
      if (leaking == 0)
        streams.out << "no file shows text of the " << pages << " (" << read << ")\n";
      else
        streams.out << leaking << (leaking == 1 ? " file shows" : " files show") << " text of the " << pages << " ("
                    << read << ")\n";
    }
    streams.out.flush();
    if (!report.errors.empty()) return 2;
    return leaking > 0 ? 1 : 0;
  } catch (const Failure& failure) {
    Say(streams.err, failure.what());
    return failure.exitCode;
  } catch (const std::exception& error) {  // EAuditFailed: the folder cannot be read at all
    Say(streams.err, error.what());
    return 2;
  }
}

}  // namespace cli
