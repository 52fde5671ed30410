// Which files are locked pages: only the whole text exactly as a writer writes it. Anything that
// merely resembles one (the strong page's marker in a script, an edited or damaged page) is a
// plain page, which gets locked rather than published as it is.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <vector>

#include "lockcore/LockedPage.h"
#include "lockcore/PageChecks.h"
#include "lockcore/PageFormat.h"
#include "lockcore/StrongPage.h"
#include "tests/support/TempDir.h"

namespace {

using lockcore::LockedFormat;

// Holds one strong and one classic page, both locked with "Kingfish", for the tests to share. They
// are made once, before the first test runs, so the key is derived a single time. The tests must
// leave these statics as they are: Replaced takes its page by value, so each altered page is a
// copy.
struct PageFormatTest : ::testing::Test {
  static void SetUpTestSuite() {
    params.salt = lockcore::NewStrongSalt();
    params.iterations = lockcore::kMinIterations;
    // The salt and the count have to be set before this line. The same params go into the strong
    // page, so the password, with the fields read back from the page, leads to this key again.
    key = lockcore::DeriveStrongKey("Kingfish", params.salt, params.iterations);
    strong = lockcore::StrongLockedPageText("<p>secret</p>", key, params);
    // The euro sign is a unit above 255. One of the rows below looks for "%u" in this page and
    // reports a failure if there is none.
    classic = lockcore::LockedPageText(u"<p>secret \u20AC</p>", u"Kingfish");
  }
  static inline lockcore::StrongParams params;
  static inline lockcore::StrongKey key;
  static inline std::string strong, classic;

  // The page with the first `from` replaced by `to`.
  static std::string Replaced(std::string page, const std::string& from, const std::string& to) {
    const auto at = page.find(from);
    // If the text to replace is gone, say after a template change, the page comes back unaltered
    // and the row would test something other than its name says. The failure recorded here shows
    // that, and the test goes on.
    if (at == std::string::npos) ADD_FAILURE() << "no " << from;
    else page.replace(at, from.size(), to);
    return page;
  }
  // The text of a field's value in the strong page.
  static std::string Field(const std::string& name) {
    // The value starts after a space, the name, an equals sign and a quote, hence the 3: for
    // data-salt that is 9 + 3 = 12 characters past the match. The leading space keeps the name
    // from matching inside a longer one.
    const auto at = strong.find(" " + name + "=\"") + name.size() + 3;
    return strong.substr(at, strong.find('"', at) - at);
  }
};

TEST_F(PageFormatTest, OnlyTheWholeWrittenShapeIsALockedPage) {
  // Stops before the tag's closing bracket, because the data fields follow the id. Text put in
  // front of it lands before the element.
  const std::string marker = R"(<script type="application/x-veilmark-locked" id="veilmark-locked")";
  // Ends with the opening quote of the cipher string, so what a row adds after it becomes the
  // first characters of the cipher text.
  const std::string escapedStart = "_content_ = unescape ( \"";
  // The last field together with the bracket that closes the tag. What a row adds after it becomes
  // the start of the sealed text.
  const std::string fieldsEnd = "data-share-link=\"0\">";
  // The salt rows rest on base64 arithmetic. Twenty characters hold 20 * 6 / 8 = 15 bytes, one
  // fewer than the salt's 16. Sixteen bytes take 22 characters and "==", and the 22nd carries two
  // bits of data and four that must be zero, so it can be A, Q, g or w. The row that puts B there
  // sets the lowest spare bit: a lenient decoder would still read 16 bytes, but a writer would not
  // have written it.
  const struct {
    const char* name;
    std::string bytes;
    LockedFormat format;
  } rows[] = {
      {"strong page as written", strong, LockedFormat::kStrong},
      {"classic page as written", classic, LockedFormat::kClassic},
      {"classic page, one final line feed", classic + "\n", LockedFormat::kClassic},
      {"classic page, one final CR LF", classic + "\r\n", LockedFormat::kClassic},
      {"classic page, two final line breaks", classic + "\n\n", LockedFormat::kNone},
      {"classic page, a byte-order mark first", "\xEF\xBB\xBF" + classic, LockedFormat::kNone},
      {"classic page, a unit below 256 as %uXXXX", Replaced(classic, "%u", "%u0041%u"), LockedFormat::kNone},
      {"classic page, a kept character escaped", Replaced(classic, escapedStart, escapedStart + "%41"),
       LockedFormat::kNone},
      {"classic page, a quote in the cipher", Replaced(classic, escapedStart, escapedStart + "\\\""), LockedFormat::kNone},
      {"classic page, lower-case hex", Replaced(classic, escapedStart, escapedStart + "%e9"), LockedFormat::kNone},
      {"plain page naming the strong marker in a script string",
       "<html><body><p>secret</p><script>var s = '" + marker + "';</script></body></html>", LockedFormat::kNone},
      {"plain page holding a whole strong page's element",
       "<p>secret</p>\n" + strong.substr(strong.find(marker)), LockedFormat::kNone},
      {"strong page, plain text added after it", strong + "<p>secret</p>", LockedFormat::kNone},
      {"strong page, a line break added after it", strong + "\n", LockedFormat::kNone},
      {"strong page, plain text before the element", Replaced(strong, marker, "<p>secret</p>" + marker),
       LockedFormat::kNone},
      {"strong page, plain text after the element", Replaced(strong, "</script>\n<script>", "</script><p>x</p>\n<script>"),
       LockedFormat::kNone},
      {"strong page, version missing", Replaced(strong, " data-version=\"1\"", ""), LockedFormat::kNone},
      {"strong page, iteration count missing", Replaced(strong, " data-iterations=\"" + Field("data-iterations") + "\"", ""),
       LockedFormat::kNone},
      {"strong page, salt missing", Replaced(strong, " data-salt=\"" + Field("data-salt") + "\"", ""), LockedFormat::kNone},
      {"strong page, nonce missing", Replaced(strong, " data-nonce=\"" + Field("data-nonce") + "\"", ""), LockedFormat::kNone},
      {"strong page, remember missing", Replaced(strong, " data-remember=\"0\"", ""), LockedFormat::kNone},
      {"strong page, share link missing", Replaced(strong, " data-share-link=\"0\"", ""), LockedFormat::kNone},
      {"strong page, fields in another order",
       Replaced(Replaced(strong, " data-remember=\"0\"", ""), fieldsEnd, "data-share-link=\"0\" data-remember=\"0\">"),
       LockedFormat::kNone},
      {"strong page, version with a leading zero", Replaced(strong, "data-version=\"1\"", "data-version=\"01\""),
       LockedFormat::kNone},
      {"strong page, a flag other than 0 or 1", Replaced(strong, "data-remember=\"0\"", "data-remember=\"yes\""),
       LockedFormat::kNone},
      {"strong page, salt one byte short", Replaced(strong, Field("data-salt"), "AAAAAAAAAAAAAAAAAAAA"), LockedFormat::kNone},
      {"strong page, salt not canonical", Replaced(strong, Field("data-salt"), Field("data-salt").substr(0, 21) + "B=="),
       LockedFormat::kNone},
      {"strong page, cipher text not base64", Replaced(strong, fieldsEnd, fieldsEnd + "<p>secret</p>"),
       LockedFormat::kNone},
      {"strong page, only the text before the fields", strong.substr(0, strong.find(marker) + marker.size()),
       LockedFormat::kNone},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(lockcore::LockedPageFormat(row.bytes), row.format);
    EXPECT_EQ(lockcore::IsLockedPage(row.bytes), row.format != LockedFormat::kNone);
    // Every reader agrees: the strong page's fields, the classic page's cipher text, the refusal.
    EXPECT_EQ(lockcore::StrongLockedFields(row.bytes).has_value(), row.format == LockedFormat::kStrong);
    EXPECT_EQ(lockcore::LockedCipherText(row.bytes).has_value(), row.format == LockedFormat::kClassic);
    // Compares with the one message about locked pages, so a row that is no locked page may still
    // be refused for another reason.
    EXPECT_EQ(lockcore::WhyNotLockable(row.bytes) == std::string(lockcore::kAlreadyLockedMessage),
              row.format != LockedFormat::kNone);
  }
}

TEST_F(PageFormatTest, TheFieldsReadAreTheFieldsWritten) {
  const auto fields = lockcore::StrongLockedFields(strong);
  ASSERT_TRUE(fields);
  EXPECT_EQ(fields->version, lockcore::kStrongVersion);
  EXPECT_EQ(fields->iterations, params.iterations);
  EXPECT_EQ(fields->salt, params.salt);
  // Opening with the ready key leaves derivation out, so this checks the nonce and the sealed text
  // as they were read from the page.
  EXPECT_EQ(lockcore::UnlockStrongPage(*fields, key), "<p>secret</p>");
  // The added CR LF is the one final line break a classic page may carry. It must not reach the
  // cipher text, or the deciphered text would differ.
  EXPECT_EQ(lockcore::Decipher(*lockcore::LockedCipherText(classic + "\r\n"), u"Kingfish"), u"<p>secret \u20AC</p>");
}

// Pages already published in a first-version text an earlier build wrote keep opening: each kept
// text, put around a sealed element, is a locked page; a page that joins the start of one text
// to the end of another, or adds to one, is not.
TEST_F(PageFormatTest, EarlierFirstVersionTextsStayLockedPages) {
  const std::string marker = "<script type=\"application/x-veilmark-locked\" id=\"veilmark-locked\"";
  const auto elementAt = strong.find(marker);
  // The element runs from its marker through its own closing tag. The search starts at the marker,
  // so a script standing earlier in the page cannot end it too soon.
  const auto elementEnd = strong.find("</script>", elementAt) + std::string("</script>").size();
  const std::string element = strong.substr(elementAt, elementEnd - elementAt);
  // The two parts around the element: todayBefore + element + todayAfter is the strong page again,
  // byte for byte.
  const std::string todayBefore = strong.substr(0, elementAt), todayAfter = strong.substr(elementEnd);
  const std::string line = "\n<!--veilmark-locked-element-->\n";
  std::vector<std::pair<std::string, std::string>> earlier;  // before and after the element
  for (const auto& entry : std::filesystem::directory_iterator(SOURCE_DIR "/lockcore/templates/earlier")) {
    // Other files may stand in the folder; the name's start picks out the texts to check.
    if (!entry.path().filename().string().starts_with("strong-page-v1-")) continue;
    const std::string text = ReadFileBytes(entry.path().string());
    const auto at = text.find(line);
    ASSERT_NE(at, std::string::npos) << entry.path();
    // The element takes the place of the comment line, and the line breaks on both sides stay.
    // "A\n<!--veilmark-locked-element-->\nB" gives "A\n" and "\nB": at + 1 keeps the first break,
    // and size() - 1 starts at the last one.
    earlier.emplace_back(text.substr(0, at + 1), text.substr(at + line.size() - 1));
    // A kept text equal to today's would check nothing new. The two parts are compared joined, so
    // one of them alone may still be the same as today's.
    EXPECT_NE(earlier.back().first + earlier.back().second, todayBefore + todayAfter) << entry.path();
  }
  // Without this, a folder with no matching files would let the loop below run zero times and the
  // test pass.
  ASSERT_FALSE(earlier.empty());
  for (const auto& [before, after] : earlier) {
    const std::string page = before + element + after;
    // The mixed rows depend on which part changed. If an earlier text differs from today's only
    // after the element, its start with today's end is simply today's page and so counts as
    // locked. If the starts differ, the same mix was written by no build and has to be kNone.
    const struct {
      const char* name;
      std::string bytes;
      LockedFormat format;
    } rows[] = {
        {"earlier text as written", page, LockedFormat::kStrong},
        {"earlier start, today's end", before + element + todayAfter,
         before == todayBefore ? LockedFormat::kStrong : LockedFormat::kNone},
        {"today's start, earlier end", todayBefore + element + after,
         after == todayAfter ? LockedFormat::kStrong : LockedFormat::kNone},
        {"earlier text, plain text added after it", page + "<p>secret</p>", LockedFormat::kNone},
        {"earlier text, plain text before the element", before + "<p>secret</p>" + element + after, LockedFormat::kNone},
        {"earlier text, version missing", Replaced(page, " data-version=\"1\"", ""), LockedFormat::kNone},
        {"plain page holding an earlier page's element", "<p>secret</p>\n" + element + after, LockedFormat::kNone},
    };
    for (const auto& row : rows) {
      SCOPED_TRACE(row.name);
      EXPECT_EQ(lockcore::LockedPageFormat(row.bytes), row.format);
      EXPECT_EQ(lockcore::StrongLockedFields(row.bytes).has_value(), row.format == LockedFormat::kStrong);
    }
    const auto fields = lockcore::StrongLockedFields(page);
    ASSERT_TRUE(fields);
    // Opens with the password instead of the ready key, so the salt and the count have to come
    // from the fields read out of the earlier page.
    EXPECT_EQ(lockcore::UnlockStrongPage(*fields, "Kingfish"), "<p>secret</p>");
  }
}

}  // namespace
