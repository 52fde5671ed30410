// veilmark-cli on real files, with the streams and the terminal prompt in memory.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <sstream>

#include "Cli.h"
#include "LockedPage.h"
#include "TempDir.h"

namespace fs = std::filesystem;

namespace {

struct Result {
  int code;
  std::string out, err;
};

struct CliTest : ::testing::Test {
  // Runs the CLI; `input` is standard input, `answers` what the terminal prompt returns in turn.
  Result Run(std::vector<std::string> args, const std::string& input = "",
             std::vector<std::optional<std::string>> answers = {}) {
    std::istringstream in(input);
    std::ostringstream out, err;
    std::size_t asked = 0;
    const int code = cli::Run(args, {in, out, err, [&](const std::string&) -> std::optional<std::string> {
                                       return asked < answers.size() ? answers[asked++] : std::nullopt;
                                     }});
    return {code, out.str(), err.str()};
  }
  TempDir dir;
  std::string page = dir / "page.html";
  const std::string kBody = "<p>Caf\xC3\xA9 \xF0\x9F\x94\x92 &amp; more</p>";
  CliTest() { WriteFileBytes(page, "<html><head><title>x</title></head><body>" + kBody + "</body></html>"); }
};

TEST_F(CliTest, LockThenUnlockGivesTheBodyBack) {
  Result locked = Run({"lock", page, "--password-stdin"}, "Kingfish\n");
  ASSERT_EQ(locked.code, 0) << locked.err;
  EXPECT_EQ(locked.out, "");
  const std::string lockedFile = dir / "page-locked.html";
  EXPECT_EQ(ReadFileBytes(lockedFile), lockcore::LockedPageText(u"<p>Caf\u00E9 \U0001F512 &amp; more</p>", u"Kingfish"));
  EXPECT_EQ((fs::status(lockedFile).permissions() & fs::perms::all) & ~fs::perms(0022), fs::perms(0644));

  Result unlocked = Run({"unlock", lockedFile, "--password-stdin"}, "Kingfish\r\n");
  ASSERT_EQ(unlocked.code, 0) << unlocked.err;
  EXPECT_EQ(ReadFileBytes(dir / "page-locked-unlocked.html"), kBody);

  // A wrong password deciphers into other characters, written all the same (as UTF-8).
  Result wrong = Run({"unlock", lockedFile, "-o", "-", "--password-stdin"}, "Kingfisj\n");
  EXPECT_EQ(wrong.code, 0);
  EXPECT_NE(wrong.out, kBody);
}

TEST_F(CliTest, PasswordSources) {
  WriteFileBytes(dir / "pw.txt", "s3cret\nignored second line\n");
  Result fromFile = Run({"lock", page, "-o", "-", "--password-file", dir / "pw.txt"});
  ASSERT_EQ(fromFile.code, 0) << fromFile.err;
  EXPECT_EQ(fromFile.out, lockcore::LockedPageText(u"<p>Caf\u00E9 \U0001F512 &amp; more</p>", u"s3cret"));

  Result prompted = Run({"lock", page, "-o", "-"}, "", {"s3cret", "s3cret"});
  EXPECT_EQ(prompted.code, 0) << prompted.err;
  EXPECT_EQ(prompted.out, fromFile.out);
  EXPECT_EQ(prompted.out.find("s3cret"), std::string::npos) << "the password is never printed";

  Result mismatch = Run({"lock", page, "-o", "-"}, "", {"s3cret", "s3cre7"});
  EXPECT_EQ(mismatch.code, 2);
  EXPECT_EQ(mismatch.err, "veilmark-cli: the passwords do not match\n");
}

TEST_F(CliTest, FailuresSayWhatWentWrongAndWriteNothing) {
  fs::create_directory(dir / "folder");
  WriteFileBytes(dir / "existing.html", "keep me");
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string input;
    int code;
    std::string err;
  } rows[] = {
      {"empty password", {"lock", page, "--password-stdin"}, "\n", 2,
       "veilmark-cli: the password is empty; a locked page needs one\n"},
      {"missing input", {"lock", dir / "missing.html", "--password-stdin"}, "pw\n", 1,
       "veilmark-cli: cannot read " + dir / "missing.html" + ": No such file or directory\n"},
      {"unreadable input", {"lock", dir / "folder", "--password-stdin"}, "pw\n", 1,
       "veilmark-cli: cannot read " + dir / "folder" + ": Is a directory\n"},
      {"not a locked page", {"unlock", page, "--password-stdin"}, "pw\n", 1,
       "veilmark-cli: " + page + " is not a locked page\n"},
      {"existing output", {"lock", page, "-o", dir / "existing.html", "--password-stdin"}, "pw\n", 1,
       "veilmark-cli: " + dir / "existing.html" + " already exists (use --force to replace it)\n"},
      {"password on the command line", {"lock", page, "--password=pw"}, "", 2,
       "veilmark-cli: the password is never taken from the command line; use --password-stdin or --password-file\n"},
      {"no terminal for the prompt", {"lock", page}, "", 2,
       "veilmark-cli: no terminal to ask for the password; use --password-stdin or --password-file\n"},
      {"unknown command", {"encrypt", page}, "", 2, "veilmark-cli: unknown command encrypt (see --help)\n"},
      {"no input", {"lock"}, "", 2, "veilmark-cli: no input file given (see --help)\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const Result result = Run(row.args, row.input);
    EXPECT_EQ(result.code, row.code);
    EXPECT_EQ(result.err, row.err);
    EXPECT_EQ(result.out, "");
  }
  EXPECT_EQ(ReadFileBytes(dir / "existing.html"), "keep me");
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir.path())) names.insert(entry.path().filename());
  EXPECT_EQ(names, (std::set<std::string>{"page.html", "folder", "existing.html"})) << "nothing else was written";
}

TEST_F(CliTest, ForceReplacesAnExistingOutput) {
  WriteFileBytes(dir / "out.html", "old");
  ::chmod((dir / "out.html").c_str(), 0600);
  ASSERT_EQ(Run({"lock", page, "-o", dir / "out.html", "--force", "--password-stdin"}, "pw\n").code, 0);
  EXPECT_EQ(ReadFileBytes(dir / "out.html").rfind("<HTML><HEAD></HEAD><BODY>", 0), 0u);
  EXPECT_EQ(fs::status(dir / "out.html").permissions() & fs::perms::all, fs::perms(0600));
}

TEST_F(CliTest, HelpDescribesTheCommands) {
  const Result help = Run({"--help"});
  EXPECT_EQ(help.code, 0);
  EXPECT_EQ(help.out.rfind("Usage: veilmark-cli lock INPUT.html", 0), 0u);
  EXPECT_NE(help.out.find("--password-stdin"), std::string::npos);
}

}  // namespace
