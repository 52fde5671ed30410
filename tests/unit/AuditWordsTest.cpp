// The leak audit's reading of text: one text written in different markup, escaping, case and
// spacing reads as the same words; where the words stand; title elements and quoted strings as
// units; a locked page's plain text; opening gzip and brotli copies.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lockcore/AuditWords.h"
#include "lockcore/Decompress.h"
#include "lockcore/PlainText.h"
#include "tests/support/TempDir.h"

namespace {

using lockcore::audit::Channel;
using lockcore::audit::Unit;
using lockcore::audit::Word;

// Every event of a reading, with each word as it reads.
struct Recorder final : lockcore::audit::WordSink {
  // The recorder holds only a view, so the text being read must outlive it: OnWord goes back to
  // that text to spell each word.
  explicit Recorder(std::string_view read) : text(read) {}
  void OnWord(const Word& word, Channel channel) override {
    // A word arrives as a begin and an end in the source, so its spelling is read again from that
    // span. Case survives this, which is why the rows below expect "QUARTERLY" and not a folded
    // form.
    const std::string spelled = lockcore::audit::FirstWordText(text, word.begin, word.end);
    if (channel == Channel::kText) words.push_back(spelled);
    else attributeWords.push_back(spelled);
    events.push_back((channel == Channel::kText ? "" : "@") + spelled);
  }
  void OnBreak(Channel channel) override {
    // Only breaks in attributes are recorded. Breaks in running text are dropped here, so no row
    // of events says anything about them.
    if (channel == Channel::kAttribute) events.push_back("@|");
  }
  void OnUnitBegin(Unit unit) override { events.push_back(unit == Unit::kTitleElement ? "<title>" : "<quote>"); }
  // A unit that ends without its closing mark arrives with complete false and gets " (open)", so a
  // row can tell the two endings apart.
  void OnUnitEnd(Unit unit, bool complete) override {
    events.push_back(std::string(unit == Unit::kTitleElement ? "</title>" : "</quote>") + (complete ? "" : " (open)"));
  }
  std::string_view text;
  std::vector<std::string> words, attributeWords, events;
};

Recorder Read(std::string_view text, bool singleQuotes = false) {
  Recorder recorder(text);
  lockcore::audit::WordOptions options;
  // With single quotes on, the apostrophe in "club's" could start a string, so rows turn this on
  // for script text alone.
  options.singleQuotedStrings = singleQuotes;
  lockcore::audit::ReadWords(text, options, recorder);
  return recorder;
}

std::vector<std::string> Words(std::string_view text) { return Read(text).words; }

TEST(AuditWordsTest, CopiesThatDifferInMarkupEscapingCaseOrSpacingReadAlike) {
  struct Row {
    const char* name;
    const char* written;
    std::vector<std::string> words;
  };
  // Several rows lean on the rule that one-letter words are dropped. "council's" gives "council"
  // because the apostrophe ends the word and leaves a lone "s"; "€4,500" gives "500" because the
  // comma cuts off a lone "4"; the drive letter in the path and the "x" of the markdown link go
  // the same way. The fj reference stands for two characters that join the "ord" after it, so the
  // row expects one word, "fjord".
  const Row rows[] = {
      {"markup ends words but not the run", "<p class=\"x\">Quarterly figures <em>are</em></p><p>in</p>",
       {"Quarterly", "figures", "are", "in"}},
      {"case and spacing", "QUARTERLY   Figures\n\tare IN", {"QUARTERLY", "Figures", "are", "IN"}},
      {"named references", "caf&eacute; cr&egrave;me", {"café", "crème"}},
      {"numeric references", "&#99;af&#xE9; cr&#232;me", {"café", "crème"}},
      {"a reference standing for two characters", "&fjlig;ord", {"fjord"}},
      {"JSON escapes", R"(caf\u00e9 cr\u00E8me \"quoted\"\nnext)", {"café", "crème", "quoted", "next"}},
      {"an escaped surrogate pair", R"(\ud835\udc9c\ud835\udcb7 script)", {"𝒜𝒷", "script"}},
      {"markup escaped in a feed", "&lt;p&gt;Quarterly &lt;em&gt;figures&lt;/em&gt;&lt;/p&gt;", {"Quarterly", "figures"}},
      {"markup escaped for JSON", R"(\u003cp\u003eQuarterly figures\u003c/p\u003e)", {"Quarterly", "figures"}},
      {"a reference escaped for JSON", R"(caf\u0026eacute; ok)", {"café", "ok"}},
      {"soft hyphens and zero-width spaces inside words", "con&shy;fiden&#x200B;tial", {"confidential"}},
      {"no-break spaces", "harbour&nbsp;wall", {"harbour", "wall"}},
      {"apostrophes of either kind", "council’s council's", {"council", "council"}},
      {"comment and CDATA marks", "<!-- Quarterly --><![CDATA[figures]]>", {"Quarterly", "figures"}},
      {"markdown", "**Quarterly** _figures_ `are` [in](x)", {"Quarterly", "figures", "are", "in"}},
      {"one-letter words are left out", "a Quarterly b figures 7", {"Quarterly", "figures"}},
      {"ideographs are words of their own", "中文 text", {"中", "文", "text"}},
      {"punctuation and symbols end words", "one—two…three €4,500 ✓five", {"one", "two", "three", "500", "five"}},
      {"a less-than sign that starts no tag", "a <= b and 3 < 4 hold", {"and", "hold"}},
      {"declarations are left out", "<?xml version=\"1.0\"?><!DOCTYPE html>Quarterly", {"Quarterly"}},
      {"a backslash before a letter separates", R"(C:\Users\Quarterly)", {"Users", "Quarterly"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(Words(row.written), row.words);
  }
}

TEST(AuditWordsTest, FoldedWordsHashAlike) {
  struct Row {
    const char* name;
    const char* a;
    const char* b;
  };
  const Row rows[] = {
      {"ASCII", "QUARTERLY Figures", "quarterly figures"},
      {"Latin-1 and Latin Extended-A", "ÉTÉ ŁÓDŹ", "été łódź"},
      {"Greek and Cyrillic", "ΑΘΗΝΑ ПРИВЕТ ЁЖ", "αθηνα привет ёж"},
      {"entity against text", "caf&eacute;", "café"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The two lists of hashes are compared whole, so both sides must also give the same number of
    // words in the same order.
    EXPECT_EQ(lockcore::audit::WordHashes(row.a), lockcore::audit::WordHashes(row.b));
  }
  // The same two words the other way round must give a different result: the hashes follow the
  // order of the text and are not a set.
  EXPECT_NE(lockcore::audit::WordHashes("harbour wall"), lockcore::audit::WordHashes("wall harbour"));
}

TEST(AuditWordsTest, WordsKnowWhereTheyStand) {
  // Unlike Recorder, this sink keeps the raw Word values, since the test is about the begin and
  // end positions themselves.
  struct Collector final : lockcore::audit::WordSink {
    void OnWord(const Word& word, Channel) override { words.push_back(word); }
    std::vector<Word> words;
  } collector;
  // The doubled backslashes put a literal backslash, "u00e9", in the text, so the second word is
  // written with two JSON escapes and not with real accented letters.
  const std::string text = "<p>caf&eacute; \\u00e9t\\u00e9\n  wall</p>";
  lockcore::audit::ReadWords(text, {}, collector);
  ASSERT_EQ(collector.words.size(), 3u);
  // The end is one past the word's last byte, so end minus begin is its length. The span covers
  // the reference with its semicolon, though it reads as one letter.
  EXPECT_EQ(text.substr(collector.words[0].begin, collector.words[0].end - collector.words[0].begin), "caf&eacute;");
  // The span is 6 + 1 + 6 = 13 bytes long for a word of three letters: positions count source
  // bytes, not decoded characters.
  EXPECT_EQ(text.substr(collector.words[1].begin, collector.words[1].end - collector.words[1].begin),
            "\\u00e9t\\u00e9");
  EXPECT_EQ(text.substr(collector.words[2].begin, collector.words[2].end - collector.words[2].begin), "wall");
  EXPECT_EQ(lockcore::audit::FirstWordText(text, collector.words[1].begin, collector.words[1].end), "été");
}

TEST(AuditWordsTest, TitleElementsQuotedStringsAndAttributesStandApart) {
  struct Row {
    const char* name;
    const char* text;
    bool singleQuotes;
    std::vector<std::string> events;
  };
  // Each attribute value has a break before and after it. The href "/x" holds only a one-letter
  // word, so it leaves two breaks with nothing between them, and the title value follows with its
  // own pair around "Lime" and "kilns". In the script row "x" and "t" vanish for the same reason,
  // leaving just the quoted string.
  const Row rows[] = {
      {"a title element", "<item><title>Staff retreat</title><x:title>Lime kilns</x:title></item>", false,
       {"<title>", "Staff", "retreat", "</title>", "<title>", "Lime", "kilns", "</title>"}},
      {"JSON strings", R"({"title":"Staff retreat"})", false,
       {"<quote>", "title", "</quote>", "<quote>", "Staff", "retreat", "</quote>"}},
      {"an escaped quote ends no string", R"("say \"hi\" now")", false, {"<quote>", "say", "hi", "now", "</quote>"}},
      {"a string left open ends with its line", "\"open string\nafter", false,
       {"<quote>", "open", "string", "</quote> (open)", "after"}},
      {"apostrophes in prose", "the club's boats and the town's", false, {"the", "club", "boats", "and", "the", "town"}},
      {"single quotes in scripts", "x={t:'Staff retreat'}", true, {"<quote>", "Staff", "retreat", "</quote>"}},
      {"attribute values are read apart", "Quarterly <a href=\"/x\" title='Lime kilns'>figures</a> in", false,
       {"Quarterly", "@|", "@|", "@|", "@Lime", "@kilns", "@|", "figures", "in"}},
      {"an unquoted attribute value", "<meta content=Quarterly>", false, {"@|", "@Quarterly", "@|"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // All events are compared as one list, so a word placed outside its title or quote fails even
    // when the words themselves are right.
    EXPECT_EQ(Read(row.text, row.singleQuotes).events, row.events);
  }
}

TEST(AuditWordsTest, TextFullOfUnfinishedTagsIsStillRead) {
  // Each '<' looks for a tag's end; past a budget in proportion to the text, '<' is text.
  std::string text;
  // This makes 600,000 bytes with 200,000 openings and no closing mark. If each one searched to
  // the end, the work would grow with the square of the length. The lone "a" in each is a
  // one-letter word, so only the last two words are expected.
  for (int k = 0; k < 200000; ++k) text += "<a ";
  text += "harbour wall";
  EXPECT_EQ(Words(text), (std::vector<std::string>{"harbour", "wall"}));
}

TEST(PlainTextTest, APageSaysWhatItsReaderSeesAndWhatDescribesIt) {
  // The page mixes what a reader sees with what is never shown, and gives each its own words, so
  // any element put on the wrong side shows up by name.
  const lockcore::PagePlainText text = lockcore::ExtractPlainText(
      "<!DOCTYPE html><html><head><title>  Harbour\n plans </title>"
      "<meta name=\"description\" content=\"The wall and the slip.\">"
      "<meta property=\"og:title\" content=\"Plans for the harbour\">"
      "<meta name=\"viewport\" content=\"width=device-width\">"
      "<style>p { color: red }</style><script>var secret = 'not text';</script></head>"
      "<body><h1>Harbour <em>plans</em></h1><p>The wall&rsquo;s <b>repair</b>.</p>"
      "<!-- a comment --><template><p>template text</p></template>"
      "<noscript>Turn on scripts</noscript><textarea>typed &amp; kept</textarea>"
      "<img src=\"a.png\" alt=\"The old wall\"><h2>Ferry slip</h2><iframe>fallback</iframe>"
      "<p title=\"A note\">Done</p></body></html>");
  EXPECT_EQ(text.title, "Harbour plans");
  // The pieces are the title, the two describing meta elements, the image's alt text and a title
  // attribute, in page order. The viewport meta describes the device, not the page, and must not
  // appear.
  EXPECT_EQ(text.pieces, (std::vector<std::string>{"Harbour plans", "The wall and the slip.", "Plans for the harbour",
                                                   "The old wall", "A note"}));
  ASSERT_EQ(text.headings.size(), 2u);
  EXPECT_EQ(text.headings[0].level, 1);
  // The heading runs across an inner element and still reads as one string, with no gap or break
  // added.
  EXPECT_EQ(text.headings[0].text, "Harbour plans");
  EXPECT_EQ(text.headings[1].level, 2);
  EXPECT_EQ(text.headings[1].text, "Ferry slip");
  // Title, style, script, comment, template and iframe content are absent, while noscript and
  // textarea content stays. Heading words are listed here as well as under headings.
  EXPECT_EQ(Words(text.text), (std::vector<std::string>{"Harbour", "plans", "The", "wall", "repair", "Turn", "on",
                                                        "scripts", "typed", "kept", "Ferry", "slip", "Done"}));
}

TEST(PlainTextTest, ABodyAloneIsAPageToo) {
  // A classic locked page holds the body's markup only.
  const lockcore::PagePlainText text = lockcore::ExtractPlainText("<h1>Staff retreat</h1><p>Forty-two of us</p>");
  EXPECT_EQ(text.title, "");
  ASSERT_EQ(text.headings.size(), 1u);
  EXPECT_EQ(text.headings[0].text, "Staff retreat");
  // A visible hyphen ends a word, so "Forty-two" gives two, unlike the soft hyphen in the rows
  // further up.
  EXPECT_EQ(Words(text.text), (std::vector<std::string>{"Staff", "retreat", "Forty", "two", "of", "us"}));
}

TEST(DecompressTest, GzipAndBrotliCopiesOpen) {
  const std::string gzip = ReadFileBytes(std::string(LEAK_FIXTURE) + "/leaky/archive/harbour-plans.txt.gz");
  const std::string brotli = ReadFileBytes(std::string(LEAK_FIXTURE) + "/leaky/archive/staff-retreat.md.br");
  const std::string harbour =
      "Until the repair is done, the ferry slip stays closed on spring tides and small boats\n"
      "will moor at the pontoon beside the lifeboat station.\n";
  // Both kinds are asserted first because the rest of the test unpacks these bytes.
  ASSERT_EQ(lockcore::CompressionOf("a.txt.gz", gzip), lockcore::Compression::kGzip);
  ASSERT_EQ(lockcore::CompressionOf("a.md.br", brotli), lockcore::Compression::kBrotli);
  EXPECT_EQ(lockcore::CompressionOf("a.txt", "plain"), lockcore::Compression::kNone);
  EXPECT_EQ(lockcore::Decompress(gzip, lockcore::Compression::kGzip, 1 << 20), harbour);
  // Members one after another, and zero bytes of padding after them.
  EXPECT_EQ(lockcore::Decompress(gzip + gzip + std::string(4, '\0'), lockcore::Compression::kGzip, 1 << 20),
            harbour + harbour);
  // The first 16 bytes are exactly the opening heading with its line break, enough to show that
  // real text came out.
  EXPECT_EQ(lockcore::Decompress(brotli, lockcore::Compression::kBrotli, 1 << 20).substr(0, 16), "## Budget notes\n");

  struct Row {
    const char* name;
    std::string bytes;
    lockcore::Compression compression;
    std::size_t limit;
    const char* reason;
  };
  std::string damaged = gzip;
  // XOR with a value other than zero changes the byte whatever it was, so the copy is sure to
  // differ from the intact one.
  damaged[damaged.size() / 2] ^= 0x55;
  // A gzip member ends in an 8-byte trailer, so cutting 6 bytes leaves the packed data whole and
  // only the trailer short; that too must count as ending early. The limit of 64 is below the
  // length of the harbour text, so an intact file is refused for its size.
  const Row rows[] = {
      {"gzip cut short", gzip.substr(0, gzip.size() - 6), lockcore::Compression::kGzip, 1 << 20,
       "the gzip data ends early"},
      {"gzip damaged", damaged, lockcore::Compression::kGzip, 1 << 20, "damaged gzip data"},
      {"gzip over the limit", gzip, lockcore::Compression::kGzip, 64, "it holds more than 64 bytes once decompressed"},
      {"brotli cut short", brotli.substr(0, brotli.size() / 2), lockcore::Compression::kBrotli, 1 << 20,
       "the brotli data ends early"},
      {"not brotli", "plain text, named .br", lockcore::Compression::kBrotli, 1 << 20, "not brotli data, or damaged"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    try {
      lockcore::Decompress(row.bytes, row.compression, row.limit);
      // Reached only when nothing was thrown, so a row that opens by mistake is reported and the
      // loop goes on.
      ADD_FAILURE() << "opened";
    } catch (const std::runtime_error& failure) {
      EXPECT_STREQ(failure.what(), row.reason);
    }
  }
}

}  // namespace
