// The owner's look for the strong page's prompt: colours read strictly, pairs under 4.5:1
// refused with the ratio named (rounded down, so a shown 4.50 is never refused), and logos told
// by their contents and size.
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "lockcore/PromptLook.h"

namespace {

using namespace std::string_literals;
using lockcore::CheckColours;
using lockcore::ContrastRatio;
using lockcore::LogoDataAddress;
using lockcore::LogoRefusal;
using lockcore::ParseColour;
using lockcore::Rgb;

TEST(PromptLookTest, ColoursAreSixHexDigits) {
  // Upper and lower case digits are both accepted, and each pair is one channel: 63, 00 and 6c
  // give 99, 0 and 108.
  EXPECT_EQ(ParseColour("#63006c"), (Rgb{0x63, 0x00, 0x6c}));
  EXPECT_EQ(ParseColour("#FFCC00"), (Rgb{0xff, 0xcc, 0x00}));
  // Each text breaks the form in its own way. "#-12345" has six characters after the #, so a
  // length check passes it, and a number parser that takes a sign would read it too; the digits
  // have to be checked one by one.
  for (const char* text : {"", "#fff", "63006c", "#63006", "#63006cc", "#63006g", "red", "#-12345", " #63006c"})
    EXPECT_FALSE(ParseColour(text)) << text;
}

TEST(PromptLookTest, ContrastFollowsWcag) {
  // White over black is (1 + 0.05) / (0 + 0.05) = 21, the largest ratio two colours can have.
  EXPECT_NEAR(ContrastRatio({0, 0, 0}, {255, 255, 255}), 21.0, 1e-9);
  EXPECT_NEAR(ContrastRatio({0x77, 0x77, 0x77}, {255, 255, 255}), 4.478, 0.001);
  // The lighter colour is the numerator whichever argument it is, so callers need not sort the
  // pair.
  EXPECT_DOUBLE_EQ(ContrastRatio({1, 2, 3}, {200, 100, 50}), ContrastRatio({200, 100, 50}, {1, 2, 3}));
}

TEST(PromptLookTest, ColourPairsUnderAaAreRefusedNamingTheRatio) {
  struct Case {
    const char* accent;
    const char* background;
    std::string refusal;  // "" when allowed
  };
  // A null colour is one the owner left out: the background then counts as #FFFFFF, and there is
  // no accent to judge. The text is judged before the accent, so black on black is refused for the
  // text although the accent fails too. #777777 on white is about 4.478 and is shown as 4.47, not
  // 4.48.
  const Case cases[] = {
      {nullptr, nullptr, ""},
      {"#63006C", nullptr, ""},
      {"#767676", nullptr, ""},  // 4.54:1 on white
      {"#777777", nullptr, "the accent #777777 on the background #FFFFFF has a contrast of 4.47:1 (text needs 4.50:1, WCAG AA)"},
      {"#ffcc00", nullptr, "the accent #FFCC00 on the background #FFFFFF has a contrast of 1.51:1 (text needs 4.50:1, WCAG AA)"},
      {"#63006C", "#F4F2F5", ""},
      {nullptr, "#707070", "the text (#222222) on the background #707070 has a contrast of 3.21:1 (text needs 4.50:1, WCAG AA)"},
      // The accent is judged on the owner's background, not on white.
      {"#000000", "#000000", "the text (#222222) on the background #000000 has a contrast of 1.31:1 (text needs 4.50:1, WCAG AA)"},
      {"#000000", "#FFCC00", ""},
      {"#767676", "#F4F2F5", "the accent #767676 on the background #F4F2F5 has a contrast of 4.08:1 (text needs 4.50:1, WCAG AA)"},
  };
  for (const Case& c : cases) {
    const auto accent = c.accent ? ParseColour(c.accent) : std::nullopt;
    const auto background = c.background ? ParseColour(c.background) : std::nullopt;
    EXPECT_EQ(CheckColours(accent, background), c.refusal) << (c.accent ? c.accent : "-") << " " << (c.background ? c.background : "-");
  }
}

TEST(PromptLookTest, LogosAreToldByTheirContentsAndSize) {
  // Eight signature bytes and four more make 12, which base64 turns into 16 characters without
  // padding, so the first row below spells out its whole address.
  const std::string png = std::string("\x89PNG\r\n\x1A\n", 8) + "rest";
  struct Case {
    std::string bytes;
    std::string address_start;  // "" when refused
  };
  // The two RIFF rows hold zero bytes and need the s suffix; as plain literals they would end at
  // the first zero. WAVE shares the RIFF start with WebP, so the name at byte 8 has to decide. The
  // comment row has the word svg but no svg element.
  const Case cases[] = {
      {png, "data:image/png;base64,iVBORw0KGgpyZXN0"},
      {"\xFF\xD8\xFF\xE0 jfif", "data:image/jpeg;base64,"},
      {"RIFF\x10\0\0\0WEBPVP8 "s, "data:image/webp;base64,"},
      {"\xEF\xBB\xBF\n <?xml version=\"1.0\"?><svg xmlns=\"http://www.w3.org/2000/svg\"/>", "data:image/svg+xml;base64,"},
      {"<svg viewBox=\"0 0 1 1\"></svg>", "data:image/svg+xml;base64,"},
      {"GIF89a....", ""},
      {"RIFF\x10\0\0\0WAVEfmt "s, ""},
      {"<html><body>not an image</body></html>", ""},
      {"<!-- a comment, and no svg element -->", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    const auto result = LogoDataAddress(c.bytes);
    if (c.address_start.empty()) {
      ASSERT_TRUE(std::holds_alternative<LogoRefusal>(result)) << c.bytes;
      EXPECT_EQ(std::get<LogoRefusal>(result).reason, "the logo is not a PNG, JPEG, WebP or SVG image");
    } else {
      ASSERT_TRUE(std::holds_alternative<std::string>(result)) << c.bytes;
      // rfind from position 0 can match only at the start, which makes this a prefix test.
      EXPECT_EQ(std::get<std::string>(result).rfind(c.address_start, 0), 0u) << std::get<std::string>(result);
    }
  }
  // 256 KB exactly is inlined; a byte more is refused with the size said.
  std::string largest = png + std::string(lockcore::kMaxLogoBytes - png.size(), 'x');
  // The filler brings the logo to 12 + 262132 = 262144 bytes, so the limit itself is still
  // allowed.
  EXPECT_TRUE(std::holds_alternative<std::string>(LogoDataAddress(largest)));
  largest += 'x';
  const auto refused = LogoDataAddress(largest);
  ASSERT_TRUE(std::holds_alternative<LogoRefusal>(refused));
  EXPECT_EQ(std::get<LogoRefusal>(refused).reason, "the logo has 262145 bytes; at most 262144 (256 KB) go into a page");
}

}  // namespace
