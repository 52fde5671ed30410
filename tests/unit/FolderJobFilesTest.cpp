// The folder job's handling of the files themselves, through lockcore directly: what counts as
// locked already, how other files reach the output, how large a page may be, and the modes the
// outputs get.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "lockcore/FolderJob.h"
#include "lockcore/InlineAssets.h"
#include "lockcore/LockedPage.h"
#include "lockcore/PageCipher.h"
#include "lockcore/PageFormat.h"
#include "lockcore/StrongPage.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;

namespace {

// A missing file is recorded as a failure without ending the test, and the zeroed struct is
// returned, so callers can go on comparing fields without reading uninitialised memory.
struct stat Stat(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) ADD_FAILURE() << "no " << path;
  return info;
}

// The process's umask as the kernel reports it (reading it so changes nothing).
std::string UmaskLine() {
  // The umask() call can read the mask only by setting a new one, which would disturb threads
  // creating files at that moment. The kernel's status text gives the same value without a write.
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("Umask:", 0) == 0) return line;
  // An empty result matches no expected line, so a system that does not report the mask fails the
  // comparison instead of passing unnoticed.
  return "";
}

struct FolderJobFilesTest : ::testing::Test {
  // Declared before source and output, which are built from its path. The output folder is
  // deliberately not created by the constructor; tests that need it beforehand make it themselves.
  TempDir dir;
  const std::string source = dir / "site";
  const std::string output = dir / "out";
  FolderJobFilesTest() { fs::create_directories(source); }

  lockcore::FolderJobOptions Options() const {
    lockcore::FolderJobOptions options;
    options.sources = {source};
    options.outputFolder = output;
    options.recursive = true;
    return options;
  }
  lockcore::FolderJobSummary Run(const lockcore::FolderJobOptions& options) const {
    // The cipher is static, so the slow key derivation from the password runs once for the whole
    // test program and its result serves every Run call, whatever the options.
    static const auto cipher = lockcore::MakeStrongCipher("Kingfish", lockcore::kMinIterations, std::nullopt);
    return lockcore::RunFolderJob(lockcore::PlanFolderJob(options), options, *cipher);
  }
  // The pointer leads into the summary passed in, so that summary must be a named object that
  // outlives its use. A file without a report gives nullptr, which callers assert on before
  // reading fields.
  static const lockcore::ItemReport* ReportOn(const lockcore::FolderJobSummary& summary, const std::string& relative) {
    for (const auto& report : summary.reports)
      if (report.relative == relative) return &report;
    return nullptr;
  }
};

TEST_F(FolderJobFilesTest, APageThatOnlyLooksLockedIsLocked) {
  // The marker text sits inside a script string here, so a plain search for it would take the page
  // for a locked one and copy its readable text to the output.
  const std::string marker = R"(<script type="application/x-veilmark-locked" id="veilmark-locked")";
  WriteFileBytes(source + "/trick.html", "<p>Zanzibar</p><script>var s = '" + marker + "';</script>");
  // This begins as a real locked page, but readable text was added after it. Taking it as locked
  // already would publish that text, so it has to be locked again as a whole.
  WriteFileBytes(source + "/classic-edited.html", lockcore::LockedPageText(u"<p>x</p>", u"pw") + "\n\n<p>Zanzibar</p>");
  WriteFileBytes(source + "/classic.html", lockcore::LockedPageText(u"<p>x</p>", u"pw"));
  const auto summary = Run(Options());
  EXPECT_EQ(summary.done, 2u);
  EXPECT_EQ(summary.copied, 1u);
  EXPECT_EQ(summary.failed, 0u);
  for (const char* name : {"trick.html", "classic-edited.html"}) {
    SCOPED_TRACE(name);
    const std::string locked = ReadFileBytes(output + "/" + name);
    EXPECT_EQ(lockcore::LockedPageFormat(locked), lockcore::LockedFormat::kStrongV2);
    // The word stands in the clear in both sources, so finding it in an output would mean the page
    // was copied and not enciphered.
    EXPECT_EQ(locked.find("Zanzibar"), std::string::npos);
  }
  ASSERT_TRUE(ReportOn(summary, "classic.html"));
  EXPECT_EQ(ReportOn(summary, "classic.html")->outcome, lockcore::ItemOutcome::AlreadyLocked);
  EXPECT_EQ(ReadFileBytes(output + "/classic.html"), ReadFileBytes(source + "/classic.html"));
}

TEST_F(FolderJobFilesTest, OtherFilesAreCopiesOfTheirOwnUnlessLinkingIsAsked) {
  fs::create_directories(source + "/img");
  WriteFileBytes(source + "/img/logo.png", "PNG bytes");
  WriteFileBytes(source + "/locked.html", lockcore::LockedPageText(u"<p>x</p>", u"pw"));
  // Mode 0640 differs from the usual 0644 of a new file, so the later mode check can tell a mode
  // carried over from the source from a default one.
  fs::permissions(source + "/img/logo.png", fs::perms(0640));
  for (const bool link : {false, true}) {
    SCOPED_TRACE(link ? "--link" : "copies");
    auto options = Options();
    // Each pass writes to a folder of its own, so the second does not meet the outputs of the
    // first.
    options.outputFolder = dir / (link ? "linked" : "copied");
    options.link = link;
    const auto summary = Run(options);
    EXPECT_EQ(summary.copied, 2u);
    EXPECT_EQ(summary.failed, 0u);
    for (const char* name : {"img/logo.png", "locked.html"}) {
      SCOPED_TRACE(name);
      const std::string copy = options.outputFolder + "/" + name;
      EXPECT_EQ(ReadFileBytes(copy), ReadFileBytes(source + "/" + name));
      // Equal inode numbers mean a hard link to the source, different ones a separate file. The
      // expected answer is therefore the link flag itself.
      EXPECT_EQ(Stat(copy).st_ino == Stat(source + "/" + name).st_ino, link);
    }
    // The mask drops the file type bits from st_mode and keeps the permission, set-id and sticky
    // bits.
    EXPECT_EQ(Stat(options.outputFolder + "/img/logo.png").st_mode & 07777, 0640u);
    // Editing the output edits the source only when they are one file.
    WriteFileBytes(options.outputFolder + "/img/logo.png", "edited");
    EXPECT_EQ(ReadFileBytes(source + "/img/logo.png"), link ? "edited" : "PNG bytes");
    // In the linked pass the edit went through to the source, so its bytes are put back and the
    // order of the passes does not matter.
    WriteFileBytes(source + "/img/logo.png", "PNG bytes");
  }
}

TEST_F(FolderJobFilesTest, PagesPastTheSizeBoundFailByNameUnread) {
  WriteFileBytes(source + "/small.html", "<p>small</p>");
  WriteFileBytes(source + "/large.html", "<p>" + std::string(2000, 'x') + "</p>");
  // A page far larger than memory: refused before any of it is read.
  { std::ofstream(source + "/huge.html"); }
  // Extending an empty file to 64 GiB leaves a hole, so on file systems with sparse files it takes
  // almost no disk space while still reporting its full size.
  fs::resize_file(source + "/huge.html", std::uintmax_t{64} << 30);
  auto options = Options();
  // The small page is 12 bytes and the large one 2007, so a limit of 1000 falls between them.
  options.maxPageSize = 1000;
  const auto summary = Run(options);
  EXPECT_EQ(summary.done, 1u);
  EXPECT_EQ(summary.failed, 2u);
  for (const char* name : {"large.html", "huge.html"}) {
    SCOPED_TRACE(name);
    const auto* report = ReportOn(summary, name);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->outcome, lockcore::ItemOutcome::Failed);
    EXPECT_EQ(report->reason, "it is larger than the limit of 1000 bytes for a page");
    EXPECT_FALSE(fs::exists(output + "/" + name));
  }
  EXPECT_EQ(lockcore::FolderJobOptions().maxPageSize, std::uintmax_t{512} << 20) << "the single page's default";
  options.outputFolder = dir / "default";
  options.maxPageSize = lockcore::FolderJobOptions().maxPageSize;
  const auto defaults = Run(options);
  // With the default of 512 MB the 2007-byte page passes as well, which makes two done. Only the
  // 64 GiB one is still refused, and the reason now gives the limit in MB.
  EXPECT_EQ(defaults.done, 2u);
  ASSERT_TRUE(ReportOn(defaults, "huge.html"));
  EXPECT_EQ(ReportOn(defaults, "huge.html")->reason, "it is larger than the limit of 512 MB for a page");
}

TEST_F(FolderJobFilesTest, ConcurrentWritesUnderAStrictUmask) {
  // Many small writes on many threads at once: each new file gets 0644 less this umask (0600),
  // and the process's umask is never changed on the way, not even for a moment.
  for (int k = 0; k < 400; ++k) {
    WriteFileBytes(source + "/page" + std::to_string(k) + ".html", "<p>" + std::to_string(k) + "</p>");
    WriteFileBytes(source + "/file" + std::to_string(k) + ".txt", std::to_string(k));
  }
  // The modes are set by hand so that they do not depend on the umask the tests were started with.
  // It must happen before the mask changes below, and makes the expected result 0644 without 077,
  // which is 0600.
  for (int k = 0; k < 400; ++k) fs::permissions(source + "/file" + std::to_string(k) + ".txt", fs::perms(0644));
  const mode_t before = ::umask(077);
  auto options = Options();
  options.threads = 8;
  const auto summary = Run(options);
  // Read before the old mask is put back, so it shows what the job left behind.
  const std::string after = UmaskLine();
  ::umask(before);
  EXPECT_EQ(summary.failed, 0u);
  EXPECT_EQ(after, "Umask:\t0077");
  // Outputs with a wrong mode are counted, not reported one by one, because a mistake could touch
  // all 800 files and flood the log.
  std::size_t wrong = 0;
  for (const auto& entry : fs::directory_iterator(output))
    if ((Stat(entry.path()).st_mode & 07777) != 0600) ++wrong;
  EXPECT_EQ(wrong, 0u) << "outputs not 0600 under umask 077";
}

TEST_F(FolderJobFilesTest, StaleTemporaryFilesOfEarlierRunsAreSwept) {
  WriteFileBytes(source + "/index.html", "<p>x</p>");
  fs::create_directories(source + "/sub");
  WriteFileBytes(source + "/sub/a.txt", "a");
  fs::create_directories(output + "/sub");
  // Age is what separates a leftover from a file still being written. Two hours counts as stale,
  // while the Fresh1 file made below has the current time and must survive.
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(2);
  for (const std::string& name : {output + "/.veilmark-Ab12Cd.part", output + "/sub/.veilmark-Zz99Yy.part"}) {
    WriteFileBytes(name, "left by a crash");
    fs::last_write_time(name, old);
  }
  WriteFileBytes(output + "/sub/.veilmark-Fresh1.part", "another run, still writing");
  WriteFileBytes(output + "/sub/.veilmark-notours", "not our name");
  // This file is just as old as the swept ones but lacks the .part ending, so it shows that age
  // alone does not get a file deleted.
  fs::last_write_time(output + "/sub/.veilmark-notours", old);
  auto options = Options();
  options.force = true;
  EXPECT_EQ(Run(options).failed, 0u);
  EXPECT_FALSE(fs::exists(output + "/.veilmark-Ab12Cd.part"));
  EXPECT_FALSE(fs::exists(output + "/sub/.veilmark-Zz99Yy.part"));
  EXPECT_TRUE(fs::exists(output + "/sub/.veilmark-Fresh1.part"));
  EXPECT_TRUE(fs::exists(output + "/sub/.veilmark-notours"));
}

TEST(InlineAssetsBoundsTest, AssetsPastTheLimitAreNotReadAndSheetsCannotFanOut) {
  TempDir dir;
  const std::string root = dir / "site";
  fs::create_directories(root);
  // An image far larger than memory: its size alone keeps it out, nothing of it is read.
  { std::ofstream(root + "/huge.png"); }
  fs::resize_file(root + "/huge.png", std::uintmax_t{64} << 30);
  // Twelve style sheets, each naming all the others: without a budget, their nested url()s
  // would be looked up and read billions of times.
  for (int k = 0; k < 12; ++k) {
    std::string css = "p { color: red }\n";
    // The inner loop includes k itself, so a sheet also refers to itself and the nesting has no
    // natural end.
    for (int other = 0; other < 12; ++other) css += ".s" + std::to_string(other) + " { background: url(s" + std::to_string(other) + ".css) }\n";
    WriteFileBytes(root + "/s" + std::to_string(k) + ".css", css);
  }
  const std::string page = root + "/page.html";
  // The limit 1 << 20 is 1048576 bytes, which the note words as 1 MB. The page path is used for
  // resolving references; no such file is written, as the markup is passed in directly.
  const auto image = lockcore::InlineAssets("<body><img src=huge.png></body>", page, root, 1 << 20);
  EXPECT_NE(image.bytes.find("src=huge.png"), std::string::npos);
  EXPECT_EQ(image.notes, std::vector<std::string>{
                             "huge.png would take the page past the inlining limit of 1 MB (--inline-limit); left as it was"});

  const auto inlined = lockcore::InlineAssets("<head><link rel=stylesheet href=s0.css></head><body></body>", page, root, 1 << 20);
  std::size_t budgetNotes = 0;
  // The comparison is true when the note starts with the text, and adds 1 to the count. Exactly
  // one is expected, however many lookups are turned away after the budget of 4096 runs out.
  for (const auto& note : inlined.notes) budgetNotes += note.rfind("the page's assets name assets more than 4096 times", 0) == 0;
  EXPECT_EQ(budgetNotes, 1u) << "said once";
  // Each lookup within the budget may leave a note of its own, so the bound is the budget plus a
  // little room for the notes about limits.
  EXPECT_LE(inlined.notes.size(), 4100u);
}

}  // namespace
