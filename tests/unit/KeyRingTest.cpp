// The key ring: readers added, removed and given links; a new content key that every remaining
// slot opens and removed ones do not; pages of the site opened through the ring's slot keys, also
// pages locked before a new content key; the file read strictly (a table of damaged and altered
// rings), written whole with mode 0600.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>

#include "lockcore/AtomicFile.h"
#include "lockcore/KeyRing.h"
#include "tests/support/TempDir.h"

namespace {

using lockcore::EKeyRing;
using lockcore::KeyRing;
using lockcore::SlotKind;

constexpr std::uint32_t kFast = lockcore::kMinIterations;

// A page of the site as a locking job writes it.
std::string SitePage(const KeyRing& ring, std::string_view document) {
  const auto keys = ring.SiteKeys(30);
  return lockcore::StrongPageV2Text(document, keys.contentKey, keys.params, lockcore::NewStrongSalt());
}

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  const auto at = text.find(from);
  if (at == std::string::npos) throw std::runtime_error("no " + from + " in the ring's text");
  return text.replace(at, from.size(), to);
}

TEST(KeyRingTest, ReadersLinksAndANewContentKey) {
  KeyRing ring = KeyRing::Create("owner's password", "owner", kFast, "2026-12-18T07:00:00Z");
  ring.AddPassword("bob", "bob's password", "2026-12-18T07:01:00Z");
  const lockcore::LinkToken token = ring.AddLink("review-link");
  const std::string before = SitePage(ring, "<p>chapter one</p>");
  const auto page = lockcore::StrongPageV2Fields(before);
  ASSERT_TRUE(page);
  // Every reader opens the site's pages; the password slots come first, as pages want them.
  EXPECT_EQ(lockcore::UnlockStrongPageV2(*page, "owner's password"), "<p>chapter one</p>");
  EXPECT_EQ(lockcore::UnlockStrongPageV2(*page, "bob's password"), "<p>chapter one</p>");
  EXPECT_EQ(lockcore::OpenContentKey(*page, token), ring.ContentKey());
  ASSERT_EQ(page->params.slots.size(), 3u);
  EXPECT_EQ(page->params.slots[2].kind, SlotKind::kLink);

  // The file round-trips, and any reader's password opens it to the same content key.
  const std::string text = lockcore::KeyRingText(ring.File());
  const KeyRing asBob = KeyRing::Open(lockcore::ParseKeyRing(text), "bob's password");
  EXPECT_EQ(asBob.ContentKey(), ring.ContentKey());
  EXPECT_EQ(lockcore::KeyRingText(asBob.File()), text);
  EXPECT_THROW(KeyRing::Open(lockcore::ParseKeyRing(text), "Bob's password"), lockcore::EKeyRingPassword);

  // Bob removed and a new content key: the others still open, Bob's password and the old key
  // no longer do, and a page locked before is still known as the site's (by its earlier key).
  const lockcore::StrongKey oldKey = ring.ContentKey();
  ring.Remove("bob");
  ring.Rekey();
  EXPECT_NE(ring.ContentKey(), oldKey);
  EXPECT_EQ(ring.File().slots.size(), 2u);
  EXPECT_EQ(ring.File().slots[0].created, "2026-12-18T07:00:00Z") << "a slot keeps its date through a new key";
  const std::string afterText = SitePage(ring, "<p>chapter two</p>");  // the fields' chunks are views into it
  const auto after = lockcore::StrongPageV2Fields(afterText);
  ASSERT_TRUE(after);
  EXPECT_EQ(lockcore::UnlockStrongPageV2(*after, "owner's password"), "<p>chapter two</p>");
  EXPECT_EQ(lockcore::OpenContentKey(*after, token), ring.ContentKey());
  EXPECT_FALSE(lockcore::OpenContentKey(*after, "bob's password"));
  EXPECT_THROW((void)lockcore::UnlockStrongPageV2(*after, oldKey), lockcore::EStrongUnlockFailed);
  EXPECT_EQ(ring.PageContentKey(*page), oldKey);
  EXPECT_EQ(ring.PageContentKey(*after), ring.ContentKey());
  EXPECT_EQ(KeyRing::Open(lockcore::ParseKeyRing(lockcore::KeyRingText(ring.File())), "owner's password").ContentKey(),
            ring.ContentKey());
  // A page of another site is none of this ring's.
  const KeyRing other = KeyRing::Create("owner's password", "owner", kFast);
  const std::string otherPage = SitePage(other, "<p>x</p>");
  EXPECT_FALSE(ring.PageContentKey(*lockcore::StrongPageV2Fields(otherPage)));

  // Relocking: the page locked before comes out sealed under the new key with the ring's slots;
  // one that is as the ring has it stays; another site's is refused by its id.
  const auto relocked = lockcore::RelockedPage(ring, before, *page);
  ASSERT_TRUE(relocked);
  const auto relockedFields = lockcore::StrongPageV2Fields(*relocked);
  ASSERT_TRUE(relockedFields);
  EXPECT_EQ(lockcore::UnlockStrongPageV2(*relockedFields, "owner's password"), "<p>chapter one</p>");
  EXPECT_FALSE(lockcore::OpenContentKey(*relockedFields, "bob's password"));
  EXPECT_EQ(relockedFields->params.rememberDays, 30);
  EXPECT_FALSE(lockcore::RelockedPage(ring, *relocked, *relockedFields));
  try {
    lockcore::RelockedPage(ring, otherPage, *lockcore::StrongPageV2Fields(otherPage));
    ADD_FAILURE() << "relocked another site's page";
  } catch (const EKeyRing& refused) {
    EXPECT_EQ(std::string(refused.what()).rfind("a page of another site (site id ", 0), 0u) << refused.what();
  }
  // Without a new key only the slots change: the sealed text stays byte for byte.
  ring.AddPassword("carol", "carol's password");
  const auto withCarol = lockcore::RelockedPage(ring, *relocked, *relockedFields);
  ASSERT_TRUE(withCarol);
  EXPECT_EQ(withCarol->substr(withCarol->find("\">", withCarol->find("data-remember"))),
            relocked->substr(relocked->find("\">", relocked->find("data-remember"))));
  EXPECT_EQ(lockcore::UnlockStrongPageV2(*lockcore::StrongPageV2Fields(*withCarol), "carol's password"), "<p>chapter one</p>");
}

TEST(KeyRingTest, RefusalsSayWhy) {
  KeyRing ring = KeyRing::Create("first password", "owner", kFast);
  ring.AddLink("link");
  const struct {
    const char* name;
    std::function<void()> change;
    std::string message;
  } rows[] = {
      {"the last password slot", [&] { ring.Remove("owner"); },
       "owner has the key ring's last password; add another reader with a password first"},
      {"no such reader", [&] { ring.Remove("nobody"); }, "the key ring has no reader named nobody"},
      {"a name taken", [&] { ring.AddPassword("link", "another password"); }, "the key ring has a reader named link already"},
      {"a password taken", [&] { ring.AddPassword("bob", "first password"); },
       "that password is owner's already; give each reader a password of their own"},
      {"a name with a space", [&] { ring.AddLink("two words"); }, std::string(lockcore::kReaderNameRule) + ", not \"two words\""},
      {"a name of control characters", [&] { ring.AddLink("\x1b[2J"); },
       std::string(lockcore::kReaderNameRule) + ", not \"\x1b[2J\""},
      {"an empty name", [&] { ring.AddLink(""); }, std::string(lockcore::kReaderNameRule) + ", not \"\""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    try {
      row.change();
      ADD_FAILURE() << "not refused";
    } catch (const EKeyRing& refused) {
      EXPECT_EQ(refused.what(), row.message);
    }
    EXPECT_EQ(ring.File().slots.size(), 2u) << "nothing changed";
  }
  for (const std::string& good : std::vector<std::string>{"owner", "a", "alice@example.com", "build-bot_2.0", std::string(64, 'x')})
    EXPECT_TRUE(lockcore::IsReaderName(good)) << good;
  for (const std::string& bad : std::vector<std::string>{"-dash", ".dot", "caf\xc3\xa9", "a/b", "a\"b", std::string(65, 'x')})
    EXPECT_FALSE(lockcore::IsReaderName(bad)) << bad;
  // Removing the reader whose password opened the ring is fine while another password stays.
  ring.AddPassword("second", "second password");
  ring.Remove("owner");
  EXPECT_THROW(KeyRing::Open(lockcore::ParseKeyRing(lockcore::KeyRingText(ring.File())), "first password"),
               lockcore::EKeyRingPassword);
}

TEST(KeyRingTest, DamagedAndAlteredRingsAreRefused) {
  KeyRing ring = KeyRing::Create("pw one", "owner", kFast, "2026-12-18T07:00:00Z");
  ring.AddPassword("bob", "pw two", "2026-12-18T07:01:00Z");
  const std::string text = lockcore::KeyRingText(ring.File());
  const std::string site = lockcore::SiteIdText(ring.File().site.id);
  const std::string bobSlot = lockcore::SlotText(ring.File().slots[1].slot);
  const std::string ownerSlot = lockcore::SlotText(ring.File().slots[0].slot);
  // Another ring's slot for "pw two": right shape, another content key.
  KeyRing stranger = KeyRing::Create("pw two", "x", kFast);
  const std::string strangerSlot = lockcore::SlotText(stranger.File().slots[0].slot);
  const std::string bobKek = std::regex_replace(text, std::regex(R"re([\s\S]*"bob"[^}]*"kek": "([^"]*)"[\s\S]*)re"), "$1");
  ASSERT_NE(bobKek, text);

  const struct {
    const char* name;
    std::string text;
    std::string message;  // the start of it
  } rows[] = {
      {"empty", "", "not a key ring: its JSON does not read (at byte 1)"},
      {"not JSON", "site=abc", "not a key ring: its JSON does not read"},
      {"a trailing comma", Replaced(text, "\n  ]", ",\n  ]"), "not a key ring: its JSON does not read"},
      {"a list", "[]", "not a key ring: the file is not a JSON object"},
      {"another format", Replaced(text, "veilmark-keyring/1", "veilmark-keyring/2"),
       "not a key ring this program reads (its \"format\" is not \"veilmark-keyring/1\")"},
      {"a field twice", Replaced(text, "\"iterations\"", "\"salt\": \"x\", \"iterations\""),
       "not a key ring: the name \"salt\" stands twice in one object"},
      {"a name twice in a slot", Replaced(text, "\"kind\": \"password\"", "\"name\": \"eve\", \"kind\": \"password\""),
       "not a key ring: the name \"name\" stands twice in one object"},
      {"a field more", Replaced(text, "\"iterations\"", "\"comment\": \"x\", \"iterations\""),
       "the key ring has a field \"comment\" that key rings do not have"},
      {"a field less", Replaced(text, "\"salt\"", "\"_salt\""), "the key ring has no \"salt\""},
      {"a short site id", Replaced(text, site, site.substr(1)), "the key ring's \"site\" is not a site id"},
      {"iterations as text", Replaced(text, "\"iterations\": 100000", "\"iterations\": \"100000\""),
       "the key ring's \"iterations\" is not a whole number from 100000 to 10000000"},
      {"too few iterations", Replaced(text, "\"iterations\": 100000", "\"iterations\": 99999"),
       "the key ring's \"iterations\" is not a whole number"},
      {"iterations with a fraction", Replaced(text, "\"iterations\": 100000", "\"iterations\": 100000.5"),
       "the key ring's \"iterations\" is not a whole number"},
      {"no slots", std::regex_replace(text, std::regex(R"(\[[\s\S]*\])"), "[]"), "the key ring has no password slot"},
      {"a slot's field more", Replaced(text, "\"kind\": \"password\"", "\"kind\": \"password\", \"x\": 1"),
       "slot 1 of the key ring has a field \"x\" that key rings do not have"},
      {"a bad name", Replaced(text, "\"bob\"", "\"b b\""), "slot 2 of the key ring: \"name\" is no reader's name"},
      {"two slots of one name", Replaced(text, "\"bob\"", "\"owner\""), "two slots of the key ring are named owner"},
      {"a kind unknown", Replaced(text, "\"kind\": \"password\"", "\"kind\": \"admin\""),
       "slot 1 of the key ring: \"kind\" is neither \"password\" nor \"link\""},
      {"a kind that is not its slot's", Replaced(text, "\"kind\": \"password\"", "\"kind\": \"link\""),
       "slot 1 of the key ring: \"slot\" is not a link slot"},
      {"a date that is not one", Replaced(text, "2026-12-18T07:00:00Z", "18.12.2026"),
       "slot 1 of the key ring: \"created\" is not a time"},
      {"a slot cut short", Replaced(text, bobSlot, bobSlot.substr(0, bobSlot.size() - 4)),
       "slot 2 of the key ring: \"slot\" is not a password slot"},
      {"a kek that is no sealed key", Replaced(text, bobKek, bobKek.substr(0, 20)),
       "slot 2 of the key ring: \"kek\" is not a sealed key"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    try {
      lockcore::ParseKeyRing(row.text);
      ADD_FAILURE() << "read";
    } catch (const EKeyRing& refused) {
      EXPECT_EQ(std::string(refused.what()).rfind(row.message, 0), 0u) << refused.what();
    }
  }

  // Well-formed but altered: found when the ring is opened, whichever password opens it.
  const struct {
    const char* name;
    std::string text;
  } altered[] = {
      {"bob's slot from another ring", Replaced(text, bobSlot, strangerSlot)},
      {"the slots' texts swapped", Replaced(Replaced(Replaced(text, bobSlot, "@@"), ownerSlot, bobSlot), "@@", ownerSlot)},
      {"a kek changed", Replaced(text, bobKek, bobKek.substr(0, 17) + (bobKek[17] == 'A' ? 'B' : 'A') + bobKek.substr(18))},
  };
  for (const auto& row : altered) {
    SCOPED_TRACE(row.name);
    const auto file = lockcore::ParseKeyRing(row.text);
    for (const char* password : {"pw one", "pw two"}) {
      try {
        KeyRing::Open(file, password);
        ADD_FAILURE() << "opened with " << password;
      } catch (const lockcore::EKeyRingPassword&) {
        // The stranger's slot is opened by "pw two" only through its own content key.
      } catch (const EKeyRing& refused) {
        EXPECT_NE(std::string(refused.what()).find("does not hold the content key the others hold"), std::string::npos)
            << refused.what();
      }
    }
  }
}

TEST(KeyRingTest, TheFileIsWrittenWholeAndPrivate) {
  TempDir dir;
  const std::string path = dir / "site.vmkeys";
  KeyRing ring = KeyRing::Create("pw", "owner", kFast);
  lockcore::WriteKeyRingFile(path, ring.File(), /*create=*/true);
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u & ~lockcore::ProcessUmask());
  EXPECT_EQ(ReadFileBytes(path), lockcore::KeyRingText(ring.File()));
  EXPECT_THROW(lockcore::WriteKeyRingFile(path, ring.File(), true), lockcore::EFileExists) << "creating never replaces";
  ring.AddLink("l");
  lockcore::WriteKeyRingFile(path, ring.File(), false);
  EXPECT_EQ(lockcore::ReadKeyRingFile(path).slots.size(), 2u);
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u & ~lockcore::ProcessUmask());
  // The ring holds no secret in clear: neither the password nor the content key.
  const std::string text = ReadFileBytes(path);
  EXPECT_EQ(text.find("pw\""), std::string::npos);
  EXPECT_EQ(text.find(lockcore::Base64Encode({reinterpret_cast<const char*>(ring.ContentKey().data()), 32})),
            std::string::npos);
  EXPECT_THROW(lockcore::ReadKeyRingFile(dir / "missing.vmkeys"), lockcore::EFileError);
}

}  // namespace
