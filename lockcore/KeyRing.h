// The key ring: what a site's owner keeps between builds so that every build of the site seals
// with the same content key (CK), site id and salt, and so that readers can be added, removed and
// given links without the site's sources. A JSON file that holds no secret in clear: each slot is
// the page's slot text (CK sealed under the slot's key, KEK) and the KEK sealed under CK, so any
// reader's password opens the ring, and a new content key can be sealed for every remaining slot
// without their passwords. docs/locked-page-formats.md describes it field by field.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "lockcore/StrongPageV2.h"

namespace lockcore {

// A key ring that cannot be read, opened or changed as asked; the message says why, for the
// user (without the file's name, which the caller adds).
class EKeyRing : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
// The password opens none of the ring's password slots.
class EKeyRingPassword : public EKeyRing {
 public:
  using EKeyRing::EKeyRing;
};

struct KeyRingSlot {
  std::string name;
  std::string created;  // UTC, "2026-12-18T07:03:39Z"
  StrongSlot slot;      // CK under KEK, as the pages carry it; its kind is the slot's kind
  StrongNonce kekNonce{};
  WrappedKey kekSealed{};  // KEK under CK
};

// The file as it reads, nothing opened.
struct KeyRingFile {
  StrongSite site;
  std::vector<KeyRingSlot> slots;
};

// Strict: exactly the fields written, each well-formed, names unique, at least one password
// slot. Throws EKeyRing naming the first fault.
KeyRingFile ParseKeyRing(std::string_view text);
std::string KeyRingText(const KeyRingFile& ring);

// Whether a name may name a slot: 1 to 64 ASCII letters, digits, '.', '_', '-' or '@', starting
// with a letter or a digit (names are shown on terminals and typed on command lines).
bool IsReaderName(std::string_view name);
inline constexpr std::string_view kReaderNameRule =
    "a reader's name is 1 to 64 letters, digits, '.', '_', '-' or '@', starting with a letter or digit";

// The time now in the ring's form.
std::string KeyRingTimeNow();

// A key ring opened with a reader's password: CK and every slot's KEK at hand.
class KeyRing {
 public:
  // A new ring for a new site, with one password slot. Throws EKeyRing for a bad name and
  // std::invalid_argument for an iteration count out of range.
  static KeyRing Create(std::string_view passwordUtf8, const std::string& name, std::uint32_t iterations,
                        const std::string& created = KeyRingTimeNow());
  // Throws EKeyRingPassword when the password opens no password slot, EKeyRing when a slot does
  // not hold what the others do (a ring altered or damaged).
  static KeyRing Open(KeyRingFile file, std::string_view passwordUtf8);

  const KeyRingFile& File() const { return file_; }
  const StrongKey& ContentKey() const { return contentKey_; }

  // Each throws EKeyRing with the reason it refuses.
  void AddPassword(const std::string& name, std::string_view passwordUtf8, const std::string& created = KeyRingTimeNow());
  LinkToken AddLink(const std::string& name, const std::string& created = KeyRingTimeNow());
  void Remove(const std::string& name);  // never the last password slot
  // A new content key sealed for every slot (each under the KEK it has).
  void Rekey();

  // What a locking job seals with: the ring's site, its slots (password slots first), its CK.
  StrongSiteKeys SiteKeys(std::optional<int> rememberDays) const;
  // The content key a page of this site was sealed with, as any of the ring's slot keys opens
  // one of the page's slots (a page locked before a Rekey gives the earlier CK), or nullopt.
  std::optional<StrongKey> PageContentKey(const StrongV2Fields& page) const;

 private:
  KeyRing() = default;
  std::size_t Find(const std::string& name) const;  // its index, or the slot count
  void Add(const std::string& name, SlotKind kind, const StrongKey& kek, const std::string& created);
  KeyRingFile file_;
  StrongKey contentKey_{};
  std::vector<StrongKey> keks_;  // each slot's, in the slots' order
};

// A version 2 page of the ring's site as the ring would have it now: its slots the ring's (password
// slots first) and, when it was sealed under an earlier content key, its text sealed again under
// the ring's with a new page salt; its remembering as it was. Nullopt when it is so already.
// Throws EKeyRing when the page is of another site or none of the ring's slot keys opens it, and
// EStrongUnlockFailed when its text does not open (a damaged page).
std::optional<std::string> RelockedPage(const KeyRing& ring, std::string_view page, const StrongV2Fields& fields);

// The ring in a file. Reading throws EFileError when the file cannot be read and EKeyRing when
// it is no key ring; writing replaces the file in one step (AtomicFile), a new one with mode
// 0600, and throws EFileError (EFileExists when `create` finds one).
KeyRingFile ReadKeyRingFile(const std::string& path);
void WriteKeyRingFile(const std::string& path, const KeyRingFile& ring, bool create);

// The key ring as a locking job takes it, from the command line and the window alike. A path
// counts as there when anything stands at it (even a broken link): it is then opened, never
// replaced by a new ring.
bool KeyRingFileExists(const std::string& path);
// The name of a new ring's first reader when none is given.
inline constexpr char kFirstReaderName[] = "owner";
// A new ring whose one reader is `reader`, written (never over a file) before any page is sealed
// with it, so no page is ever published for a ring that was not kept. Throws as Create and
// WriteKeyRingFile do.
KeyRing CreateKeyRingFile(const std::string& path, std::string_view passwordUtf8, const std::string& reader,
                          std::uint32_t iterations);
// What the owner is told once a new ring is made.
std::string KeyRingMadeLine(const std::string& path, const std::string& reader);
// What the owner is told after a change to the ring that the published pages do not carry yet.
std::string KeyRingRelockHint(const std::string& path);
// "password" or "link", as the ring file and the lists of readers name a slot's kind.
std::string SlotKindName(SlotKind kind);

// Relocking the pages of a folder (or one page) to match the ring: every regular .html/.htm file
// (never through a symbolic link, since a page is rewritten where it stands), in name order, each
// replaced in one step. A version 1 page is left as it is; a page that fails is named in `note`
// with its reason and the others go on. Throws EFileError when the folder cannot be read.
struct RelockCounts {
  std::size_t relocked = 0, unchanged = 0, leftAlone = 0, failed = 0;
};
RelockCounts RelockPages(const KeyRing& ring, const std::string& root, bool recursive, std::uint64_t maxPageSize,
                         const std::function<void(const std::string& line)>& note);
std::string RelockLine(const RelockCounts& counts);  // "relocked 2, unchanged 0, left alone 0, failed 0"

}  // namespace lockcore
