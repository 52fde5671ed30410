// The folder job on real files: the fixture site locked and unlocked, what is refused before
// anything is written, a failing page among good ones, and inlining a page's assets.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>

#include "cli/Cli.h"
#include "lockcore/FolderJob.h"
#include "lockcore/InlineAssets.h"
#include "lockcore/LockedPage.h"
#include "lockcore/PageCipher.h"
#include "lockcore/StrongPage.h"
#include "lockcore/StrongPageV2.h"
#include "lockcore/TextDecoding.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;

namespace {

// Every file under a folder with its bytes and modification time: a snapshot to compare.
std::map<std::string, std::pair<std::string, fs::file_time_type>> Snapshot(const std::string& folder) {
  std::map<std::string, std::pair<std::string, fs::file_time_type>> files;
  // Links to folders are listed but not entered, which is the iterator's default, so a link cannot
  // lead the snapshot out of the tree or round in a loop.
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const std::string relative = entry.path().lexically_relative(folder).string();
    // The link test comes first because is_regular_file follows links and would record the
    // target's bytes. Storing the link's own text also keeps a link that leads nowhere from
    // causing an error.
    if (entry.is_symlink()) files[relative] = {fs::read_symlink(entry.path()).string(), {}};
    else if (entry.is_regular_file()) files[relative] = {ReadFileBytes(entry.path()), entry.last_write_time()};
    else files[relative] = {"<folder>", {}};
  }
  return files;
}

struct Result {
  int code;
  std::string out, err;
};

struct FolderJobTest : ::testing::Test {
  TempDir dir;
  const std::string source = dir / "site";
  const std::string output = dir / "out";
  FolderJobTest() {
    // The tests work on a copy, so they may add links and write beside the site without touching
    // the fixture that other tests read.
    fs::copy(SITE_FIXTURE, source, fs::copy_options::recursive);
    // Links: one out of the tree (never followed), one to a page inside it.
    fs::create_symlink("/etc/hostname", source + "/escape.html");
    // The target is relative and so is resolved from the link's own folder, which keeps it inside
    // the copied site wherever that lies.
    fs::create_symlink("index.html", source + "/home.html");
  }
  // Runs the command in this process with streams of its own. The password goes in as the first
  // line of standard input, and args must not be empty, since its first entry is the command that
  // decides what is added.
  Result Cli(std::vector<std::string> args, const std::string& password = "Kingfish") {
    std::istringstream in(password + "\n");
    std::ostringstream out, err;
    args.push_back("--password-stdin");
    // The iteration count belongs to strong locking, so unlock and --classic runs go without it.
    const bool strongLock = args[0] == "lock" && std::find(args.begin(), args.end(), "--classic") == args.end();
    // A test that gives --iterations itself gets this pair as well, after its own. The row below
    // with 5 still expects to be refused for the 5.
    if (strongLock) args.insert(args.end(), {"--iterations", "100000"});  // the fewest allowed: quick tests
    const int code = cli::Run(args, {in, out, err, nullptr});
    return {code, out.str(), err.str()};
  }
};

TEST_F(FolderJobTest, LocksTheSiteIntoTheSamePathsAndLeavesTheSourceAlone) {
  const auto before = Snapshot(source);
  const Result result = Cli({"lock", source, "-o", output, "-r", "--remember"});
  ASSERT_EQ(result.code, 0) << result.err;
  // Four pages are locked, home.html among them, because its link stays inside the site. The eight
  // copies include locked.html, and escape.html is the one skipped, so the output holds 12 files.
  EXPECT_EQ(result.out, "locked 4, copied 8, skipped 1, failed 0\n");
  EXPECT_NE(result.err.find("skipped escape.html: a link out of the source folder, not followed"), std::string::npos)
      << result.err;
  EXPECT_NE(result.err.find("locked.html is a locked page already; copied as it is"), std::string::npos) << result.err;
  // The snapshot includes modification times, so even rewriting a source file with the same bytes
  // would show.
  EXPECT_EQ(Snapshot(source), before);

  // Strong pages of one site (one site id, salt and slots), each with a page salt of its own,
  // offering to remember the key.
  const auto cipher = lockcore::MakeStrongCipher("Kingfish", 100000, std::nullopt);
  // Sets keep distinct values only, so their sizes after the loop say how many different sites and
  // page salts the four pages carry: one site and four salts.
  std::set<std::string> sites, pageSalts;
  for (const char* page : {"index.html", "home.html", "docs/guide.html", "docs/deep/legacy.htm"}) {
    SCOPED_TRACE(page);
    const std::string locked = ReadFileBytes(output + "/" + page);
    ASSERT_EQ(lockcore::LockedPageFormat(locked), lockcore::LockedFormat::kStrongV2);
    const auto fields = lockcore::StrongPageV2Fields(locked);
    ASSERT_TRUE(fields);
    EXPECT_EQ(fields->params.rememberDays, lockcore::kDefaultRememberDays);
    const auto& site = fields->params.site;
    // The site id, salt and first slot are joined into one value, so a difference in any of the
    // three between pages would make the set grow past one.
    sites.insert(lockcore::SiteIdText(site.id) + std::string(site.salt.begin(), site.salt.end()) +
                 lockcore::SlotText(fields->params.slots.at(0)));
    pageSalts.insert(std::string(fields->pageSalt.begin(), fields->pageSalt.end()));
    // This cipher was made apart from the one the command used, with nothing in common but the
    // password and the count, so opening the page shows that the page carries whatever else is
    // needed.
    EXPECT_NE(cipher->Unlock(locked).find("<h1>"), std::string::npos);
  }
  EXPECT_EQ(sites.size(), 1u);
  EXPECT_EQ(pageSalts.size(), 4u);
  // Unlocked text comes out as UTF-8, where these bytes spell "Café crème €".
  EXPECT_NE(cipher->Unlock(ReadFileBytes(output + "/docs/deep/legacy.htm")).find("Caf\xC3\xA9 cr\xC3\xA8me \xE2\x82\xAC"),
            std::string::npos);
  // Other files (and the page locked before) are the same files: linked, or copied.
  for (const char* file : {"css/site.css", "img/logo.png", "files/notes.txt", "locked.html"}) {
    SCOPED_TRACE(file);
    EXPECT_EQ(ReadFileBytes(output + "/" + file), ReadFileBytes(source + "/" + file));
  }
  EXPECT_FALSE(fs::exists(output + "/escape.html"));

  // Without -r only the top folder; unlock mirrors lock, the other password's page copied as it is.
  const Result top = Cli({"lock", source, "-o", dir / "top", "--classic"});
  // In the top folder alone there are two pages to lock, index.html and home.html, then
  // locked.html to copy and escape.html to skip. The files in subfolders are not counted at all.
  EXPECT_EQ(top.out, "locked 2, copied 1, skipped 1, failed 0\n");
  EXPECT_EQ(lockcore::LockedPageFormat(ReadFileBytes(dir / "top/index.html")), lockcore::LockedFormat::kClassic);
  // A strong-locked folder taken as the source: every page is copied as it is, never locked twice.
  const Result again = Cli({"lock", output, "-o", dir / "twice", "-r", "--classic"});
  // The 12 are the 4 locked and 8 copied files of the first run. Nothing is skipped this time
  // because escape.html never reached that folder. A classic run leaves strong pages alone too.
  EXPECT_EQ(again.out, "locked 0, copied 12, skipped 0, failed 0\n");
  // The page locked with another password fails, by name; the rest are unlocked all the same.
  const Result back = Cli({"unlock", output, "-o", dir / "back", "-r", "--quiet"});
  // One failed file is enough for exit code 1, even though the others were written. With --quiet
  // the summary line goes away, but the failure is still named on the error stream.
  EXPECT_EQ(back.code, 1);
  EXPECT_EQ(back.out, "");
  EXPECT_EQ(back.err, "veilmark-cli: locked.html failed: the deciphered text does not read as text: wrong password?\n");
  EXPECT_FALSE(fs::exists(dir / "back/locked.html"));
  EXPECT_NE(ReadFileBytes(dir / "back/docs/guide.html").find("<h1>Guide</h1>"), std::string::npos);
  EXPECT_EQ(Cli({"unlock", dir / "top", "-o", dir / "back-classic", "-q"}).code, 1);  // locked.html again
  EXPECT_NE(ReadFileBytes(dir / "back-classic/index.html").find("<h1>Welcome"), std::string::npos);
  // Files that are not pages pass through lock and unlock as plain copies, so they match the
  // source byte for byte after both steps.
  EXPECT_EQ(ReadFileBytes(dir / "back/img/bg.png"), ReadFileBytes(source + "/img/bg.png"));
}

TEST_F(FolderJobTest, RefusesBeforeWritingAnything) {
  fs::create_directories(output);
  // This is the one planned output that exists already, which is why the refusal below counts 1
  // and names index.html.
  WriteFileBytes(output + "/index.html", "mine");
  WriteFileBytes(dir / "other.html", "<p>other</p>");
  fs::create_directories(dir / "elsewhere");
  // It has the same base name as the site's index.html. Files given singly are written under their
  // base names, so the two would claim one output path.
  WriteFileBytes(dir / "elsewhere/index.html", "<p>same name</p>");
  // The message is a part to be found in the error output. The row for a missing input gives the
  // whole line, with the program's name and the line end.
  struct Row {
    const char* name;
    std::vector<std::string> args;
    std::string message;
  } rows[] = {
      {"output inside the source", {"lock", source, "-o", source + "/locked", "-r"}, "is inside the source folder"},
      {"output is the source", {"lock", source, "-o", source, "-r"}, "is inside the source folder"},
      {"outputs exist", {"lock", source, "-o", output, "-r"}, "already holds 1 of the files to write (index.html)"},
      {"two inputs of one name", {"lock", source + "/index.html", dir / "elsewhere/index.html", "-o", dir / "x"},
       "two inputs are named index.html"},
      {"no output folder", {"lock", source, "-r"}, "give the folder to write with -o"},
      {"a missing input", {"lock", dir / "missing.html", source + "/index.html", "-o", dir / "x"},
       "veilmark-cli: Cannot open the file \"" + dir / "missing.html" + "\": No such file or directory\n"},
      {"too few iterations", {"lock", source, "-o", dir / "x", "-r", "--iterations", "5"},
       "--iterations 5 is too few: at least 100000"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The snapshot covers the whole temporary folder, not just the output, so a stray folder such
    // as x or a leftover temporary file would also break the comparison.
    const auto before = Snapshot(dir.path());
    const Result result = Cli(row.args);
    EXPECT_NE(result.code, 0);
    EXPECT_NE(result.err.find(row.message), std::string::npos) << result.err;
    EXPECT_EQ(Snapshot(dir.path()), before);
  }
  EXPECT_EQ(ReadFileBytes(output + "/index.html"), "mine");

  // With --force the outputs are replaced.
  const Result forced = Cli({"lock", source, "-o", output, "-r", "--force", "-q"});
  EXPECT_EQ(forced.code, 0) << forced.err;
  // The cipher here is classic and has another password, yet it must recognise a strong page:
  // IsLocked looks at the format of the page and not at whether this password opens it.
  EXPECT_TRUE(lockcore::MakeClassicCipher(u"x")->IsLocked(ReadFileBytes(output + "/index.html")));
}

TEST_F(FolderJobTest, OneFailingPageLeavesTheOthersDone) {
  // A folder where a page's output belongs cannot be replaced, even with --force.
  fs::create_directories(output + "/docs/guide.html");
  // The obstacle is met when that one page is written, not while planning, so the run goes on and
  // reports it as a failure of that item.
  const Result result = Cli({"lock", source, "-o", output, "-r", "--force"});
  EXPECT_EQ(result.code, 1);
  // Compared with an undisturbed run, just one page moves from locked to failed: 3 and 1 where
  // there were 4 and 0. The copies and the skipped link stay as they were.
  EXPECT_EQ(result.out, "locked 3, copied 8, skipped 1, failed 1\n");
  EXPECT_NE(result.err.find("docs/guide.html failed: "), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("is not a regular file"), std::string::npos) << result.err;
  // This page lies in a subfolder of docs, beside the failed output, so it shows that a failure
  // does not stop the rest of the same folder.
  EXPECT_TRUE(lockcore::MakeClassicCipher(u"x")->IsLocked(ReadFileBytes(output + "/docs/deep/legacy.htm")));
}

TEST_F(FolderJobTest, SeveralFilesAndCancelling) {
  const Result files = Cli({"lock", source + "/index.html", source + "/files/notes.txt", "-o", output});
  ASSERT_EQ(files.code, 0) << files.err;
  EXPECT_EQ(files.out, "locked 1, copied 1, skipped 0, failed 0\n");
  // A file given by itself loses its folder: files/notes.txt is written as notes.txt directly in
  // the output folder.
  EXPECT_TRUE(fs::exists(output + "/notes.txt"));

  lockcore::FolderJobOptions options;
  options.sources = {source};
  options.outputFolder = dir / "cancelled";
  options.recursive = true;
  // With one thread the files are finished one after another, so the cancel set after the second
  // takes effect before a third begins. With more threads, others could already be under way and
  // the counts below would vary.
  options.threads = 1;
  const auto plan = lockcore::PlanFolderJob(options);
  // The flag is atomic because the job reads it while the callback sets it, possibly from another
  // thread. It must outlive the RunFolderJob call, which gets its address.
  std::atomic<bool> cancel{false};
  std::size_t calls = 0;
  const auto summary = lockcore::RunFolderJob(plan, options, *lockcore::MakeClassicCipher(u"pw"),
                                              [&](const lockcore::FolderJobProgress& progress) {
                                                ++calls;
                                                EXPECT_EQ(progress.files, plan.items.size());
                                                // The callback comes after a file is done. Setting
                                                // the flag at 2 means no further call, and the
                                                // remaining items of the plan are counted as
                                                // cancelled, so done and cancelled together still
                                                // account for the whole plan.
                                                if (progress.filesDone == 2) cancel = true;
                                              },
                                              &cancel);
  EXPECT_EQ(calls, 2u);
  EXPECT_EQ(summary.cancelled, plan.items.size() - 2);
  EXPECT_NE(lockcore::SummaryLine(summary, lockcore::FolderJobMode::Lock)
                .find(", cancelled " + std::to_string(plan.items.size() - 2)),
            std::string::npos);
}

// One policy for every front-end: what the owner chose, else off; days given ask for it.
TEST(RememberPolicyTest, TheOwnersChoiceElseOff) {
  const std::optional<int> off;
  // The rows hold the owner's yes or no, the days given, and the days offered to readers. Days
  // alone count as a yes, and 0 is passed on as 0, which is not the same as off. An explicit no
  // wins over any days, so false with 7 gives off.
  const struct {
    std::optional<bool> remember;
    std::optional<int> days, offered;
  } rows[] = {{std::nullopt, std::nullopt, off},  {true, std::nullopt, lockcore::kDefaultRememberDays},
              {false, std::nullopt, off},         {std::nullopt, 0, 0},
              {true, 7, 7},                       {false, 7, off}};
  for (const auto& row : rows)
    EXPECT_EQ(lockcore::RememberDays(row.remember, row.days), row.offered)
        << row.remember.value_or(false) << " " << row.days.value_or(-1);
  // This constant has to agree with the first row, where nothing chosen means off.
  EXPECT_FALSE(lockcore::kRememberByDefault);
}

// Every front-end makes its cipher from one choice: each choice shows in the pages it locks.
TEST(CipherChoiceTest, EachChoiceShowsInThePages) {
  const std::string page = "<!DOCTYPE html><title>t</title><p>caf\xC3\xA9</p>";
  lockcore::CipherChoice classic;
  classic.classic = true;
  classic.passwordUtf8 = "Kingfish";
  const std::string classicPage = lockcore::MakeCipher(classic)->Lock(page);
  EXPECT_EQ(lockcore::LockedPageFormat(classicPage), lockcore::LockedFormat::kClassic);
  // Classic locking has no random part, so the same page and password give the same bytes and
  // whole pages can be compared. It also shows that the UTF-8 password and the UTF-16 one lead to
  // the same result.
  EXPECT_EQ(classicPage, lockcore::LockPage(page, u"Kingfish"));

  lockcore::CipherChoice strong;
  strong.passwordUtf8 = "Kingfish";
  strong.iterations = lockcore::kMinIterations;
  // Copied before the changes, so strong itself stays the plain case and the two differ just in
  // the settings made here.
  lockcore::CipherChoice remembered = strong;
  remembered.rememberDays = 7;
  // A link token is a second way to open the page beside the password, so the pages get a second
  // slot. The row below expects 2 where the others have 1.
  remembered.linkToken = lockcore::NewLinkToken();
  remembered.look.title = "Members";
  lockcore::CipherChoice given = strong;
  // The keys are made beforehand and handed over, as for a site that already has some pages. The
  // cipher must take them over and not make a new site, which the id check in the loop confirms.
  given.keys = lockcore::NewStrongSiteKeys("Kingfish", lockcore::kMinIterations, std::nullopt);
  given.look.hint = "the bird";
  // The choice is held by reference, so the three named choices above must live as long as the
  // table.
  const struct {
    const char* name;
    const lockcore::CipherChoice& choice;
    std::optional<int> rememberDays;
    std::size_t slots;
  } rows[] = {{"a new site", strong, std::nullopt, 1},
              {"remembering, a link, a title", remembered, 7, 2},
              {"the site's keys given", given, std::nullopt, 1}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto cipher = lockcore::MakeCipher(row.choice);
    const std::string locked = cipher->Lock(page);
    const auto fields = lockcore::StrongPageV2Fields(locked);
    ASSERT_TRUE(fields);
    EXPECT_EQ(fields->params.site.iterations, lockcore::kMinIterations);
    EXPECT_EQ(fields->params.rememberDays, row.rememberDays);
    EXPECT_EQ(fields->params.slots.size(), row.slots);
    EXPECT_EQ(fields->params.look, row.choice.look);
    // Without given keys the site id is new for each cipher, so there is no value known beforehand
    // to compare it with.
    if (row.choice.keys) {
      EXPECT_EQ(fields->params.site.id, row.choice.keys->params.site.id);
    }
    EXPECT_EQ(cipher->Unlock(locked), page);
    // Two pages of one cipher are one site.
    EXPECT_EQ(lockcore::StrongPageV2Fields(cipher->Lock(page))->params.site.id, fields->params.site.id);
  }
  lockcore::CipherChoice tooFew = strong;
  // One below the minimum is the closest value that must be refused. The refusal comes when the
  // cipher is made, before any page is locked.
  tooFew.iterations = lockcore::kMinIterations - 1;
  EXPECT_THROW(lockcore::MakeCipher(tooFew), std::invalid_argument);
}

// A page locked as it is read gives what the whole page gives; where its bytes stop being what
// its start promised, the cipher says so and the caller locks the whole page instead.
TEST(CipherChoiceTest, APageLockedAsItIsReadOpensAsTheWholePage) {
  lockcore::CipherChoice choice;
  choice.passwordUtf8 = "Kingfish";
  choice.iterations = lockcore::kMinIterations;
  // One line is 18 bytes and mixes characters of one, two and four bytes. Repeated over more than
  // two chunks, it makes it likely that a chunk border falls inside a character, which the
  // decoding has to carry across.
  const std::string body = "<p>\xC3\xA9t\xC3\xA9 \xF0\x9F\x90\xA6</p>\n";
  std::string utf8 = "<!DOCTYPE html><title>t</title>";
  while (utf8.size() < 2 * lockcore::kChunkSize + 1000) utf8 += body;
  std::string badLater = utf8;
  // The byte 0xFF cannot occur in UTF-8. It is placed past the first chunk, so the start looks
  // fine and the trouble appears when part of the page has been locked already.
  badLater[lockcore::kChunkSize + 100] = '\xFF';
  // The start declares the encoding, so the choice to read the whole page can be made before
  // anything is written. The last byte, 0xE9, is é in windows-1252 but an incomplete character in
  // UTF-8.
  const std::string legacy = "<meta charset=\"windows-1252\">" + std::string(lockcore::kChunkSize + 10, 'x') + "\xE9";
  // Here asRead is the answer expected from the start alone, and done is whether LockAsRead
  // finishes. The two are independent: a page that must be read whole is still finished, while one
  // with a good start may be given up later.
  const struct {
    const char* name;
    bool classic;
    const std::string& page;
    bool asRead, done;
  } rows[] = {{"UTF-8", false, utf8, true, true},
              {"bad bytes after the start", false, badLater, true, false},
              {"another encoding: read whole", false, legacy, false, true},
              {"classic: read whole", true, utf8, false, true}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The same choice object serves all rows, so the flag is set anew each time and does not carry
    // over from the row before.
    choice.classic = row.classic;
    const std::string start = row.page.substr(0, lockcore::kStreamedStart);
    EXPECT_EQ(lockcore::LocksAsRead(choice, start), row.asRead);
    const auto cipher = lockcore::MakeCipher(choice);
    // Reading goes on right behind the start, which the cipher has been given already. Beginning
    // at 0 would lock those bytes twice.
    std::size_t at = start.size();
    std::string written;
    const bool done = cipher->LockAsRead(
        start,
        [&](char* into, std::size_t want) {
          // At most 4096 bytes are handed over per call, often fewer than wanted, so the cipher
          // must keep asking until it has enough. At the end of the page the difference is 0, and
          // returning 0 marks the end.
          const std::size_t n = std::min({want, std::size_t{4096}, row.page.size() - at});
          std::copy_n(row.page.data() + at, n, into);
          at += n;
          return n;
        },
        [&](std::string_view piece) { written += piece; });
    EXPECT_EQ(done, row.done);
    // When the cipher gives up, the pieces written so far are not a usable page. The caller has to
    // drop them and lock the whole page, so there is nothing to compare here.
    if (!done) continue;
    std::string whole;
    cipher->LockTo(row.page, [&](std::string_view piece) { whole += piece; });
    // Classic output is the same each time and can be compared directly. Strong pages carry a
    // fresh page salt, so two lockings of one page differ in their bytes and just the unlocked
    // texts can be equal.
    if (row.classic) {
      // The comparison is made inside EXPECT_TRUE so that a failure does not print pages of
      // several chunks into the log.
      EXPECT_TRUE(written == whole);
    } else {
      EXPECT_TRUE(cipher->Unlock(written) == cipher->Unlock(whole));
    }
    // What comes back depends on the kind: classic locking keeps the markup of the body, strong
    // locking the whole page, turned into UTF-8 whatever encoding it had.
    EXPECT_TRUE(cipher->Unlock(whole) == (row.classic ? lockcore::PageBodyMarkup(row.page)
                                                      : lockcore::DecodeHtmlBytesToUtf8(row.page)));
  }
}

TEST(InlineAssetsTest, PutsTheLocalAssetsIntoThePage) {
  // The root is made canonical because references are judged by whether they lie under it. With a
  // link in the path, a file inside the site could seem to lie outside.
  const std::string root = fs::canonical(SITE_FIXTURE).string();
  const std::string page = root + "/index.html";
  const auto inlined = lockcore::InlineAssets(ReadFileBytes(page), page, root, 20u << 20);
  const std::string& text = inlined.bytes;
  // The byte order mark must remain the very first bytes of the page, ahead of anything the
  // inlining inserts or moves.
  ASSERT_EQ(text.rfind("\xEF\xBB\xBF", 0), 0u);
  const std::size_t body = text.find("<body>");
  ASSERT_NE(body, std::string::npos);
  // The head's style sheet and icon moved into the body, with the sheet's url() resolved against
  // the sheet's own folder.
  const std::size_t style = text.find("<style>/* The fixture site's look");
  // A position after the body tag shows that the sheet was moved and not replaced in the head.
  EXPECT_GT(style, body);
  EXPECT_NE(text.find("url(\"data:image/png;base64,", style), std::string::npos);
  EXPECT_EQ(text.find("href=\"css/site.css\""), std::string::npos);
  EXPECT_NE(text.find("<link rel=\"icon\" href=\"data:image/png;base64,"), std::string::npos);
  EXPECT_NE(text.find("<script>// Marks the page"), std::string::npos);
  EXPECT_EQ(text.find("js/app.js"), std::string::npos);
  EXPECT_NE(text.find("id=\"logo\" src=\"data:image/png;base64,"), std::string::npos);
  EXPECT_NE(text.find("srcset=\"data:image/png;base64,"), std::string::npos);
  // In a srcset just the address is replaced. The density after it has to stay, or the browser
  // could not choose between the candidates.
  EXPECT_NE(text.find(" 2x\""), std::string::npos);
  // A reference above the root stays, and is reported; links are not assets.
  EXPECT_NE(text.find("src=\"../outside.png\""), std::string::npos);
  EXPECT_NE(text.find("href=\"../outside.html\""), std::string::npos);
  // The one note is for the image above the root. The link to outside.html gives none, because a
  // link is followed by the reader and not loaded with the page.
  ASSERT_EQ(inlined.notes.size(), 1u);
  EXPECT_EQ(inlined.notes[0], "../outside.png lies outside the source folder, not read; left as it was");

  // Past the limit, assets stay links and the note names the limit.
  const auto capped = lockcore::InlineAssets(ReadFileBytes(page), page, root, 100);
  EXPECT_NE(capped.bytes.find("src=\"img/logo.png\""), std::string::npos);
  // Several assets may be turned away and leave notes, so the test looks for one that names the
  // limit, wherever it stands in the list.
  bool named = false;
  for (const auto& note : capped.notes) named = named || note.find("limit of 100 bytes (--inline-limit)") != std::string::npos;
  EXPECT_TRUE(named);
}

TEST(InlineAssetsTest, WhichReferencesAreRead) {
  TempDir dir;
  fs::create_directories(dir / "site/sub");
  // These three bytes are UE5H in base64, without padding, which is the text the rows below look
  // for.
  WriteFileBytes(dir / "site/a b.png", "PNG");
  // Put into the page unchanged, the end tag in this code would close the script element early.
  // The backslash added in the expected result prevents that.
  WriteFileBytes(dir / "site/sub/x.js", "if (a </script> b) {}");
  WriteFileBytes(dir / "site/s.css", "b {}");
  WriteFileBytes(dir / "secret.png", "SECRET");
  // The name lies inside the site but its target does not. The check must therefore go by where
  // the link leads, or the bytes of secret.png would end up in the page.
  fs::create_symlink(dir / "secret.png", dir / "site/link.png");
  struct Row {
    const char* name;
    std::string markup;
    std::string expected;  // a piece of the result
    std::string note;      // the note, or "" for none
  } rows[] = {
      {"percent-encoded name, query and fragment", "<img src=\"a%20b.png?v=2#top\">", "src=\"data:image/png;base64,UE5H\"", ""},
      {"http stays", "<img src=\"http://example.com/a.png\">", "src=\"http://example.com/a.png\"", ""},
      {"protocol-relative stays", "<img src=\"//example.com/a.png\">", "src=\"//example.com/a.png\"", ""},
      {"data stays", "<img src=\"data:image/png;base64,AAAA\">", "src=\"data:image/png;base64,AAAA\"", ""},
      {"absolute path", "<img src=\"/etc/hostname\">", "src=\"/etc/hostname\"", "/etc/hostname is an absolute path, not read; left as it was"},
      {"above the root", "<img src=\"sub/../../secret.png\">", "src=\"sub/../../secret.png\"", "sub/../../secret.png lies outside the source folder, not read; left as it was"},
      {"link out of the root", "<img src=\"link.png\">", "src=\"link.png\"", "link.png lies outside the source folder, not read; left as it was"},
      {"missing", "<img src=\"nothing.png\">", "src=\"nothing.png\"", "nothing.png is missing; left as it was"},
      {"script end tag guarded", "<script src=\"sub/x.js\"></script>", "<script>if (a <\\/script> b) {}</script>", ""},
      {"style attribute", "<p style=\"background: url('a b.png')\">", "style=\"background: url(&quot;data:image/png;base64,UE5H&quot;)\"", ""},
      // The tag is edited where it was written: a '>' inside a value, and a second attribute of a
      // name (the element keeps the first), do not move its end.
      {"'>' in a value, a repeated name", "<img alt=\"x>y\" src=\"a%20b.png\" src=\"nothing.png\">",
       "<img alt=\"x>y\" src=\"data:image/png;base64,UE5H\" src=\"nothing.png\">", ""},
      {"'>' in a repeated name's value", "<link rel=\"stylesheet\" href=\"s.css\" href=\"x>y\">",
       "<body><style>b {}</style></body>", ""},
      // Browsers now keep the markup inside a select, and so does the locking's parser: an older
      // parser dropped the image, and its reference stayed pointing at the source folder.
      {"image inside a select", "<select><option><img src=\"a%20b.png\"></option></select>",
       "<option><img src=\"data:image/png;base64,UE5H\">", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // No page.html exists on disk. Its path tells which folder relative references start from, and
    // it is canonical like the root so the two can be compared.
    const std::string page = fs::canonical(dir / "site").string() + "/page.html";
    const auto inlined = lockcore::InlineAssets("<body>" + row.markup + "</body>", page,
                                                fs::canonical(dir / "site").string(), 1 << 20);
    EXPECT_NE(inlined.bytes.find(row.expected), std::string::npos) << inlined.bytes;
    // An empty note means that no notes at all are expected, so a reference left alone on purpose,
    // such as http or data, must not be reported either.
    if (row.note.empty()) EXPECT_TRUE(inlined.notes.empty());
    else EXPECT_EQ(inlined.notes, std::vector<std::string>{row.note});
  }
}

}  // namespace
