/*
 * Carries one folder job from parsed settings to an exit code. RunFolderCommand copies the
 * settings into a job, plans it, notes the sub-folders left out, and only then obtains a password
 * or the key ring's keys, from which one cipher is made for the whole run. While the plan runs,
 * progress is drawn on the error stream, and that line is wiped before the reports follow it.
 * Warnings and reports go to the error stream, the summary to the output stream, as JSON or as
 * text.
 */
#include "cli/FolderCommand.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <stdexcept>

#include "cli/CommandLine.h"
#include "cli/KeyRingCommand.h"
#include "cli/Options.h"
#include "cli/Password.h"
#include "lockcore/FolderJob.h"
#include "lockcore/PageCipher.h"
#include "lockcore/StrongPage.h"
#include "lockcore/Unicode.h"
#include "lockcore/Utf8Path.h"

namespace cli {

namespace {

// The single updating line on a terminal, at most ten times a second.
class ProgressLine {
 public:
  ProgressLine(std::ostream& err, bool lock) : err_(err), verb_(lock ? "locking " : "unlocking ") {}
  void Show(const lockcore::FolderJobProgress& progress) {
    if (progress.auditing) {
      // The carriage return goes back to the first column and ESC [K erases to the end of the
      // line, so a shorter text leaves nothing of a longer one behind.
      err_ << "\r\x1b[Kaudit: looking for text of the locked pages in the other files" << std::flush;
      shown_ = true;
      return;
    }
    const auto now = std::chrono::steady_clock::now();
    // The update for the last file ignores the 100 ms limit; otherwise the line could stay at an
    // earlier count.
    if (progress.filesDone != progress.files && now - last_ < std::chrono::milliseconds(100)) return;
    last_ = now;
    const double megabytes = static_cast<double>(progress.bytesDone) / (1 << 20);
    char rate[32];
    std::snprintf(rate, sizeof rate, "%.1f MB/s", progress.seconds > 0 ? megabytes / progress.seconds : 0.0);
    // Escaping comes before cutting because it can lengthen the name. Above 40 bytes the last 37
    // are kept behind "...", which makes 40 again, and the end of the path, where the file name
    // is, stays visible.
    std::string current = Shown(progress.current);
    if (current.size() > 40) current = "..." + current.substr(current.size() - 37);
    err_ << "\r\x1b[K" << verb_ << progress.pagesDone << "/" << progress.pages << " pages  " << rate << "  "
         << current << std::flush;
    shown_ = true;
  }
  // Writes nothing when Show never drew, so an error stream without progress gets no escape
  // sequences.
  void Clear() {
    if (shown_) err_ << "\r\x1b[K" << std::flush;
  }

 private:
  std::ostream& err_;
  const char* verb_;
  std::chrono::steady_clock::time_point last_{};
  bool shown_ = false;
};

// The sub-folders of a folder job's one source folder that a job without -r leaves out, by name.
std::vector<std::string> SubfoldersLeftOut(const lockcore::FolderJobOptions& job) {
  std::vector<std::string> names;
  std::error_code error;
  if (job.recursive || job.sources.size() != 1) return names;
  const std::filesystem::path source = lockcore::PathFromUtf8(job.sources[0]);
  if (!std::filesystem::is_directory(source, error)) return names;
  // The error_code overloads report a folder that cannot be read through `error`, which ends the
  // loop with the names found so far. This list only feeds a notice, so it must not stop the job.
  // Symbolic links to folders are not listed.
  for (std::filesystem::directory_iterator it(source, error), end; !error && it != end; it.increment(error))
    if (it->is_directory(error) && !it->is_symlink(error)) names.push_back(lockcore::Utf8FromPath(it->path().filename()));
  // Directory iteration has no specified order; sorting keeps the notice the same from run to run.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

int RunFolderCommand(const Settings& settings, Streams& streams) {
  const bool lock = settings.mode == kLockFolder;
  lockcore::FolderJobOptions job;
  job.mode = lock ? lockcore::FolderJobMode::Lock : lockcore::FolderJobMode::Unlock;
  job.sources = settings.inputs;
  job.outputFolder = settings.output;
  job.recursive = settings.recursive;
  job.force = settings.force;
  job.inlineAssets = settings.inlineAssets;
  job.inlineLimit = settings.inlineLimit;
  job.maxPageSize = settings.maxSize;
  job.link = settings.link;
  job.excludes = settings.excludes;
  job.audit = !settings.noAudit;
  job.privateAssets = settings.privateAssets;
  job.publicPatterns = settings.publicPatterns;

  // Planning precedes the password, so an exception from it ends the command before anyone is
  // prompted.
  const lockcore::FolderJobPlan plan = lockcore::PlanFolderJob(job);
  if (const auto left = SubfoldersLeftOut(job); !left.empty()) {
    std::string names;
    // At most ten names are written out: 13 folders give ten names and " and 3 more".
    for (std::size_t k = 0; k < left.size() && k < 10; ++k) names += (k ? ", " : "") + left[k];
    if (left.size() > 10) names += " and " + std::to_string(left.size() - 10) + " more";
    Say(streams.err, "left out " + std::to_string(left.size()) + " sub-folder" + (left.size() == 1 ? "" : "s") +
                         " (" + names + "); -r includes " + (left.size() == 1 ? "it" : "them"));
  }
  // Unlocking reads either format; locking writes the strong one unless --classic.
  lockcore::CipherChoice choice;
  choice.classic = lock && settings.classic;
  choice.iterations = settings.iterations.value_or(lockcore::kDefaultIterations);
  choice.rememberDays = lockcore::RememberDays(settings.remember, settings.rememberDays);
  if (lock) {
    // Every page of the site asks in the owner's words and look.
    choice.look = settings.look;
    choice.frame = settings.frame;
  }
  // choice.rememberDays must be set by now, as it goes into the site keys. With a key ring the
  // password comes back through the reference argument, and no link token is made here.
  if (lock && !settings.keyRing.empty()) {
    // The key ring's site: the same content key, site id and salt as every earlier build.
    choice.keys = KeyRingSiteKeys(settings, streams, choice.passwordUtf8, choice.rememberDays);
  } else {
    choice.passwordUtf8 = GetPassword(settings.password, lock, streams);
    if (lock && settings.shareLink) choice.linkToken = lockcore::NewLinkToken();
  }
  const std::unique_ptr<lockcore::PageCipher> cipher = lockcore::MakeCipher(choice);
  // Has to stay after MakeCipher: zeros written earlier would be what the cipher is made from.
  std::fill(choice.passwordUtf8.begin(), choice.passwordUtf8.end(), '\0');

  ProgressLine line(streams.err, lock);
  lockcore::FolderJobProgressCallback progress;
  // The callback holds `line` by reference, so `line` must outlive RunFolderJob. Without
  // streams.progress the callback stays empty.
  if (streams.progress) progress = [&](const lockcore::FolderJobProgress& state) { line.Show(state); };
  const lockcore::FolderJobSummary summary = lockcore::RunFolderJob(plan, job, *cipher, progress);
  line.Clear();

  for (const std::string& reportLine : lockcore::ReportLines(summary)) Say(streams.err, reportLine);
  // With --json the output stream gets one line for each failed item first and the summary as the
  // last line.
  if (settings.json)
    for (const lockcore::ItemReport& report : summary.reports)
      if (report.outcome == lockcore::ItemOutcome::Failed) streams.out << lockcore::FailureJson(report) << '\n';
  // The leak audit: one warning per file, the count in the summary.
  const std::vector<std::string> leaking = summary.audit.LeakingFiles();
  for (const std::string& file : leaking) Say(streams.err, "warning: " + lockcore::LeakingFileLine(summary.audit, file));
  for (const std::string& error : summary.audit.errors) Say(streams.err, "warning: the leak audit: " + error);
  if (settings.json) {
    streams.out << lockcore::SummaryJson(summary, job.mode) << '\n';
  } else if (!settings.quiet) {
    streams.out << lockcore::SummaryLine(summary, job.mode) << '\n';
    if (!leaking.empty()) streams.out << Shown(lockcore::AuditSummaryLine(leaking.size(), job.outputFolder)) << '\n';
  }
  // With nothing done there is no page for the link to open. The text goes to the error stream
  // even with --json or --quiet, which keeps it out of the parsed output.
  if (choice.linkToken && summary.done > 0)
    streams.err << "Share link (opens every page of this job without the password; whoever has it can read them): "
                   "a page's address followed by #k="
                << lockcore::LinkTokenText(*choice.linkToken) << '\n';
  streams.out.flush();
  // The exit code depends on summary.failed alone; the leak warnings above do not change it here.
  return summary.failed > 0 ? 1 : 0;
}

}  // namespace cli
