// The locked page's cipher, escape and text, against answers worked out by hand.
#include <gtest/gtest.h>

#include <vector>

#include "lockcore/LockedPage.h"
#include "lockcore/Unicode.h"

using namespace lockcore;

namespace {

// The locked page's script, piece by piece as the format lays it down (no line breaks).
std::string ExpectedPage(const std::string& escapedCipher) {
  return std::string("<HTML><HEAD></HEAD><BODY>") +
         "<SCRIPT language='JavaScript' type='text/javascript'>" +
         "_content_ = unescape ( \"" + escapedCipher + "\" ); " +
         "passwd = prompt ( \"Enter password to decrypt or press cancel (no) to open the ecrypted page:\", \" \" ); " +
         "if ( passwd ) { " + "_result_ = \"\"; " + "_plen_ = passwd.length; " + "_pc_ = 0; " +
         "for ( _i_ = 0; _i_ < _content_.length; _i_++ ) { " +
         "_result_ += String.fromCharCode ( _content_.charCodeAt ( _i_ ) - passwd.charCodeAt ( _pc_ ) ); " +
         "_pc_++; " + "if ( _pc_ == _plen_ ) _pc_ = 0; } " + "document.write ( _result_ ); " +
         "} else { " + "document.write ( \"Locked page.\" ); " + "} " + "</SCRIPT>" + "</BODY></HTML>";
}

TEST(LockedPageTest, EscapeFollowsEcmaScriptAnnexB) {
  // Expected values from the ECMAScript escape() definition: unreserved set kept, %XX for code
  // units below 256, %uXXXX above, hex in upper case.
  const struct {
    const char* name;
    std::u16string text;
    std::string escaped;
  } rows[] = {
      {"empty", u"", ""},
      {"kept characters", u"AZaz09@*_+-./", "AZaz09@*_+-./"},
      {"ASCII punctuation", u" \"%~<>\\'", "%20%22%25%7E%3C%3E%5C%27"},
      {"line breaks and zero", std::u16string(u"\r\n\0", 3), "%0D%0A%00"},
      {"Latin-1", u"\u00E9\u00FF\u0080", "%E9%FF%80"},
      {"above 255", u"\u0100\u20AC\uFFFF", "%u0100%u20AC%uFFFF"},
      {"beyond the BMP as two units", u"\U0001F512", "%uD83D%uDD12"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(Escape(row.text), row.escaped);
    EXPECT_EQ(Unescape(row.escaped), row.text);
  }
  EXPECT_EQ(Unescape("%u0041%41%zz%u12%4%"), u"AA%zz%u12%4%") << "malformed escapes stay";
}

TEST(LockedPageTest, CipherAddsThePasswordUnitByUnitModulo65536) {
  const struct {
    const char* name;
    std::u16string plain, password, cipher;
  } rows[] = {
      {"one-unit password shifts every unit", u"abc", u"a", u"\u00C2\u00C3\u00C4"},
      {"password position cycles", u"AAAAA", u"ab", u"\u00A2\u00A3\u00A2\u00A3\u00A2"},
      {"sum above 65535 wraps", u"\uFFFF\uFFF0", u"A", u"\u0040\u0031"},
      {"non-ASCII password unit", u"a", u"\u00E9", u"\u014A"},
      {"units beyond the BMP are two units", u"\U0001F512", u"\u0001", std::u16string{char16_t(0xD83E), char16_t(0xDD13)}},
      {"password longer than the text", u"a", u"bcd", u"\u00C3"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(Encipher(row.plain, row.password), row.cipher);
    EXPECT_EQ(Decipher(row.cipher, row.password), row.plain);
  }
  EXPECT_THROW(Encipher(u"a", u""), std::invalid_argument);
}

TEST(LockedPageTest, PageTextIsTheFormatOnOneLine) {
  // "Hi" with "A": H 0x48+0x41 = 0x89, i 0x69+0x41 = 0xAA.
  EXPECT_EQ(LockedPageText(u"Hi", u"A"), ExpectedPage("%89%AA"));
  // "<p>" with a password of a blank (0x20): < 0x5C "\", p 0x90, > 0x5E "^".
  EXPECT_EQ(LockedPageText(u"<p>", u" "), ExpectedPage("%5C%90%5E"));
  EXPECT_EQ(LockedPageText(u"", u"x"), ExpectedPage(""));
  const std::string page = LockedPageText(u"line one\nline two\r\n\"quoted\"", u"pw");
  EXPECT_EQ(page.find('\n'), std::string::npos);
  EXPECT_EQ(page.find('\r'), std::string::npos);
}

TEST(LockedPageTest, LockedPagesAreRecognisedAndAnythingElseIsNot) {
  const std::u16string body = u"<p>caf\u00E9 \U0001F512</p>";
  const std::string page = LockedPageText(body, u"Kingfish");
  ASSERT_TRUE(LockedCipherText(page));
  EXPECT_EQ(Decipher(*LockedCipherText(page), u"Kingfish"), body);
  EXPECT_TRUE(LockedCipherText(page + "\r\n")) << "a final line break added by an editor";

  const std::string notLocked[] = {
      "", "<html><body>plain page</body></html>", page.substr(0, page.size() - 1),
      "x" + page, ExpectedPage("%41\" + alert(1) + \""), ExpectedPage("caf\xC3\xA9"),
  };
  for (const auto& text : notLocked) {
    SCOPED_TRACE(text.substr(0, 60));
    EXPECT_FALSE(LockedCipherText(text));
  }
}

TEST(LockedPageTest, PiecewiseTextIsThePageText) {
  // Long enough for several pieces, with characters of every UTF-8 length (and a surrogate
  // pair) across the places a piece could end, and a password whose length divides nothing.
  std::string body;
  for (int k = 0; body.size() < 300000; ++k) body += (k % 2 ? "ab<p>\xC3\xA9" : "\xE2\x82\xAC\xF0\x9F\x94\x92x");
  body += "\xFF tail";  // malformed: U+FFFD, as in the whole text
  std::string joined;
  std::size_t pieces = 0;
  WriteLockedPageText(body, u"K\u00EFngfish!", [&](std::string_view piece) {
    joined += piece;
    ++pieces;
  });
  EXPECT_EQ(joined, LockedPageText(lockcore::Utf8ToUtf16(body), u"K\u00EFngfish!"));
  EXPECT_GT(pieces, 4u);
  EXPECT_THROW(WriteLockedPageText("a", u"", [](std::string_view) {}), std::invalid_argument);
}

TEST(LockedPageTest, WriterCutAnywhereWritesThePageText) {
  // Bodies whose characters a cut can split: every UTF-8 length, a surrogate pair, what escape()
  // keeps or writes as %XX / %uXXXX, and malformed bytes (each U+FFFD as in the whole text,
  // including a character cut short at the very end).
  const std::string bodies[] = {
      "",
      "@*_+-./ %\"'<>&\r\n\t\x7F",
      "caf\xC3\xA9 \xC3\xBF\xC4\x80 \xE2\x82\xAC \xEF\xBF\xBF \xF0\x9F\x94\x92 \xF4\x8F\xBF\xBF",
      "\xF0\x9F\x94\x92\xF0\x9F\x94\x92\xF0\x9F\x94\x92",
      "a\x80" "b\xBF\xBF\xBF" "c\xC0\xAF" "d\xE0\x80\x80" "e\xED\xA0\x80" "f\xF5\x80g\xF0\x9F\x94h\xFF",
      "\xE2\x82\xAC\x80\x80\x80\x80",  // a whole character, then stray continuation bytes
      "x\xF0\x9F",                         // cut short where the text ends
      "\xC3",
  };
  // Passwords that carry units past 255 and 65535 (the sum wraps).
  const std::u16string passwords[] = {u"Kingfish", u"\u00EF", u"\uFFFF\U0001F512z"};
  for (const std::u16string& password : passwords) {
    for (const std::string& body : bodies) {
      SCOPED_TRACE(testing::PrintToString(body));
      const std::string whole = LockedPageText(Utf8ToUtf16(body), password);
      const auto written = [&](const std::vector<std::size_t>& cuts) {
        std::string page;
        LockedPageWriter writer(password, [&](std::string_view piece) { page += piece; });
        std::size_t from = 0;
        for (const std::size_t cut : cuts) {
          writer.Write(std::string_view(body).substr(from, cut - from));
          from = cut;
        }
        writer.Write(std::string_view(body).substr(from));
        writer.Finish();
        return page;
      };
      EXPECT_EQ(written({}), whole);
      for (std::size_t cut = 0; cut <= body.size(); ++cut) EXPECT_EQ(written({cut}), whole) << "cut at " << cut;
      std::vector<std::size_t> everyByte, withEmptyPieces;
      for (std::size_t cut = 1; cut < body.size(); ++cut) {
        everyByte.push_back(cut);
        withEmptyPieces.insert(withEmptyPieces.end(), {cut, cut});
      }
      EXPECT_EQ(written(everyByte), whole) << "a byte at a time";
      EXPECT_EQ(written(withEmptyPieces), whole) << "with empty pieces between";
    }
  }
  EXPECT_THROW(LockedPageWriter(u"", [](std::string_view) {}), std::invalid_argument);
}

}  // namespace
