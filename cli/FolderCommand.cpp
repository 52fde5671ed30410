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

#include "cli/Options.h"
#include "cli/Password.h"
#include "lockcore/FolderJob.h"
#include "lockcore/PageCipher.h"
#include "lockcore/StrongPage.h"
#include "lockcore/Unicode.h"

namespace cli {

const char kFolderUsage[] =
    "\n"
    "Folders and several pages:\n"
    "  veilmark-cli lock SRC_DIR -o OUT_DIR [-r] [options]\n"
    "  veilmark-cli lock a.html b.html -o OUT_DIR [options]\n"
    "  veilmark-cli unlock LOCKED_DIR -o OUT_DIR [-r] [options]\n"
    "Every .html/.htm page is locked into the same path under OUT_DIR; every other file is\n"
    "copied unchanged, so OUT_DIR is a working site. The source is never written to;\n"
    "OUT_DIR may not lie inside it. Pages that are locked already are copied, not locked twice.\n"
    "Pages are locked in the strong format (AES-256-GCM) unless --classic. All pages of one job\n"
    "share one password and one salt, so the key is derived once, and a reader who unlocks one\n"
    "page and ticks \"Remember on this device\" opens every page of the site without typing it\n"
    "again. The trade-off: the pages share one key, so whoever has the password (or a device's\n"
    "remembered key) for one page has them all; lock parts that need other readers separately.\n"
    "  -r, --recursive       include sub-folders\n"
    "  --inline-assets       put each page's local style sheets, scripts, images and icons into\n"
    "                        it, so it keeps its look wherever it is saved (only files inside\n"
    "                        SRC_DIR are read; http(s) addresses stay as they are)\n"
    "  --inline-limit MB     the most a page may take in inlined assets (default 20)\n"
    "  --classic             lock in the classic format (no salt, no key; weak)\n"
    "  --iterations N        key-derivation rounds for the strong format (default 600000)\n"
    "  --max-size SIZE       a larger page is not read and fails by name (default 512M)\n"
    "  --link                other files as hard links to the source where the file system\n"
    "                        allows, not copies (editing one in OUT_DIR then edits the source)\n"
    "  -q, --quiet           no summary line (failures are still named)\n"
    "  --exclude GLOB        leave matching files out of OUT_DIR (may be repeated): a GLOB\n"
    "                        without '/' matches any name along a file's path ('*.md', 'drafts'),\n"
    "                        one with '/' its path under SRC_DIR ('search/*')\n"
    "  --no-audit            lock: skip the leak audit (see audit below) that ends the job\n"
    "Exit status 1 when any page failed; each failure is named with its reason. Once the pages\n"
    "are locked, every other file in OUT_DIR is read for text of the pages just locked; each file\n"
    "that shows some is named in a warning, and the summary says how many there are.\n";

namespace {

struct FolderOptions {
  lockcore::FolderJobOptions job;
  PasswordOptions password;
  bool quiet = false, classic = false, outputGiven = false, noAudit = false;
  std::uint32_t iterations = lockcore::kDefaultIterations;
};

bool TakesValue(const std::string& argument) {
  return argument == "-o" || argument == "--output" || argument == "--password-file" || argument == "--password-env" ||
         argument == "--inline-limit" || argument == "--iterations" || argument == "--max-size" ||
         argument == "--exclude";
}

FolderOptions Parse(const std::vector<std::string>& arguments) {
  FolderOptions options;
  std::string command;
  for (std::size_t k = 0; k < arguments.size(); ++k) {
    const std::string& argument = arguments[k];
    const auto value = [&](const char* what) -> const std::string& { return OptionValue(arguments, k, what); };
    if (argument == "-o" || argument == "--output") {
      options.job.outputFolder = value("a folder");
      options.outputGiven = true;
    } else if (argument == "-r" || argument == "--recursive") {
      options.job.recursive = true;
    } else if (argument == "--force") {
      options.job.force = true;
    } else if (argument == "-q" || argument == "--quiet") {
      options.quiet = true;
    } else if (argument == "--inline-assets") {
      options.job.inlineAssets = true;
    } else if (argument == "--inline-limit") {
      const std::string& text = value("a size in MB");
      std::size_t used = 0;
      unsigned long megabytes = 0;
      try {
        megabytes = std::stoul(text, &used);
      } catch (const std::exception&) {
        used = 0;
      }
      if (used != text.size() || megabytes == 0 || megabytes > 4096)
        throw Failure(2, "--inline-limit takes a whole number of MB from 1 to 4096");
      options.job.inlineLimit = static_cast<std::uintmax_t>(megabytes) << 20;
    } else if (argument == "--max-size") {
      options.job.maxPageSize = ParseMaxSize(value("a size"));
    } else if (argument == "--link") {
      options.job.link = true;
    } else if (argument == "--classic") {
      options.classic = true;
    } else if (argument == "--iterations") {
      options.iterations = ParseIterations(value("a number"));
    } else if (argument == "--exclude") {
      options.job.excludes.push_back(value("a pattern such as '*.md'"));
    } else if (argument == "--no-audit") {
      options.job.audit = false;
      options.noAudit = true;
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
    } else if (argument.size() > 1 && argument[0] == '-') {
      RefuseOption(argument);
    } else if (command.empty()) {
      command = argument;
    } else {
      options.job.sources.push_back(argument);
    }
  }
  options.job.mode = command == "unlock" ? lockcore::FolderJobMode::Unlock : lockcore::FolderJobMode::Lock;
  if (!options.outputGiven || options.job.outputFolder.empty() || options.job.outputFolder == "-")
    throw Failure(2, "give the folder to write with -o OUT_DIR");
  CheckPasswordOptions(options.password, options.job.mode == lockcore::FolderJobMode::Lock);
  if (options.job.inlineAssets && options.job.mode == lockcore::FolderJobMode::Unlock)
    throw Failure(2, "--inline-assets belongs to lock");
  if (options.noAudit && options.job.mode == lockcore::FolderJobMode::Unlock)
    throw Failure(2, "--no-audit belongs to lock");
  return options;
}

// The single updating line on a terminal, at most ten times a second.
class ProgressLine {
 public:
  ProgressLine(std::ostream& err, bool lock) : err_(err), verb_(lock ? "locking " : "unlocking ") {}
  void Show(const lockcore::FolderJobProgress& progress) {
    if (progress.auditing) {
      err_ << "\r\x1b[Kaudit: looking for text of the locked pages in the other files" << std::flush;
      shown_ = true;
      return;
    }
    const auto now = std::chrono::steady_clock::now();
    if (progress.filesDone != progress.files && now - last_ < std::chrono::milliseconds(100)) return;
    last_ = now;
    const double megabytes = static_cast<double>(progress.bytesDone) / (1 << 20);
    char rate[32];
    std::snprintf(rate, sizeof rate, "%.1f MB/s", progress.seconds > 0 ? megabytes / progress.seconds : 0.0);
    std::string current = Shown(progress.current);
    if (current.size() > 40) current = "..." + current.substr(current.size() - 37);
    err_ << "\r\x1b[K" << verb_ << progress.pagesDone << "/" << progress.pages << " pages  " << rate << "  "
         << current << std::flush;
    shown_ = true;
  }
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
  if (job.recursive || job.sources.size() != 1 || !std::filesystem::is_directory(job.sources[0], error)) return names;
  for (std::filesystem::directory_iterator it(job.sources[0], error), end; !error && it != end; it.increment(error))
    if (it->is_directory(error) && !it->is_symlink(error)) names.push_back(it->path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

bool IsFolderCommand(const std::vector<std::string>& arguments) {
  std::vector<std::string> positional;
  for (std::size_t k = 0; k < arguments.size(); ++k) {
    const std::string& argument = arguments[k];
    if (argument == "-r" || argument == "--recursive" || argument == "--inline-assets" ||
        argument == "--inline-limit" || argument == "-q" || argument == "--quiet")
      return !positional.empty() && (positional[0] == "lock" || positional[0] == "unlock");
    if (TakesValue(argument)) {
      ++k;
      continue;
    }
    if (argument.size() > 1 && argument[0] == '-') continue;
    positional.push_back(argument);
  }
  if (positional.size() < 2 || (positional[0] != "lock" && positional[0] != "unlock")) return false;
  if (positional.size() > 2) return true;
  struct stat info {};
  return ::stat(positional[1].c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

int RunFolderCommand(const std::vector<std::string>& arguments, Streams streams, bool showProgress) {
  try {
    const FolderOptions options = Parse(arguments);
    const bool lock = options.job.mode == lockcore::FolderJobMode::Lock;
    const lockcore::FolderJobPlan plan = lockcore::PlanFolderJob(options.job);
    if (const auto left = SubfoldersLeftOut(options.job); !left.empty()) {
      std::string names;
      for (std::size_t k = 0; k < left.size() && k < 10; ++k) names += (k ? ", " : "") + left[k];
      if (left.size() > 10) names += " and " + std::to_string(left.size() - 10) + " more";
      Say(streams.err, "left out " + std::to_string(left.size()) + " sub-folder" + (left.size() == 1 ? "" : "s") +
                           " (" + names + "); -r includes them");
    }
    std::string password = GetPassword(options.password, lock, streams);
    // Unlocking reads either format; locking writes the strong one unless --classic.
    const std::unique_ptr<lockcore::PageCipher> cipher =
        lock && options.classic ? lockcore::MakeClassicCipher(lockcore::Utf8ToUtf16(password))
                                : lockcore::MakeStrongCipher(password, options.iterations);
    std::fill(password.begin(), password.end(), '\0');

    ProgressLine line(streams.err, lock);
    lockcore::FolderJobProgressCallback progress;
    if (showProgress) progress = [&](const lockcore::FolderJobProgress& state) { line.Show(state); };
    const lockcore::FolderJobSummary summary = lockcore::RunFolderJob(plan, options.job, *cipher, progress);
    line.Clear();

    for (const std::string& skip : summary.skips) Say(streams.err, "skipped " + skip);
    for (const lockcore::ItemReport& report : summary.reports) {
      switch (report.outcome) {
        case lockcore::ItemOutcome::Failed:
          Say(streams.err, report.relative + " failed: " + report.reason);
          break;
        case lockcore::ItemOutcome::AlreadyLocked:
          Say(streams.err, report.relative + " is a locked page already; copied as it is");
          break;
        case lockcore::ItemOutcome::NotLocked:
          Say(streams.err, report.relative + " is not a locked page; copied as it is");
          break;
        default:
          break;
      }
      for (const std::string& note : report.notes) Say(streams.err, report.relative + ": " + note);
    }
    // The leak audit: one warning per file, the count in the summary.
    const std::vector<std::string> leaking = summary.audit.LeakingFiles();
    for (const std::string& file : leaking) Say(streams.err, "warning: " + lockcore::LeakingFileLine(summary.audit, file));
    for (const std::string& error : summary.audit.errors) Say(streams.err, "warning: the leak audit: " + error);
    if (!options.quiet) {
      streams.out << lockcore::SummaryLine(summary, options.job.mode) << '\n';
      if (!leaking.empty()) streams.out << Shown(lockcore::AuditSummaryLine(leaking.size(), options.job.outputFolder)) << '\n';
    }
    streams.out.flush();
    return summary.failed > 0 ? 1 : 0;
  } catch (const Failure& failure) {
    Say(streams.err, failure.what());
    return failure.exitCode;
  } catch (const lockcore::EOutputsExist& refused) {
    Say(streams.err, std::string(refused.what()) + "; use --force to replace them");
    return 1;
  } catch (const std::exception& error) {
    Say(streams.err, error.what());
    return 1;
  }
}

}  // namespace cli
