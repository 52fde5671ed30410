// The leak audit on real folders: the fixture site with one leak of each kind and a clean one,
// with the locked pages' text taken from the password (both formats), from the originals, or
// handed over as the pages are locked; what it says about a finding; what it cannot read; and a
// site that a real generator (Sphinx, from a Debian package) wrote.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <tuple>

#include "lockcore/Audit.h"
#include "lockcore/LockedPage.h"
#include "lockcore/PageCipher.h"
#include "lockcore/StrongPage.h"
#include "lockcore/Unicode.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;
using lockcore::LeakKind;

namespace {

// Each test builds a published site in a temporary folder, runs the audit on it and compares the
// report with exact expectations. Publish copies the unlocked part of a site and writes the locked
// pages over it, and AuditSite joins that with one of the ways to get the pages' text. The
// fixture's "locked" folder holds the originals to be locked, while "leaky" and "clean" are the
// files published around them. The later tests change the published folder between locking and
// auditing to reach the edge cases.
const std::string kFixture = LEAK_FIXTURE;
constexpr char kPassword[] = "Kestrel Point 1987";

std::unique_ptr<lockcore::PageCipher> Strong() {
  return lockcore::MakeStrongCipher(kPassword, lockcore::kMinIterations, std::nullopt);  // the fewest allowed: quick tests
}
std::unique_ptr<lockcore::PageCipher> Classic() { return lockcore::MakeClassicCipher(lockcore::Utf8ToUtf16(kPassword)); }

// Copies `from` into `to`, then locks every page of `pages` (a folder of originals) into the same
// path under `to`; `locked` hears of each page's bytes as it is locked, as the folder job's
// audit does.
void Publish(const std::string& from, const std::string& pages, const std::string& to,
             const lockcore::PageCipher& cipher, lockcore::LeakAudit* handOver = nullptr) {
  // An empty `from` copies nothing, so the folder has to be made here for the pages that follow.
  fs::create_directories(to);
  if (!from.empty()) fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  for (const auto& entry : fs::recursive_directory_iterator(pages)) {
    const std::string name = entry.path().filename().string();
    // Only names ending in .html or .htm, in lower case, are locked. Other files under `pages` are
    // skipped here and reach the output only through the copy above.
    if (!entry.is_regular_file() || (!name.ends_with(".html") && !name.ends_with(".htm"))) continue;
    // Relative and with forward slashes, such as "posts/harbour-plans.html". The same string names
    // the page in the audit and places it under `to`, which lets the audit match the text handed
    // over to the locked file.
    const std::string relative = entry.path().lexically_relative(pages).generic_string();
    const std::string bytes = ReadFileBytes(entry.path().string());
    if (handOver) handOver->AddPage(relative, bytes);
    fs::create_directories(fs::path(to + "/" + relative).parent_path());
    // Written after the copy, so the locked page replaces a plain one of the same name. The Sphinx
    // test relies on this, since it passes one folder as both `from` and `pages`.
    WriteFileBytes(to + "/" + relative, cipher.Lock(bytes));
  }
}

using Finding = std::tuple<std::string, std::string, LeakKind, std::string>;  // file, page, kind, compression

// Keeps the report's own order and drops positions, excerpts and counts, so a comparison with
// kLeaks checks the order of the findings too.
std::vector<Finding> Found(const lockcore::AuditReport& report) {
  std::vector<Finding> found;
  for (const lockcore::LeakFinding& finding : report.findings)
    found.emplace_back(finding.file, finding.page, finding.kind, finding.compression);
  return found;
}

// Listed by file name, as the report gives them. An empty compression means the text was found in
// the file's bytes as they are. Other tests pick findings by their index here, so a row added in
// the middle shifts them.
const std::vector<Finding> kLeaks = {
    {"archive/harbour-plans.txt.gz", "posts/harbour-plans.html", LeakKind::kText, "gzip"},
    {"archive/staff-retreat.md.br", "posts/staff-retreat.html", LeakKind::kText, "brotli"},
    {"assets/chunk-3f9a1c.js", "posts/staff-retreat.html", LeakKind::kText, ""},
    {"feed.xml", "posts/harbour-plans.html", LeakKind::kTitle, ""},
    {"index.html", "posts/harbour-plans.html", LeakKind::kText, ""},
    {"posts/harbour-plans.md", "posts/harbour-plans.html", LeakKind::kText, ""},
    {"press/harbour-summary.html", "posts/harbour-plans.html", LeakKind::kText, ""},
    {"search/search_index.json", "posts/staff-retreat.html", LeakKind::kText, ""},
    {"sitemap.xml", "posts/staff-retreat.html", LeakKind::kTitle, ""},
};

// Where the audit takes the locked pages' text from.
struct Mode {
  const char* name;
  bool classic;
  // Inside Mode, kPassword is this enumerator and hides the password constant of the same name.
  // Outside, the enumerator needs Mode:: in front, and the bare name is the password.
  enum { kPassword, kOriginals, kHandedOver } text;
};
const Mode kModes[] = {
    {"strong pages, unlocked with the password", false, Mode::kPassword},
    {"classic pages (the body alone), unlocked with the password", true, Mode::kPassword},
    {"strong pages, the originals read from the source folder", false, Mode::kOriginals},
    {"pages handed over as they are locked", false, Mode::kHandedOver},
};

lockcore::AuditReport AuditSite(const Mode& mode, const std::string& rest, const std::string& out) {
  lockcore::LeakAudit audit;
  // The temporary cipher lives until the end of this statement, which covers the whole call. The
  // audit is handed the pages only in the mode that tests this; in the others it has to get their
  // text through the reader.
  Publish(kFixture + "/" + rest, kFixture + "/locked", out, mode.classic ? *Classic() : *Strong(),
          mode.text == Mode::kHandedOver ? &audit : nullptr);
  // Stays empty when the pages were handed over, as the audit then has their text already.
  lockcore::LockedPageReader reader;
  if (mode.text == Mode::kPassword) reader = lockcore::UnlockWithPassword(kPassword);
  if (mode.text == Mode::kOriginals) reader = lockcore::ReadOriginalsIn(kFixture + "/locked");
  return audit.Run(out, reader);
}

TEST(AuditTest, EachLeakIsFoundOnce) {
  for (const Mode& mode : kModes) {
    SCOPED_TRACE(mode.name);
    TempDir dir;
    const lockcore::AuditReport report = AuditSite(mode, "leaky", dir / "out");
    EXPECT_EQ(Found(report), kLeaks);
    // The message is evaluated only when the check fails, that is when there is an error, so
    // front() is not called on an empty list.
    EXPECT_TRUE(report.errors.empty()) << report.errors.front();
    EXPECT_EQ(report.lockedPages, 2u);
    EXPECT_EQ(report.pagesWithText, 2u);
    // The nine files in kLeaks and one that shows nothing.
    EXPECT_EQ(report.filesRead, 10u);  // every file but the locked pages
  }
}

TEST(AuditTest, ACleanSiteAndTheLockedPagesThemselvesShowNothing) {
  for (const Mode& mode : kModes) {
    SCOPED_TRACE(mode.name);
    TempDir dir;
    const lockcore::AuditReport report = AuditSite(mode, "clean", dir / "out");
    EXPECT_EQ(Found(report), std::vector<Finding>{});
    EXPECT_TRUE(report.errors.empty()) << report.errors.front();
    EXPECT_EQ(report.lockedPages, 2u);
    // Both pages' text was known to the audit, so the empty list of findings above does not come
    // from having nothing to search for.
    EXPECT_EQ(report.pagesWithText, 2u);
  }
}

// An excerpt gives just the first and last word of the run, so that the report does not itself
// publish the locked text. The expected strings fix the output formats for people and for
// programs, and a change to either has to be made here as well.
TEST(AuditTest, AFindingSaysWhereAndShowsLittle) {
  TempDir dir;
  const lockcore::AuditReport report = AuditSite(kModes[0], "leaky", dir / "out");
  std::vector<std::string> lines, json;
  for (const lockcore::LeakFinding& finding : report.findings) {
    lines.push_back(lockcore::FindingLine(finding));
    json.push_back(lockcore::FindingJson(finding));
  }
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "archive/harbour-plans.txt.gz:1:1 (in its gzip content): text of posts/harbour-plans.html: "
                       "\"Until ... station\"",
                       "archive/staff-retreat.md.br:1:4 (in its brotli content): text of posts/staff-retreat.html: "
                       "\"Budget ... January\"",
                       "assets/chunk-3f9a1c.js:1:184: text of posts/staff-retreat.html: \"The ... again\"",
                       "feed.xml:8:12: title of posts/harbour-plans.html: \"Harbour ... year\" (2 places)",
                       "index.html:8:42: text of posts/harbour-plans.html: \"Until ... station\"",
                       // the link's address breaks the run in two
                       "posts/harbour-plans.md:6:1: text of posts/harbour-plans.html: \"The ... 2019\" (2 places)",
                       "press/harbour-summary.html:5:4: text of posts/harbour-plans.html: \"None ... then\"",
                       "search/search_index.json:1:243: text of posts/staff-retreat.html: \"Forty ... programme\"",
                       "sitemap.xml:8:20: title of posts/staff-retreat.html: \"Staff ... Point\"",
                   }));
  EXPECT_EQ(json[0],
            "{\"file\":\"archive/harbour-plans.txt.gz\",\"line\":1,\"column\":1,\"offset\":0,\"compression\":\"gzip\","
            "\"page\":\"posts/harbour-plans.html\",\"pages\":1,\"kind\":\"text\",\"excerpt\":\"Until ... station\",\"words\":25,"
            "\"places\":1}");
  // Index 3 is feed.xml. A file that was not compressed gives a bare null rather than an empty
  // string, and both places of the title are counted in one finding.
  EXPECT_EQ(json[3],
            "{\"file\":\"feed.xml\",\"line\":8,\"column\":12,\"offset\":265,\"compression\":null,"
            "\"page\":\"posts/harbour-plans.html\",\"pages\":1,\"kind\":\"title\",\"excerpt\":\"Harbour ... year\",\"words\":6,"
            "\"places\":2}");
  EXPECT_EQ(report.LeakingFiles().size(), 9u);
  // The short line for a file says "text" even though the finding in feed.xml is of a title.
  EXPECT_EQ(lockcore::LeakingFileLine(report, "feed.xml"), "feed.xml shows text of posts/harbour-plans.html");
  // The folder is repeated as it was given, with or without its final slash, and both noun and
  // verb follow the count.
  EXPECT_EQ(lockcore::AuditSummaryLine(9, "out/"), "9 files still show locked text; run veilmark-cli audit out/ for details");
  EXPECT_EQ(lockcore::AuditSummaryLine(1, "out"), "1 file still shows locked text; run veilmark-cli audit out for details");
}

TEST(AuditTest, OnlyPagesLockedInTheFolderCount) {
  // A page handed over whose locking then failed is no locked page of the folder: its text in
  // other files is no leak, and the plain page itself is read like any other file.
  TempDir dir;
  const std::string out = dir / "out";
  lockcore::LeakAudit audit;
  Publish(kFixture + "/leaky", kFixture + "/locked", out, *Strong(), &audit);
  // Puts the plain original back over its locked copy after the audit has been handed its text,
  // which leaves the folder as a failed lock would.
  fs::copy_file(kFixture + "/locked/posts/harbour-plans.html", out + "/posts/harbour-plans.html",
                fs::copy_options::overwrite_existing);
  const lockcore::AuditReport report = audit.Run(out);
  EXPECT_EQ(report.lockedPages, 1u);
  for (const Finding& finding : Found(report)) EXPECT_EQ(std::get<1>(finding), "posts/staff-retreat.html");
  // The four files of kLeaks that show the staff-retreat page. Those that show only the harbour
  // page have dropped out, and the plain harbour page is not reported for showing its own text.
  EXPECT_EQ(report.LeakingFiles(),
            (std::vector<std::string>{"archive/staff-retreat.md.br", "assets/chunk-3f9a1c.js",
                                      "search/search_index.json", "sitemap.xml"}));
}

TEST(AuditTest, TextThatManyLockedPagesHoldIsOneFinding) {
  // A footer every page carries, shown again by a page left in the clear: one finding, naming
  // the first page and how many hold it; a page's own paragraph is still its own finding.
  TempDir dir;
  const std::string pages = dir / "pages", out = dir / "out";
  fs::create_directories(pages);
  const std::string footer =
      "<footer>Harbourtown news is written by volunteers of the town council and the harbour trust. "
      "All rights reserved.</footer>";
  const char* const own[] = {"tides", "moorings", "wardens", "buoys", "nets", "gulls",
                              "ropes", "sails", "oars", "keels", "hulls", "masts"};
  for (int k = 0; k < 12; ++k) {
    // Each page repeats a word of its own, so its title and paragraph differ from the other eleven
    // and only the footer is shared.
    const std::string word = own[k];
    // The number is padded to two digits, page00 to page11, so that order by name is also order by
    // number and page00 is the first page to name.
    WriteFileBytes(pages + "/page" + (k < 10 ? "0" : "") + std::to_string(k) + ".html",
                   "<!DOCTYPE html><title>Notes on " + word + "</title><p>" + word + " " + word + " " + word +
                       " are what these notes are about, " + word + " and more " + word + " again.</p>" + footer);
  }
  fs::create_directories(out);
  // Written straight to the output and not to `pages`, so it is never locked and stays a plain
  // page that shows the footer.
  WriteFileBytes(out + "/404.html", "<!DOCTYPE html><title>Not found</title><p>No such page.</p>" + footer);
  // The same words as the paragraph of page03, whose own word is "buoys" (index 3), but without
  // the markup.
  WriteFileBytes(out + "/notes.md", "buoys buoys buoys are what these notes are about, buoys and more buoys again.");
  lockcore::LeakAudit audit;
  Publish("", pages, out, *Strong(), &audit);
  const lockcore::AuditReport report = audit.Run(out);
  std::vector<std::string> lines;
  for (const lockcore::LeakFinding& finding : report.findings) lines.push_back(lockcore::FindingLine(finding));
  // In 404.html 67 characters come before the footer's text: 59 up to the end of the paragraph and
  // 8 for the footer tag, hence column 68. Twelve pages hold the footer, so one is named and 11
  // are counted.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "404.html:1:68: text of page00.html and 11 other locked pages: \"Harbourtown ... reserved\"",
                       "notes.md:1:1: text of page03.html: \"buoys ... again\"",
                   }));
  EXPECT_EQ(lockcore::LeakingFileLine(report, "404.html"), "404.html shows text of page00.html and 11 more locked pages");
}

TEST(AuditTest, WhatCannotBeReadIsSaid) {
  TempDir dir;
  const std::string out = dir / "out";
  Publish(kFixture + "/leaky", kFixture + "/locked", out, *Strong());
  std::string damaged = ReadFileBytes(out + "/archive/harbour-plans.txt.gz");
  // A gzip file ends with eight bytes, a checksum and the length of the content. Without them the
  // compressed data is whole but its end cannot be confirmed, and the audit has to report the file
  // as unreadable.
  WriteFileBytes(out + "/archive/harbour-plans.txt.gz", damaged.substr(0, damaged.size() - 8));
  // Takes one of the four leaks of the staff-retreat page away, which leaves the three that the
  // second row expects.
  fs::remove(out + "/archive/staff-retreat.md.br");

  struct Row {
    const char* name;
    lockcore::LockedPageReader reader;
    std::vector<std::string> errors;
    std::size_t findings;
  };
  const std::string originals = dir / "originals";
  fs::create_directories(originals + "/posts");
  // Only this original is there; the harbour page's is left out so that reading it fails.
  fs::copy_file(kFixture + "/locked/posts/staff-retreat.html", originals + "/posts/staff-retreat.html");
  // Failures are listed and the audit goes on. With a wrong password neither page's text is known,
  // so nothing can be found. With one original missing, the other page is still searched for and
  // gives its three findings.
  const Row rows[] = {
      {"a wrong password",
       lockcore::UnlockWithPassword("Kestrel Point 1988"),
       {"Cannot read \"archive/harbour-plans.txt.gz\": the gzip data ends early",
        "Cannot read the text of the locked page \"posts/harbour-plans.html\": wrong password, or the locked page is "
        "damaged",
        "Cannot read the text of the locked page \"posts/staff-retreat.html\": wrong password, or the locked page is "
        "damaged"},
       0},
      {"an original missing",
       lockcore::ReadOriginalsIn(originals),
       {"Cannot read \"archive/harbour-plans.txt.gz\": the gzip data ends early",
        "Cannot read \"" + originals + "/posts/harbour-plans.html\": No such file or directory"},
       3},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A new audit for each row, with no pages handed over, so the text can come only from the
    // row's reader.
    const lockcore::AuditReport report = lockcore::LeakAudit().Run(out, row.reader);
    EXPECT_EQ(report.errors, row.errors);
    EXPECT_EQ(report.findings.size(), row.findings);
  }
  // A folder that cannot be read at all ends the audit with an exception, unlike a single file or
  // page, which becomes an entry in the report's errors.
  try {
    lockcore::LeakAudit().Run(dir / "nowhere");
    ADD_FAILURE() << "audited a folder that is not there";
  } catch (const lockcore::EAuditFailed& failure) {
    EXPECT_EQ(std::string(failure.what()), "Cannot read the folder \"" + dir / "nowhere" + "\": No such file or directory");
  }
}

// Debian's click-doc: HTML that Sphinx wrote, with the reStructuredText sources beside it and
// the search index Sphinx writes (searchindex.js: the pages' titles, and their words).
TEST(AuditTest, ASphinxSiteFromDebian) {
  const std::string docs = "/usr/share/doc/click/html";
  // The package is optional on a test machine, so its absence skips the test instead of failing
  // it.
  if (!fs::exists(docs + "/searchindex.js")) GTEST_SKIP() << "Debian's click-doc is not installed (scripts/deps.sh test)";
  TempDir dir;
  const std::string out = dir / "out";
  lockcore::LeakAudit audit;
  // The same folder serves as the site and as its originals: everything is copied, then each HTML
  // page in the copy is replaced by its locked form, while the sources and the search index stay
  // readable.
  Publish(docs, docs, out, *Strong(), &audit);
  const lockcore::AuditReport report = audit.Run(out);
  EXPECT_TRUE(report.errors.empty()) << report.errors.front();
  // Pairs of file and page only, so that the checks below ask whether a file shows a page, however
  // the text was found and whether as title or body.
  std::set<std::pair<std::string, std::string>> found;
  for (const lockcore::LeakFinding& finding : report.findings) found.emplace(finding.file, finding.page);
  // Every page's source shows its text.
  for (const char* page : {"constraints", "databases", "file-format", "hooks", "index", "manpage", "todo"}) {
    SCOPED_TRACE(page);
    EXPECT_TRUE(found.count({std::string("_sources/") + page + ".rst.txt", std::string(page) + ".html"}));
  }
  // The search index shows every title of two words or more.
  for (const char* page : {"constraints", "file-format", "index", "todo"}) {
    SCOPED_TRACE(page);
    EXPECT_TRUE(found.count({"searchindex.js", std::string(page) + ".html"}));
  }
  // Sphinx's own scripts and style sheets show nothing.
  for (const auto& [file, page] : found) EXPECT_FALSE(file.starts_with("_static/")) << file << " " << page;
}

}  // namespace
