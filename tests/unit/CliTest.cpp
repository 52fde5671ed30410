// veilmark-cli on real files, with the streams and the terminal prompt in memory.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <list>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "cli/Cli.h"
#include "cli/CommandLine.h"
#include "cli/Options.h"
#include "cli/Password.h"
#include "lockcore/AtomicFile.h"
#include "lockcore/KeyRing.h"
#include "lockcore/LockedPage.h"
#include "lockcore/PageChecks.h"
#include "lockcore/StrongPage.h"
#include "lockcore/StrongPageV2.h"
#include "lockcore/TextDecoding.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;

namespace {

// Standard input that never ends: the same byte for ever, counting how much was taken.
class EndlessInput : public std::streambuf {
 public:
  // The parentheses choose the string constructor for a count and a byte, giving 1024 copies of
  // it.
  explicit EndlessInput(char byte) : buffer_(1024, byte) {}
  std::size_t taken = 0;

 protected:
  int_type underflow() override {
    // Counted per refill, so taken grows in steps of 1024 and says how much was handed to the
    // stream, which can be more than the program looked at.
    taken += buffer_.size();
    // Every refill points back at the start of the same buffer, so the input never reports its
    // end.
    setg(buffer_.data(), buffer_.data(), buffer_.data() + buffer_.size());
    // The conversion keeps a byte of 0xFF from looking like the end-of-file value, which a plain
    // char turned into an int could equal.
    return traits_type::to_int_type(buffer_[0]);
  }

 private:
  std::string buffer_;
};

// A page of a little over two chunks of ASCII text, with the texts from `edges` put where its
// chunks meet: the first ends at byte 100, the second at the first chunk's end, the third at the
// second's.
std::string LargePage(const std::vector<std::string>& edges) {
  std::string page = "<!DOCTYPE html><title>large</title><body>";
  while (page.size() < 2 * lockcore::kChunkSize + 5000) page += "<p>A line of the page, " + std::to_string(page.size()) + ".</p>\n";
  // Each text is centred on its mark: a 4-byte emoji at the first chunk's end has two bytes before
  // the edge and two after, so a reader working by chunks sees half a character. An empty text
  // changes nothing, which lets a caller skip a mark.
  const std::size_t ends[] = {100, lockcore::kChunkSize, 2 * lockcore::kChunkSize};
  for (std::size_t k = 0; k < edges.size() && k < 3; ++k)
    page.replace(ends[k] - edges[k].size() / 2, edges[k].size(), edges[k]);
  // The texts overwrite what was there, so the page keeps its length as long as they fit inside
  // it.
  return page;
}

struct Result {
  int code;
  std::string out, err;
};

struct CliTest : ::testing::Test {
  // Runs the CLI; `input` is standard input, `answers` what the terminal prompt returns in turn.
  Result Run(std::vector<std::string> args, const std::string& input = "",
             std::vector<std::optional<std::string>> answers = {}) {
    // A finite text serves most tests; those that need endless input call RunWith with a stream of
    // their own.
    std::istringstream in(input);
    return RunWith(args, in, answers);
  }
  Result RunWith(std::vector<std::string> args, std::istream& in, std::vector<std::optional<std::string>> answers = {}) {
    std::ostringstream out, err;
    std::size_t asked = 0;
    // The prompt hands out the answers in order and then gives nothing, which the CLI takes as
    // having no terminal. A test without answers therefore ends with the message about the missing
    // terminal if the password is asked for.
    const int code = cli::Run(args, {in, out, err, [&](const std::string&) -> std::optional<std::string> {
                                       return asked < answers.size() ? answers[asked++] : std::nullopt;
                                     }});
    return {code, out.str(), err.str()};
  }
  // A command that is refused: what it is given, and the exit code and message it ends with,
  // having written nothing on standard output.
  struct Refusal {
    const char* name;
    std::vector<std::string> args;
    std::string input;
    // In these rows 2 stands for a command line or password that cannot be used, and 1 for a file
    // or page that failed.
    int code;
    std::string err;
  };
  void ExpectRefusals(const std::vector<Refusal>& rows) {
    for (const Refusal& row : rows) {
      SCOPED_TRACE(row.name);
      // No answers are passed, so a row in which the CLI reached the prompt would end with another
      // message than the one expected.
      const Result result = Run(row.args, row.input);
      EXPECT_EQ(result.code, row.code);
      // The whole message is compared, so extra warnings before or after it fail as well.
      EXPECT_EQ(result.err, row.err);
      EXPECT_EQ(result.out, "");
    }
  }

  // The order of these members matters: page is built from dir, and the constructor then writes
  // kBody into that file. Each test gets a folder of its own.
  TempDir dir;
  std::string page = dir / "page.html";
  // UTF-8 text with a two-byte letter, a four-byte emoji and a reference, so a slip in decoding or
  // escaping anywhere on the way changes the result.
  const std::string kBody = "<p>Caf\xC3\xA9 \xF0\x9F\x94\x92 &amp; more</p>";
  // The title stands outside the body on purpose: the classic format brings back the body alone
  // and the strong one the whole document, and the tests can tell which they got.
  CliTest() { WriteFileBytes(page, "<html><head><title>x</title></head><body>" + kBody + "</body></html>"); }
};

TEST_F(CliTest, LockThenUnlockGivesTheBodyBack) {
  // With no -o the result goes beside the input, with "-locked" added to its name.
  Result locked = Run({"lock", page, "--classic", "--password-stdin"}, "Kingfish\n");
  ASSERT_EQ(locked.code, 0) << locked.err;
  EXPECT_EQ(locked.out, "");
  const std::string lockedFile = dir / "page-locked.html";
  // The classic format holds nothing random, so the file can be compared byte for byte with what
  // the library makes from the same text and password.
  EXPECT_EQ(ReadFileBytes(lockedFile), lockcore::LockedPageText(u"<p>Caf\u00E9 \U0001F512 &amp; more</p>", u"Kingfish"));
  // The write bits of group and others are masked off first, so the check holds under a umask that
  // leaves them set; NewFilesGet0644LessTheUmask checks the exact mode.
  EXPECT_EQ((fs::status(lockedFile).permissions() & fs::perms::all) & ~fs::perms(0022), fs::perms(0644));

  // The line ends in CR LF this time. Unlocking works only if both characters are taken off, since
  // a CR left on would make another password.
  Result unlocked = Run({"unlock", lockedFile, "--password-stdin"}, "Kingfish\r\n");
  ASSERT_EQ(unlocked.code, 0) << unlocked.err;
  // The name gains "-unlocked" on top of "-locked", and the text is the body without the head
  // around it.
  EXPECT_EQ(ReadFileBytes(dir / "page-locked-unlocked.html"), kBody);
}

TEST_F(CliTest, PasswordSources) {
  // Only the first line is the password; the second is there to show that it has no effect on the
  // page.
  WriteFileBytes(dir / "pw.txt", "s3cret\nignored second line\n");
  Result fromFile = Run({"lock", page, "-o", "-", "--classic", "--password-file", dir / "pw.txt"});
  ASSERT_EQ(fromFile.code, 0) << fromFile.err;
  EXPECT_EQ(fromFile.out, lockcore::LockedPageText(u"<p>Caf\u00E9 \U0001F512 &amp; more</p>", u"s3cret"));

  // When locking, the terminal is asked twice, so two equal answers are needed here, and the page
  // must equal the one made from the file.
  Result prompted = Run({"lock", page, "-o", "-", "--classic"}, "", {"s3cret", "s3cret"});
  EXPECT_EQ(prompted.code, 0) << prompted.err;
  EXPECT_EQ(prompted.out, fromFile.out);
  EXPECT_EQ(prompted.out.find("s3cret"), std::string::npos) << "the password is never printed";

  // The two answers differ in one character. A typing mistake has to stop the lock, as it would
  // otherwise produce a page that nobody can open.
  Result mismatch = Run({"lock", page, "-o", "-"}, "", {"s3cret", "s3cre7"});
  EXPECT_EQ(mismatch.code, 2);
  EXPECT_EQ(mismatch.err, "veilmark-cli: the passwords do not match\n");
}

TEST_F(CliTest, FailuresSayWhatWentWrongAndWriteNothing) {
  fs::create_directory(dir / "folder");
  WriteFileBytes(dir / "existing.html", "keep me");
  // None of these may write a file, and the listing after them checks this for the whole table at
  // once.
  ExpectRefusals({
      {"empty password", {"lock", page, "--password-stdin"}, "\n", 2,
       "veilmark-cli: the password is empty; a locked page needs one\n"},
      {"missing input", {"lock", dir / "missing.html", "--password-stdin"}, "pw\n", 1,
       "veilmark-cli: Cannot read \"" + dir / "missing.html" + "\": No such file or directory\n"},
      {"a folder without an output folder", {"lock", dir / "folder", "--password-stdin"}, "pw\n", 2,
       "veilmark-cli: give the folder to write with -o OUT_DIR\n"},
      {"not a locked page", {"unlock", page, "--password-stdin"}, "pw\n", 1,
       "veilmark-cli: " + page + " is not a locked page\n"},
      {"existing output", {"lock", page, "-o", dir / "existing.html", "--short-password-ok", "--password-stdin"}, "pw\n", 1,
       "veilmark-cli: Cannot write \"" + dir / "existing.html" + "\": the file exists (use --force to replace it)\n"},
      {"password on the command line", {"lock", page, "--password=pw"}, "", 2,
       "veilmark-cli: the password is never taken from the command line; use --password-stdin or --password-file\n"},
      {"no terminal for the prompt", {"lock", page}, "", 2,
       "veilmark-cli: no terminal to ask for the password; use --password-stdin, --password-file or --password-env\n"},
      {"unknown command", {"encrypt", page}, "", 2, "veilmark-cli: unknown command encrypt (see --help)\n"},
      {"no input", {"lock"}, "", 2, "veilmark-cli: no input file given (see --help)\n"},
      {"input over --max-size", {"lock", page, "--max-size", "10", "--password-stdin"}, "pw\n", 1,
       "veilmark-cli: " + page + " is larger than 10 bytes, the most veilmark-cli reads; give a larger --max-size to read it\n"},
      {"a size that is none", {"lock", page, "--max-size", "12Q"}, "", 2,
       "veilmark-cli: --max-size needs a size such as 100M, not 12Q\n"},
  });
  // Refused without --force, the older file must keep its content.
  EXPECT_EQ(ReadFileBytes(dir / "existing.html"), "keep me");
  std::set<std::string> names;
  // The listing is gathered as a set because a directory gives its entries in no fixed order.
  for (const auto& entry : fs::directory_iterator(dir.path())) names.insert(entry.path().filename());
  EXPECT_EQ(names, (std::set<std::string>{"page.html", "folder", "existing.html"})) << "nothing else was written";
}

TEST_F(CliTest, PasswordsMustBeUtf8WithoutNul) {
  // The strings with a NUL are built with an explicit length, since a plain literal would end at
  // the first one. An empty err stands for the UTF-8 message spelled out in the Latin-1 row.
  const struct {
    const char* name;
    std::string password;  // as the file, standard input and the terminal give it
    std::string err;
  } rows[] = {
      {"NUL inside", std::string("ab\0cd", 5),
       "veilmark-cli: the password contains a NUL character; use a password without one\n"},
      {"NUL first", std::string("\0abc", 4),
       "veilmark-cli: the password contains a NUL character; use a password without one\n"},
      {"Latin-1 byte", "caf\xE9",
       "veilmark-cli: the password is not valid UTF-8 text; use a UTF-8 password (check the encoding of the "
       "terminal or the password file)\n"},
      {"lone continuation byte", "\x80pw", ""},
      {"encoded surrogate", "\xED\xA0\x80", ""},
      {"overlong slash", "\xC0\xAF", ""},
  };
  // Taken from the third row by index, so that row must stay third or this index has to follow it.
  const std::string utf8Error = rows[2].err;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string err = row.err.empty() ? utf8Error : row.err;
    WriteFileBytes(dir / "pw.txt", row.password + "\n");
    // The same bytes go in by file, by standard input and by the terminal. The last run unlocks a
    // page that is not locked, and still ends with the password's message and code 2, so the
    // password is checked before the page is.
    for (const auto& result : {Run({"lock", page, "-o", "-", "--password-file", dir / "pw.txt"}),
                               Run({"lock", page, "-o", "-", "--password-stdin"}, row.password + "\n"),
                               Run({"lock", page, "-o", "-"}, "", {row.password, row.password}),
                               Run({"unlock", page, "-o", "-", "--password-stdin"}, row.password + "\n")}) {
      EXPECT_EQ(result.code, 2);
      EXPECT_EQ(result.err, err);
      EXPECT_EQ(result.out, "");
    }
  }
  // Valid UTF-8 beyond ASCII is a password like any other.
  Result accepted = Run({"lock", page, "-o", "-", "--classic", "--password-stdin"}, "caf\xC3\xA9 \xF0\x9F\x94\x91\n");
  EXPECT_EQ(accepted.code, 0) << accepted.err;
  // Accepted text becomes UTF-16 for the classic format; the key emoji at the end is written as a
  // surrogate pair.
  EXPECT_EQ(accepted.out, lockcore::LockedPageText(u"<p>Caf\u00E9 \U0001F512 &amp; more</p>", u"caf\u00E9 \U0001F511"));
}

TEST_F(CliTest, UnlockWithAWrongPasswordWritesNothingUnlessForced) {
  // Prose with markup, tabs, line breaks, a form feed, accents, CJK and emoji: all plausible.
  std::string body = "<h1>Minutes</h1>\n<p>Caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x94\x92</p>\f\n";
  for (int k = 0; k < 40; ++k)
    body += "<p class=\"note\">\tThe quick brown fox jumps over the lazy dog, item " + std::to_string(k) + ".</p>\n";
  // The long body gives the plausibility rule plenty of text to judge.
  WriteFileBytes(page, "<html><body>" + body + "</body></html>");
  ASSERT_EQ(Run({"lock", page, "--classic", "--password-stdin"}, "Kingfish\n").code, 0);
  const std::string locked = dir / "page-locked.html";

  const Result right = Run({"unlock", locked, "-o", "-", "--password-stdin"}, "Kingfish\n");
  ASSERT_EQ(right.code, 0) << right.err;
  EXPECT_EQ(right.out, body);
  // The right password must bring no warning either, although the text holds tabs, a form feed,
  // CJK and emoji that a careless rule might count against it.
  EXPECT_EQ(right.err, "");

  // Close misses as well as far ones: other case, one character more, one fewer, a short one and
  // one beyond ASCII. The classic format has no check of its own for the password, so the
  // deciphered text is all there is to judge by.
  const char* const wrongPasswords[] = {"kingfish", "KINGFISH", "Kingfish1", "Kingfis", "password", "xyz", "\xC3\xA9t\xC3\xA9"};
  for (const char* wrong : wrongPasswords) {
    SCOPED_TRACE(wrong);
    const Result refused = Run({"unlock", locked, "--password-stdin"}, std::string(wrong) + "\n");
    EXPECT_EQ(refused.code, 1);
    EXPECT_EQ(refused.err,
              "veilmark-cli: the deciphered text does not read as text: wrong password? (--force-output writes it all the same)\n");
    // Nothing is written on refusal, so a later run cannot mistake a garbled file for the page.
    EXPECT_FALSE(fs::exists(dir / "page-locked-unlocked.html"));
  }

  // The option turns the refusal into a warning and the exit code into 0.
  const Result forced = Run({"unlock", locked, "--force-output", "--password-stdin"}, "xyz\n");
  EXPECT_EQ(forced.code, 0);
  EXPECT_EQ(forced.err, "veilmark-cli: warning: the deciphered text does not read as text: wrong password?\n");
  const std::string garbage = ReadFileBytes(dir / "page-locked-unlocked.html");
  // The forced file has to hold something other than the body, which shows that the wrong password
  // really was applied.
  EXPECT_EQ(garbage.size() > 0 && garbage != body, true);
}

TEST_F(CliTest, PlausibleTextRule) {
  // The rule allows a small share of doubtful characters: one in 100 passes and two in 100 do not.
  // Surrogates count only when they stand unpaired or in the wrong order, so the row with two
  // whole emoji passes.
  const struct {
    const char* name;
    std::u16string text;
    bool plausible;
  } rows[] = {
      {"empty", u"", true},
      {"allowed controls", u"a\tb\nc\fd\re", true},
      {"emoji pairs", std::u16string(300, u'x') + u"\U0001F512\U0001F512", true},
      {"one control in 100", u"\x01" + std::u16string(99, u'x'), true},
      {"two controls in 100", u"\x01\x02" + std::u16string(98, u'x'), false},
      {"unpaired high surrogates", std::u16string(10, u'x') + u"\xD800" + u"\xD801", false},
      {"reversed pair", std::u16string(10, u'x') + u"\xDC00\xD800", false},
      {"C1 controls", std::u16string(50, u'x') + u"\x85\x9F", false},
      {"DEL", std::u16string(50, u'x') + u"\x7F\x7F", false},
      {"noncharacters", std::u16string(50, u'x') + u"\xFFFE\xFDD0", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(lockcore::IsPlausibleText(row.text), row.plausible);
  }
}

TEST_F(CliTest, NeitherCommandWritesOverItsInput) {
  ASSERT_EQ(Run({"lock", page, "--password-stdin"}, "pw\n").code, 0);
  const std::string locked = dir / "page-locked.html";
  // Both commands go through the same checks, unlock on the locked page and lock on the page
  // itself.
  for (const auto& [command, input] : {std::pair<std::string, std::string>{"unlock", locked}, {"lock", page}}) {
    const std::string bytes = ReadFileBytes(input);
    const std::string name = fs::path(input).filename();
    fs::create_directories(dir / "sub");
    // A hard link is the same file under another name, so comparing path texts would miss it, and
    // writing through it would overwrite the input.
    fs::create_hard_link(input, dir / ("hard-" + name));
    fs::create_symlink(input, dir / ("sub/link-" + name));
    // Four spellings of one file: its own path, a detour through a sub-folder, the hard link and
    // the symbolic link. The check must go by the file they lead to.
    for (const std::string& output : {input, dir / ("sub/../" + name), dir / ("hard-" + name), dir / ("sub/link-" + name)}) {
      SCOPED_TRACE(command + " -o " + output);
      // The option to replace an existing file does not cover the input, so both passes expect the
      // same refusal.
      for (const bool force : {false, true}) {
        std::vector<std::string> args{command, input, "-o", output, "--password-stdin"};
        if (force) args.push_back("--force");
        const Result result = Run(args, "pw\n");
        EXPECT_EQ(result.code, 2);
        EXPECT_EQ(result.err, "veilmark-cli: " + output + " is the input itself; " + command +
                                  " never writes over its input (choose another -o)\n");
      }
      // Read after both attempts, to show that the refusal came before any byte was written.
      EXPECT_EQ(ReadFileBytes(input), bytes);
    }
  }
}

TEST_F(CliTest, TheFolderJobTakesMaxSizeAndLink) {
  fs::create_directories(dir / "site");
  WriteFileBytes(dir / "site/small.html", "<p>small</p>");
  // 2007 bytes, over the 1K limit used below, while small.html stays far under it.
  WriteFileBytes(dir / "site/large.html", "<p>" + std::string(2000, 'x') + "</p>");
  WriteFileBytes(dir / "site/notes.txt", "notes");
  // Two names with the same inode number are one file on disk. That tells a link from a copy,
  // which the contents alone cannot do.
  const auto inode = [](const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
  };
  const Result bounded = Run({"lock", dir / "site", "-o", dir / "bounded", "--classic", "--max-size", "1K", "--short-password-ok", "--password-stdin"}, "pw\n");
  // One page failed, so the code is 1, yet the other page and the text file are still written: a
  // failure does not stop the rest of the job.
  EXPECT_EQ(bounded.code, 1);
  EXPECT_EQ(bounded.err, "veilmark-cli: large.html failed: it is larger than the limit of 1 KB for a page\n");
  EXPECT_TRUE(fs::exists(dir / "bounded/small.html"));
  EXPECT_NE(inode(dir / "bounded/notes.txt"), inode(dir / "site/notes.txt")) << "a copy of its own by default";

  const Result linked = Run({"lock", dir / "site", "-o", dir / "linked", "--classic", "--link", "--password-stdin"}, "pw\n");
  EXPECT_EQ(linked.code, 0) << linked.err;
  // With --link the file that is not a page is a hard link to the source, so a later edit in
  // either folder shows in both. This works because both folders lie on one file system.
  EXPECT_EQ(inode(dir / "linked/notes.txt"), inode(dir / "site/notes.txt"));
}

TEST_F(CliTest, InputsThatAreNotPagesAreRefusedWithoutReadingThemWhole) {
  // Nobody ever writes to this pipe, so a test run that hangs here means that the CLI opened it.
  ASSERT_EQ(::mkfifo((dir / "fifo.html").c_str(), 0600), 0);
  const std::string notRegular = "not a regular file (a device, a pipe or a socket); give a file, or '-' for standard input";
  // A fifo with no writer would block for ever, a device may never end: neither is opened for reading.
  ExpectRefusals({
      {"fifo", {"lock", dir / "fifo.html", "--password-stdin"}, "pw\n", 1,
       "veilmark-cli: Cannot read \"" + dir / "fifo.html" + "\": " + notRegular + "\n"},
      {"device", {"lock", "/dev/zero", "-o", dir / "zero.html", "--password-stdin"}, "pw\n", 1,
       "veilmark-cli: Cannot read \"/dev/zero\": " + notRegular + "\n"},
      {"device to unlock", {"unlock", "/dev/zero", "-o", dir / "zero.html", "--password-stdin"}, "pw\n", 1,
       "veilmark-cli: Cannot read \"/dev/zero\": " + notRegular + "\n"},
  });
  // Standard input that never ends with NUL bytes: refused as not text from its first bytes.
  EndlessInput zeros('\0');
  std::istream endless(&zeros);
  // The limit of 1G is far away, so size cannot be what stops the reading. The password file is
  // empty and would end with code 2, so the code of 1 below shows that the page is judged first.
  const Result result = RunWith({"lock", "-", "--max-size", "1G", "--password-file", "/dev/null"}, endless);
  EXPECT_EQ(result.code, 1);
  EXPECT_EQ(result.err, "veilmark-cli: standard input: This file is not text, so it can't be locked.\n");
  // Eight refills of 1024 bytes at most, although the input would go on for ever.
  EXPECT_LE(zeros.taken, std::size_t{8} << 10);
}

TEST_F(CliTest, APasswordLineLongerThan64KiBIsRefused) {
  EndlessInput zeros('\0'), letters('a');
  std::istream endlessZeros(&zeros), endlessLetters(&letters);
  // Exactly 65,536 characters before the line break. The limit counts the password and not the
  // break, so this file and the next, with its CR LF, are the longest that pass.
  WriteFileBytes(dir / "long.txt", std::string(64 << 10, 'p') + "\n");
  WriteFileBytes(dir / "longest.txt", std::string(64 << 10, 'p') + "\r\n");
  // A row with no stream of its own gets an empty one; the rows with an endless stream must stop
  // by themselves or the test never ends.
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::istream* in;
    std::string err;  // empty: accepted
  } rows[] = {
      {"--password-file /dev/zero", {"lock", page, "-o", "-", "--password-file", "/dev/zero"}, nullptr,
       "veilmark-cli: the first line of /dev/zero is longer than 64 KiB: that is no password (is it the right file?)\n"},
      {"endless standard input of NULs", {"lock", page, "-o", "-", "--password-stdin"}, &endlessZeros,
       "veilmark-cli: the first line of standard input is longer than 64 KiB: that is no password (is it the right "
       "input?)\n"},
      {"endless standard input of letters", {"unlock", page, "-o", "-", "--password-stdin"}, &endlessLetters,
       "veilmark-cli: the first line of standard input is longer than 64 KiB: that is no password (is it the right "
       "input?)\n"},
      {"64 KiB and a line break", {"lock", page, "-o", "-", "--classic", "--password-file", dir / "long.txt"}, nullptr, ""},
      {"64 KiB and CR LF", {"lock", page, "-o", "-", "--classic", "--password-file", dir / "longest.txt"}, nullptr, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::istringstream none;
    // RunWith is called directly because Run would need the whole input as a string.
    const Result result = RunWith(row.args, row.in ? *row.in : none);
    if (row.err.empty()) {
      EXPECT_EQ(result.code, 0) << result.err;
      EXPECT_NE(result.out, "");
    } else {
      EXPECT_EQ(result.code, 2);
      EXPECT_EQ(result.err, row.err);
      EXPECT_EQ(result.out, "");
    }
  }
  // Two streams at 64 KiB each come to 128 KiB, and the bound leaves another 64 KiB for reading in
  // blocks past the limit.
  EXPECT_LE(zeros.taken + letters.taken, std::size_t{192} << 10) << "read no further than the limit";
}

TEST_F(CliTest, NamesAreShownWithoutTheirControlCharacters) {
  // Controls below 0x80 are shown as a byte in hex and later characters as a code point. Bytes
  // that are not UTF-8 are shown one at a time, so the broken sequence at the end gives three
  // marks. The CSI row splits its literal because the digits after it would otherwise be read as
  // part of the hex escape.
  const struct {
    const char* name;
    std::string text, shown;
  } rows[] = {
      {"plain and accented", "caf\xC3\xA9 \xE6\x97\xA5.html", "caf\xC3\xA9 \xE6\x97\xA5.html"},
      {"colour escape", "a\x1B[31mred.html", "a\\x1B[31mred.html"},
      {"title escape ended by BEL", "\x1B]0;owned\x07.html", "\\x1B]0;owned\\x07.html"},
      {"line break, tab, DEL", "a\nb\tc\x7F", "a\\x0Ab\\x09c\\x7F"},
      {"C1 control (CSI)", "a\xC2\x9B" "31m", "a\\u009B31m"},
      {"right-to-left override", "gpj.\xE2\x80\xAEhtml", "gpj.\\u202Ehtml"},
      {"bytes that are not UTF-8", "a\xFF\xC3(\xE0\x80\x80", "a\\xFF\\xC3(\\xE0\\x80\\x80"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(cli::Shown(row.text), row.shown);
  }

  // In a failure of a single page, and in a folder job's failure and progress lines.
  const std::string evil = "evil\x1B[2J\x1B]0;owned\x07.html";
  // The file does not exist, so its name comes back inside the system's error message, and must be
  // cleaned there as well.
  EXPECT_EQ(Run({"lock", dir / evil, "--password-stdin"}, "pw\n").err,
            "veilmark-cli: Cannot read \"" + dir / "evil\\x1B[2J\\x1B]0;owned\\x07.html" + "\": No such file or directory\n");
  fs::create_directories(dir / "site");
  // Two NUL bytes make the page fail as not text, which is what brings its name into the folder
  // job's messages.
  WriteFileBytes(dir / ("site/" + evil), std::string("\0\0not text", 10));
  WriteFileBytes(dir / "site/fine.html", "<p>fine</p>");
  std::istringstream in("pw\n");
  std::ostringstream out, err;
  // Called without the fixture's helper because progress lines have to be turned on. The prompt
  // can be null, as the password comes from standard input.
  const int code = cli::Run({"lock", dir / "site", "-o", dir / "out", "--classic", "--password-stdin"},
                            {in, out, err, nullptr, /*progress=*/true});
  EXPECT_EQ(code, 1);
  EXPECT_NE(err.str().find("veilmark-cli: evil\\x1B[2J\\x1B]0;owned\\x07.html failed: "), std::string::npos) << err.str();
  // The whole raw name is searched for, and then the BEL alone, so a line that cleans only part of
  // the name fails too.
  EXPECT_EQ(err.str().find(evil), std::string::npos) << "the name never reaches the terminal as it is";
  EXPECT_EQ(err.str().find('\x07'), std::string::npos);
}

TEST_F(CliTest, SmallCommandLineCases) {
  fs::create_directory(dir / "folder");
  // A name that is nothing but a dot and letters: if ".hidden" counted as an extension, the output
  // would lose the whole name and become "-locked.html".
  WriteFileBytes(dir / ".hidden", "<body>h</body>");
  WriteFileBytes(dir / "pw.txt", "pw\n");
  ExpectRefusals({
      {"password file is a folder", {"lock", page, "-o", "-", "--password-file", dir / "folder"}, "", 1,
       "veilmark-cli: " + dir / "folder" + " is a folder, not a password file\n"},
      {"page and password on standard input", {"lock", "-", "--password-stdin"}, "<body>x</body>", 2,
       "veilmark-cli: the page and the password can't both come from standard input; use --password-file or the "
       "terminal prompt for the password\n"},
      {"empty output name", {"lock", page, "-o", "", "--password-stdin"}, "pw\n", 2,
       "veilmark-cli: the output file name (-o) is empty\n"},
      {"empty input name", {"lock", "", "--password-stdin"}, "pw\n", 2, "veilmark-cli: the input file name is empty\n"},
  });

  // A leading dot starts no extension, in the current folder or another.
  const fs::path saved = fs::current_path();
  // The test needs a bare relative name, which only works from inside the folder.
  fs::current_path(dir.path());
  const Result here = Run({"lock", ".hidden", "--classic", "--password-stdin"}, "pw\n");
  // Put back before the assertion below, since a failed ASSERT leaves the test at once and later
  // tests would then run in a folder that has been removed.
  fs::current_path(saved);
  ASSERT_EQ(here.code, 0) << here.err;
  EXPECT_TRUE(fs::exists(dir / ".hidden-locked.html"));
  fs::create_directory(dir / "sub");
  fs::copy_file(dir / ".hidden", dir / "sub/.hidden");
  ASSERT_EQ(Run({"lock", dir / "sub/.hidden", "--password-stdin"}, "pw\n").code, 0);
  EXPECT_TRUE(fs::exists(dir / "sub/.hidden-locked.html"));
  // "-" reads the page from standard input and writes to standard output by default.
  const Result piped = Run({"lock", "-", "--classic", "--password-file", dir / "pw.txt"}, "<body>h</body>");
  EXPECT_EQ(piped.code, 0) << piped.err;
  // The classic format gives the same bytes for the same page and password, so the piped page must
  // equal the file written above.
  EXPECT_EQ(piped.out, ReadFileBytes(dir / ".hidden-locked.html"));
  // The locked page is standard input now, which is why the password has to come from a file.
  const Result back = Run({"unlock", "-", "--password-file", dir / "pw.txt"}, piped.out);
  EXPECT_EQ(back.code, 0) << back.err;
  EXPECT_EQ(back.out, "h");
}

TEST_F(CliTest, AShortPasswordIsWarnedAboutWhenLocking) {
  fs::create_directories(dir / "site");
  WriteFileBytes(dir / "site/a.html", "<p>a</p>");
  const std::string warning11 =
      "veilmark-cli: warning: the password has only 11 characters; one of 12 or more is far harder to guess "
      "(--generate-password makes one; --short-password-ok silences this)\n";
  // The count is in characters: three accented letters and eight plain ones make 11, though they
  // take 14 bytes and would pass a count of bytes. The rows run in order, and the last one opens
  // the page that "silenced" wrote.
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string password;
    std::string err;
  } rows[] = {
      {"11 characters, some of two bytes", {"lock", page, "-o", dir / "a.html"}, "\xC3\xA9\xC3\xA9\xC3\xA9" "abcdefgh", warning11},
      {"one character", {"lock", page, "-o", dir / "b.html"}, "x",
       "veilmark-cli: warning: the password has only 1 character; one of 12 or more is far harder to guess "
       "(--generate-password makes one; --short-password-ok silences this)\n"},
      {"12 characters", {"lock", page, "-o", dir / "c.html"}, "abcdefghijkl", ""},
      {"silenced", {"lock", page, "-o", dir / "d.html", "--short-password-ok"}, "pw", ""},
      {"the folder job", {"lock", dir / "site", "-o", dir / "out", "-q"}, "\xC3\xA9\xC3\xA9\xC3\xA9" "abcdefgh",
       warning11},
      {"unlock has its password already", {"unlock", dir / "d.html", "-o", dir / "e.html"}, "pw", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<std::string> args = row.args;
    // Only lock takes an iteration count; unlock would refuse the option. The lowest count allowed
    // keeps these runs quick.
    if (args[0] == "lock") args.insert(args.end(), {"--iterations", "100000"});
    args.push_back("--password-stdin");
    const Result result = Run(args, row.password + "\n");
    EXPECT_EQ(result.code, 0) << result.err;
    EXPECT_EQ(result.err, row.err);
  }
}

TEST_F(CliTest, AGeneratedPasswordIsShownOnceAndLocksThePage) {
  // No password is given in any other way, so the generated one has to appear on standard error or
  // the page could never be opened.
  const Result locked = Run({"lock", page, "-o", "-", "--iterations", "100000", "--generate-password"});
  ASSERT_EQ(locked.code, 0) << locked.err;
  const std::string prefix = "Password (shown only now; keep it where you keep passwords): ";
  // rfind with position 0 looks only at the start of the text, so a result of 0 means that the
  // text begins with the prefix.
  ASSERT_EQ(locked.err.rfind(prefix, 0), 0u) << locked.err;
  // What follows the prefix, less the final line break. The next check puts the line together
  // again, so any second line would show.
  const std::string password = locked.err.substr(prefix.size(), locked.err.size() - prefix.size() - 1);
  EXPECT_EQ(locked.err, prefix + password + "\n") << "one line, no short-password warning";
  EXPECT_EQ(password.size(), 23u);
  for (std::size_t k = 0; k < password.size(); ++k) {
    SCOPED_TRACE(k);
    // Four groups of five characters with dashes between them make 23: the dashes fall at 5, 11
    // and 17. The characters allowed leave out ones that are easily confused, such as 0 and O or 1
    // and l.
    if (k % 6 == 5) EXPECT_EQ(password[k], '-');
    else EXPECT_NE(std::string("23456789abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ").find(password[k]), std::string::npos);
  }
  EXPECT_EQ(locked.out.find(password), std::string::npos) << "standard output is the page alone";
  WriteFileBytes(dir / "locked.html", locked.out);
  // The proof that the password shown is the one used: it opens the page and gives back the whole
  // document.
  const Result unlocked = Run({"unlock", dir / "locked.html", "-o", "-", "--password-stdin"}, password + "\n");
  EXPECT_EQ(unlocked.code, 0) << unlocked.err;
  EXPECT_EQ(unlocked.out, ReadFileBytes(page));

  std::set<std::string> generated;
  for (int k = 0; k < 50; ++k) generated.insert(cli::GeneratePassword());
  // Fifty in a row without a repeat, which rules out a fixed or barely seeded generator.
  EXPECT_EQ(generated.size(), 50u);
  ExpectRefusals({
      {"with another source", {"lock", page, "--generate-password", "--password-stdin"}, "", 2,
       "veilmark-cli: give one of --password-stdin, --password-file, --password-env and --generate-password\n"},
      {"for unlock", {"unlock", page, "--generate-password"}, "", 2,
       "veilmark-cli: --generate-password is for lock and readers, not unlock of one page (see --help)\n"},
  });
}

TEST_F(CliTest, AFolderJobWithoutRSaysWhichSubfoldersItLeftOut) {
  // One folder name holds an escape sequence, to show that the list of folders left out is cleaned
  // for the terminal as well.
  for (const char* folder : {"site/docs", "site/img", "site/\x1B[1mbold"}) fs::create_directories(dir / folder);
  WriteFileBytes(dir / "site/index.html", "<p>home</p>");
  // A link to a folder is reported on a line of its own and not among the three sub-folders.
  // Following it could lock a folder twice or run in a circle.
  fs::create_directory_symlink(dir / "site/docs", dir / "site/link-to-docs");
  const Result top = Run({"lock", dir / "site", "-o", dir / "out", "--classic", "--short-password-ok", "--password-stdin"}, "pw\n");
  EXPECT_EQ(top.code, 0) << top.err;
  // The escape character sorts before the letters, so that folder comes first in the list.
  EXPECT_EQ(top.err, "veilmark-cli: left out 3 sub-folders (\\x1B[1mbold, docs, img); -r includes them\n"
                     "veilmark-cli: skipped link-to-docs: a link to a folder, not followed\n");
  const Result all = Run({"lock", dir / "site", "-o", dir / "all", "-r", "--classic", "--short-password-ok", "--password-stdin"}, "pw\n");
  EXPECT_EQ(all.code, 0) << all.err;
  // With -r the sub-folders are taken in, so the notice about them has to disappear.
  EXPECT_EQ(all.err.find("left out"), std::string::npos) << all.err;
}

TEST_F(CliTest, NewFilesGet0644LessTheUmask) {
  for (const mode_t mask : {mode_t{0}, mode_t{022}, mode_t{077}}) {
    SCOPED_TRACE(mask);
    // The umask belongs to the whole process, so it is put back straight after the run, before an
    // assertion can leave the test with it changed.
    const mode_t saved = ::umask(mask);
    const Result result = Run({"lock", page, "-o", dir / "new.html", "--password-stdin"}, "pw\n");
    ::umask(saved);
    ASSERT_EQ(result.code, 0) << result.err;
    struct stat info {};
    ASSERT_EQ(::stat((dir / "new.html").c_str(), &info), 0);
    // With 022 the mode stays 0644, as there is nothing to take away; with 077 it becomes 0600.
    EXPECT_EQ(info.st_mode & 07777, 0644 & ~mask);
    // The next pass writes to the same name, and without --force an existing file would be
    // refused.
    fs::remove(dir / "new.html");
  }
}

TEST_F(CliTest, FirstVersionStrongPagesOfEveryPublishedTextUnlock) {
  // Today's text and the text earlier builds wrote around the same sealed fields.
  const std::string fixtures = SOURCE_DIR "/tests/fixtures/locked/";
  // Both texts are kept so that they can be compared with each other after the loop.
  std::string bodies[2];
  int k = 0;
  for (const char* name : {"simple-strong-v1.html", "simple-strong-v1-earlier-text.html"}) {
    SCOPED_TRACE(name);
    const Result result = Run({"unlock", fixtures + name, "-o", "-", "--password-stdin"}, "Kingfish\n");
    EXPECT_EQ(result.code, 0) << result.err;
    EXPECT_NE(result.out.find("</html>"), std::string::npos);
    bodies[k++] = result.out;
  }
  // The page around the sealed fields differs between the two, while what they hold is the same
  // document.
  EXPECT_EQ(bodies[0], bodies[1]);
}

TEST_F(CliTest, LockRefusesWhatIsNotTextAndLockedPages) {
  // The length of 20 is given because the header holds NUL bytes, at which a plain literal would
  // stop.
  const std::string png = std::string("\x89PNG\r\n\x1A\n\0\0\0\rIHDR\0\0\0\x10", 20) + std::string(200, 'x');
  // The NUL comes after 6 + 5000 bytes, past the first 4 KB where one is looked for, so this page
  // is locked.
  std::string lateNul = "<body>" + std::string(5000, 'a') + std::string(1, '\0') + "</body>";
  std::string utf16 = "\xFF\xFE";
  // A zero byte follows each letter, as in little-endian UTF-16. The NUL rule would refuse this
  // page if the byte-order mark did not come first.
  for (const char c : std::string("<body>sixteen</body>")) utf16 += std::string{c, '\0'};
  WriteFileBytes(dir / "pw.txt", "pw\n");
  const std::string locked = lockcore::LockedPageText(u"<p>x</p>", u"pw");
  // Keys for the strong page larger than a chunk, which goes through the path that locks a page
  // while reading it.
  const auto largeKeys = lockcore::NewStrongSiteKeys("pw", lockcore::kMinIterations, std::nullopt);
  // The rows stand on either side of each rule: 100 bytes that are no UTF-8 are refused in a page
  // declared as such, while one stray byte among 200 good ones is let through. Locked pages are
  // recognised in both formats, in an older text and with a line break added at the end.
  const struct {
    const char* name;
    std::string bytes;
    std::string refusal;  // empty: locked
  } rows[] = {
      {"PNG", png, "This file is not text, so it can't be locked."},
      {"NUL in plain text", std::string("<body>a\0b</body>", 15), "This file is not text, so it can't be locked."},
      {"declared UTF-8 but not", "<meta charset=utf-8><body>" + std::string(100, '\xFF') + "</body>",
       "This file is not text, so it can't be locked."},
      {"locked page", locked, "This page is already locked."},
      {"locked page with a final line break", locked + "\r\n", "This page is already locked."},
      {"strong locked page", lockcore::StrongLockedPageText("<html><body>x</body></html>", {}, {}),
       "This page is already locked."},
      {"strong locked page in an earlier build's text",
       ReadFileBytes(SOURCE_DIR "/tests/fixtures/locked/simple-strong-v1-earlier-text.html"),
       "This page is already locked."},
      {"NUL after the first 4 KB", lateNul, ""},
      {"UTF-16 with its byte-order mark", utf16, ""},
      {"windows-1252 without a declaration", "<body>caf\xE9</body>", ""},
      {"one stray byte among UTF-8", "<meta charset=utf-8><body>" + std::string(200, 'a') + "\xFF</body>", ""},
      // Larger than a chunk: the pages read as they are locked.
      {"a large strong locked page",
       lockcore::StrongPageV2Text(LargePage({}), largeKeys.contentKey, largeKeys.params, lockcore::NewStrongSalt()),
       "This page is already locked."},
      {"a large classic locked page", lockcore::LockedPageText(std::u16string(600000, u'x'), u"pw"),
       "This page is already locked."},
      {"a large page with a NUL byte in its first 4 KB", LargePage({std::string(1, '\0')}),
       "This file is not text, so it can't be locked."},
      {"a large UTF-8 page", LargePage({"\xC3\xA9"}), ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    WriteFileBytes(dir / "in.html", row.bytes);
    // Removed so that an output from the previous row can neither get in the way nor pass for this
    // row's.
    fs::remove(dir / "in-locked.html");
    const Result result = Run({"lock", dir / "in.html", "--password-file", dir / "pw.txt"});
    if (row.refusal.empty()) {
      EXPECT_EQ(result.code, 0) << result.err;
      EXPECT_TRUE(fs::exists(dir / "in-locked.html"));
    } else {
      EXPECT_EQ(result.code, 1);
      EXPECT_EQ(result.err, "veilmark-cli: " + dir / "in.html" + ": " + row.refusal + "\n");
      EXPECT_FALSE(fs::exists(dir / "in-locked.html"));
    }
  }
  // The refusal comes before the password is asked for (no terminal here: asking would fail with 2).
  WriteFileBytes(dir / "in.html", png);
  // Nothing here gives a password, so a result of 1 and not 2 shows that the page was judged
  // before anybody was asked for one.
  EXPECT_EQ(Run({"lock", dir / "in.html"}).code, 1);
  // Except for a large page whose bytes stop being text only after its first chunk: it is being
  // locked as it is read by then, and refused as soon as they do.
  WriteFileBytes(dir / "in.html", "<meta charset=utf-8>" + LargePage({"", std::string(30000, '\xFF')}));
  fs::remove(dir / "in-locked.html");
  // The password must be given now, since the lock starts before the bad bytes are met.
  const Result late = Run({"lock", dir / "in.html", "--password-file", dir / "pw.txt", "--short-password-ok"});
  EXPECT_EQ(late.code, 1);
  EXPECT_EQ(late.err, "veilmark-cli: " + dir / "in.html" + ": This file is not text, so it can't be locked.\n");
  // Output was already being written when the refusal came, so both the final name and the
  // temporary file have to be gone.
  EXPECT_FALSE(fs::exists(dir / "in-locked.html"));
  for (const auto& entry : fs::directory_iterator(dir.path()))
    EXPECT_FALSE(entry.path().filename().string().starts_with(".veilmark-")) << "a temporary file left behind";
}

TEST_F(CliTest, StaleTemporaryFilesOfOursAreRemoved) {
  // What SIGKILL leaves behind: ours and an hour old goes; fresh ones, other names, folders stay.
  const struct {
    const char* name;
    int ageMinutes;
    bool directory;
    bool removed;
  } rows[] = {
      {".veilmark-a1B2c3.part", 61, false, true},   {".veilmark-Zz9yY8.part", 600, false, true},
      {".veilmark-fresh1.part", 59, false, false},  {".veilmark-a1B2c.part", 120, false, false},
      {".veilmark-a1B2c3.parts", 120, false, false}, {".veilmark-a1-2c3.part", 120, false, false},
      {".veilmark-notes", 120, false, false},       {".veilmark-fold3r.part", 120, true, false},
  };
  for (const auto& row : rows) {
    if (row.directory) fs::create_directory(dir / row.name);
    else WriteFileBytes(dir / row.name, "partial");
    // The file's time is set back by the row's age, so nothing has to wait for an hour to pass.
    const timespec when{::time(nullptr) - row.ageMinutes * 60, 0};
    const timespec times[2] = {when, when};
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir / row.name).c_str(), times, 0), 0);
  }
  // No command asks for the clean-up: it comes with writing an output into that folder.
  ASSERT_EQ(Run({"lock", page, "-o", dir / "out.html", "--password-stdin"}, "pw\n").code, 0);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(fs::exists(dir / row.name), !row.removed);
  }
}

TEST_F(CliTest, ForceReplacesAnExistingOutput) {
  WriteFileBytes(dir / "out.html", "old");
  ::chmod((dir / "out.html").c_str(), 0600);
  // With --force the old file is replaced instead of refused.
  ASSERT_EQ(Run({"lock", page, "-o", dir / "out.html", "--force", "--classic", "--password-stdin"}, "pw\n").code, 0);
  EXPECT_EQ(ReadFileBytes(dir / "out.html").rfind("<HTML><HEAD></HEAD><BODY>", 0), 0u);
  // The mode is that of the file replaced: 0600 stays 0600 and does not widen to the 0644 of a new
  // file.
  EXPECT_EQ(fs::status(dir / "out.html").permissions() & fs::perms::all, fs::perms(0600));
}

TEST_F(CliTest, HelpDescribesTheCommands) {
  // Help is an answer and not an error, so it goes to standard output with code 0.
  const Result help = Run({"--help"});
  EXPECT_EQ(help.code, 0);
  EXPECT_EQ(help.out.rfind("Usage: veilmark-cli lock INPUT.html", 0), 0u);
  EXPECT_NE(help.out.find("--password-stdin"), std::string::npos);
  EXPECT_NE(help.out.find("  strong (default)  AES-256, slow password hash: unreadable without the password"), std::string::npos);
  EXPECT_NE(help.out.find("  --classic         keeps casual readers out, nothing more"), std::string::npos);
}

TEST_F(CliTest, LockWritesTheStrongFormatByDefault) {
  // Kept from before the lock, as the strong format has to return these very bytes.
  const std::string document = ReadFileBytes(page);
  const Result locked = Run({"lock", page, "--password-stdin"}, "Kingfish\n");
  ASSERT_EQ(locked.code, 0) << locked.err;
  const std::string lockedFile = dir / "page-locked.html";
  const std::string lockedText = ReadFileBytes(lockedFile);
  const auto fields = lockcore::StrongPageV2Fields(lockedText);
  ASSERT_TRUE(fields);
  // With no options a page gets 600,000 iterations, no offer to remember the password and one
  // slot, the one for the password.
  EXPECT_EQ(fields->params.site.iterations, 600000u);
  EXPECT_EQ(fields->params.rememberDays, std::nullopt);
  EXPECT_EQ(fields->params.slots.size(), 1u);

  const Result unlocked = Run({"unlock", lockedFile, "-o", "-", "--password-stdin"}, "Kingfish\n");
  ASSERT_EQ(unlocked.code, 0) << unlocked.err;
  EXPECT_EQ(unlocked.out, document) << "the whole page comes back, head included";

  // Options of the strong format; the share link goes to standard error, the page is unchanged.
  const Result options = Run({"lock", page, "-o", dir / "o.html", "--iterations", "100000", "--remember",
                              "--share-link", "--short-password-ok", "--password-stdin"}, "a&b \xE2\x82\xAC\n");
  ASSERT_EQ(options.code, 0) << options.err;
  const std::string prefix = "Share link (opens the page without the password; whoever has it can read the page): o.html#k=";
  ASSERT_EQ(options.err.rfind(prefix, 0), 0u) << options.err;
  // The token is the rest of the line without its line break. The prefix already covers the file
  // name and "#k=".
  const auto token = lockcore::ParseLinkToken(options.err.substr(prefix.size(), options.err.size() - prefix.size() - 1));
  ASSERT_TRUE(token) << options.err;
  // The text has its own variable because the fields point into it and would dangle if it were a
  // temporary.
  const std::string optionText = ReadFileBytes(dir / "o.html");
  const auto optionFields = lockcore::StrongPageV2Fields(optionText);
  ASSERT_TRUE(optionFields);
  EXPECT_EQ(optionFields->params.site.iterations, 100000u);
  // --remember without a number of days stands for 30.
  EXPECT_EQ(optionFields->params.rememberDays, 30);
  // The link yields the content key without the password being involved.
  const auto byLink = lockcore::OpenContentKey(*optionFields, *token);
  ASSERT_TRUE(byLink) << "the printed link opens the page";
  // Both ways in, the link's key and the password with its ampersand and euro sign, have to end at
  // the same document.
  EXPECT_EQ(lockcore::UnlockStrongPageV2(*optionFields, *byLink), lockcore::UnlockStrongPageV2(*optionFields, "a&b \xE2\x82\xAC"));

}

TEST_F(CliTest, UnlockGivesBackAPageThatShowsAsTheOriginal) {
  // Pages normally return byte for byte, in the encoding they declared. The exception is a page
  // that says windows-1252 but starts with a UTF-8 byte-order mark: the mark wins, so the page
  // comes back without it and with the declaration changed to utf-8. In the last row "caf" and the
  // odd byte lie across the chunk's edge, the odd byte two places in.
  const struct {
    const char* name;
    std::string original, unlocked;  // unlocked empty: the original's bytes
  } rows[] = {
      {"windows-1252 (the site's legacy page)", ReadFileBytes(std::string(SITE_FIXTURE) + "/docs/deep/legacy.htm"), ""},
      {"latin1 label, euro sign and a C1 byte", "<meta charset=latin1><p>\x80 \x81 caf\xE9</p>", ""},
      {"iso-8859-2", "<meta charset='iso-8859-2'><p>\xA3\xF3" "d\xBC</p>", ""},
      {"declared windows-1252, read as UTF-8 from its byte-order mark",
       "\xEF\xBB\xBF<html><head><meta http-equiv=Content-Type content=\"text/html; charset=Windows-1252\"></head>"
       "<p>\xE6\x97\xA5\xE6\x9C\xAC caf\xC3\xA9</p>",
       "<html><head><meta http-equiv=Content-Type content=\"text/html; charset=utf-8\"></head>"
       "<p>\xE6\x97\xA5\xE6\x9C\xAC caf\xC3\xA9</p>"},
      {"UTF-8 as it was", "<meta charset=\"utf-8\"><p>caf\xC3\xA9</p>", ""},
      // Pages larger than a chunk are locked as they are read, until a byte says otherwise.
      {"a large UTF-8 page, a character across each chunk's edge", LargePage({"\xE2\x82\xAC", "\xF0\x9F\x94\x92"}), ""},
      {"a large page without a declaration, a windows-1252 byte in its second chunk", LargePage({"", "caf\xE9"}),
       lockcore::EncodeAsDeclared(lockcore::DecodeHtmlBytesToUtf8(LargePage({"", "caf\xE9"})))},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    WriteFileBytes(dir / "in.html", row.original);
    // The same output name serves every row, so --force is needed from the second one on.
    ASSERT_EQ(Run({"lock", dir / "in.html", "-o", dir / "locked.html", "--force", "--iterations", "100000",
                   "--password-stdin"}, "pw\n").code, 0);
    const Result unlocked = Run({"unlock", dir / "locked.html", "-o", "-", "--password-stdin"}, "pw\n");
    EXPECT_EQ(unlocked.code, 0) << unlocked.err;
    // Compared as bytes, so a page that was turned into UTF-8 on the way and not turned back
    // fails.
    EXPECT_EQ(unlocked.out, row.unlocked.empty() ? row.original : row.unlocked);
  }
  // The folder job too.
  fs::create_directories(dir / "site");
  fs::copy_file(std::string(SITE_FIXTURE) + "/docs/deep/legacy.htm", dir / "site/legacy.htm");
  ASSERT_EQ(Run({"lock", dir / "site", "-o", dir / "locked", "--iterations", "100000", "--password-stdin"}, "pw\n").code, 0);
  ASSERT_EQ(Run({"unlock", dir / "locked", "-o", dir / "back", "--password-stdin"}, "pw\n").code, 0);
  // The legacy page goes through both folder jobs and must keep its old encoding there too.
  EXPECT_EQ(ReadFileBytes(dir / "back/legacy.htm"), ReadFileBytes(dir / "site/legacy.htm"));
}

TEST_F(CliTest, StrongUnlockRefusesAWrongPasswordAndAnyDamagedByte) {
  // Both versions: pages written before version 2 stay readable.
  ASSERT_EQ(Run({"lock", page, "-o", dir / "locked.html", "--iterations", "100000", "--password-stdin"}, "pw\n").code, 0);
  const std::string v2 = ReadFileBytes(dir / "locked.html");
  // The command line writes version 2 by default, so the version 1 page is put together from the
  // library's own parts.
  lockcore::StrongParams v1Params;
  v1Params.salt = lockcore::NewStrongSalt();
  v1Params.iterations = lockcore::kMinIterations;
  const std::string v1 = lockcore::StrongLockedPageText(
      ReadFileBytes(page), lockcore::DeriveStrongKey("pw", v1Params.salt, v1Params.iterations), v1Params);
  const auto valueAt = [](const std::string& locked, const std::string& name) {
    // find stops at the space before the name. The space, the equals sign and the quote add 3 to
    // the name's length: for "data-salt" the value starts 9 + 3 = 12 bytes further on.
    return locked.find(" " + name + "=\"") + name.size() + 3;
  };
  // Every field that goes into opening the page is damaged in turn. The cipher text is hit at its
  // eleventh character, counted from the end of the tag before it.
  const struct {
    const char* name;
    const std::string& locked;
    std::size_t at;  // the byte changed, or npos for the page as it is
    std::string password;
  } rows[] = {
      {"version 1, wrong password", v1, std::string::npos, "pW"},
      {"version 1, cipher text", v1, v1.find('>', valueAt(v1, "data-share-link")) + 11, "pw"},
      {"version 1, salt", v1, valueAt(v1, "data-salt") + 3, "pw"},
      {"version 1, nonce", v1, valueAt(v1, "data-nonce"), "pw"},
      {"version 1, iteration count", v1, valueAt(v1, "data-iterations"), "pw"},
      {"version 2, wrong password", v2, std::string::npos, "pW"},
      {"version 2, cipher text", v2, v2.find('>', valueAt(v2, "data-remember")) + 11, "pw"},
      {"version 2, slot", v2, valueAt(v2, "data-slots") + 5, "pw"},
      {"version 2, site id", v2, valueAt(v2, "data-site") + 3, "pw"},
      {"version 2, page salt", v2, valueAt(v2, "data-page-salt") + 3, "pw"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::string damaged = row.locked;
    // A digit is replaced by another digit and anything else by a letter, always one that differs
    // from what was there. The page still looks well formed, so it has to be the sealing that
    // notices and not the reading of the fields.
    if (row.at != std::string::npos)
      damaged[row.at] = std::isdigit(static_cast<unsigned char>(damaged[row.at])) ? (damaged[row.at] == '2' ? '3' : '2')
                                                                                  : (damaged[row.at] == 'B' ? 'C' : 'B');
    WriteFileBytes(dir / "damaged.html", damaged);
    const Result result = Run({"unlock", dir / "damaged.html", "--password-stdin"}, row.password + "\n");
    EXPECT_EQ(result.code, 1);
    // One message serves both cases, because a failed check cannot tell a wrong password from a
    // changed byte.
    EXPECT_EQ(result.err, "veilmark-cli: wrong password, or the locked page is damaged\n");
    EXPECT_FALSE(fs::exists(dir / "damaged-unlocked.html")) << "nothing written";
  }
  // The pages as they were still open, so the refusals above came from the damage and not from a
  // page that never worked.
  for (const std::string* locked : {&v1, &v2}) {
    WriteFileBytes(dir / "intact.html", *locked);
    const Result result = Run({"unlock", dir / "intact.html", "-o", "-", "--password-stdin"}, "pw\n");
    EXPECT_EQ(result.code, 0) << result.err;
    EXPECT_EQ(result.out, ReadFileBytes(page));
  }
}

TEST_F(CliTest, StrongOptionMistakes) {
  // The counts lie one step outside each end of the allowed range, 100,000 to 10,000,000.
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string err;
  } rows[] = {
      {"too few iterations", {"lock", page, "--iterations", "99999"},
       "veilmark-cli: --iterations 99999 is too few: at least 100000, or the password is cheap to guess\n"},
      {"too many iterations", {"lock", page, "--iterations", "10000001"},
       "veilmark-cli: --iterations 10000001 is too many: at most 10000000, or the page takes minutes to open\n"},
      {"not a number", {"lock", page, "--iterations", "6e5"}, "veilmark-cli: --iterations needs a whole number, not 6e5\n"},
      {"no number", {"lock", page, "--iterations"}, "veilmark-cli: --iterations needs a number\n"},
      {"strong options with --classic", {"lock", page, "--classic", "--remember"},
       "veilmark-cli: --iterations, --remember, --remember-days and --share-link are for the strong format, not --classic\n"},
      {"lock options with unlock", {"unlock", page, "--classic", "--iterations", "100000"},
       "veilmark-cli: --classic is for lock; --iterations is for lock, not unlock of one page (see --help)\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // No password option is given, so the text on standard input is never asked for: the options
    // are judged first, and the mistake is what gets reported.
    const Result result = Run(row.args, "pw\n");
    EXPECT_EQ(result.code, 2);
    EXPECT_EQ(result.err, row.err);
  }
  EXPECT_FALSE(fs::exists(dir / "page-locked.html"));
}

TEST_F(CliTest, AFailedPieceWriteLeavesNothingBehind) {
  const std::string out = dir / "out.html";
  // The text arrives in pieces and appears under its name only when the function returns normally.
  lockcore::WriteFileAtomicallyFrom(out, [](const lockcore::PieceWriter& write) {
    write("one ");
    write("two");
  }, false);
  EXPECT_EQ(ReadFileBytes(out), "one two");
  // The exception passes through the writer to the caller, after a piece has already gone out.
  // That piece must not reach the file, and the temporary one must be cleared away.
  EXPECT_THROW(lockcore::WriteFileAtomicallyFrom(out, [](const lockcore::PieceWriter& write) {
    write("partial");
    throw std::runtime_error("stopped");
  }, true), std::runtime_error);
  EXPECT_EQ(ReadFileBytes(out), "one two") << "the file is left as it was";
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir.path())) names.insert(entry.path().filename());
  EXPECT_EQ(names, (std::set<std::string>{"page.html", "out.html"})) << "no temporary file left";
}

TEST_F(CliTest, EveryOptionWorksWhereHelpSaysAndIsRefusedByNameElsewhere) {
  // A value for each option that takes one; a new option in the table needs its example here.
  const std::map<std::string, std::string> examples = {
      {"--password-file", dir / "pw.txt"}, {"--password-env", "VEILMARK_TEST_PASSWORD"},
      {"--iterations", "100000"},          {"--max-size", "1M"},
      {"--inline-limit", "5"},            {"--exclude", "*.md"},
      {"--remember-days", "7"},
      {"--public", "*.txt"},
      {"--source", dir / "site"},
      {"--title", "Members"},             {"--instructions", "The club's password:"},
      {"--button", "Come in"},            {"--wrong-password", "Not that one."},
      {"--hint", "Ask Anna"},             {"--lang", "sv"},
      {"--color-accent", "#63006C"},      {"--color-background", "#FFFFFF"},
      {"--logo", dir / "logo.svg"},       {"--template", dir / "frame.html"},
      {"--keyring", dir / "ring.vmkeys"},     {"--reader", "ann"},
      {"--new-password-file", dir / "pw.txt"},
  };
  WriteFileBytes(dir / "logo.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 1 1\"/>");
  // The smallest frame that passes: a charset, the form's placeholder and then the locked page's.
  WriteFileBytes(dir / "frame.html", "<meta charset=\"utf-8\"><h1>Club</h1>{{veilmark-prompt}}{{veilmark-locked}}");
  const std::string password = "correct horse battery";
  WriteFileBytes(dir / "pw.txt", password + "\n");
  ::setenv("VEILMARK_TEST_PASSWORD", password.c_str(), 1);
  fs::create_directories(dir / "site/sub");
  // The page links a style sheet so that the options about assets have something to work on.
  WriteFileBytes(dir / "site/a.html", "<html><head><link rel=stylesheet href=a.css></head><body><p>a</p></body></html>");
  WriteFileBytes(dir / "site/a.css", "p { color: red }");
  WriteFileBytes(dir / "site/sub/b.html", "<p>b</p>");
  fs::copy_file(dir / "site/a.html", dir / "a.html");
  // These three runs prepare what the later modes read: a locked page, a locked folder and a
  // folder locked with a key ring. If one fails, nothing after it means anything.
  ASSERT_EQ(Run({"lock", dir / "a.html", "-o", dir / "locked.html", "--iterations", "100000", "--password-file", dir / "pw.txt"}).code, 0);
  ASSERT_EQ(Run({"lock", dir / "site", "-o", dir / "locked-site", "-r", "--iterations", "100000", "--password-file", dir / "pw.txt"}).code, 0);
  ASSERT_EQ(Run({"lock", dir / "site", "-o", dir / "ring-site", "-r", "--iterations", "100000", "--keyring",
                 dir / "ring.vmkeys", "--password-file", dir / "pw.txt"}).code, 0);
  // One row for each way the program can run. The output flag says whether the command writes to a
  // new place; relock, rekey, readers and audit work on what they are given.
  const struct {
    cli::Mode mode;
    std::string command;
    std::vector<std::string> inputs;
    bool output;  // -o OUT is given
  } modes[] = {
      {cli::kLockPage, "lock", {dir / "a.html"}, true},
      {cli::kLockFolder, "lock", {dir / "site"}, true},
      {cli::kUnlockPage, "unlock", {dir / "locked.html"}, true},
      {cli::kUnlockFolder, "unlock", {dir / "locked-site"}, true},
      {cli::kAudit, "audit", {dir / "locked-site"}, false},
      {cli::kReaders, "readers", {"list", dir / "ring.vmkeys"}, false},
      {cli::kRekey, "rekey", {dir / "ring.vmkeys"}, false},
      {cli::kRelock, "relock", {dir / "ring-site"}, false},
  };
  // For these options the loop adds no password file of its own. Most of them already say where
  // the password comes from, and a second source would be refused.
  const std::set<std::string> passwordSources = {"--password-stdin", "--password-file", "--password-env",
                                                 "--generate-password", "--source"};
  int run = 0;
  // Each option is tried in each mode, so an option whose row in the table promises more or less
  // than the program does is found here.
  for (const cli::OptionRow& option : cli::OptionTable()) {
    for (const auto& mode : modes) {
      SCOPED_TRACE(std::string(option.name) + " in " + cli::ModeName(mode.mode));
      // A new name for each run, because an existing output would be refused. Page modes are
      // recognised by the bit they share in the mask, and get an .html ending.
      const std::string output = dir / ("out-" + std::to_string(++run) + (mode.mode & cli::kPage ? ".html" : ""));
      std::vector<std::string> args{mode.command};
      args.insert(args.end(), mode.inputs.begin(), mode.inputs.end());
      // When --output itself is being tried it is given in every mode, including those that have
      // no output and must refuse it by name.
      if (mode.output || option.name == std::string("--output"))
        args.insert(args.end(), {option.name == std::string("--output") ? "--output" : "-o", output});
      if (option.value && option.name != std::string("--output")) {
        // Stops with the option's name when the table has gained one that has no example value
        // yet.
        ASSERT_EQ(examples.count(option.name), 1u) << "no example value for " << option.name;
        args.insert(args.end(), {option.name, examples.at(option.name)});
      } else if (!option.value) {
        args.push_back(option.name);
      }
      // Everything else gets its password from the file, so that no run depends on a terminal.
      if (!passwordSources.count(option.name)) args.insert(args.end(), {"--password-file", dir / "pw.txt"});
      // A new key ring's first reader; relock always names its key ring.
      if (option.name == std::string("--reader"))
        args.insert(args.end(), {"--keyring", dir / ("new-" + std::to_string(run) + ".vmkeys")});
      // relock cannot run without its key ring, so it is added unless it is the option under
      // trial, which would give it twice.
      if (mode.mode == cli::kRelock && option.name != std::string("--keyring"))
        args.insert(args.end(), {"--keyring", dir / "ring.vmkeys"});
      const Result result = Run(args, password + "\n");
      // The modes are bits, so this asks whether the option's own row lists the current mode.
      if (option.modes & mode.mode) {
        EXPECT_EQ(result.code, 0) << result.err;
        if (mode.output) {
          EXPECT_TRUE(mode.mode & cli::kPage ? fs::is_regular_file(output) : fs::is_directory(output))
              << "one page gives one file; a folder a folder";
        }
      } else {
        EXPECT_EQ(result.code, 2);
        // The refusal names the option first, then where it belongs and where it was used, so the
        // user can tell which word to drop.
        EXPECT_EQ(result.err.rfind("veilmark-cli: " + std::string(option.name) + " is for ", 0), 0u) << result.err;
        EXPECT_NE(result.err.find(", not " + cli::ModeName(mode.mode) + " (see --help)\n"), std::string::npos) << result.err;
        EXPECT_FALSE(fs::exists(output));
      }
    }
  }
  ::unsetenv("VEILMARK_TEST_PASSWORD");
  // One page with --inline-assets is a locked page with its style sheet inside, in one file.
  ASSERT_EQ(Run({"lock", dir / "site/a.html", "-o", dir / "inlined.html", "--inline-assets", "--classic",
                 "--password-file", dir / "pw.txt"}).code, 0);
  ASSERT_TRUE(fs::is_regular_file(dir / "inlined.html"));
  const Result back = Run({"unlock", dir / "inlined.html", "-o", "-", "--password-file", dir / "pw.txt"});
  // The style rule is found inside the unlocked page, so the sheet travelled in the file and not
  // as a link beside it.
  EXPECT_NE(back.out.find("color: red"), std::string::npos) << back.out;
}

TEST_F(CliTest, OptionSpellingsAndMistakes) {
  ::setenv("VEILMARK_TEST_EMPTY", "", 1);
  ::unsetenv("VEILMARK_TEST_UNSET");
  // Several misplaced options are listed in one message, so they can be put right in one go. A
  // variable that is not set and one that is empty are told apart.
  ExpectRefusals({
      {"folder options with one page", {"lock", page, "-r", "--json", "--link"}, "", 2,
       "veilmark-cli: -r is for folders and relock; --json is for folders and audit; --link is for folders, not lock of one page (see --help)\n"},
      {"a value for a switch", {"lock", page, "--classic=yes"}, "", 2, "veilmark-cli: --classic takes no value\n"},
      {"unset variable", {"lock", page, "-o", "-", "--password-env", "VEILMARK_TEST_UNSET"}, "", 2,
       "veilmark-cli: the environment variable VEILMARK_TEST_UNSET (--password-env) is not set\n"},
      {"empty variable", {"lock", page, "-o", "-", "--password-env", "VEILMARK_TEST_EMPTY"}, "", 2,
       "veilmark-cli: the password is empty; a locked page needs one\n"},
  });
  ::unsetenv("VEILMARK_TEST_EMPTY");
  // --name=value is --name value; -- ends the options.
  WriteFileBytes(dir / "pw.txt", "pw\n");
  // Joined values are cut at the equals sign, and the dash still means standard output when
  // written this way.
  const Result joined = Run({"lock", page, "--output=-", "--classic", "--short-password-ok", "--password-file=" + dir / "pw.txt"});
  EXPECT_EQ(joined.code, 0) << joined.err;
  EXPECT_EQ(joined.out, lockcore::LockedPageText(u"<p>Caf\u00E9 \U0001F512 &amp; more</p>", u"pw"));
  // A page whose name reads like the option -r, which is why the double dash before it is needed.
  fs::copy_file(page, dir / "-r.html");
  const fs::path saved = fs::current_path();
  // The name must start with the dash as typed, so the command has to run from inside the folder.
  fs::current_path(dir.path());
  const Result dashed = Run({"lock", "--classic", "--short-password-ok", "--password-file", "pw.txt", "--", "-r.html"});
  fs::current_path(saved);
  EXPECT_EQ(dashed.code, 0) << dashed.err;
  EXPECT_TRUE(fs::exists(dir / "-r-locked.html"));
}

TEST_F(CliTest, TheFolderJobReportsAsJsonLines) {
  fs::create_directories(dir / "site");
  WriteFileBytes(dir / "site/good.html", "<p>good</p>");
  // The quotes in the name have to be escaped in the JSON line, or the line could not be parsed.
  WriteFileBytes(dir / "site/bad \"one\".html", std::string("\0\0", 2));
  WriteFileBytes(dir / "site/notes.txt", "notes");
  const Result result = Run({"lock", dir / "site", "-o", dir / "out", "--json", "--classic", "--short-password-ok", "--password-stdin"}, "pw\n");
  EXPECT_EQ(result.code, 1);
  // Each failure has its own line and the totals come last: one page locked, the text file copied
  // and one page failed.
  EXPECT_EQ(result.out,
            "{\"failed\":\"bad \\\"one\\\".html\",\"reason\":\"This file is not text, so it can't be locked.\"}\n"
            "{\"summary\":\"lock\",\"done\":1,\"files\":0,\"copied\":1,\"skipped\":0,\"excluded\":0,\"failed\":1,\"cancelled\":0,"
            "\"leaking\":0}\n");
  // The message for people still goes to standard error, with the name's quotes as they are, so
  // standard output holds JSON alone.
  EXPECT_EQ(result.err, "veilmark-cli: bad \"one\".html failed: This file is not text, so it can't be locked.\n");
}

TEST_F(CliTest, RememberingIsOffUnlessAskedForInBothModes) {
  fs::create_directories(dir / "site");
  WriteFileBytes(dir / "site/a.html", "<p>a</p>");
  // No value means that the page offers nothing. That is not the same as 0, which offers to
  // remember until the browser closes.
  const std::optional<int> off, standard = lockcore::kDefaultRememberDays;
  const struct {
    const char* name;
    std::vector<std::string> options;
    std::optional<int> days;  // what the page offers
  } rows[] = {{"default", {}, off},
              {"--remember", {"--remember"}, standard},
              {"--no-remember", {"--no-remember"}, off},
              {"the last one counts", {"--remember", "--no-remember"}, off},
              {"--remember-days alone asks for it", {"--remember-days", "7"}, 7},
              {"this browser session only", {"--remember", "--remember-days", "0"}, 0},
              {"the longest", {"--remember-days=3650"}, 3650}};
  // 3651 is one day past the longest that the rows above accept.
  ExpectRefusals({
      {"days and --no-remember", {"lock", page, "--no-remember", "--remember-days", "7"}, "", 2,
       "veilmark-cli: --remember-days is for a page that offers remembering, not with --no-remember\n"},
      {"days past the longest", {"lock", page, "--remember-days", "3651"}, "", 2,
       "veilmark-cli: --remember-days needs a whole number of days from 0 (until the browser closes) to 3650, not 3651\n"},
      {"days with --classic", {"lock", page, "--classic", "--remember-days", "7"}, "", 2,
       "veilmark-cli: --iterations, --remember, --remember-days and --share-link are for the strong format, not --classic\n"},
  });
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A page and a folder read their options in separate modes, so every row is checked in both.
    for (const bool folder : {false, true}) {
      // The folder's output is cleared before each pass, while the single page's is replaced
      // through --force.
      fs::remove_all(dir / "out");
      std::vector<std::string> args{"lock", folder ? dir / "site" : page, "-o", folder ? dir / "out" : dir / "out.html",
                                    "--force", "--iterations", "100000", "--short-password-ok", "--password-stdin"};
      // The row's options come last, so their order among themselves is as the row gives it; for
      // "the last one counts" that is the point.
      args.insert(args.end(), row.options.begin(), row.options.end());
      ASSERT_EQ(Run(args, "pw\n").code, 0);
      const std::string locked = ReadFileBytes(folder ? dir / "out/a.html" : dir / "out.html");
      const auto fields = lockcore::StrongPageV2Fields(locked);
      ASSERT_TRUE(fields);
      EXPECT_EQ(fields->params.rememberDays, row.days) << (folder ? "folder" : "page");
    }
  }
}

// The owner's words and look: kept in the page and read back, for one page and a folder alike;
// what cannot serve is refused by name before a password is asked for.
TEST_F(CliTest, TheOwnersLookGoesIntoThePageOrIsRefusedWithTheReason) {
  WriteFileBytes(dir / "pw.txt", "correct horse battery\n");
  // The signature followed by plain letters is accepted as a PNG, so the type is told from the
  // first bytes and the image is not decoded.
  WriteFileBytes(dir / "logo.png", std::string("\x89PNG\r\n\x1A\n", 8) + "pixels");
  // 256 KB plus the 8 bytes of the signature, just over the limit.
  WriteFileBytes(dir / "big.png", std::string("\x89PNG\r\n\x1A\n", 8) + std::string(256 * 1024, 'x'));
  WriteFileBytes(dir / "logo.gif", "GIF89a....");
  WriteFileBytes(dir / "frame.html", "<!DOCTYPE html><meta charset=utf-8><title>{{veilmark-title}}</title>"
                                     "<main>{{veilmark-prompt}}</main>{{veilmark-locked}}");
  fs::create_directories(dir / "site");
  WriteFileBytes(dir / "site/a.html", "<p>a</p>");
  // The title holds markup on purpose, so that leaving out the escaping would show, and the colour
  // has a lower-case letter to show that either case is read.
  const std::vector<std::string> look = {"--title", "<b>Members</b>", "--hint", "Ask Anna", "--lang", "ar",
                                         "--color-accent", "#63006c", "--logo", dir / "logo.png",
                                         "--template", dir / "frame.html", "--iterations", "100000",
                                         "--password-file", dir / "pw.txt"};
  // The same options for a page and a folder, which must end up with the same look.
  for (const std::string& input : {page, std::string(dir / "site")}) {
    SCOPED_TRACE(input);
    const std::string output = input == page ? dir / "looked.html" : dir / "looked-site";
    std::vector<std::string> args = {"lock", input, "-o", output};
    args.insert(args.end(), look.begin(), look.end());
    const Result result = Run(args);
    ASSERT_EQ(result.code, 0) << result.err;
    const std::string bytes = ReadFileBytes(input == page ? output : output + "/a.html");
    const auto fields = lockcore::StrongPageV2Fields(bytes);
    ASSERT_TRUE(fields);
    EXPECT_EQ(fields->params.look.title, "<b>Members</b>");
    EXPECT_EQ(fields->params.look.hint, "Ask Anna");
    EXPECT_EQ(fields->params.look.language, "ar");
    EXPECT_EQ(fields->params.look.accent, (lockcore::Rgb{0x63, 0x00, 0x6C}));
    // The logo is carried as a data URL: 14 bytes give 20 characters of base64, with one sign of
    // padding. The page needs no second file for it.
    EXPECT_EQ(fields->params.look.logo, "data:image/png;base64,iVBORw0KGgpwaXhlbHM=");
    ASSERT_TRUE(fields->params.frame);
    // The title's placeholder in the template is filled with the escaped text, ready before any
    // script runs.
    EXPECT_EQ(fields->params.frame->before.rfind("<!DOCTYPE html><meta charset=utf-8><title>&lt;b&gt;Members&lt;/b&gt;</title>", 0), 0u);
    EXPECT_EQ(bytes.find("<b>Members"), std::string::npos) << "the owner's text is never markup";
    // A page with its own frame still has to be recognised and opened by unlock.
    const Result back = Run({"unlock", input == page ? output : output + "/a.html", "-o", "-", "--password-file", dir / "pw.txt"});
    EXPECT_EQ(back.code, 0) << back.err;
  }

  const std::string pw = dir / "pw.txt";
  // Some rows give no password at all and still end with their own message, so looks and languages
  // are checked before the password is asked for. Contrast is worked out for each pair: the accent
  // at 1.51 to 1 falls well short of the 4.50 that text needs.
  ExpectRefusals({
      {"a colour pair under 4.5:1", {"lock", page, "--color-accent", "#FFCC00", "--password-file", pw}, "", 2,
       "veilmark-cli: colours refused: the accent #FFCC00 on the background #FFFFFF has a contrast of 1.51:1 (text "
       "needs 4.50:1, WCAG AA)\n"},
      {"a background the text is lost on", {"lock", page, "--color-background", "#333333", "--password-file", pw}, "", 2,
       "veilmark-cli: colours refused: the text (#222222) on the background #333333 has a contrast of 1.25:1 (text "
       "needs 4.50:1, WCAG AA)\n"},
      {"a colour by name", {"lock", page, "--color-accent", "purple"}, "", 2,
       "veilmark-cli: --color-accent takes a colour as #RRGGBB, such as #63006C\n"},
      {"a logo too big", {"lock", page, "--logo", dir / "big.png", "--password-file", pw}, "", 2,
       "veilmark-cli: --logo " + dir / "big.png" + ": the logo is larger than 256 KB, the most that goes into a page\n"},
      {"a logo of the wrong type", {"lock", page, "--logo", dir / "logo.gif", "--password-file", pw}, "", 2,
       "veilmark-cli: --logo " + dir / "logo.gif" + ": the logo is not a PNG, JPEG, WebP or SVG image\n"},
      {"an empty text", {"lock", page, "--title", ""}, "", 2, "veilmark-cli: --title refused: it is empty\n"},
      {"a text on two lines", {"lock", page, "--hint", "one\ntwo"}, "", 2,
       "veilmark-cli: --hint refused: it holds a control character (a line break?)\n"},
      {"a language the prompt lacks", {"lock", page, "--lang", "xx"}, "", 2,
       "veilmark-cli: --lang takes one of en, de, fr, es, it, pt, nl, pl, sv, ja, zh-Hans, ar\n"},
      {"the classic format", {"lock", page, "--classic", "--title", "Members", "--logo", dir / "logo.png"}, "", 2,
       "veilmark-cli: --title and --logo are for the strong format's prompt; a classic page's text is fixed (drop "
       "--classic)\n"},
      {"unlocking", {"unlock", page, "--title", "Members"}, "", 2,
       "veilmark-cli: --title is for lock, not unlock of one page (see --help)\n"},
  });
  // Each template breaks one rule, apart from the first, which lacks both placeholders and must
  // have both named in one message.
  const struct {
    const char* name;
    std::string html, missing;
  } templates[] = {
      {"nothing of ours", "<meta charset=\"utf-8\"><p>Hello</p>",
       "no {{veilmark-prompt}} (the password form goes there); no {{veilmark-locked}} (the locked page and its unlock "
       "script go there)"},
      {"no form", "<meta charset=\"utf-8\">{{veilmark-locked}}", "no {{veilmark-prompt}} (the password form goes there)"},
      {"the locked page first", "<meta charset=\"utf-8\">{{veilmark-locked}}{{veilmark-prompt}}",
       "{{veilmark-locked}} before {{veilmark-prompt}} (the form comes first)"},
      {"the form twice", "<meta charset=\"utf-8\">{{veilmark-prompt}}{{veilmark-prompt}}{{veilmark-locked}}",
       "{{veilmark-prompt}} 2 times (once only)"},
      {"no charset", "{{veilmark-prompt}}{{veilmark-locked}}", "no <meta charset=\"utf-8\"> (the page is UTF-8)"},
      {"a misspelt placeholder", "<meta charset=\"utf-8\">{{veilmark-promt}}{{veilmark-prompt}}{{veilmark-locked}}",
       "an unknown placeholder {{veilmark-promt}}"},
      {"its own field of ours", "<meta charset=\"utf-8\"><input id=\"veilmark-password\">{{veilmark-prompt}}{{veilmark-locked}}",
       "its own element named id=\"veilmark-... (the names beginning veilmark- are the prompt's; use the placeholders)"},
  };
  for (const auto& row : templates) {
    SCOPED_TRACE(row.name);
    WriteFileBytes(dir / "bad.html", row.html);
    const Result result = Run({"lock", page, "-o", dir / "bad-out.html", "--template", dir / "bad.html", "--password-file", pw});
    EXPECT_EQ(result.code, 2);
    // The message gives the template's path and the reason, so it is clear that the template is at
    // fault and not the page.
    EXPECT_EQ(result.err, "veilmark-cli: --template " + dir / "bad.html" + ": the template has " + row.missing + "\n");
    EXPECT_FALSE(fs::exists(dir / "bad-out.html"));
  }
}

}  // namespace

// The key ring through the command line: a site locked with it, readers added, removed and
// given links, a new content key, pages relocked in place; what a reader held before stops
// opening them exactly when it should.
TEST_F(CliTest, AKeyRingKeepsASiteAcrossBuildsAndReaders) {
  fs::create_directories(dir / "site/sub");
  WriteFileBytes(dir / "site/a.html", "<p>page a</p>");
  WriteFileBytes(dir / "site/sub/b.html", "<p>page b</p>");
  WriteFileBytes(dir / "site/notes.txt", "notes");
  WriteFileBytes(dir / "bob.txt", "bob's password\n");
  const std::string ring = dir / "site.vmkeys";
  // The first call finds no key ring and makes one; every later call has the same arguments and
  // uses the one that is there.
  const auto lock = [&](const std::string& out) {
    return Run({"lock", dir / "site", "-o", out, "-r", "--keyring", ring, "--iterations", "100000", "--password-stdin"},
               "owner's password\n");
  };
  std::list<std::string> texts;  // what the fields' chunks point into
  const auto fields = [&](const std::string& path) {
    // A list keeps its elements where they are as it grows. In a vector the texts could move, and
    // the fields taken earlier would point at freed memory.
    const auto read = lockcore::StrongPageV2Fields(texts.emplace_back(ReadFileBytes(path)));
    if (!read) throw std::runtime_error(path + " is not a version 2 page");
    return *read;
  };
  // Says whether a password opens the page as it stands on disk. The text is local, which is
  // enough because the fields are not used after the call.
  const auto opens = [&](const std::string& path, const std::string& password) {
    const std::string text = ReadFileBytes(path);
    const auto read = lockcore::StrongPageV2Fields(text);
    return read && lockcore::OpenContentKey(*read, password).has_value();
  };

  const Result made = lock(dir / "out");
  ASSERT_EQ(made.code, 0) << made.err;
  EXPECT_EQ(made.err, "veilmark-cli: made the key ring " + ring +
                          " with one reader, owner (keep it with the site's sources; it holds no password)\n");
  // Readable and writable by its owner only, unlike the pages, although it holds no password.
  EXPECT_EQ(fs::status(ring).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  // The state before any change to the readers; the later steps are measured against it.
  const auto first = fields(dir / "out/a.html");

  // A rebuild with the ring: the same site and content key, so a remembered key still opens.
  ASSERT_EQ(lock(dir / "rebuilt").code, 0);
  const auto rebuilt = fields(dir / "rebuilt/sub/b.html");
  EXPECT_EQ(rebuilt.params.site.id, first.params.site.id);
  // The slots are the ring's own and are copied into each page, so they are equal even between
  // different pages and builds.
  EXPECT_EQ(rebuilt.params.slots, first.params.slots);
  EXPECT_EQ(lockcore::OpenContentKey(rebuilt, "owner's password"), lockcore::OpenContentKey(first, "owner's password"));

  // Bob added: the pages open for him once relocked, and only the slots change.
  Result added = Run({"readers", "add", ring, "bob", "--password-stdin", "--new-password-file", dir / "bob.txt"},
                     "owner's password\n");
  ASSERT_EQ(added.code, 0) << added.err;
  EXPECT_NE(added.err.find("added bob to " + ring + "; the published pages follow once"), std::string::npos) << added.err;
  // Adding a reader changes the key ring alone, so a page already published does not know Bob yet.
  EXPECT_FALSE(opens(dir / "out/a.html", "bob's password"));
  // Bob's own password is enough here: relock needs a reader of the ring, not the owner in
  // particular.
  Result relocked = Run({"relock", dir / "out", "-r", "--keyring", ring, "--password-stdin"}, "bob's password\n");
  ASSERT_EQ(relocked.code, 0) << relocked.err;
  EXPECT_EQ(relocked.out, "relocked 2, unchanged 0, left alone 0, failed 0\n");
  EXPECT_TRUE(opens(dir / "out/a.html", "bob's password"));
  EXPECT_TRUE(opens(dir / "out/sub/b.html", "owner's password"));
  // The content key did not change, so the sealed chunks stay as they were and only the slots are
  // written anew.
  EXPECT_EQ(fields(dir / "out/a.html").chunks, first.chunks) << "the sealed text is not touched";
  EXPECT_EQ(ReadFileBytes(dir / "out/notes.txt"), "notes");
  // A second run finds the slots already right and rewrites nothing, so relock can be repeated
  // without harm.
  EXPECT_EQ(Run({"relock", dir / "out", "-r", "--keyring", ring, "--password-stdin"}, "owner's password\n").out,
            "relocked 0, unchanged 2, left alone 0, failed 0\n");

  // A link, and the list.
  const Result link = Run({"readers", "link", ring, "review", "--password-stdin"}, "bob's password\n");
  ASSERT_EQ(link.code, 0) << link.err;
  ASSERT_EQ(link.out.rfind("#k=", 0), 0u) << link.out;
  // Three characters for "#k=" and one for the line break at the end, so the token is the size
  // less 4.
  const auto token = lockcore::ParseLinkToken(link.out.substr(3, link.out.size() - 4));
  ASSERT_TRUE(token) << link.out;
  const Result list = Run({"readers", "list", ring});
  ASSERT_EQ(list.code, 0) << list.err;
  // The columns are as wide as their longest entry, and the readers stand in the order they were
  // added.
  const std::regex listed("NAME    KIND      CREATED\n"
                          "owner   password  \\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ\n"
                          "bob     password  \\d{4}-.*Z\n"
                          "review  link      \\d{4}-.*Z\n");
  EXPECT_TRUE(std::regex_match(list.out, listed)) << list.out;

  // Bob removed, a new content key, relocked: Bob's password and the key he may have kept no
  // longer open; the owner's password and the link do, and a rebuild matches.
  const auto keptByBob = lockcore::OpenContentKey(fields(dir / "out/a.html"), "bob's password");
  ASSERT_EQ(Run({"readers", "remove", ring, "bob", "--password-stdin"}, "owner's password\n").code, 0);
  // Removing a reader only takes away the slot. The old content key would still open the pages, so
  // a new one is needed to shut out a key that was kept.
  const Result rekeyed = Run({"rekey", ring, "--password-stdin"}, "owner's password\n");
  ASSERT_EQ(rekeyed.code, 0) << rekeyed.err;
  // Two readers are left, the owner and the link, and both get the new key although only the
  // owner's password was given.
  EXPECT_EQ(rekeyed.err.rfind("veilmark-cli: a new content key for the 2 readers of " + ring, 0), 0u) << rekeyed.err;
  relocked = Run({"relock", dir / "out", "-r", "--keyring", ring, "--password-stdin"}, "owner's password\n");
  ASSERT_EQ(relocked.code, 0) << relocked.err;
  EXPECT_EQ(relocked.out, "relocked 2, unchanged 0, left alone 0, failed 0\n");
  const auto after = fields(dir / "out/a.html");
  EXPECT_FALSE(lockcore::OpenContentKey(after, "bob's password"));
  // The sealed text itself has changed, so the kept key fails even when it is used directly,
  // without going through a slot.
  EXPECT_THROW((void)lockcore::UnlockStrongPageV2(after, *keptByBob), lockcore::EStrongUnlockFailed);
  EXPECT_EQ(lockcore::UnlockStrongPageV2(after, "owner's password"), "<p>page a</p>");
  // The link handed out earlier still works after the change of key, so it need not be sent again.
  EXPECT_EQ(lockcore::OpenContentKey(after, *token), lockcore::OpenContentKey(after, "owner's password"));
  EXPECT_EQ(after.params.site.id, first.params.site.id) << "the site stays the site";
  // The iteration count is left out: the ring has its own, and a different one would be refused.
  ASSERT_EQ(Run({"lock", dir / "site", "-o", dir / "rebuilt", "-r", "--force", "--keyring", ring, "--password-stdin"},
                "owner's password\n").code, 0);
  // A fresh build and the relocked pages share one content key, so they can be mixed on one site.
  EXPECT_EQ(lockcore::OpenContentKey(fields(dir / "rebuilt/a.html"), *token), lockcore::OpenContentKey(after, *token));

  // A page of another site, a first-version page and a plain one in the folder: the first
  // fails by name, the others are left alone.
  ASSERT_EQ(Run({"lock", dir / "site/a.html", "-o", dir / "out/other.html", "--iterations", "100000", "--password-stdin"},
                "owner's password\n").code, 0);
  WriteFileBytes(dir / "out/plain.html", "<p>plain</p>");
  // Without -r the sub-folder is not visited, which makes the sum: a.html unchanged, plain.html
  // left alone and other.html failed. It is locked with the same password but for another site, so
  // the site id is what decides.
  relocked = Run({"relock", dir / "out", "--keyring", ring, "--password-stdin"}, "owner's password\n");
  EXPECT_EQ(relocked.code, 1);
  EXPECT_EQ(relocked.out, "relocked 0, unchanged 1, left alone 1, failed 1\n");
  EXPECT_EQ(relocked.err.rfind("veilmark-cli: " + dir / "out/other.html" + " failed: a page of another site (site id ", 0), 0u)
      << relocked.err;
}

TEST_F(CliTest, KeyRingMistakesAreRefusedWithTheirReason) {
  const std::string ring = dir / "site.vmkeys";
  // Locking a single page can make a key ring as well, and the rows below use this one.
  ASSERT_EQ(Run({"lock", page, "-o", dir / "locked.html", "--keyring", ring, "--iterations", "100000", "--password-stdin"},
                "owner's password\n").code, 0);
  WriteFileBytes(dir / "not-a-ring.json", "{\"format\":\"something else\"}");
  // Code 2 goes with a command that cannot be right as given, and 1 with a key ring or password
  // that did not serve. The wrong password differs from the right one only in its first letter.
  // The row with two sources names a password file that was never written, so it is refused before
  // the file is opened.
  ExpectRefusals({
      {"relock without its ring", {"relock", dir.path()}, "", 2,
       "veilmark-cli: relock needs the site's key ring: --keyring FILE\n"},
      {"an unknown readers action", {"readers", "rename", ring, "x"}, "", 2,
       "veilmark-cli: readers takes list, add, remove or link, not rename (see --help)\n"},
      {"no name to add", {"readers", "add", ring}, "", 2,
       "veilmark-cli: give the key ring and the reader's name: veilmark-cli readers add KEYRING NAME\n"},
      {"a name that is none", {"readers", "link", ring, "a b"}, "", 2,
       "veilmark-cli: " + std::string(lockcore::kReaderNameRule) + ", not a b\n"},
      {"--reader alone", {"lock", page, "-o", "-", "--reader", "ann", "--password-stdin"}, "pw\n", 2,
       "veilmark-cli: --reader names the first reader of a new key ring: give --keyring FILE too\n"},
      {"--reader for a ring that exists", {"lock", page, "-o", "-", "--keyring", ring, "--reader", "ann", "--password-stdin"},
       "owner's password\n", 2,
       "veilmark-cli: --reader names the first reader of a new key ring; " + ring +
           " exists (veilmark-cli readers add " + ring + " NAME adds one)\n"},
      {"--keyring with --classic", {"lock", page, "-o", "-", "--classic", "--keyring", ring}, "", 2,
       "veilmark-cli: --keyring is for the strong format, not --classic\n"},
      {"--keyring with --share-link", {"lock", page, "-o", "-", "--share-link", "--keyring", ring}, "", 2,
       "veilmark-cli: with --keyring a link is one of the key ring's readers: veilmark-cli readers link KEYRING NAME\n"},
      {"another iteration count", {"lock", page, "-o", "-", "--keyring", ring, "--iterations", "200000", "--password-stdin"},
       "owner's password\n", 2,
       "veilmark-cli: the key ring " + ring +
           " hashes passwords with 100000 iterations; --iterations cannot change that for a ring that exists\n"},
      {"a wrong password", {"rekey", ring, "--password-stdin"}, "Owner's password\n", 1,
       "veilmark-cli: " + ring + ": the password is not the password of any reader of the key ring\n"},
      {"the last password", {"readers", "remove", ring, "owner", "--password-stdin"}, "owner's password\n", 1,
       "veilmark-cli: " + ring + ": owner has the key ring's last password; add another reader with a password first\n"},
      {"not a key ring", {"readers", "list", dir / "not-a-ring.json"}, "", 1,
       "veilmark-cli: " + dir / "not-a-ring.json" +
           ": not a key ring this program reads (its \"format\" is not \"veilmark-keyring/1\")\n"},
      {"no key ring there", {"rekey", dir / "missing.vmkeys"}, "", 1,
       "veilmark-cli: Cannot read \"" + dir / "missing.vmkeys" + "\": No such file or directory\n"},
      {"the new reader's password from no terminal", {"readers", "add", ring, "ann", "--password-stdin"},
       "owner's password\n", 2,
       "veilmark-cli: no terminal to ask for the password; use --new-password-file FILE or --generate-password\n"},
      {"two sources of the new reader's password",
       {"readers", "add", ring, "dan", "--generate-password", "--new-password-file", dir / "pw.txt", "--password-stdin"},
       "owner's password\n", 2, "veilmark-cli: give one of --new-password-file and --generate-password for dan's password\n"},
  });
  // On the terminal: the reader's password, then the new one twice.
  const Result asked = Run({"readers", "add", ring, "ann", "--short-password-ok"}, "",
                           {"owner's password", "ann's pw", "ann's pw"});
  // Three answers were lined up: one to open the ring and two for the new password. In any other
  // order they would not match.
  EXPECT_EQ(asked.code, 0) << asked.err;
  // A short new password is warned about, and the advice given works for readers add too: it
  // makes the new reader's password, and that password opens the ring.
  WriteFileBytes(dir / "short.txt", "bob's pw\n");
  const Result warned = Run({"readers", "add", ring, "bob", "--new-password-file", dir / "short.txt", "--password-stdin"},
                            "owner's password\n");
  // The short password is warned about but still accepted, so Bob is a reader from here on.
  EXPECT_EQ(warned.code, 0) << warned.err;
  EXPECT_NE(warned.err.find("(--generate-password makes one; --short-password-ok silences this)"), std::string::npos)
      << warned.err;
  const Result generated = Run({"readers", "add", ring, "cleo", "--generate-password", "--password-stdin"}, "owner's password\n");
  ASSERT_EQ(generated.code, 0) << generated.err;
  const std::string prefix = "cleo's password (shown only now; keep it where you keep passwords): ";
  ASSERT_EQ(generated.err.rfind(prefix, 0), 0u) << generated.err;
  // Taken by its length of 23 because more lines follow it on standard error.
  const std::string cleos = generated.err.substr(prefix.size(), 23);
  EXPECT_NE(cleos, "owner's password");
  // The generated password is put to use at once: it opens the ring as Cleo and removes Bob.
  EXPECT_EQ(Run({"readers", "remove", ring, "bob", "--password-stdin"}, cleos + "\n").code, 0);
  const std::string text = ReadFileBytes(ring);
  EXPECT_NE(text.find("\"ann\""), std::string::npos);
  EXPECT_NE(text.find("\"cleo\""), std::string::npos);
  // The name is gone from the file altogether and not merely marked as removed.
  EXPECT_EQ(text.find("\"bob\""), std::string::npos);
  // The single page was locked for the ring's site.
  const std::string lockedPage = ReadFileBytes(dir / "locked.html");
  const auto pageFields = lockcore::StrongPageV2Fields(lockedPage);
  ASSERT_TRUE(pageFields);
  // The page carries the site id that the ring holds, which is what lets relock find it later.
  EXPECT_NE(text.find(lockcore::SiteIdText(pageFields->params.site.id)), std::string::npos);
}

TEST_F(CliTest, AFolderJobsShareLinkOpensEachOfItsPages) {
  fs::create_directories(dir / "site");
  WriteFileBytes(dir / "site/a.html", "<p>a</p>");
  WriteFileBytes(dir / "site/b.html", "<p>b</p>");
  // One link is made for the whole job, so all of its pages must share a content key.
  const Result result = Run({"lock", dir / "site", "-o", dir / "out", "--share-link", "--iterations", "100000",
                             "--short-password-ok", "--password-stdin"}, "pw\n");
  ASSERT_EQ(result.code, 0) << result.err;
  const std::string prefix = "a page's address followed by #k=";
  const auto at = result.err.find(prefix);
  ASSERT_NE(at, std::string::npos) << result.err;
  // The token is cut out by its length of 22, since the message may go on after it.
  const auto token = lockcore::ParseLinkToken(result.err.substr(at + prefix.size(), 22));
  ASSERT_TRUE(token) << result.err;
  for (const char* name : {"a.html", "b.html"}) {
    const std::string lockedPage = ReadFileBytes(dir / ("out/" + std::string(name)));  // the fields' chunks are views into it
    const auto fields = lockcore::StrongPageV2Fields(lockedPage);
    ASSERT_TRUE(fields) << name;
    // The first letter of the file name is the page's whole text, so "a.html" must give the
    // paragraph with "a" and no other page's.
    EXPECT_EQ(lockcore::UnlockStrongPageV2(*fields, *lockcore::OpenContentKey(*fields, *token)),
              std::string("<p>") + name[0] + "</p>");
  }
}
