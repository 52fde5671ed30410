// Reading a page as a browser does: its encoding, and its body's markup as innerHTML gives it.
#include <gtest/gtest.h>

#include "lockcore/BodyMarkup.h"
#include "lockcore/PageCipher.h"
#include "lockcore/TextDecoding.h"
#include "lockcore/Unicode.h"

using namespace lockcore;

namespace {

std::string Repeat(std::string_view text, int times) {
  std::string out;
  for (int k = 0; k < times; ++k) out += text;
  return out;
}

}  // namespace

TEST(PageReadingTest, EncodingIsSniffedLikeABrowserDoes) {
  // Longer than the 1024 bytes searched for a meta tag, so a tag put after it goes unseen. The
  // last row's byte C1 is then neither declared nor valid UTF-8 and reads as U+00C1 in
  // windows-1252, where koi8-r would have given U+0430.
  const std::string farAway = std::string(1100, ' ');
  // Some literals are split in two because a hex escape takes in every hex digit after it:
  // unsplit, "\xFE" and "A" would be read as one escape. The UTF-16 row gives its length, 6,
  // because its text holds zero bytes, at the first of which a plain literal would end.
  const struct {
    const char* name;
    std::string bytes;
    std::string encoding;
    std::u16string text;
  } rows[] = {
      {"UTF-8 byte-order mark", "\xEF\xBB\xBF" "caf\xC3\xA9", "utf-8", u"caf\u00E9"},
      {"UTF-16LE byte-order mark", std::string("\xFF\xFE" "A\0\xE9\0", 6), "utf-16le", u"A\u00E9"},
      {"mark wins over meta", "\xEF\xBB\xBF<meta charset=latin1>\xC3\xA9", "utf-8", u"<meta charset=latin1>\u00E9"},
      {"meta charset", "<meta charset=\"iso-8859-2\">\xA9", "iso-8859-2", u"<meta charset=\"iso-8859-2\">\u0160"},
      {"latin1 means windows-1252", "<meta charset=latin1>\x80", "windows-1252", u"<meta charset=latin1>\u20AC"},
      {"us-ascii means windows-1252", "<META CHARSET='US-ASCII'>\x93", "windows-1252",
       u"<META CHARSET='US-ASCII'>\u201C"},
      {"http-equiv content type",
       "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1251\">\xC0", "windows-1251",
       u"<meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1251\">\u0410"},
      {"content without http-equiv is ignored", "<meta content=\"text/html; charset=koi8-r\">ok", "utf-8",
       u"<meta content=\"text/html; charset=koi8-r\">ok"},
      {"meta in a comment is ignored", "<!-- <meta charset=koi8-r> -->\xC3\xA9", "utf-8",
       u"<!-- <meta charset=koi8-r> -->\u00E9"},
      {"declared utf-16 reads as utf-8", "<meta charset=utf-16>\xC3\xA9", "utf-8", u"<meta charset=utf-16>\u00E9"},
      {"koi8-r through iconv", "<meta charset=koi8>\xC1", "koi8-r", u"<meta charset=koi8>\u0430"},
      {"shift_jis through iconv", "<meta charset=shift_jis>\x82\xA0", "shift_jis", u"<meta charset=shift_jis>\u3042"},
      {"undeclared valid UTF-8", "caf\xC3\xA9 \xF0\x9F\x94\x92", "utf-8", u"caf\u00E9 \U0001F512"},
      {"undeclared invalid UTF-8 is windows-1252", "caf\xE9 \x81", "windows-1252", u"caf\u00E9 \u0081"},
      {"meta past 1024 bytes is not seen", farAway + "<meta charset=koi8-r>\xC1", "windows-1252",
       std::u16string(1100, u' ') + u"<meta charset=koi8-r>\u00C1"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(SniffEncoding(row.bytes), row.encoding);
    EXPECT_EQ(DecodeHtmlBytes(row.bytes), row.text);
  }
  EXPECT_EQ(DecodeAs("a\xFF" "b", "utf-8"), u"a\uFFFDb");
  // The byte 82 opens a two-byte character, as in the row above where 82 A0 is U+3042; here the
  // text ends before its second byte.
  EXPECT_EQ(DecodeAs("\x82", "shift_jis"), u"\uFFFD") << "a truncated sequence is replaced, not dropped";
}

TEST(PageReadingTest, BodyMarkupIsSerialisedLikeInnerHtml) {
  // Some expected results need a trace. In the misnested row, </b> comes while <i> is still open,
  // so both close and a new <i> opens around the 4. In the foster parenting row, the <b> may not
  // stand directly in a table, so it moves ahead of it; it was not closed, so it opens again
  // around "after". In the row with a form inside a paragraph, the form has already closed the
  // <p>, and the late </p> makes an empty one.
  const struct {
    const char* name;
    std::string page, body;
  } rows[] = {
      {"head is left out", "<html><head><title>T</title><style>p{}</style></head><body>B</body></html>", "B"},
      {"text escapes", "<p>a &amp; b &lt; c &gt; d \xC2\xA0 \"q\"</p>", "<p>a &amp; b &lt; c &gt; d &nbsp; \"q\"</p>"},
      {"attribute escapes, < and > too", "<a title='say \"hi\" &amp; <go>\xC2\xA0'>x</a>",
       "<a title=\"say &quot;hi&quot; &amp; &lt;go&gt;&nbsp;\">x</a>"},
      {"names lower-cased, values quoted", "<DIV ID=a Class=B>t</DIV>", "<div id=\"a\" class=\"B\">t</div>"},
      {"void elements have no end tag", "<br/><img src=x><input disabled>", "<br><img src=\"x\"><input disabled=\"\">"},
      {"no body tag gets the implied body", "Hello <b>you</b>", "Hello <b>you</b>"},
      {"a script before any content belongs to the head", "<script>x()</script>Hi", "Hi"},
      {"raw text stays raw", "<body><script>if (a < b && c) x();</script><style>p > a {}</style>",
       "<script>if (a < b && c) x();</script><style>p > a {}</style>"},
      {"comments", "<body><!-- note -->x</body>", "<!-- note -->x"},
      {"line ends normalised", "<p>a\r\nb\rc</p>", "<p>a\nb\nc</p>"},
      {"unclosed elements closed", "<ul><li>one<li>two</ul><p>para", "<ul><li>one</li><li>two</li></ul><p>para</p>"},
      {"svg keeps its case", "<svg viewBox=\"0 0 1 1\"><foreignObject></foreignObject></svg>",
       "<svg viewBox=\"0 0 1 1\"><foreignObject></foreignObject></svg>"},
      {"unknown elements", "<my-widget Data-X=1>w</my-widget>", "<my-widget data-x=\"1\">w</my-widget>"},
      {"tables get their tbody", "<table><tr><td>1</td></tr></table>", "<table><tbody><tr><td>1</td></tr></tbody></table>"},
      {"a frameset stands for the body", "<frameset><frame src=a></frameset>", "<frame src=\"a\">"},
      {"white space before </form> stays in the form", "<div><form><input>\n  </form>\n<p>x</p></div>",
       "<div><form><input>\n  </form>\n<p>x</p></div>"},
      {"a form inside a paragraph closes it", "<p><form>a\n</form> b</p>", "<p></p><form>a\n</form> b<p></p>"},
      {"a frameset replaces an implied body", "<div><frameset><frame></frameset>", "<frame>"},
      {"misnested formatting (adoption agency)", "<div><p>1<b>2<i>3</b>4</i>5</p></div>",
       "<div><p>1<b>2<i>3</i></b><i>4</i>5</p></div>"},
      {"a block inside a link moves out of it", "<a><div>x</a>y", "<a></a><div><a>x</a>y</div>"},
      {"foster parenting out of a table", "<div><table><b>x<tr><td>1</td></tr></table>after</div>",
       "<div><b>x</b><table><tbody><tr><td>1</td></tr></tbody></table><b>after</b></div>"},
      {"formatting, paragraph and table together", "<section><b><p>a</b>b<table>c<tr><td>d</table>e</section>",
       "<section><b></b><p><b>a</b>bc<table><tbody><tr><td>d</td></tr></tbody></table>e</p></section>"},
      {"a frameset after <body> is ignored", "<html><body>\n<frameset><frame></frameset>", "\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(BodyInnerHtml(row.page), row.body);
    EXPECT_EQ(BodyInnerHtml(row.page, 1), row.body) << "parsed and written out a byte at a time";
  }
}

// The numbers follow from the limit: 512 less html and body leaves room for 510 open divs. Of 600,
// the first 509 stay open, numbers 510 to 599 are each closed empty by the next one, which makes
// the 90 pairs, and number 600 holds the x. The comment closes that one too and goes into div 509.
TEST(PageReadingTest, DeepNestingIsCappedAsBrowsersCapIt) {
  // With 512 elements open (html and body count), a new element or comment closes the current
  // node and goes into its parent, as in WebKitGTK; text still goes into the current node. The
  // end tags of the closed elements then have nothing to close (tests/window/MainFormWindowTest.cpp
  // compares many more shapes with WebKitGTK's own parser).
  EXPECT_EQ(BodyInnerHtml(Repeat("<div>", 600) + "x<!--c-->" + Repeat("</div>", 600) + "y"),
            Repeat("<div>", 509) + Repeat("<div></div>", 90) + "<div>x</div><!--c-->" + Repeat("</div>", 509) + "y");
  // Here the first of the 100 end tags closes div 600 and the other 99 close open ancestors, so y
  // lands with 509 - 99 = 410 divs still open around it.
  EXPECT_EQ(BodyInnerHtml(Repeat("<div>", 600) + "x" + Repeat("</div>", 100) + "y"),
            Repeat("<div>", 509) + Repeat("<div></div>", 90) + "<div>x</div>" + Repeat("</div>", 99) + "y" +
                Repeat("</div>", 410));
  // With html and body, 510 divs make exactly 512 open elements, the deepest nesting that is kept
  // as written.
  EXPECT_EQ(BodyInnerHtml(Repeat("<div>", 510) + "x"), Repeat("<div>", 510) + "x" + Repeat("</div>", 510))
      << "below the limit nothing changes";
  // Far deeper pages neither exhaust the stack nor take long (bench/cli_bench.sh times 100,000
  // levels); other shapes of nesting go through other parts of the parser.
  EXPECT_EQ(LockPage(Repeat("<div>", 100000), u"pw").rfind("<HTML><HEAD></HEAD><BODY>", 0), 0u);
  // The count is of repeats, so "<table><tr><td>" gives 30,000 start tags, none of them closed by
  // the page.
  for (const char* open : {"<span>", "<b>", "<table><tr><td>", "<p><button>", "<svg>", "<ul><li>"}) {
    SCOPED_TRACE(open);
    // rfind with position 0 tries the very start and nothing else, so this asks whether the result
    // begins as a locked page does, without searching a long text.
    EXPECT_EQ(LockPage(Repeat(open, 10000), u"pw").rfind("<HTML><HEAD></HEAD><BODY>", 0), 0u);
  }
}

TEST(PageReadingTest, LockedAsParsedEqualsLockedWhole) {
  // The body markup goes into the cipher piece by piece as the parser lets it go; the pieces cut
  // through characters of every UTF-8 length and through markup held open until the end (a
  // table), and the result is the page locked from the whole body markup.
  std::string text;
  // Every third step, from k = 0, adds a four-byte character and some markup, 15 bytes; the other
  // two add 9 bytes each with two- and three-byte characters. A round is 33 bytes, an odd number,
  // so pieces of an even size such as a power of two cut it at shifting places.
  for (int k = 0; text.size() < 200000; ++k) text += k % 3 ? "caf\xC3\xA9 \xE2\x82\xAC" : "\xF0\x9F\x94\x92 <i>@*</i> ";
  // The last page is windows-1252, so its markup is longer in UTF-8 than the page's own bytes: E9
  // becomes two bytes and 80 becomes three. One such byte stands at the very end, after 150,000
  // others, so the declared encoding has to hold through the whole page.
  const std::string pages[] = {
      "<!DOCTYPE html><title>t</title><body><p>" + text + "</p><div>" + text + "</div>",
      "<table><tr><td>" + text + "</td></tr></table><p>" + text,
      "<meta charset=windows-1252><p>caf\xE9 \x80" + std::string(150000, 'x') + "\xE9",
  };
  for (const std::string& page : pages) {
    SCOPED_TRACE(page.substr(0, 40));
    EXPECT_EQ(LockPage(page, u"K\u00EFngfish"), LockedPageText(Utf8ToUtf16(PageBodyMarkup(page)), u"K\u00EFngfish"));
    std::string markup;
    // The pieces have to arrive in order, with no gap and no repeat, because the callback just
    // appends them. A size of 7 cuts through tags and characters alike.
    WriteBodyInnerHtml(page, [&](std::string_view piece) { markup += piece; }, 7);
    EXPECT_EQ(markup, BodyInnerHtml(page)) << "parsed in tiny pieces";
  }
}

TEST(PageReadingTest, LockPageIsDecodeThenBodyThenLockedText) {
  const std::string page = "<meta charset=windows-1252><title>t</title><p title='a<b'>caf\xE9 \x80</p>";
  // The title is gone because it belongs to the head, and the bare < in the attribute comes out
  // escaped. The bytes E9 and 80 are é and the euro sign, written here as UTF-8.
  const std::string body = "<p title=\"a&lt;b\">caf\xC3\xA9 \xE2\x82\xAC</p>";
  EXPECT_EQ(PageBodyMarkup(page), body);
  EXPECT_EQ(LockPage(page, u"Kingfish"), LockedPageText(Utf8ToUtf16(body), u"Kingfish"));
  const auto unlocked = UnlockPage(LockPage(page, u"Kingfish"), u"Kingfish");
  ASSERT_TRUE(unlocked);
  // The body comes back as UTF-8 whatever the page's own encoding was, so it equals the markup
  // that went in and not the page's bytes.
  EXPECT_EQ(unlocked->body, body);
  EXPECT_TRUE(unlocked->readsAsText);
  EXPECT_FALSE(UnlockPage(page, u"Kingfish")) << "not a locked page";
  // The decoder takes a UTF-8 byte order mark, as a browser's does: it is not text of the body.
  EXPECT_EQ(PageBodyMarkup("\xEF\xBB\xBF<p>x</p>"), "<p>x</p>");
}
