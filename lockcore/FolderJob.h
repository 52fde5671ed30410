// Locking (or unlocking) a whole folder of pages, or several page files, into an output folder:
// every page is locked into the same relative path, every other file is copied (or, when asked,
// linked), so the output is a working site. The source is only ever read. Shared by veilmark-cli and the window;
// it knows nothing of terminals or GTK, and reports through a callback.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "lockcore/Audit.h"
#include "lockcore/Files.h"
#include "lockcore/PageCipher.h"

namespace lockcore {

enum class FolderJobMode { Lock, Unlock };

// A size as the user would write it: "512 MB", "100 KB", "1000 bytes".
std::string SizeText(std::uintmax_t size);

struct FolderJobOptions {
  FolderJobMode mode = FolderJobMode::Lock;
  std::vector<std::string> sources;  // one folder, or page files
  std::string outputFolder;
  bool recursive = false;     // a folder's sub-folders too
  bool force = false;         // replace outputs that exist
  bool inlineAssets = false;  // put a page's local style sheets, scripts and images into it
  std::uintmax_t inlineLimit = 20u << 20;
  // A larger page is not read, and fails by name; the same bound as for a single page.
  std::uintmax_t maxPageSize = kDefaultMaxPageSize;
  // Other files (and pages taken over as they are) as hard links to the source where the file
  // system allows, instead of copies: editing one in the output then edits the source too.
  bool link = false;
  unsigned threads = 0;  // 0: one per core
  // Files left out of the output, as lockcore::MatchesExclude means the patterns ("*.md",
  // "search/*"), matched against the path under the source folder.
  std::vector<std::string> excludes;
  // Once the pages are locked, look through the whole output folder for files that still show
  // their text (the leak audit, with the text handed over as each page is locked).
  bool audit = true;
  // Every file that is not a page sealed under the site's content key into the same path
  // (lockcore/SealedFile.h), and the site's service worker written at the output's root; the
  // files that stay public (lockcore::StaysPublic, `publicPatterns` among them) are copied.
  // Strong format only. Unlocking opens sealed files whatever this says.
  bool privateAssets = false;
  std::vector<std::string> publicPatterns;
};

// The job cannot start: the message says why (nothing has been written).
class EFolderJobRefused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
// Outputs exist and replacing them was not asked for.
class EOutputsExist : public EFolderJobRefused {
 public:
  using EFolderJobRefused::EFolderJobRefused;
};

// One file of the job.
struct FolderJobItem {
  std::string source;    // the file read (a link's target when the link stays inside the root)
  std::string relative;  // its path under the output folder, as under the source root
  std::string root;      // the source tree it belongs to; assets are read only inside it
  bool page = false;     // .html or .htm
  std::uintmax_t size = 0;
};

struct FolderJobPlan {
  std::string outputFolder;
  std::vector<FolderJobItem> items;
  std::vector<std::string> skipped;  // "relative path: reason", left out of the job
  std::size_t excluded = 0;          // files an exclude pattern left out
  std::size_t pages = 0;
};

// Walks the sources and checks that the job may run. Throws EFolderJobRefused.
FolderJobPlan PlanFolderJob(const FolderJobOptions& options);

enum class ItemOutcome { Locked, Unlocked, FileSealed, FileOpened, Copied, AlreadyLocked, NotLocked, Failed, Cancelled };

struct ItemReport {
  std::string relative;
  ItemOutcome outcome = ItemOutcome::Copied;
  std::string reason;              // why it failed
  std::vector<std::string> notes;  // things the user should know (missing assets, ...)
};

struct FolderJobProgress {
  std::size_t pagesDone = 0, pages = 0;
  std::size_t filesDone = 0, files = 0;
  std::uintmax_t bytesDone = 0;
  double seconds = 0;
  std::string current;  // the file just finished
  bool auditing = false;  // every file is done; the leak audit reads the output folder
};

struct FolderJobSummary {
  std::size_t done = 0;     // pages locked (or unlocked)
  std::size_t files = 0;    // other files sealed (or opened)
  std::size_t copied = 0;   // other files, and pages taken over as they are
  std::size_t skipped = 0;  // left out (links out of the tree, unreadable folders)
  std::size_t excluded = 0; // left out by an exclude pattern
  std::size_t failed = 0;
  std::size_t cancelled = 0;
  std::vector<ItemReport> reports;   // every item that has something to say, in path order
  std::vector<std::string> skips;    // the plan's skipped entries
  // The leak audit of the output folder, when it ran (locking, not cancelled, a page locked):
  // what it found, and what it could not read (a folder it could not read at all is one error).
  bool audited = false;
  AuditReport audit;
};

// Called after every file, from the worker threads, one call at a time.
using FolderJobProgressCallback = std::function<void(const FolderJobProgress&)>;

// Runs the plan on a pool of threads. One file's failure never stops the others; once `cancel`
// becomes true, files not yet started are left out and counted as cancelled.
FolderJobSummary RunFolderJob(const FolderJobPlan& plan, const FolderJobOptions& options,
                              const PageCipher& cipher, const FolderJobProgressCallback& progress = {},
                              const std::atomic<bool>* cancel = nullptr);

// For scripts, one line of JSON each: a failed file, {"failed":"docs/a.html","reason":"..."},
// and the summary, {"summary":"lock","done":3,"files":0,"copied":2,"skipped":0,"excluded":0,"failed":1,
// "cancelled":0,"leaking":0}.
std::string FailureJson(const ItemReport& report);
std::string SummaryJson(const FolderJobSummary& summary, FolderJobMode mode);

// The one-line summary: "locked 3, copied 2, skipped 0, failed 1" (", excluded N" after skipped,
// ", cancelled N" at the end, when there are any; "locked 3 pages and 5 files, ..." when other
// files were sealed).
std::string SummaryLine(const FolderJobSummary& summary, FolderJobMode mode);
// The job's report, a line a fact, for people: "skipped ...", "PATH failed: REASON", pages copied
// as they are and why, each item's notes ("PATH: NOTE"); the CLI and the window show these lines.
std::vector<std::string> ReportLines(const FolderJobSummary& summary);

}  // namespace lockcore
