// A site's sealed files: the format (round trips at the chunk edges, a table of tampered files),
// which files stay public, and the folder job with --private-assets on the fixture site (sealed,
// public files left alone, pages pointing at the site's root, unlocked back byte for byte, a
// swapped file refused by name).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <sstream>

#include "cli/Cli.h"
#include "lockcore/FolderJob.h"
#include "lockcore/PageCipher.h"
#include "lockcore/PageFormat.h"
#include "lockcore/SealedFile.h"
#include "lockcore/StrongFormat.h"
#include "lockcore/StrongPageV2.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;
using namespace lockcore;

namespace {

constexpr std::size_t kHeader = kSealedFileHeaderSize;
// A full chunk as stored: its encrypted bytes and the 16-byte tag that authenticates them.
constexpr std::size_t kSealedChunk = kChunkSize + 16;

// What one site needs for sealing. The members are made anew for each Keys object, so two tests
// never share a content key or a site id on purpose.
struct Keys {
  StrongKey contentKey = NewContentKey();
  SiteId site = NewSiteId();
  StrongSalt salt = NewStrongSalt();
};

std::string Plain(std::size_t size) {
  std::string text(size, '\0');
  // The k / 7 term keeps the text from repeating every 256 bytes, as k * 131 alone would. For k =
  // 7 the sum is 917 + 1 = 918, and its low byte is 150.
  for (std::size_t k = 0; k < size; ++k) text[k] = static_cast<char>((k * 131 + k / 7) & 0xFF);
  return text;
}

TEST(SealedFileTest, OpensBackAtEveryChunkEdge) {
  const Keys keys;
  // The sizes stand on both sides of a chunk's end, where an opener could lose the last chunk or
  // expect one too many.
  for (const std::size_t size : {std::size_t{0}, std::size_t{1}, kChunkSize - 1, kChunkSize, kChunkSize + 1, 2 * kChunkSize}) {
    SCOPED_TRACE(size);
    const std::string plain = Plain(size);
    const std::string sealed = SealBytes(plain, "img/a b.png", keys.contentKey, keys.site, keys.salt);
    // Rounds up, but never below one: an empty file still has a chunk, made of its tag alone, so
    // that its emptiness is authenticated too. A size of kChunkSize + 1 gives 2 chunks, and 2 *
    // kChunkSize also gives 2, with no empty chunk after them.
    const std::size_t chunks = std::max<std::size_t>(1, (size + kChunkSize - 1) / kChunkSize);
    EXPECT_EQ(sealed.size(), kHeader + size + 16 * chunks);
    EXPECT_TRUE(sealed.starts_with(kSealedFileMagic));
    // The header is read without a key. The unlock job depends on that: it has to learn the site
    // before it can look for the site's content key.
    const auto header = ReadSealedFileHeader(sealed);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->site, keys.site);
    EXPECT_EQ(header->salt, keys.salt);
    // The path given here must be the one the file was sealed under; the next test shows that
    // another path is refused.
    EXPECT_EQ(OpenSealedBytes(sealed, "img/a b.png", keys.contentKey), plain);
  }
}

TEST(SealedFileTest, ATamperedMovedOrForeignFileIsRefused) {
  const Keys keys;
  const std::string path = "css/site.css";
  // Two full chunks and a short one of 100 bytes, so there are chunks of equal length to swap and
  // a last one to drop or cut.
  const std::string sealed = SealBytes(Plain(2 * kChunkSize + 100), path, keys.contentKey, keys.site, keys.salt);
  // The offsets step by the sealed size, not the plain one, because each chunk carries its tag
  // with it.
  const std::string chunk0 = sealed.substr(kHeader, kSealedChunk), chunk1 = sealed.substr(kHeader + kSealedChunk, kSealedChunk);
  const std::string head = sealed.substr(0, kHeader), tail = sealed.substr(kHeader + 2 * kSealedChunk);
  // Works on a copy and changes the lowest bit of one byte, so the rows do not spoil one another's
  // input and the byte is certain to differ.
  const auto flip = [&](std::size_t at) {
    std::string bytes = sealed;
    bytes[at] = static_cast<char>(bytes[at] ^ 1);
    return bytes;
  };
  // A row names only what it changes: without a path it keeps the one the file was sealed under,
  // and without a key it gets the site's own content key in the loop below.
  struct Row {
    const char* name;
    std::string bytes;
    std::string path = "css/site.css";
    StrongKey key{};
  };
  // The key is handed to the opener directly, so a changed salt is refused because the header is
  // tied to the chunks, not because another key comes out. Swapped or dropped chunks still have
  // intact tags of their own; refusing them takes a check of each chunk's position and of which
  // chunk is the last. The path rows do the same for the file's place in the site.
  const std::vector<Row> rows = {
      {"the magic changed", flip(0)},
      {"another version", flip(kSealedFileMagic.size())},
      {"the site id changed", flip(kSealedFileMagic.size() + 3)},
      {"the salt changed", flip(kHeader - 1)},
      {"a byte of the first chunk", flip(kHeader + 10)},
      {"a byte of the last chunk's tag", flip(sealed.size() - 1)},
      {"the chunks swapped", head + chunk1 + chunk0 + tail},
      {"the last chunk dropped (cut at a chunk's end)", head + chunk0 + chunk1},
      {"cut inside the last chunk", sealed.substr(0, sealed.size() - 5)},
      {"a byte added at the end", sealed + "x"},
      {"only the header", head},
      {"cut inside the header", sealed.substr(0, kHeader - 1)},
      {"the same bytes at another path", sealed, "css/other.css"},
      {"the same bytes one folder up", sealed, "site.css"},
      {"another site's content key", sealed, path, NewContentKey()},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A default key in the row stands for "not given". Without this replacement the rows about
    // bytes and paths would fail for the wrong key and prove nothing about the change they name.
    const StrongKey key = row.key == StrongKey{} ? keys.contentKey : row.key;
    EXPECT_THROW(OpenSealedBytes(row.bytes, row.path, key), ESealedFileRefused);
  }
  // A site whose key the opener does not have is named as such.
  try {
    // The reader returns 0 on its first call, which is an input that ends before the header. The
    // sink drops whatever it is given, as no plain text is expected.
    OpenSealedFile([](char*, std::size_t) { return std::size_t{0}; }, path,
                   [](const SiteId&) { return std::optional<StrongKey>(); }, [](std::string_view) {});
    // Without this line an opener that returned normally would let the test pass, since the check
    // of the message sits in the catch block.
    ADD_FAILURE() << "an empty input opened";
  } catch (const ESealedFileRefused& refused) {
    EXPECT_STREQ(refused.what(), "not a sealed file");
  }
}

TEST(SealedFileTest, WhatStaysPublic) {
  // The star also runs across folders: "*.txt" matches notes/a.txt, not just text files at the
  // root.
  const std::vector<std::string> patterns = {"downloads/*", "*.txt"};
  struct Row {
    const char* path;
    bool stays;
  };
  // The built-in names do not all reach equally far. favicon.ico, CNAME and .well-known/ count
  // only at the site's root, so img/favicon.ico is sealed, while .htaccess stays public in a
  // subfolder as well, because a web server reads it there.
  for (const Row& row : std::vector<Row>{{"robots.txt", true},
                                         {"favicon.ico", true},
                                         {"CNAME", true},
                                         {"_headers", true},
                                         {"_redirects", true},
                                         {".htaccess", true},
                                         {"docs/.htaccess", true},
                                         {".well-known/security.txt", true},
                                         {"downloads/app.zip", true},
                                         {"notes/a.txt", true},
                                         {"img/favicon.ico", false},
                                         {"docs/CNAME", false},
                                         {"docs/.well-known/x", false},
                                         {"img/logo.png", false},
                                         {"css/site.css", false}}) {
    SCOPED_TRACE(row.path);
    EXPECT_EQ(StaysPublic(row.path, patterns), row.stays);
  }
  // The same path without patterns is sealed, so it was the pattern and no built-in rule that kept
  // it public above.
  EXPECT_FALSE(StaysPublic("notes/a.txt", {}));
}

TEST(SealedFileTest, APageOfASiteWithSealedFilesNamesItsRootStrictly) {
  StrongSiteKeys keys = NewStrongSiteKeys("Kingfish", kMinIterations, std::nullopt);
  // The root is written relative to the page: "./" for a page at the top, and one "../" for each
  // folder it lies below it.
  for (const std::string root : {"./", "../", "../../../"}) {
    SCOPED_TRACE(root);
    keys.params.siteRoot = root;
    const std::string page = StrongPageV2Text("<p>x</p>", keys.contentKey, keys.params, NewStrongSalt());
    // The text goes through writer and reader, so this fails if the two disagree about how the
    // root is spelled.
    const auto fields = StrongPageV2Fields(page);
    ASSERT_TRUE(fields);
    EXPECT_EQ(fields->params.siteRoot, root);
    EXPECT_TRUE(IsLockedPage(page));
    // The content key was used directly for writing; here the password has to lead back to it
    // through the page's own fields.
    EXPECT_EQ(UnlockStrongPageV2(*fields, "Kingfish"), "<p>x</p>");
  }
  keys.params.siteRoot = "./";
  const std::string page = StrongPageV2Text("<p>x</p>", keys.contentKey, keys.params, NewStrongSalt());
  // Valid roots are "./" or a run of "../" and nothing else. ".././" leads to a real folder and is
  // refused all the same, as are a missing slash, a folder name and an absolute address.
  for (const std::string bad : {"", "..", "../x/", "/", ".././", "https://example.com/"}) {
    SCOPED_TRACE(bad);
    std::string changed = page;
    // Must match the writer's spelling exactly, quotes included; otherwise find gives npos and
    // replace throws.
    const std::string field = "data-site-root=\"./\"";
    changed.replace(changed.find(field), field.size(), "data-site-root=\"" + bad + "\"");
    EXPECT_FALSE(StrongPageV2Fields(changed));
    EXPECT_FALSE(IsLockedPage(changed));
    keys.params.siteRoot = bad;
    // The writer is held to the same rule as the reader, except for the empty root: the reader
    // refuses an empty attribute, but no throw is expected from the writer for it.
    if (!bad.empty()) {
      EXPECT_THROW(StrongPageV2Text("x", keys.contentKey, keys.params, NewStrongSalt()), std::invalid_argument);
    }
  }
}

// Pages published in the text an earlier build wrote stay locked pages and keep opening; only
// today's text is written.
TEST(SealedFileTest, PagesInAnEarlierVersion2TextStayPagesAndOpen) {
  const StrongSiteKeys keys = NewStrongSiteKeys("Kingfish", kMinIterations, std::nullopt);
  const std::string today = StrongPageV2Text("<p>old</p>", keys.contentKey, keys.params, NewStrongSalt());
  // Cuts today's page into the text before the locked element, the element itself and the text
  // after it. The element is then set into the earlier texts, so old surroundings are tested with
  // fields that can really be unlocked.
  const std::size_t element = today.find(kLockedElementStart);
  const std::size_t end = today.find(kLockedElementEnd, element);
  const std::string todayBefore = today.substr(0, element), todayAfter = today.substr(end + kLockedElementEnd.size());
  const std::string plainFields = today.substr(element, end + kLockedElementEnd.size() - element);
  // A -look text is that build's text for pages with the owner's look: it goes with look fields.
  StrongPageV2Params looked = keys.params;
  // One look field is enough to make the writer choose the text for pages with a look.
  looked.look.title = "Club pages";
  const std::string lookToday = StrongPageV2Text("<p>old</p>", keys.contentKey, looked, NewStrongSalt());
  const std::size_t lookElement = lookToday.find(kLockedElementStart);
  const std::string lookFields = lookToday.substr(
      lookElement, lookToday.find(kLockedElementEnd, lookElement) + kLockedElementEnd.size() - lookElement);
  int earlierTexts = 0;
  // The folder is listed rather than named file by file, so a text added there later is tested
  // without a change here.
  for (const auto& entry : fs::directory_iterator(std::string(SOURCE_DIR) + "/lockcore/templates/earlier")) {
    if (!entry.path().filename().string().starts_with("strong-page-v2-")) continue;
    SCOPED_TRACE(entry.path().filename().string());
    ++earlierTexts;
    // The file name decides which element fits, because a page is recognised only when its look
    // fields and its text belong together.
    const bool look = entry.path().filename().string().ends_with("-look.html");
    const std::string& fields = look ? lookFields : plainFields;
    // The build reads each kept text as it stands, split at the element's line.
    const std::string text = ReadFileBytes(entry.path().string());
    const std::string line = "\n" + std::string(kTemplateElementLine) + "\n";
    // The newline on either side makes sure the element's line is matched whole, not as part of a
    // longer line.
    const std::size_t at = text.find(line);
    ASSERT_NE(at, std::string::npos);
    // Both newlines stay with the page and only the line between them goes: "A\nLINE\nB" becomes
    // "A\n" and "\nB".
    const std::string before = text.substr(0, at + 1), after = text.substr(at + line.size() - 1);
    const std::string page = before + fields + after;
    const auto read = StrongPageV2Fields(page);
    ASSERT_TRUE(read);
    EXPECT_TRUE(IsLockedPage(page));
    EXPECT_EQ(UnlockStrongPageV2(*read, "Kingfish"), "<p>old</p>");
    // New slots keep the page's own text around them.
    std::string rewritten;
    // Writing the page's own slots back must change nothing. A writer that put today's text around
    // them would give a different page here.
    WriteWithSlots(page, *read, read->params.slots, [&](std::string_view piece) { rewritten += piece; });
    EXPECT_EQ(rewritten, page);
    // Its start with today's end is no page any writer wrote.
    if (before != todayBefore && after != todayAfter) {
      // The mix is tried only when both halves differ from today's; if one half were the same, the
      // mix would be a whole page of one build and rightly accepted.
      EXPECT_FALSE(IsLockedPage(before + fields + todayAfter));
    }
    // Nor are the look's fields with the shorter text, or none with the longer one.
    EXPECT_FALSE(IsLockedPage(before + (look ? plainFields : lookFields) + after));
  }
  // Guards against an empty or renamed folder, where the loop would check nothing and the test
  // would still pass.
  EXPECT_GT(earlierTexts, 0);
}

// Pages as the build before sealed files wrote them (plain, with the owner's look, in an owner's
// template) stay locked pages, open, and keep their text when given new slots.
TEST(SealedFileTest, PagesWrittenBeforeSealedFilesStayPagesAndOpen) {
  const std::string original = ReadFileBytes(std::string(SOURCE_DIR) + "/tests/fixtures/pages/simple.html");
  const struct {
    const char* file;
    bool look, templated;
  } rows[] = {
      {"simple-strong-v2-earlier-text.html", false, false},
      {"simple-strong-v2-earlier-look.html", true, false},
      {"simple-strong-v2-earlier-template.html", false, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.file);
    const std::string page = ReadFileBytes(std::string(SOURCE_DIR) + "/tests/fixtures/locked/" + row.file);
    EXPECT_TRUE(IsLockedPage(page));
    const auto read = StrongPageV2Fields(page);
    ASSERT_TRUE(read);
    // Says which kind of page was read, so a fixture that opens but loses its look or its template
    // on the way is noticed.
    EXPECT_EQ(!read->params.look.Empty(), row.look);
    EXPECT_EQ(read->params.frame.has_value(), row.templated);
    EXPECT_EQ(UnlockStrongPageV2(*read, "Kingfish"), original);
    std::string rewritten;
    WriteWithSlots(page, *read, read->params.slots, [&](std::string_view piece) { rewritten += piece; });
    EXPECT_EQ(rewritten, page);
    // Plain text added after the page makes it no page (an owner's template's own text is not read).
    EXPECT_EQ(IsLockedPage(page + "<p>secret</p>"), row.templated);
  }
  // The look page without its look's fields does not match the longer script after them.
  std::string page = ReadFileBytes(std::string(SOURCE_DIR) + "/tests/fixtures/locked/simple-strong-v2-earlier-look.html");
  const auto from = page.find(" data-title=");
  ASSERT_NE(from, std::string::npos);
  // Removes everything from the title field up to the tag's closing bracket, which stays, so the
  // element is still well formed and the mismatch with the script is the one thing left to refuse.
  page.erase(from, page.find('>', from) - from);
  EXPECT_FALSE(IsLockedPage(page));
}

// Each test gets its own copy of the fixture site in a temporary folder. dir has to stay the first
// member: the three paths are built from it, and it is destroyed after them.
struct PrivateAssetsJobTest : ::testing::Test {
  TempDir dir;
  const std::string source = dir / "site";
  const std::string output = dir / "out";
  const std::string back = dir / "back";
  PrivateAssetsJobTest() {
    fs::copy(SITE_FIXTURE, source, fs::copy_options::recursive);
    // All pages must open with the one password that Cli gives; this one would add a failure to
    // the counts.
    fs::remove(source + "/locked.html");  // a page of another password
    WriteFileBytes(source + "/robots.txt", "User-agent: *\nDisallow:\n");
    // The two public cases: robots.txt stays public by its name alone, the brochure only when a
    // test passes a --public pattern for it.
    fs::create_directories(source + "/downloads");
    WriteFileBytes(source + "/downloads/brochure.txt", "A public brochure about the harbour\n");
  }
  // Runs the program in this process with the password on standard input and returns its exit
  // code. The output is handed over even when the run fails, so that tests can read the message.
  int Cli(std::vector<std::string> args, std::string* out = nullptr, std::string* err = nullptr) {
    std::istringstream in("Kingfish\n");
    std::ostringstream outText, errText;
    args.push_back("--password-stdin");
    // Sets a low iteration count for strong locking, which keeps the tests quick. --classic runs
    // go without it, so that they are refused for the option under test and not for this one.
    if (args[0] == "lock" && std::find(args.begin(), args.end(), "--classic") == args.end()) args.insert(args.end(), {"--iterations", "100000"});
    const int code = cli::Run(args, {in, outText, errText, nullptr});
    if (out) *out = outText.str();
    if (err) *err = errText.str();
    return code;
  }
  // Relative paths with forward slashes on every platform, sorted, because the order of a
  // directory iterator is not specified.
  std::vector<std::string> Files(const std::string& root) {
    std::vector<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root))
      if (entry.is_regular_file()) files.push_back(entry.path().lexically_relative(root).generic_string());
    std::sort(files.begin(), files.end());
    return files;
  }
};

TEST_F(PrivateAssetsJobTest, LocksEveryOtherFileButThePublicOnesAndUnlocksThemBack) {
  std::string out, err;
  ASSERT_EQ(Cli({"lock", source, "-o", output, "-r", "--private-assets", "--public", "downloads/*", "--no-audit"}, &out, &err), 0)
      << err;
  // The 12 files of the source are accounted for: 3 + 7 locked, and robots.txt and the brochure
  // copied.
  EXPECT_EQ(out, "locked 3 pages and 7 files, copied 2, skipped 0, failed 0\n");
  // The script is an extra file at the output's root, so the output holds 13 files for 12 in the
  // source.
  EXPECT_EQ(ReadFileBytes(output + "/" + std::string(kServiceWorkerName)), std::string(ServiceWorkerScript()));
  for (const std::string& file : Files(source)) {
    SCOPED_TRACE(file);
    const std::string original = ReadFileBytes(source + "/" + file);
    const std::string written = ReadFileBytes(output + "/" + file);
    const bool page = file.ends_with(".html") || file.ends_with(".htm");
    if (page) {
      const auto fields = StrongPageV2Fields(written);
      ASSERT_TRUE(fields);
      // The expected root follows from the depth: docs/deep/legacy.htm is two folders down,
      // another path with a slash is one down, and the rest lie at the top.
      EXPECT_EQ(fields->params.siteRoot, file == "docs/deep/legacy.htm" ? "../../" : file.find('/') != std::string::npos ? "../" : "./");
    } else if (file == "robots.txt" || file.starts_with("downloads/")) {
      EXPECT_EQ(written, original);
    } else {
      EXPECT_TRUE(StartsAsSealedFile(written));
      // None of the file's text, not even a short run of it.
      for (std::size_t at = 0; at + 12 <= original.size(); at += 97)
        EXPECT_EQ(written.find(original.substr(at, 12)), std::string::npos) << at;
    }
  }

  ASSERT_EQ(Cli({"unlock", output, "-o", back, "-r"}, &out, &err), 0) << err;
  // The numbers mirror the locking run, with the service worker as the one file skipped.
  EXPECT_EQ(out, "unlocked 3 pages and 7 files, copied 2, skipped 1, failed 0\n");
  // The service worker stays behind; every other file is the original's bytes.
  EXPECT_EQ(Files(back).size(), Files(source).size());
  for (const std::string& file : Files(source)) {
    // Pages are left out of the comparison by bytes; it holds for the sealed files and the copied
    // ones.
    if (file.ends_with(".html") || file.ends_with(".htm")) continue;
    SCOPED_TRACE(file);
    EXPECT_EQ(ReadFileBytes(back + "/" + file), ReadFileBytes(source + "/" + file));
  }
}

TEST_F(PrivateAssetsJobTest, ASwappedOrForeignLockedFileFailsByName) {
  ASSERT_EQ(Cli({"lock", source, "-o", output, "-r", "--private-assets", "--no-audit"}), 0);
  // Two sealed files swapped: each is refused where it now stands.
  fs::rename(output + "/img/logo.png", output + "/img/swap");
  fs::rename(output + "/img/icon.png", output + "/img/logo.png");
  // Both files are whole and sealed with the right key, so nothing but the path bound into each
  // seal can give the swap away.
  fs::rename(output + "/img/swap", output + "/img/icon.png");
  // Another site's sealed file: no page of its site was opened.
  WriteFileBytes(output + "/files/other.bin", SealBytes("other site", "files/other.bin", NewContentKey(), NewSiteId(), NewStrongSalt()));
  std::string out, err;
  // Exit code 1 says that some files failed; the messages below must then name each of them.
  EXPECT_EQ(Cli({"unlock", output, "-o", back, "-r"}, &out, &err), 1);
  EXPECT_NE(err.find("img/logo.png failed: a locked file that does not open"), std::string::npos) << err;
  EXPECT_NE(err.find("img/icon.png failed: a locked file that does not open"), std::string::npos) << err;
  // The site id can be read from the header without a key, which is how this message can be more
  // exact than the one for the swapped files.
  EXPECT_NE(err.find("files/other.bin failed: a locked file that does not open: sealed for another site"), std::string::npos) << err;
  // A refused file leaves nothing behind in the output, not even an empty or partly written one.
  EXPECT_FALSE(fs::exists(back + "/img/logo.png"));
}

TEST_F(PrivateAssetsJobTest, RefusedWhereItCannotWork) {
  std::string out, err;
  // Exit code 2 is for options that do not go together, 1 for a job that cannot be done.
  EXPECT_EQ(Cli({"lock", source, "-o", output, "-r", "--private-assets", "--classic"}, &out, &err), 2);
  EXPECT_NE(err.find("--private-assets is for the strong format"), std::string::npos) << err;
  // The site already has a file where the service worker must go. The job stops instead of
  // overwriting one with the other.
  WriteFileBytes(source + "/" + std::string(kServiceWorkerName), "self.onfetch = null;\n");
  EXPECT_EQ(Cli({"lock", source, "-o", output, "-r", "--private-assets"}, &out, &err), 1);
  EXPECT_NE(err.find("the name of the service worker"), std::string::npos) << err;
  // Holds for both runs above: the refusal comes before the output folder is made.
  EXPECT_FALSE(fs::exists(output));
}

}  // namespace
