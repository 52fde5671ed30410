/*
 * Locks or unlocks a folder, or a set of page files, into a separate output folder. PlanFolderJob
 * writes nothing: it gathers the items, drops excluded ones, refuses outputs that would touch the
 * source or replace files unasked, and sorts what remains. RunFolderJob works the plan off with
 * several threads, pages before other files, each worker filling the report slot of its item.
 * Pages are written through one batch, and only after its commit are the reports tallied and the
 * optional leak audit run. Other functions put the results into text or JSON.
 */
#include "lockcore/FolderJob.h"

#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "lockcore/AtomicFile.h"
#include "lockcore/ExcludePattern.h"
#include "lockcore/FileError.h"
#include "lockcore/Files.h"
#include "lockcore/InlineAssets.h"
#include "lockcore/Json.h"
#include "lockcore/PageChecks.h"
#include "lockcore/SealedFile.h"
#include "lockcore/StrongFormat.h"
#include "lockcore/TextDecoding.h"
#include "lockcore/Utf8Path.h"

namespace fs = std::filesystem;

namespace lockcore {
namespace {

// Compares the extension in lower case, so "INDEX.HTM" is a page. A file named just ".html" is not
// one, since a leading dot starts a name and not an extension.
bool IsPageName(const fs::path& path) {
  std::string extension = Utf8FromPath(path.extension());
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return extension == ".html" || extension == ".htm";
}

// Resolves links and "..", and fails when the path does not exist. The later IsWithin checks
// compare paths name by name, so they need this form. `what` completes the message, as in "Cannot
// open the folder".
fs::path Canonical(const std::string& path, const char* what) {
  std::error_code error;
  fs::path result = fs::canonical(PathFromUtf8(path), error);
  if (error) throw EFolderJobRefused(FileErrorMessage(std::string("open ") + what, path, error.message()));
  return result;
}


// The page's bytes, read only when it is a regular file of at most `limit` bytes (read no
// further than that, should it grow meanwhile); failures in the words of the job's report.
std::string ReadPage(const std::string& path, std::uintmax_t limit) {
  try {
    return ReadFile(path, limit);
  } catch (const EFileTooLarge&) {
    throw std::runtime_error("it is larger than the limit of " + SizeText(limit) + " for a page");
  } catch (const ENotRegularFile&) {
    throw std::runtime_error("it is not a regular file");
  } catch (const EFileError& error) {
    // Only the reason is kept, because ReportLines puts the item's path in front of it. The two
    // narrower types must be caught before this base type.
    throw std::runtime_error("cannot read it: " + error.Reason());
  }
}

// Adds one directory entry to the plan: regular files directly; links only when their target
// stays inside the root (then the target is read); everything else is left out with a reason.
void AddEntry(const fs::directory_entry& entry, const fs::path& root, FolderJobPlan& plan) {
  // Taken from the entry itself and not from a link's target, so the output has the name the site
  // uses. The root is canonical already and the entries are built on it, so the result has no
  // "..".
  const std::string relative = GenericUtf8FromPath(entry.path().lexically_relative(root));
  std::error_code error;
  fs::path source = entry.path();
  if (entry.is_symlink(error)) {
    const fs::path target = fs::canonical(entry.path(), error);
    if (error) {
      plan.skipped.push_back(relative + ": a link to nothing");
      return;
    }
    // Both sides are canonical here; a link that reaches outside through ".." or through a second
    // link is seen for where it ends.
    if (!IsWithin(target, root)) {
      plan.skipped.push_back(relative + ": a link out of the source folder, not followed");
      return;
    }
    if (fs::is_directory(target, error)) {
      plan.skipped.push_back(relative + ": a link to a folder, not followed");
      return;
    }
    source = target;
  }
  const fs::file_status status = fs::status(source, error);
  if (error || !fs::is_regular_file(status)) {
    if (!fs::is_directory(status)) plan.skipped.push_back(relative + ": not a regular file");
    return;
  }
  FolderJobItem item;
  item.source = Utf8FromPath(source);
  item.relative = relative;
  item.root = Utf8FromPath(root);
  // The entry's own name decides, not the target's: a link "index.html" to "start.txt" is handled
  // as a page.
  item.page = IsPageName(entry.path());
  item.size = fs::file_size(source, error);
  plan.items.push_back(std::move(item));
}

// Hands each entry that is not a real folder to AddEntry. An error while listing ends the job with
// EFolderJobRefused, so a plan is not made from half a listing; only subfolders that cannot be
// entered are passed over with a note.
void WalkFolder(const fs::path& root, bool recursive, FolderJobPlan& plan) {
  std::error_code error;
  if (!recursive) {
    // is_directory() follows links, so a link to a folder would be dropped silently without the
    // is_symlink() test; with it, AddEntry records why it was skipped.
    for (fs::directory_iterator it(root, error), end; !error && it != end; it.increment(error))
      if (!it->is_directory() || it->is_symlink()) AddEntry(*it, root, plan);
    if (error) throw EFolderJobRefused(FileErrorMessage("read the folder", Utf8FromPath(root), error.message()));
    return;
  }
  fs::recursive_directory_iterator it(root, fs::directory_options::none, error), end;
  if (error) throw EFolderJobRefused(FileErrorMessage("read the folder", Utf8FromPath(root), error.message()));
  while (it != end) {
    std::error_code kind;
    // The iterator does not enter linked folders with these options, and a link is therefore
    // treated as an entry and not as a folder.
    const bool folder = it->is_directory(kind) && !it->is_symlink(kind);
    if (!folder) AddEntry(*it, root, plan);
    if (folder && !CanEnterFolder(it->path())) {
      // An unreadable folder is left out, and said so, rather than ending the walk.
      plan.skipped.push_back(GenericUtf8FromPath(it->path().lexically_relative(root)) + ": " + std::strerror(errno));
      // Must come before the increment, which is the step that would open the folder and fail.
      it.disable_recursion_pending();
    }
    it.increment(error);
    if (error) throw EFolderJobRefused(FileErrorMessage("read the folder", Utf8FromPath(root), error.message()));
  }
}

// A source file read in pieces (a sealed or opened file never stands whole in memory).
class SourceFile {
 public:
  // Opened in blocking mode, as the plan takes in regular files only. When opening fails the
  // constructor throws and the destructor does not run, so no invalid descriptor is closed.
  explicit SourceFile(const std::string& path) : path_(path), fd_(OpenToRead(path, false)) {
    if (fd_ < 0) throw std::runtime_error("cannot read it: " + std::string(std::strerror(errno)));
  }
  ~SourceFile() { ::close(fd_); }
  SourceFile(const SourceFile&) = delete;
  SourceFile& operator=(const SourceFile&) = delete;
  // Returns 0 at the end of the file and may return less than asked before it; a read interrupted
  // by a signal is tried again.
  std::size_t Read(char* buffer, std::size_t size) {
    for (;;) {
      const ssize_t got = ::read(fd_, buffer, size);
      if (got >= 0) return static_cast<std::size_t>(got);
      if (errno != EINTR) throw std::runtime_error("cannot read it: " + std::string(std::strerror(errno)));
    }
  }
  // The first bytes, read apart from the rest.
  std::string Head(std::size_t size) {
    // Loops because one read may give less than asked. A file shorter than `size` gives a shorter
    // string, not an error.
    std::string head(size, '\0');
    std::size_t have = 0;
    while (have < size) {
      const std::size_t got = Read(head.data() + have, size - have);
      if (got == 0) break;
      have += got;
    }
    head.resize(have);
    // Back to the start, so that the reads that follow see the whole file, the head included.
    if (::lseek(fd_, 0, SEEK_SET) != 0) throw std::runtime_error("cannot read it: " + std::string(std::strerror(errno)));
    return head;
  }

 private:
  std::string path_;
  int fd_;
};

// The way from a page at `relative` to the site's root: "./", "../", "../../", ...
std::string SiteRootOf(const std::string& relative) {
  // One step up for each "/" in the path: "docs/a/page.html" gives "../../", and "index.html"
  // gives "./".
  const auto depth = static_cast<std::size_t>(std::count(relative.begin(), relative.end(), '/'));
  std::string root;
  for (std::size_t k = 0; k < depth; ++k) root += "../";
  return root.empty() ? "./" : root;
}

}  // namespace

// Checks everything that can be known before the first write and throws EFolderJobRefused, or
// EOutputsExist for files in the way. The order matters: excluded items are gone before the
// outputs are compared, so they cannot cause a refusal there.
FolderJobPlan PlanFolderJob(const FolderJobOptions& options) {
  if (options.sources.empty()) throw EFolderJobRefused("nothing to lock: give a folder or page files");
  if (options.outputFolder.empty()) throw EFolderJobRefused("give the output folder with -o");
  FolderJobPlan plan;
  std::vector<fs::path> roots;
  std::error_code error;
  const bool oneFolder = options.sources.size() == 1 && fs::is_directory(PathFromUtf8(options.sources[0]), error);
  if (oneFolder) {
    const fs::path root = Canonical(options.sources[0], "the folder");
    roots.push_back(root);
    WalkFolder(root, options.recursive, plan);
  } else {
    // Separate files all land directly in the output folder, so "a/index.html" and "b/index.html"
    // would write to one place; the second is refused.
    std::set<std::string> names;
    for (const std::string& source : options.sources) {
      if (fs::is_directory(PathFromUtf8(source), error)) throw EFolderJobRefused("give one folder, or page files, not both");
      const fs::path file = Canonical(source, "the file");
      if (!fs::is_regular_file(file, error)) throw EFolderJobRefused(source + " is not a regular file");
      // The name as given, before links are resolved, so a linked page keeps the name it was
      // called by.
      const std::string name = Utf8FromPath(PathFromUtf8(source).filename());
      if (!names.insert(name).second) throw EFolderJobRefused("two inputs are named " + name + "; lock them one folder at a time");
      // Each file's folder counts as a source too, and the output may not lie in any of them.
      roots.push_back(file.parent_path());
      FolderJobItem item;
      item.source = Utf8FromPath(file);
      item.relative = name;
      item.root = Utf8FromPath(file.parent_path());
      item.page = IsPageName(name);
      item.size = fs::file_size(file, error);
      plan.items.push_back(std::move(item));
    }
  }

  if (!options.excludes.empty()) {
    const auto kept = std::remove_if(plan.items.begin(), plan.items.end(), [&](const FolderJobItem& item) {
      return ExcludingPattern(options.excludes, item.relative) != nullptr;
    });
    // Counted before the erase, while the distance from `kept` to the end is still the number of
    // items dropped.
    plan.excluded = static_cast<std::size_t>(plan.items.end() - kept);
    plan.items.erase(kept, plan.items.end());
  }

  // The output folder need not exist yet: the part that does is resolved through its links, the
  // rest is only normalized. That makes it comparable with the canonical roots.
  const fs::path output = fs::weakly_canonical(fs::absolute(PathFromUtf8(options.outputFolder)), error);
  if (error) throw EFolderJobRefused(FileErrorMessage("use the output folder", options.outputFolder, error.message()));
  if (fs::exists(output, error) && !fs::is_directory(output, error))
    throw EFolderJobRefused("the output " + options.outputFolder + " is not a folder");
  // IsWithin is also true for equal paths, so writing into the source folder itself is refused as
  // well. An output below the source would be picked up as input by the next recursive run.
  for (const fs::path& root : roots)
    if (IsWithin(output, root))
      throw EFolderJobRefused("the output folder " + options.outputFolder + " is inside the source folder " +
                              Utf8FromPath(root) + "; choose a folder outside it");
  plan.outputFolder = Utf8FromPath(output);
  // The locked files' service worker has nothing to do in an unlocked site.
  if (options.mode == FolderJobMode::Unlock) {
    // The script's first line with its newline serves as the mark by which the job knows its own
    // worker.
    const std::string_view firstLine = ServiceWorkerScript().substr(0, ServiceWorkerScript().find('\n') + 1);
    const auto worker = std::find_if(plan.items.begin(), plan.items.end(), [](const FolderJobItem& item) {
      return item.relative == kServiceWorkerName;
    });
    if (worker != plan.items.end()) {
      std::string head(firstLine.size(), '\0');
      std::ifstream file(PathFromUtf8(worker->source), std::ios::binary);
      file.read(head.data(), static_cast<std::streamsize>(head.size()));
      // The read fails on a file shorter than the mark. A site's own file that merely has the same
      // name does not match and stays in the plan.
      if (file && head == firstLine) {
        plan.skipped.push_back(std::string(kServiceWorkerName) + ": the service worker of the locked files, not needed once they are open");
        plan.items.erase(worker);
      }
    }
  }
  // The job writes its own worker under this name in the output root, and an item of the same name
  // would collide with it.
  if (options.privateAssets && options.mode == FolderJobMode::Lock)
    for (const FolderJobItem& item : plan.items)
      if (item.relative == kServiceWorkerName)
        throw EFolderJobRefused("the source holds " + std::string(kServiceWorkerName) +
                                ", the name of the service worker that opens the locked files; rename it");

  // Folder iterators give no fixed order; sorting makes the reports, and the file named first in a
  // refusal, the same from run to run.
  std::sort(plan.items.begin(), plan.items.end(),
            [](const FolderJobItem& a, const FolderJobItem& b) { return a.relative < b.relative; });
  std::sort(plan.skipped.begin(), plan.skipped.end());
  std::size_t existing = 0;
  std::string firstExisting;
  for (const FolderJobItem& item : plan.items) {
    // Resolves links inside the output folder, including one at the target itself; a target that
    // does not exist yet is no error.
    const fs::path target = fs::weakly_canonical(output / PathFromUtf8(item.relative), error);
    // A link inside the output folder must not lead a write back into the source.
    for (const fs::path& root : roots)
      if (!error && IsWithin(target, root))
        throw EFolderJobRefused("the output " + Utf8FromPath(output / PathFromUtf8(item.relative)) +
                                " leads into the source folder " + Utf8FromPath(root));
    // Looks at the link itself, so a dangling link also counts as an existing output. The
    // increment runs only for those that exist, and the first one found gives its name to the
    // message.
    if (fs::exists(fs::symlink_status(output / PathFromUtf8(item.relative), error)) && ++existing == 1)
      firstExisting = item.relative;
    if (item.page) ++plan.pages;
  }
  // The service worker is not an item of the plan, so it is counted apart. The check above on item
  // names keeps it from being counted twice.
  if (options.privateAssets && options.mode == FolderJobMode::Lock &&
      fs::exists(fs::symlink_status(output / kServiceWorkerName, error)) && ++existing == 1)
    firstExisting = kServiceWorkerName;
  // With three files in the way, the first being about.html, the message says "already holds 3 of
  // the files to write (about.html, ...)".
  if (existing > 0 && !options.force)
    throw EOutputsExist("the output folder already holds " + std::to_string(existing) + " of the files to write (" +
                        firstExisting + (existing > 1 ? ", ..." : "") + ")");
  return plan;
}

// Carries the plan out. What concerns the whole job, such as the output folder that cannot be
// made, is thrown; what concerns one item is caught in the worker and put in its report, and the
// other items go on. The summary is built at the end from the reports, not counted by the workers.
FolderJobSummary RunFolderJob(const FolderJobPlan& plan, const FolderJobOptions& options, const PageCipher& cipher,
                              const FolderJobProgressCallback& progress, const std::atomic<bool>* cancel) {
  FolderJobSummary summary;
  summary.skips = plan.skipped;
  summary.skipped = plan.skipped.size();
  summary.excluded = plan.excluded;

  // Folders first, one thread, so the workers only write files.
  std::error_code error;
  fs::create_directories(PathFromUtf8(plan.outputFolder), error);
  if (error) throw EFolderJobRefused(FileErrorMessage("create the output folder", plan.outputFolder, error.message()));
  std::set<std::string> folders{plan.outputFolder};
  for (const FolderJobItem& item : plan.items) {
    const fs::path folder = PathFromUtf8(plan.outputFolder) / PathFromUtf8(item.relative).parent_path();
    fs::create_directories(folder, error);
    folders.insert(Utf8FromPath(folder.lexically_normal()));
  }
  // Stale temporary files of an earlier run go once per folder, not once per file written.
  for (const std::string& folder : folders) RemoveStaleTemporaryFiles(folder);
  const AtomicWriteOptions writing{options.force, /*sweepStale=*/false};
  // The pages are flushed to disk together, not one by one; each is in place only once it is.
  AtomicBatch pages(options.force);

  const bool lock = options.mode == FolderJobMode::Lock;
  const bool sealing = lock && options.privateAssets;
  if (sealing) {
    // Asked before any item is worked on, so a cipher that cannot seal stops the job and does not
    // fail file by file.
    if (!cipher.SealsFiles()) throw EFolderJobRefused("only strong pages can have their site's other files locked too");
    // Existing outputs were refused by the plan unless replacing them was asked for.
    WriteFileAtomicallyFrom(Utf8FromPath(PathFromUtf8(plan.outputFolder) / kServiceWorkerName),
                            [](const PieceWriter& write) { write(ServiceWorkerScript()); },
                            AtomicWriteOptions{true, false});
  }
  // Each page's text is taken as it is locked, while the job has it in the clear, so the audit
  // needs neither the password nor the source again.
  std::optional<LeakAudit> audit;
  if (lock && options.audit) audit.emplace();
  // Sized once and never resized: workers and the batch's callbacks hold references into it. Each
  // slot belongs to the one worker that drew its index, so filling it needs no lock.
  std::vector<ItemReport> reports(plan.items.size());
  std::atomic<std::size_t> next{0};
  // Guards `state` and the calls to `progress` while the workers run.
  std::mutex progressMutex;
  FolderJobProgress state;
  state.pages = plan.pages;
  state.files = plan.items.size();
  const auto started = std::chrono::steady_clock::now();

  // Handles one item and sets its outcome, or throws, which the worker turns into a failure. A
  // page's final outcome is set by the batch's callback instead.
  const auto work = [&](const FolderJobItem& item, ItemReport& report) {
    const std::string target = Utf8FromPath(PathFromUtf8(plan.outputFolder) / PathFromUtf8(item.relative));
    if (!item.page) {
      // A file matching the public patterns is copied by a locking job without its header being
      // looked at.
      const bool sealable = sealing && !StaysPublic(item.relative, options.publicPatterns);
      if (sealable || !lock) {
        SourceFile source(item.source);
        // Head rewinds the file, so `read` below still delivers it from the first byte.
        const bool sealed = StartsAsSealedFile(source.Head(kSealedFileHeaderSize));
        const auto read = [&](char* buffer, std::size_t size) { return source.Read(buffer, size); };
        if (sealable && !sealed) {
          WriteFileAtomicallyFrom(target, [&](const PieceWriter& write) { cipher.SealSiteFile(read, item.relative, write); }, writing);
          report.outcome = ItemOutcome::FileSealed;
          return;
        }
        if (!lock && sealed) {
          try {
            WriteFileAtomicallyFrom(target, [&](const PieceWriter& write) { cipher.OpenSiteFile(read, item.relative, write); }, writing);
          } catch (const ESealedFileRefused& refused) {
            throw std::runtime_error(std::string("a locked file that does not open: ") + refused.what());
          }
          report.outcome = ItemOutcome::FileOpened;
          return;
        }
        // Reached only when locking: the file is sealed already and is copied, not sealed twice.
        // An unsealed file in an unlocking job falls through to the plain copy below.
        if (sealed) {
          CopyFileAtomically(item.source, target, writing, options.link);
          report.outcome = ItemOutcome::AlreadyLocked;
          return;
        }
      }
      CopyFileAtomically(item.source, target, writing, options.link);
      report.outcome = ItemOutcome::Copied;
      return;
    }
    std::string bytes = ReadPage(item.source, options.maxPageSize);
    // True for a locked page when locking and for an unlocked one when unlocking; either way there
    // is nothing to do but copy.
    if (cipher.IsLocked(bytes) == lock) {
      // Already in the state this job makes: taken over as it is, never locked twice.
      CopyFileAtomically(item.source, target, writing, options.link);
      report.outcome = lock ? ItemOutcome::AlreadyLocked : ItemOutcome::NotLocked;
      return;
    }
    std::string result;
    if (lock) {
      // Before the audit and the inlining, so a page that is refused leaves no text in the audit.
      if (const auto refusal = WhyNotLockable(bytes)) throw std::runtime_error(*refusal);
      if (audit) {
        try {
          // Given the bytes as read, before inlining adds to them. A failure here becomes a note
          // and the page is still locked.
          audit->AddPage(item.relative, bytes);
        } catch (const std::exception& failure) {
          report.notes.push_back(std::string("the leak audit cannot take its text: ") + failure.what());
        }
      }
      if (options.inlineAssets) {
        InlinedPage inlined = InlineAssets(bytes, item.source, item.root, options.inlineLimit, !cipher.KeepsHead());
        bytes = std::move(inlined.bytes);
        report.notes = std::move(inlined.notes);
      }
      // With sealed files a page is also given its way to the site's root, where the service
      // worker is written.
      result = sealing ? cipher.LockInSite(std::move(bytes), SiteRootOf(item.relative)) : cipher.Lock(std::move(bytes));
    } else {
      // Given back as the original showed: in its declared encoding where that holds the text.
      result = EncodeAsDeclared(cipher.Unlock(bytes));
    }
    const ItemOutcome outcome = lock ? ItemOutcome::Locked : ItemOutcome::Unlocked;
    // The callback reports whether the page got into place, so success is not recorded until the
    // batch knows it. The exception is rethrown to sort it by type, in the same words the worker
    // uses for other files.
    pages.Write(target, [&](const PieceWriter& write) { write(result); }, [&report, outcome](std::exception_ptr failure) {
      if (!failure) {
        report.outcome = outcome;
        return;
      }
      report.outcome = ItemOutcome::Failed;
      try {
        std::rethrow_exception(failure);
      } catch (const EFileExists&) {
        report.reason = "the output exists";
      } catch (const std::exception& thrown) {
        report.reason = thrown.what();
      }
    });
  };

  // Pages first, then the other files: a sealed file opens with the content key its site's
  // pages give.
  std::vector<std::size_t> order;
  for (std::size_t k = 0; k < plan.items.size(); ++k)
    if (plan.items[k].page) order.push_back(k);
  const std::size_t pagesInOrder = order.size();
  for (std::size_t k = 0; k < plan.items.size(); ++k)
    if (!plan.items[k].page) order.push_back(k);
  // A plain variable is enough: it changes only between the phases, when no pool thread is
  // running.
  std::size_t phaseEnd = pagesInOrder;
  // The key is derived on a thread of its own while the workers read and check their first
  // pages; they wait for it only to seal. (A failure shows again where a page asks for the key.)
  std::jthread keyMaker;
  // An exception leaving a thread's function would end the program, so it is swallowed here. The
  // jthread joins when the function is left, also by a throw, so `cipher` is not used after that.
  if (lock) keyMaker = std::jthread([&cipher] {
    try {
      cipher.Prepare();
    } catch (const std::exception&) {
    }
  });
  const auto worker = [&] {
    for (;;) {
      // The atomic counter gives each position to exactly one worker, however many run.
      const std::size_t at = next.fetch_add(1);
      if (at >= phaseEnd) return;
      const std::size_t index = order[at];
      const FolderJobItem& item = plan.items[index];
      ItemReport& report = reports[index];
      report.relative = item.relative;
      // Cancelling does not break off an item being worked on. The remaining ones are still drawn,
      // so each gets its Cancelled report, but they are not counted as progress.
      if (cancel && cancel->load()) {
        report.outcome = ItemOutcome::Cancelled;
        continue;
      }
      try {
        // The narrower types are caught first, since std::exception would take them too and their
        // own wording would be lost.
        work(item, report);
      } catch (const EFileExists&) {
        report.outcome = ItemOutcome::Failed;
        report.reason = "the output exists";
      } catch (const std::bad_alloc&) {
        report.outcome = ItemOutcome::Failed;
        report.reason = "not enough memory for this page";
      } catch (const std::exception& failure) {
        report.outcome = ItemOutcome::Failed;
        report.reason = failure.what();
      }
      // Held during the callback as well, so calls to `progress` do not overlap and the counts
      // they show only rise. A slow callback makes the other workers wait. Failed items count as
      // done, and bytesDone adds up pages only.
      std::lock_guard<std::mutex> guard(progressMutex);
      ++state.filesDone;
      if (item.page) {
        ++state.pagesDone;
        state.bytesDone += item.size;
      }
      state.current = item.relative;
      state.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
      if (progress) progress(state);
    }
  };

  // hardware_concurrency() may return 0 when the number is unknown, hence the floor of one.
  unsigned threads = options.threads ? options.threads : std::max(1u, std::thread::hardware_concurrency());
  // No more threads than items: 3 items on 8 cores use 3 threads. An empty plan still uses one,
  // the calling thread.
  threads = static_cast<unsigned>(std::min<std::size_t>(threads, std::max<std::size_t>(1, plan.items.size())));
  // Joining the pool between the two phases is what makes sure that no other file is started
  // before every page has been worked on.
  for (const std::size_t end : {pagesInOrder, order.size()}) {
    phaseEnd = end;
    std::vector<std::thread> pool;
    // Starts at 1 because the calling thread is a worker too.
    for (unsigned k = 1; k < threads; ++k) pool.emplace_back(worker);
    worker();
    for (std::thread& thread : pool) thread.join();
    // Each worker draws one position past the end before it stops: with 4 pages and 3 threads the
    // counter stands at 7. Without setting it back to 4, the first three of the other files would
    // be passed over.
    next = end;
  }
  // Must come before the tally, which reads the outcomes the batch's callbacks set, and before the
  // audit, which is run on the output folder.
  pages.Commit();

  for (ItemReport& report : reports) {
    switch (report.outcome) {
      case ItemOutcome::Locked:
      case ItemOutcome::Unlocked: ++summary.done; break;
      case ItemOutcome::FileSealed:
      case ItemOutcome::FileOpened: ++summary.files; break;
      case ItemOutcome::Copied:
      case ItemOutcome::AlreadyLocked:
      case ItemOutcome::NotLocked: ++summary.copied; break;
      case ItemOutcome::Failed: ++summary.failed; break;
      case ItemOutcome::Cancelled: ++summary.cancelled; break;
    }
    // Plain successes are only counted; a report is kept when it has something to tell. It is
    // moved out, so the tally above has to come first.
    const bool telling = report.outcome == ItemOutcome::Failed || report.outcome == ItemOutcome::AlreadyLocked ||
                         report.outcome == ItemOutcome::NotLocked || !report.notes.empty();
    if (telling) summary.reports.push_back(std::move(report));
  }

  // Needs at least one page locked by this run, and is left out after a cancel, when the output is
  // incomplete.
  if (audit && summary.done > 0 && !(cancel && cancel->load())) {
    if (progress) {
      // The workers have been joined, so `state` is used here without the mutex.
      state.auditing = true;
      state.current.clear();
      progress(state);
    }
    summary.audited = true;
    try {
      summary.audit = audit->Run(plan.outputFolder, {}, options.threads);
    } catch (const std::bad_alloc&) {
      // A failed audit is noted in its own errors and does not undo or fail the finished job;
      // `audited` stays true.
      summary.audit.errors.push_back("not enough memory for the leak audit");
    } catch (const std::exception& failure) {
      summary.audit.errors.push_back(failure.what());
    }
  }
  return summary;
}

// One line for each skipped entry, then for each kept report its outcome followed by its notes.
std::vector<std::string> ReportLines(const FolderJobSummary& summary) {
  std::vector<std::string> lines;
  for (const std::string& skip : summary.skips) lines.push_back("skipped " + skip);
  for (const ItemReport& report : summary.reports) {
    switch (report.outcome) {
      case ItemOutcome::Failed: lines.push_back(report.relative + " failed: " + report.reason); break;
      case ItemOutcome::AlreadyLocked:
        // The outcome is shared by pages and sealed files, so the name decides which word is used.
        lines.push_back(report.relative + (IsPageName(report.relative) ? " is a locked page already; copied as it is"
                                                                       : " is a locked file already; copied as it is"));
        break;
      case ItemOutcome::NotLocked: lines.push_back(report.relative + " is not a locked page; copied as it is"); break;
      // Other outcomes are in the list only for the sake of their notes, added below.
      default: break;
    }
    for (const std::string& note : report.notes) lines.push_back(report.relative + ": " + note);
  }
  return lines;
}

// Uses the largest unit that divides the size exactly, so nothing is rounded: 1572864 gives "1536
// KB" and 1536 gives "1536 bytes". Zero is divisible by every unit and is kept out of the first
// three lines, giving "0 bytes".
std::string SizeText(std::uintmax_t size) {
  if (size != 0 && size % (std::uintmax_t{1} << 30) == 0) return std::to_string(size >> 30) + " GB";
  if (size != 0 && size % (std::uintmax_t{1} << 20) == 0) return std::to_string(size >> 20) + " MB";
  if (size != 0 && size % (std::uintmax_t{1} << 10) == 0) return std::to_string(size >> 10) + " KB";
  return std::to_string(size) + " bytes";
}

// Paths and reasons may hold quotes or backslashes, so both go through AppendJsonString.
std::string FailureJson(const ItemReport& report) {
  std::string json = "{\"failed\":";
  AppendJsonString(json, report.relative);
  json += ",\"reason\":";
  AppendJsonString(json, report.reason);
  return json + "}";
}

// Made of fixed words and numbers only, so nothing needs escaping. Without an audit "leaking" is
// counted from the summary's untouched audit result.
std::string SummaryJson(const FolderJobSummary& summary, FolderJobMode mode) {
  return std::string("{\"summary\":\"") + (mode == FolderJobMode::Lock ? "lock" : "unlock") +
         "\",\"done\":" + std::to_string(summary.done) + ",\"files\":" + std::to_string(summary.files) + ",\"copied\":" + std::to_string(summary.copied) +
         ",\"skipped\":" + std::to_string(summary.skipped) + ",\"excluded\":" + std::to_string(summary.excluded) +
         ",\"failed\":" + std::to_string(summary.failed) + ",\"cancelled\":" + std::to_string(summary.cancelled) +
         ",\"leaking\":" + std::to_string(summary.audit.LeakingFiles().size()) + "}";
}

// The word "page" appears only when files were sealed or opened too: "locked 1 page and 2 files,
// copied 0, skipped 0, failed 0", but "locked 1, copied 0, ..." without them. Excluded and
// cancelled are named only when not zero.
std::string SummaryLine(const FolderJobSummary& summary, FolderJobMode mode) {
  std::string line = (mode == FolderJobMode::Lock ? "locked " : "unlocked ") + std::to_string(summary.done);
  if (summary.files)
    line += std::string(summary.done == 1 ? " page" : " pages") + " and " + std::to_string(summary.files) +
            (summary.files == 1 ? " file" : " files");
  line += ", copied " + std::to_string(summary.copied) + ", skipped " + std::to_string(summary.skipped);
  if (summary.excluded) line += ", excluded " + std::to_string(summary.excluded);
  line += ", failed " + std::to_string(summary.failed);
  if (summary.cancelled) line += ", cancelled " + std::to_string(summary.cancelled);
  return line;
}

}  // namespace lockcore
