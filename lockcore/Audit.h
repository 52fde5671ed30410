// The leak audit: finds every file of a published folder that still shows text of a page that is
// locked there. Site generators write the same text into more than the page: a markdown copy,
// search indexes, sitemaps and feeds with titles and whole posts, script chunks, source maps,
// compressed copies, descriptions in other pages' <meta> tags. Locking the page hides none of
// those.
//
// The audit takes each locked page's plain text (handed over before locking, from the password,
// or from the originals), cuts it into shingles (runs of eight words, see AuditWords.h) and
// looks them up while it reads every other file once: linear in the folder's size. A title
// matches where titles stand (a title element, a quoted string) when it is the whole of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace lockcore {

enum class LeakKind { kText, kTitle };

// One file that shows text of one locked page.
struct LeakFinding {
  std::string file;         // relative to the audited folder
  std::string page;         // the locked page whose text it shows
  // Text that many locked pages hold (a footer, a menu) is one finding: `page` is the first of
  // them, `sharedBy` how many there are (1: the page's own text).
  std::size_t sharedBy = 1;
  std::string compression;  // "gzip" or "brotli": line and offset are then in what it holds
  LeakKind kind = LeakKind::kText;  // of the first place
  std::size_t line = 0, column = 0;  // the first place, from 1 (the column in bytes)
  std::uint64_t offset = 0;          // the same place as a byte offset, from 0
  std::string excerpt;               // the place's first and last word, the rest as dots
  std::size_t words = 0;             // words in the first place
  std::size_t places = 1;            // places in the file that show the page's text
};

struct AuditReport {
  std::vector<LeakFinding> findings;  // by file, then page
  std::vector<std::string> errors;    // what could not be audited: "path: reason"
  std::size_t lockedPages = 0;        // locked pages in the folder
  std::size_t pagesWithText = 0;      // ... whose text the audit had
  std::size_t filesRead = 0;          // other files read
  // The files with findings, in order, each once.
  std::vector<std::string> LeakingFiles() const;
};

// The folder cannot be audited at all.
class EAuditFailed : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The text of a locked page that was not handed over: its markup as UTF-8 (a document, or the
// body a classic page holds). Throws std::exception with the reason. Called from many threads.
using LockedPageReader = std::function<std::string(const std::string& relative, const std::string& lockedBytes)>;
// Unlocks each page with the password (either format; each salt's key derived once).
LockedPageReader UnlockWithPassword(std::string passwordUtf8);
// Reads the original at the same path under `sourceFolder` (decoded as a browser would).
LockedPageReader ReadOriginalsIn(std::string sourceFolder);

// Files larger than this (or holding more once decompressed) are not read; said so as an error.
constexpr std::size_t kMaxAuditFileBytes = std::size_t{512} << 20;

class LeakAudit {
 public:
  LeakAudit();
  ~LeakAudit();
  LeakAudit(const LeakAudit&) = delete;
  LeakAudit& operator=(const LeakAudit&) = delete;

  // A page's text, handed over as it is locked: `relative` is the locked page's path in the
  // folder that will be audited, `pageBytes` the page in any encoding a browser reads.
  // Thread-safe. Throws std::exception when the page cannot be parsed.
  void AddPage(const std::string& relative, std::string_view pageBytes);

  // Reads every file under `folder`. Locked pages whose text was not handed over are read with
  // `reader`, when there is one. Throws EAuditFailed when the folder cannot be read.
  AuditReport Run(const std::string& folder, const LockedPageReader& reader = {}, unsigned threads = 0);

 private:
  struct Index;
  std::unique_ptr<Index> index_;
};

// The finding as a line for people, e.g.
//   search/index.json:1:803: text of posts/plans.html: "Quarterly ... harbour" (2 places)
//   404.html:12:5: text of about.html and 56 other locked pages: "Harbourtown ... reserved"
std::string FindingLine(const LeakFinding& finding);
// The finding as one line of JSON (no line break).
std::string FindingJson(const LeakFinding& finding);
// "2 files still show locked text; run veilmark-cli audit OUT for details", with OUT as given.
std::string AuditSummaryLine(std::size_t leakingFiles, const std::string& folder);
// "docs/a.md shows text of posts/a.html" (up to three pages named, then how many more).
std::string LeakingFileLine(const AuditReport& report, const std::string& file);

}  // namespace lockcore
