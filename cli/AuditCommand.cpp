/*
 * Runs a leak audit over one folder and turns the report into output lines and an exit code. The
 * text to look for comes either from the originals under --source or from the locked pages, opened
 * with a password; both become one reader that the audit is handed. Findings go to standard
 * output, errors to standard error, and whatever stops the audit leaves as a Failure with exit
 * code 2.
 */
#include "cli/AuditCommand.h"

#include <filesystem>

#include <iostream>

#include "cli/CommandLine.h"
#include "cli/Options.h"
#include "cli/Password.h"
#include "lockcore/Audit.h"
#include "lockcore/Utf8Path.h"

namespace cli {

int RunAuditCommand(const Settings& settings, Streams& streams) {
  if (settings.inputs.size() > 1)
    throw Failure(2, "unexpected argument " + settings.inputs[1] + " (audit takes one folder; see --help)");
  // ParseCommandLine refuses an audit with no input, so the first one exists here, though it may
  // be an empty string.
  const std::string& folder = settings.inputs[0];
  if (folder.empty()) throw Failure(2, "give the folder to audit: veilmark-cli audit OUT_DIR");
  const PasswordOptions& password = settings.password;
  if (!settings.source.empty() && (password.fromStdin || !password.file.empty() || !password.environment.empty()))
    throw Failure(2, "give either --source or a password, not both: the originals are read, or the locked pages unlocked");
  if (!settings.source.empty()) {
    std::error_code error;
    // With an error code, a path that does not exist gives false instead of throwing, so it is
    // refused here too.
    if (!std::filesystem::is_directory(lockcore::PathFromUtf8(settings.source), error))
      throw Failure(2, "--source " + settings.source + " is not a folder");
  }
  try {
    lockcore::LockedPageReader reader;
    if (!settings.source.empty()) {
      reader = lockcore::ReadOriginalsIn(settings.source);
    } else {
      std::string text = GetPassword(password, /*locking=*/false, streams);
      reader = lockcore::UnlockWithPassword(text);
      std::fill(text.begin(), text.end(), '\0');
    }
    const lockcore::AuditReport report = lockcore::LeakAudit().Run(folder, reader);
    for (const lockcore::LeakFinding& finding : report.findings)
      streams.out << (settings.json ? lockcore::FindingJson(finding) : Shown(lockcore::FindingLine(finding))) << '\n';
    for (const std::string& error : report.errors) Say(streams.err, error);
    const std::size_t leaking = report.LeakingFiles().size();
    // Errors were named above already; a folder without locked pages gives 2, not the 0 of an
    // audit that found nothing.
    if (report.lockedPages == 0) {
      Say(streams.err, folder + " holds no locked page; nothing to audit");
      return 2;
    }
    if (!settings.json) {
      const std::string pages = std::to_string(report.lockedPages) + " locked page" + (report.lockedPages == 1 ? "" : "s");
      const std::string read = std::to_string(report.filesRead) + " other file" + (report.filesRead == 1 ? "" : "s") + " read";
      if (leaking == 0)
        streams.out << "no file shows text of the " << pages << " (" << read << ")\n";
      else
        streams.out << leaking << (leaking == 1 ? " file shows" : " files show") << " text of the " << pages << " ("
                    << read << ")\n";
    }
    streams.out.flush();
    // Errors outrank findings: three leaking files and one unreadable file give 2, not 1.
    if (!report.errors.empty()) return 2;
    return leaking > 0 ? 1 : 0;
  } catch (const Failure&) {
    // A Failure keeps its own exit code; the handler below would give 2.
    throw;
  } catch (const std::exception& error) {  // EAuditFailed: the folder cannot be read at all
    throw Failure(2, error.what());
  }
}

}  // namespace cli
