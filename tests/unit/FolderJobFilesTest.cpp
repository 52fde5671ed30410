// The folder job's handling of the files themselves, through lockcore directly: what counts as
// locked already, how other files reach the output, how large a page may be, and the modes the
// outputs get.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "lockcore/FolderJob.h"
#include "lockcore/LockedPage.h"
#include "lockcore/PageCipher.h"
#include "lockcore/PageFormat.h"
#include "lockcore/StrongPage.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;

namespace {

struct FolderJobFilesTest : ::testing::Test {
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
    static const auto cipher = lockcore::MakeStrongCipher("Kingfish", lockcore::kMinIterations);
    return lockcore::RunFolderJob(lockcore::PlanFolderJob(options), options, *cipher);
  }
  static const lockcore::ItemReport* ReportOn(const lockcore::FolderJobSummary& summary, const std::string& relative) {
    for (const auto& report : summary.reports)
      if (report.relative == relative) return &report;
    return nullptr;
  }
};

TEST_F(FolderJobFilesTest, APageThatOnlyLooksLockedIsLocked) {
  const std::string marker = R"(<script type="application/x-veilmark-locked" id="veilmark-locked")";
  WriteFileBytes(source + "/trick.html", "<p>secret</p><script>var s = '" + marker + "';</script>");
  WriteFileBytes(source + "/classic-edited.html", lockcore::LockedPageText(u"<p>x</p>", u"pw") + "\n\n<p>secret</p>");
  WriteFileBytes(source + "/classic.html", lockcore::LockedPageText(u"<p>x</p>", u"pw"));
  const auto summary = Run(Options());
  EXPECT_EQ(summary.done, 2u);
  EXPECT_EQ(summary.copied, 1u);
  EXPECT_EQ(summary.failed, 0u);
  for (const char* name : {"trick.html", "classic-edited.html"}) {
    SCOPED_TRACE(name);
    const std::string locked = ReadFileBytes(output + "/" + name);
    EXPECT_EQ(lockcore::LockedPageFormat(locked), lockcore::LockedFormat::kStrong);
    EXPECT_EQ(locked.find("secret"), std::string::npos);
  }
  ASSERT_TRUE(ReportOn(summary, "classic.html"));
  EXPECT_EQ(ReportOn(summary, "classic.html")->outcome, lockcore::ItemOutcome::AlreadyLocked);
  EXPECT_EQ(ReadFileBytes(output + "/classic.html"), ReadFileBytes(source + "/classic.html"));
}

}  // namespace
