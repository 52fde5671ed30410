// The leak audit through the real veilmark-cli: the audit command's exit codes, its lines for
// people and as JSON; the folder job's own audit (a warning per leaking file, the count in the
// summary, --no-audit) and --exclude. The sites are the leak fixture's, locked by the real
// program.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <sstream>

#include "tests/support/TempDir.h"

namespace fs = std::filesystem;
// Every test runs the real program in a session of its own and judges it by exit status, standard
// output and standard error. The fixture writes the password file first; a test then builds a site
// in the same temporary folder, either published pages with leaks laid beside them or one source
// folder to lock whole. RunCli starts the program, waits for it and hands back what it caught, and
// Lines splits that for counting and comparing. The expected counts come from the fixture's files,
// so adding or removing a file there changes the numbers here.
extern char** environ;

namespace {

// This must be a path, because posix_spawn does not search PATH.
const std::string kCli = VEILMARK_CLI;
const std::string kFixture = LEAK_FIXTURE;
constexpr char kPassword[] = "Kestrel Point 1987";

// The code stays -1 when the program could not be started, which matches none of the expected
// codes 0, 1 and 2.
struct Result {
  int code = -1;
  std::string out, err;
};

// Runs veilmark-cli with `input` on its standard input and what it prints caught in files.
Result RunCli(const TempDir& dir, const std::vector<std::string>& args, const std::string& input = "") {
  // The three names are the same for each call, so two runs in one folder must not overlap. They
  // lie beside the sites rather than inside them, which keeps them out of what an audit reads.
  const std::string in = dir / ".stdin", out = dir / ".stdout", err = dir / ".stderr";
  WriteFileBytes(in, input);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child performs these opens in the order they were added, before the program starts. Input
  // comes from a file, so a program that reads further than expected meets the end of the file
  // instead of waiting.
  posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
  // O_TRUNC drops what the previous run in this folder printed.
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // No terminal: setsid leaves the process without one, so a missing password is an error, not a prompt.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  // The pointers borrow the strings of kCli and args, which outlive the call. The cast is there
  // because posix_spawn takes non-const pointers.
  std::vector<char*> argv{const_cast<char*>(kCli.c_str())};
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  // The list must end with a null pointer; that is how its length is known.
  argv.push_back(nullptr);
  pid_t pid = -1;
  Result result;
  // posix_spawn returns an error number, not -1, so zero is the one success value.
  if (posix_spawn(&pid, kCli.c_str(), &actions, &attributes, argv.data(), environ) == 0) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A death by signal becomes 128 plus its number, as shells report it: SIGSEGV, 11, gives 139.
    // A crash therefore cannot pass for the audit's own 1 or 2.
    result.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // The files are read after waitpid, when the program has written all it will write.
  result.out = ReadFileBytes(out);
  result.err = ReadFileBytes(err);
  return result;
}

// A closing newline adds no empty last line: "a\nb\n" gives two entries and "" gives none, so the
// line counts below are counts of printed lines.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// GoogleTest builds a new fixture object for each test, so no test sees the folder of another.
class AuditCliTest : public ::testing::Test {
 protected:
  void SetUp() override { WriteFileBytes(dir_ / "pw", std::string(kPassword) + "\n"); }

  // The fixture's two pages locked by veilmark-cli (strong, the fewest rounds allowed), and the
  // rest of a site (`rest`: leaky or clean) beside them as the generator left it.
  std::string Publish(const std::string& rest) {
    // The name carries `rest`, so a leaky and a clean site can stand side by side in one test.
    const std::string out = dir_ / ("published-" + rest);
    // The job's own audit is off here, which leaves finding leaks to the audit command under test.
    const Result locked = RunCli(dir_, {"lock", kFixture + "/locked", "-o", out, "-r", "--password-file", dir_ / "pw",
                                        "--iterations", "100000", "--no-audit"});
    // EXPECT is used because the ASSERT macros return without a value and do not compile in a
    // function that returns a string.
    EXPECT_EQ(locked.code, 0) << locked.err;
    // The copy merges into the folder the lock made. Without overwrite_existing a name present on
    // both sides throws, so a locked page cannot be replaced unnoticed by a plain file.
    fs::copy(kFixture + "/" + rest, out, fs::copy_options::recursive);
    return out;
  }
  // One source folder holding the whole leaky site, its two pages to lock among the rest.
  std::string LeakySource() {
    // Call this once per test: the first copy does not overwrite, so a second call would throw on
    // the files already there. The second copy does overwrite, so the pages to lock win over files
    // of the same name.
    const std::string source = dir_ / "source";
    fs::copy(kFixture + "/leaky", source, fs::copy_options::recursive);
    fs::copy(kFixture + "/locked", source, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    return source;
  }
  // `more` is added after the fixed arguments. The job audits its output unless --no-audit is
  // among them.
  Result Lock(const std::string& source, const std::string& out, std::vector<std::string> more = {}) {
    std::vector<std::string> args{"lock", source, "-o", out, "-r", "--password-file", dir_ / "pw", "--iterations", "100000"};
    args.insert(args.end(), more.begin(), more.end());
    return RunCli(dir_, args);
  }

  TempDir dir_;
};

// The exit codes form a contract for scripts: 0 for no leak, 1 for leaks found, 2 when the audit
// could not be done or was asked for wrongly. All rows share the sites made here, so a row must
// not change them.
TEST_F(AuditCliTest, ExitCodesAndWhatIsPrinted) {
  const std::string leaky = Publish("leaky"), clean = Publish("clean");
  // This folder has a page but no locked one. It serves both as a site with nothing to audit and
  // as a --source that lacks the originals.
  const std::string empty = dir_ / "empty";
  fs::create_directories(empty);
  WriteFileBytes(empty + "/index.html", "<p>nothing locked here</p>");
  const std::string pw = dir_ / "pw", wrong = dir_ / "wrong";
  WriteFileBytes(wrong, "Kestrel Point 1988\n");

  // firstOut and lastOut are compared only when something was printed; with one line of output
  // both must equal it.
  struct Row {
    const char* name;
    std::vector<std::string> args;
    std::string input;
    int code;
    std::size_t outLines;
    std::string firstOut, lastOut, err;  // err: a part of standard error ("" for none at all)
  };
  // Three rows expect this same first finding, so the password file, standard input and the
  // originals must all lead to the same text being looked for.
  const std::string harbourGzip =
      "archive/harbour-plans.txt.gz:1:1 (in its gzip content): text of posts/harbour-plans.html: \"Until ... station\"";
  // Plain output is one line per leaking file and a summary, 9 + 1 = 10; JSON leaves the summary
  // out, hence 9. The "other files read" include the leaking ones, so 9 of 10 leak. With a wrong
  // password or missing originals the summary still says that no file shows text, and only code 2
  // and standard error tell this apart from a clean site.
  const Row rows[] = {
      {"leaks, with the password from a file", {"audit", leaky, "--password-file", pw}, "", 1, 10, harbourGzip,
       "9 files show text of the 2 locked pages (10 other files read)", ""},
      {"leaks, with the password from standard input", {"audit", "--password-stdin", leaky}, std::string(kPassword) + "\n",
       1, 10, harbourGzip, "9 files show text of the 2 locked pages (10 other files read)", ""},
      {"leaks, the originals read", {"audit", leaky, "--source", kFixture + "/locked"}, "", 1, 10, harbourGzip,
       "9 files show text of the 2 locked pages (10 other files read)", ""},
      {"leaks as JSON lines", {"audit", leaky, "--password-file", pw, "--json"}, "", 1, 9,
       "{\"file\":\"archive/harbour-plans.txt.gz\",\"line\":1,\"column\":1,\"offset\":0,\"compression\":\"gzip\","
       "\"page\":\"posts/harbour-plans.html\",\"pages\":1,\"kind\":\"text\",\"excerpt\":\"Until ... station\","
       "\"words\":25,\"places\":1}",
       "{\"file\":\"sitemap.xml\",\"line\":8,\"column\":20,\"offset\":428,\"compression\":null,"
       "\"page\":\"posts/staff-retreat.html\",\"pages\":1,\"kind\":\"title\",\"excerpt\":\"Staff ... Point\","
       "\"words\":5,\"places\":1}",
       ""},
      {"a clean site", {"audit", clean, "--password-file", pw}, "", 0, 1,
       "no file shows text of the 2 locked pages (8 other files read)", "no file shows text of the 2 locked pages (8 other files read)", ""},
      {"a clean site, JSON", {"audit", clean, "--password-file", pw, "--json"}, "", 0, 0, "", "", ""},
      {"a wrong password: nothing could be looked for", {"audit", leaky, "--password-file", wrong}, "", 2, 1,
       "no file shows text of the 2 locked pages (10 other files read)", "no file shows text of the 2 locked pages (10 other files read)",
       "veilmark-cli: Cannot read the text of the locked page \"posts/harbour-plans.html\": wrong password"},
      {"originals missing", {"audit", leaky, "--source", empty}, "", 2, 1,
       "no file shows text of the 2 locked pages (10 other files read)", "no file shows text of the 2 locked pages (10 other files read)",
       "veilmark-cli: Cannot read \"" + empty + "/posts/harbour-plans.html\": No such file or directory"},
      {"no locked page in the folder", {"audit", empty, "--password-file", pw}, "", 2, 0, "", "",
       "veilmark-cli: " + empty + " holds no locked page; nothing to audit"},
      {"no such folder", {"audit", dir_ / "nowhere", "--password-file", pw}, "", 2, 0, "", "",
       "veilmark-cli: Cannot read the folder \"" + dir_ / "nowhere" + "\": No such file or directory"},
      {"no folder named", {"audit", "--password-file", pw}, "", 2, 0, "", "",
       "veilmark-cli: give the folder to audit: veilmark-cli audit OUT_DIR"},
      {"no password and no terminal", {"audit", leaky}, "", 2, 0, "", "",
       "veilmark-cli: no terminal to ask for the password"},
      {"both the originals and a password", {"audit", leaky, "--source", empty, "--password-file", pw}, "", 2, 0, "", "",
       "veilmark-cli: give either --source or a password, not both"},
      {"two folders", {"audit", leaky, clean, "--password-file", pw}, "", 2, 0, "", "",
       "veilmark-cli: unexpected argument " + clean},
      {"a password on the command line", {"audit", leaky, "--password", kPassword}, "", 2, 0, "", "",
       "veilmark-cli: the password is never taken from the command line"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Result result = RunCli(dir_, row.args, row.input);
    EXPECT_EQ(result.code, row.code) << result.err;
    const std::vector<std::string> lines = Lines(result.out);
    // A wrong count ends the whole test, so the rows after it do not run.
    ASSERT_EQ(lines.size(), row.outLines) << result.out;
    if (!lines.empty()) {
      EXPECT_EQ(lines.front(), row.firstOut);
      EXPECT_EQ(lines.back(), row.lastOut);
    }
    // An empty `err` demands silence; any other is looked for as a part, so further messages
    // around it are allowed.
    if (row.err.empty())
      EXPECT_EQ(result.err, "");
    else
      EXPECT_NE(result.err.find(row.err), std::string::npos) << result.err;
  }
}

TEST_F(AuditCliTest, TheFolderJobAuditsWhatItLockedUnlessToldNot) {
  // One source feeds three jobs, each with an output folder of its own.
  const std::string source = LeakySource();
  // Every page of the source is locked, the fixture's plain index and press pages too, so the
  // leaks left are the seven files that are not pages.
  const Result audited = Lock(source, dir_ / "out");
  // Leaks found by the job's audit are warnings and leave its exit code at 0, whereas the audit
  // command answers 1 for the same files.
  EXPECT_EQ(audited.code, 0) << audited.err;
  EXPECT_EQ(Lines(audited.out),
            (std::vector<std::string>{"locked 4, copied 8, skipped 0, failed 0",
                                      "7 files still show locked text; run veilmark-cli audit " + dir_ / "out" +
                                          " for details"}));
  const std::vector<std::string> warnings = Lines(audited.err);
  // One warning for each leaking file: of the 8 copied files, 7 leak and css/site.css does not.
  EXPECT_EQ(warnings.size(), 7u) << audited.err;
  // The warning is searched for anywhere in the list, so this check does not depend on their
  // order.
  EXPECT_NE(std::find(warnings.begin(), warnings.end(),
                      "veilmark-cli: warning: posts/harbour-plans.md shows text of posts/harbour-plans.html"),
            warnings.end())
      << audited.err;
  // The command finds the same files in what the job wrote.
  const Result again = RunCli(dir_, {"audit", dir_ / "out", "--password-file", dir_ / "pw"});
  EXPECT_EQ(again.code, 1);
  // The 8 other files are the 8 the job copied, and the 4 locked pages are counted apart from
  // them.
  EXPECT_EQ(Lines(again.out).back(), "7 files show text of the 4 locked pages (8 other files read)");

  // Without the audit both the line about leaks and the warnings are gone, and the summary stands
  // alone.
  const Result unaudited = Lock(source, dir_ / "unaudited", {"--no-audit"});
  EXPECT_EQ(unaudited.code, 0) << unaudited.err;
  EXPECT_EQ(unaudited.out, "locked 4, copied 8, skipped 0, failed 0\n");
  EXPECT_EQ(unaudited.err, "");

  // --quiet silences standard output only.
  const Result quiet = Lock(source, dir_ / "quiet", {"--quiet"});
  EXPECT_EQ(quiet.out, "");
  EXPECT_EQ(Lines(quiet.err).size(), 7u) << quiet.err;  // the warnings stay

  // The option is refused for unlock with the usage code 2 rather than ignored.
  const Result unlock = RunCli(dir_, {"unlock", dir_ / "out", "-o", dir_ / "back", "-r", "--password-file", dir_ / "pw",
                                      "--no-audit"});
  EXPECT_EQ(unlock.code, 2);
  EXPECT_EQ(unlock.err, "veilmark-cli: --no-audit is for lock of folders, not unlock of a folder or several pages (see --help)\n");
}

TEST_F(AuditCliTest, ExcludedFilesStayOutOfTheOutput) {
  const std::string source = LeakySource(), out = dir_ / "out";
  // A name anywhere, a path under the source, a folder by its path: what an owner drops once
  // the audit has named them.
  const Result result = Lock(source, out, {"--exclude", "*.md", "--exclude", "search/*", "--exclude", "archive",
                                           "--exclude", "./feed.xml"});
  EXPECT_EQ(result.code, 0) << result.err;
  // Paths are taken relative to the output, and comparing whole sets shows a file too many as well
  // as one missing.
  std::set<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(out))
    if (entry.is_regular_file()) files.insert(entry.path().lexically_relative(out).generic_string());
  EXPECT_EQ(files, (std::set<std::string>{"assets/chunk-3f9a1c.js", "css/site.css", "index.html",
                                          "posts/harbour-plans.html", "posts/staff-retreat.html",
                                          "press/harbour-summary.html", "sitemap.xml"}));
  // The 12 files of the source are all accounted for: 4 locked + 3 copied + 5 excluded. The
  // summary names an excluded count here, while the job without --exclude prints none. The 5
  // excluded files all leaked, so 7 - 5 = 2 remain. "./feed.xml" has to match the file feed.xml
  // for this to add up.
  EXPECT_EQ(Lines(result.out),
            (std::vector<std::string>{"locked 4, copied 3, skipped 0, excluded 5, failed 0",
                                      "2 files still show locked text; run veilmark-cli audit " + out + " for details"}));
  // Unlike the search in the test before, this compares the full list, so wording and order both
  // count.
  EXPECT_EQ(Lines(result.err),
            (std::vector<std::string>{"veilmark-cli: warning: assets/chunk-3f9a1c.js shows text of posts/staff-retreat.html",
                                      "veilmark-cli: warning: sitemap.xml shows text of posts/staff-retreat.html"}));
}

}  // namespace
