/*
 * Keeps one content key sealed for several readers in a JSON file, and relocks pages to match.
 * ParseKeyRing turns the text into a KeyRingFile of sealed keys; KeyRing::Open takes that and a
 * password, and recovers the content key, then each slot's own key (its KEK). The KEKs are
 * themselves sealed under the content key, so Rekey can seal a new one for the same readers
 * without their passwords. file_.slots and keks_ run in parallel, index for index. Edits stay in
 * memory until WriteKeyRingFile; RelockPages then carries them to the pages.
 */
#include "lockcore/KeyRing.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <memory>

#include "lockcore/AtomicFile.h"
#include "lockcore/Files.h"
#include "lockcore/Json.h"
#include "lockcore/PageFormat.h"
#include "lockcore/Utf8Path.h"

namespace lockcore {
namespace {

// A key ring is a few hundred bytes a reader; anything near this is no key ring.
constexpr std::uint64_t kLargestKeyRing = std::uint64_t{4} << 20;

// The view borrows the bytes, so it must not outlive the array it was made from.
std::string_view AsText(std::span<const unsigned char> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// A failed decode and a wrong length both come out as nullopt, so callers can wrap a decoder
// directly and test once.
template <std::size_t N>
std::optional<std::array<unsigned char, N>> Fixed(const std::optional<std::string>& bytes) {
  if (!bytes || bytes->size() != N) return std::nullopt;
  std::array<unsigned char, N> out{};
  std::copy(bytes->begin(), bytes->end(), out.begin());
  return out;
}

// Add seals and Open opens with this same text; if the site's header or the slot's kind differs
// between the two, the GCM tag does not verify.
std::string KekAdditionalData(const StrongSite& site, SlotKind kind) {
  return StrongHeaderV2(site) +
         std::string(kind == SlotKind::kPassword ? kKeyRingPasswordSlotSuffix : kKeyRingLinkSlotSuffix);
}

// The dot is not in the base64 alphabet, so ParseKeyRing can split at the first one. 12 nonce
// bytes make 16 characters and 48 sealed bytes make 64, 81 with the dot.
std::string KekText(const KeyRingSlot& slot) {
  return Base64Encode(AsText(slot.kekNonce)) + "." + Base64Encode(AsText(slot.kekSealed));
}

// "2026-12-18T07:03:39Z", digits where digits go.
bool IsTime(std::string_view text) {
  // Only the shape is tested, not the calendar: 20 characters, a digit wherever the pattern has a
  // d, the pattern's own character elsewhere.
  static constexpr std::string_view kShape = "dddd-dd-ddTdd:dd:ddZ";
  if (text.size() != kShape.size()) return false;
  for (std::size_t k = 0; k < text.size(); ++k)
    if (kShape[k] == 'd' ? (text[k] < '0' || text[k] > '9') : text[k] != kShape[k]) return false;
  return true;
}

using Json = nlohmann::json;

// The object's members, exactly these names and no others.
void RequireMembers(const Json& object, std::initializer_list<const char*> names, const std::string& what) {
  if (!object.is_object()) throw EKeyRing(what + " is not a JSON object");
  // Missing names are looked for first, then extra ones. As ReadJson has refused repeated names,
  // each listed name then stands exactly once, and later calls of at() with these names find their
  // member.
  for (const char* name : names)
    if (!object.contains(name)) throw EKeyRing(what + " has no \"" + name + "\"");
  for (const auto& member : object.items())
    if (std::none_of(names.begin(), names.end(), [&](const char* name) { return member.key() == name; }))
      throw EKeyRing(what + " has a field \"" + member.key() + "\" that key rings do not have");
}

// RequireMembers must have passed for the object first; otherwise at() throws the JSON library's
// own exception instead of EKeyRing.
std::string String(const Json& object, const char* name, const std::string& what) {
  const Json& value = object.at(name);
  if (!value.is_string()) throw EKeyRing(what + ": \"" + name + "\" is not a string");
  return value.get<std::string>();
}

// The JSON text read strictly: no comments, no trailing commas, UTF-8 only (the parser's own
// rules), and no name twice in one object (which parsers otherwise settle each their own way).
Json ReadJson(std::string_view text) {
  std::vector<std::vector<std::string>> names;  // the open objects' names so far
  // The parser calls this as it goes. Each open object has its own list on the stack, so "name"
  // may stand in every slot, but twice within one slot is refused. A key is met only inside an
  // object, so names.back() exists.
  const auto once = [&](int, Json::parse_event_t event, Json& parsed) {
    if (event == Json::parse_event_t::object_start) names.emplace_back();
    if (event == Json::parse_event_t::object_end) names.pop_back();
    if (event == Json::parse_event_t::key) {
      const std::string& name = parsed.get_ref<const std::string&>();
      if (std::find(names.back().begin(), names.back().end(), name) != names.back().end())
        throw EKeyRing("not a key ring: the name \"" + name + "\" stands twice in one object");
      names.back().push_back(name);
    }
    // True keeps the value just parsed; false would drop it from the result.
    return true;
  };
  try {
    return Json::parse(text.begin(), text.end(), once);
  } catch (const Json::parse_error& error) {
    throw EKeyRing("not a key ring: its JSON does not read (at byte " + std::to_string(error.byte) + ")");
  }
}

}  // namespace

// Letters and digits are compared as ASCII, so the locale has no say. The first character must be
// one of them, which keeps a name from starting with a dash or a dot; the length is 1 to 64.
bool IsReaderName(std::string_view name) {
  const auto isAlnum = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); };
  if (name.empty() || name.size() > 64 || !isAlnum(name[0])) return false;
  return std::all_of(name.begin(), name.end(),
                     [&](char c) { return isAlnum(c) || c == '.' || c == '_' || c == '-' || c == '@'; });
}

// UTC in the 20-character shape that IsTime accepts, so a slot stamped with it can be read back.
std::string KeyRingTimeNow() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  ::gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

// Checks form only: the result has valid, distinct reader names and at least one password slot,
// but whether the sealed keys belong together is found out in KeyRing::Open, which has the key to
// test them.
KeyRingFile ParseKeyRing(std::string_view text) {
  const Json root = ReadJson(text);
  if (!root.is_object()) throw EKeyRing("not a key ring: the file is not a JSON object");
  // The format is looked at before the member list, so a file of another format is reported as
  // such and not as one with a missing or unknown field.
  const auto format = root.find("format");
  if (format == root.end() || !format->is_string() || format->get_ref<const std::string&>() != kKeyRingFormat)
    throw EKeyRing(std::string("not a key ring this program reads (its \"format\" is not \"") +
                   std::string(kKeyRingFormat) + "\")");
  RequireMembers(root, {"format", "site", "iterations", "salt", "slots"}, "the key ring");

  KeyRingFile ring;
  const std::string site = String(root, "site", "the key ring");
  // 16 bytes are 128 bits, which take 22 characters of 6 bits; the length test refuses a padded
  // spelling of the same id.
  const auto siteId = site.size() == 22 ? Fixed<16>(Base64UrlDecode(site)) : std::nullopt;
  if (!siteId) throw EKeyRing("the key ring's \"site\" is not a site id (16 bytes in base64url)");
  const Json& iterations = root.at("iterations");
  // Negative numbers, fractions and strings are not unsigned numbers. The range is tested on the
  // 64-bit value, before the cast to 32 bits, which would turn 4294967297 into 1.
  if (!iterations.is_number_unsigned() || !IterationsInRange(iterations.get<std::uint64_t>()))
    throw EKeyRing("the key ring's \"iterations\" is not a whole number from " + std::to_string(kMinIterations) +
                   " to " + std::to_string(kMaxIterations));
  const auto salt = Fixed<16>(Base64Decode(String(root, "salt", "the key ring")));
  if (!salt) throw EKeyRing("the key ring's \"salt\" is not 16 bytes in base64");
  ring.site = {*siteId, *salt, static_cast<std::uint32_t>(iterations.get<std::uint64_t>())};

  const Json& slots = root.at("slots");
  if (!slots.is_array()) throw EKeyRing("the key ring's \"slots\" is not a list");
  for (std::size_t index = 0; index < slots.size(); ++index) {
    const Json& entry = slots[index];
    const std::string what = "slot " + std::to_string(index + 1) + " of the key ring";
    RequireMembers(entry, {"name", "kind", "created", "slot", "kek"}, what);
    KeyRingSlot slot;
    slot.name = String(entry, "name", what);
    if (!IsReaderName(slot.name)) throw EKeyRing(what + ": \"name\" is no reader's name (" + std::string(kReaderNameRule) + ")");
    // Find and Remove go by name alone, so a second slot of the same name could not be reached.
    if (std::any_of(ring.slots.begin(), ring.slots.end(), [&](const KeyRingSlot& other) { return other.name == slot.name; }))
      throw EKeyRing("two slots of the key ring are named " + slot.name);
    const std::string kind = String(entry, "kind", what);
    if (kind != "password" && kind != "link") throw EKeyRing(what + ": \"kind\" is neither \"password\" nor \"link\"");
    slot.created = String(entry, "created", what);
    if (!IsTime(slot.created)) throw EKeyRing(what + ": \"created\" is not a time such as 2026-12-18T07:03:39Z");
    const auto parsed = ParseSlot(String(entry, "slot", what));
    // The kind is written twice, as a word and within the slot's text. The two must agree; from
    // here on only slot.slot.kind is used.
    if (!parsed || SlotKindName(parsed->kind) != kind) throw EKeyRing(what + ": \"slot\" is not a " + (kind == "link" ? "link" : "password") + " slot");
    slot.slot = *parsed;
    const std::string kek = String(entry, "kek", what);
    const auto dot = kek.find('.');
    // Without the test for a missing dot, dot + 1 would wrap round to 0 below and the whole text
    // would be taken for the sealed half. The sealed half is 48 bytes: a 32-byte KEK and the
    // 16-byte GCM tag.
    const auto nonce = dot == std::string::npos ? std::nullopt : Fixed<12>(Base64Decode(std::string_view(kek).substr(0, dot)));
    const auto sealed = dot == std::string::npos ? std::nullopt : Fixed<48>(Base64Decode(std::string_view(kek).substr(dot + 1)));
    if (!nonce || !sealed) throw EKeyRing(what + ": \"kek\" is not a sealed key (NONCE.SEALED in base64)");
    slot.kekNonce = *nonce;
    slot.kekSealed = *sealed;
    ring.slots.push_back(std::move(slot));
  }
  // Open tries password slots only, so a ring of nothing but links could never be opened. An empty
  // slot list is refused here too.
  if (std::none_of(ring.slots.begin(), ring.slots.end(),
                   [](const KeyRingSlot& slot) { return slot.slot.kind == SlotKind::kPassword; }))
    throw EKeyRing("the key ring has no password slot");
  return ring;
}

// Writes exactly the members that RequireMembers demands in ParseKeyRing, which refuses extra
// ones; a member added here must be added there as well. Each slot stands on a line of its own.
std::string KeyRingText(const KeyRingFile& ring) {
  std::string text = "{\n  \"format\": ";
  AppendJsonString(text, kKeyRingFormat);
  text += ",\n  \"site\": \"" + SiteIdText(ring.site.id) + "\",\n  \"iterations\": " + std::to_string(ring.site.iterations) +
          ",\n  \"salt\": \"" + Base64Encode(AsText(ring.site.salt)) + "\",\n  \"slots\": [";
  for (std::size_t k = 0; k < ring.slots.size(); ++k) {
    const KeyRingSlot& slot = ring.slots[k];
    text += k ? ",\n    {\"name\": " : "\n    {\"name\": ";
    AppendJsonString(text, slot.name);
    text += ", \"kind\": \"" + SlotKindName(slot.slot.kind) + "\", \"created\": ";
    AppendJsonString(text, slot.created);
    text += ", \"slot\": \"" + SlotText(slot.slot) + "\", \"kek\": \"" + KekText(slot) + "\"}";
  }
  return text + "\n  ]\n}\n";
}

KeyRing KeyRing::Create(std::string_view passwordUtf8, const std::string& name, std::uint32_t iterations,
                        const std::string& created) {
  if (!IsReaderName(name)) throw EKeyRing(std::string(kReaderNameRule) + ", not \"" + name + "\"");
  KeyRing ring;
  // The site and the content key must be set before Add: the password's KEK is derived for this
  // site, and Add seals with both.
  ring.file_.site = {NewSiteId(), NewStrongSalt(), iterations};
  ring.contentKey_ = NewContentKey();
  ring.Add(name, SlotKind::kPassword, PasswordSlotKey(passwordUtf8, ring.file_.site), created);
  return ring;
}

KeyRing KeyRing::Open(KeyRingFile file, std::string_view passwordUtf8) {
  KeyRing ring;
  ring.file_ = std::move(file);
  const StrongSite& site = ring.file_.site;
  // The KEK depends on the password and the site, not on the slot, so one derivation serves for
  // all password slots, however many readers there are.
  const StrongKey kek = PasswordSlotKey(passwordUtf8, site);
  std::optional<StrongKey> contentKey;
  for (const KeyRingSlot& slot : ring.file_.slots)
    if (slot.slot.kind == SlotKind::kPassword && (contentKey = OpenSlot(site, slot.slot, kek))) break;
  if (!contentKey) throw EKeyRingPassword("the password is not the password of any reader of the key ring");
  ring.contentKey_ = *contentKey;
  // Every slot must give the same content key through the KEK the ring keeps for it: a slot
  // put in or changed by someone without the content key is found here, not at the next rekey.
  for (const KeyRingSlot& slot : ring.file_.slots) {
    // Reverses the second seal made in Add: the content key just found opens the KEK kept for this
    // slot, whether it is a password's or a link's.
    const auto kekOfSlot = Fixed<32>(AesGcmOpen(ring.contentKey_, slot.kekNonce, KekAdditionalData(site, slot.slot.kind),
                                                AsText(slot.kekSealed)));
    if (!kekOfSlot || OpenSlot(site, slot.slot, *kekOfSlot) != ring.contentKey_)
      throw EKeyRing("the key ring's slot " + slot.name + " does not hold the content key the others hold: the file was changed or damaged");
    // Pushed in slot order, one for each slot, which makes keks_[k] the KEK of file_.slots[k].
    ring.keks_.push_back(*kekOfSlot);
  }
  return ring;
}

// Gives file_.slots.size() when nobody has the name; callers must compare with that before using
// the index.
std::size_t KeyRing::Find(const std::string& name) const {
  return static_cast<std::size_t>(
      std::find_if(file_.slots.begin(), file_.slots.end(), [&](const KeyRingSlot& slot) { return slot.name == name; }) -
      file_.slots.begin());
}

// Makes both seals of a slot: the content key under the KEK, for the reader, and the KEK under the
// content key, for Open and Rekey. The site and contentKey_ must be set already. A refused name
// throws before anything has changed.
void KeyRing::Add(const std::string& name, SlotKind kind, const StrongKey& kek, const std::string& created) {
  if (!IsReaderName(name)) throw EKeyRing(std::string(kReaderNameRule) + ", not \"" + name + "\"");
  if (Find(name) != file_.slots.size()) throw EKeyRing("the key ring has a reader named " + name + " already");
  KeyRingSlot slot;
  slot.name = name;
  slot.created = created;
  slot.slot = SealSlot(file_.site, kind, kek, contentKey_, NewStrongNonce());
  // A fresh nonce for each slot is essential, as one content key seals all the KEKs, and GCM loses
  // its protection when a nonce is used twice under one key.
  slot.kekNonce = NewStrongNonce();
  const std::string sealed = AesGcmSeal(contentKey_, slot.kekNonce, KekAdditionalData(file_.site, kind), AsText(kek));
  // The copy checks no bounds: it relies on a 32-byte key and its 16-byte tag filling the 48 bytes
  // of kekSealed exactly.
  std::copy(sealed.begin(), sealed.end(), slot.kekSealed.begin());
  file_.slots.push_back(std::move(slot));
  keks_.push_back(kek);
}

void KeyRing::AddPassword(const std::string& name, std::string_view passwordUtf8, const std::string& created) {
  // Password slots share the site's salt and iterations, so the same password gives the same KEK,
  // and comparing KEKs finds a repeat without any password being kept.
  const StrongKey kek = PasswordSlotKey(passwordUtf8, file_.site);
  // Two readers with one password could not be told apart, nor one of them removed.
  for (std::size_t k = 0; k < keks_.size(); ++k)
    if (file_.slots[k].slot.kind == SlotKind::kPassword && keks_[k] == kek)
      throw EKeyRing("that password is " + file_.slots[k].name + "'s already; give each reader a password of their own");
  Add(name, SlotKind::kPassword, kek, created);
}

// The ring keeps the KEK derived from the token, not the token, so the caller must pass on the
// returned value; no method here gives it again.
LinkToken KeyRing::AddLink(const std::string& name, const std::string& created) {
  const LinkToken token = NewLinkToken();
  Add(name, SlotKind::kLink, LinkSlotKey(token, file_.site), created);
  return token;
}

// The content key stays the same, and the removed reader may still hold it. Rekey after this makes
// a new one that is not sealed for them.
void KeyRing::Remove(const std::string& name) {
  const std::size_t index = Find(name);
  if (index == file_.slots.size()) throw EKeyRing("the key ring has no reader named " + name);
  // Links do not count. With two passwords and a link, one password can go; the other is then
  // refused, since Open needs a password slot, while the link can still be removed.
  const auto passwords = std::count_if(file_.slots.begin(), file_.slots.end(),
                                       [](const KeyRingSlot& slot) { return slot.slot.kind == SlotKind::kPassword; });
  if (file_.slots[index].slot.kind == SlotKind::kPassword && passwords == 1)
    throw EKeyRing(name + " has the key ring's last password; add another reader with a password first");
  // Both lists lose the same index, or every later reader would be paired with a neighbour's KEK.
  file_.slots.erase(file_.slots.begin() + static_cast<std::ptrdiff_t>(index));
  keks_.erase(keks_.begin() + static_cast<std::ptrdiff_t>(index));
}

// The site stays, so the KEKs derived for it remain valid and passwords and links go on working.
// The new ring is built in full before it replaces this one, so an exception on the way leaves the
// old one whole.
void KeyRing::Rekey() {
  KeyRing next;
  next.file_.site = file_.site;
  next.contentKey_ = NewContentKey();
  for (std::size_t k = 0; k < file_.slots.size(); ++k)
    next.Add(file_.slots[k].name, file_.slots[k].slot.kind, keks_[k], file_.slots[k].created);
  *this = std::move(next);
}

StrongSiteKeys KeyRing::SiteKeys(std::optional<int> rememberDays) const {
  StrongSiteKeys keys;
  keys.params.site = file_.site;
  keys.params.rememberDays = rememberDays;
  keys.contentKey = contentKey_;
  // Passwords come first, then links, each in ring order: password A, link B, password C gives A,
  // C, B. RelockedPage compares slot lists in order, so a changed order here would make current
  // pages look outdated.
  for (const SlotKind kind : {SlotKind::kPassword, SlotKind::kLink})
    for (const KeyRingSlot& slot : file_.slots)
      if (slot.slot.kind == kind) keys.params.slots.push_back(slot.slot);
  return keys;
}

// Finds the key a page was locked with, which after a Rekey is not contentKey_. The KEKs outlast a
// Rekey, so they still open older pages.
std::optional<StrongKey> KeyRing::PageContentKey(const StrongV2Fields& page) const {
  const StrongSite& site = page.params.site;
  if (site.id != file_.site.id || site.salt != file_.site.salt || site.iterations != file_.site.iterations)
    return std::nullopt;
  // Page slots are not matched to readers by name, so each KEK is tried on each slot of its kind;
  // 5 password readers and 5 password slots mean up to 25 tries.
  for (std::size_t k = 0; k < keks_.size(); ++k)
    for (const StrongSlot& slot : page.params.slots)
      if (slot.kind == file_.slots[k].slot.kind)
        if (auto key = OpenSlot(site, slot, keks_[k])) return key;
  return std::nullopt;
}

// Gives nullopt when the page is up to date already, otherwise its whole new text. A changed
// reader list alone costs new slots; a changed content key costs a new encryption.
std::optional<std::string> RelockedPage(const KeyRing& ring, std::string_view page, const StrongV2Fields& fields) {
  const StrongSite& ours = ring.File().site;
  if (fields.params.site.id != ours.id)
    throw EKeyRing("a page of another site (site id " + SiteIdText(fields.params.site.id) + ", the key ring's " +
                   SiteIdText(ours.id) + ")");
  // Also empty when the site id matches but the salt or the iterations do not, since the KEKs are
  // derived from those.
  const auto pageKey = ring.PageContentKey(fields);
  if (!pageKey)
    throw EKeyRing("none of the key ring's readers opens it (it was locked for readers removed since); lock it "
                   "again from its source");
  // The remember setting is the page's own and is carried over; the slots are the ring's.
  StrongPageV2Params params = ring.SiteKeys(fields.params.rememberDays).params;
  std::string text;
  if (*pageKey == ring.ContentKey()) {
    // The content key is the same, so the encrypted text can stay and only the slots are swapped,
    // as after AddLink or Remove without Rekey.
    if (params.slots == fields.params.slots) return std::nullopt;
    WriteWithSlots(page, fields, params.slots, [&](std::string_view piece) { text += piece; });
  } else {
    // The page has an older content key, so its text is opened with that and locked anew with the
    // ring's, under a fresh salt.
    const std::string document = UnlockStrongPageV2(fields, *pageKey);
    text = StrongPageV2Text(document, ring.ContentKey(), params, NewStrongSalt());
  }
  return text;
}

KeyRingFile ReadKeyRingFile(const std::string& path) {
  std::string text;
  try {
    // The limit is 4 MiB (4194304 bytes). Only its being exceeded is reported as EKeyRing; other
    // read errors pass through as they are.
    text = ReadFile(path, kLargestKeyRing);
  } catch (const EFileTooLarge&) {
    throw EKeyRing("not a key ring: it is larger than any key ring");
  }
  return ParseKeyRing(text);
}

void WriteKeyRingFile(const std::string& path, const KeyRingFile& ring, bool create) {
  AtomicWriteOptions options;
  // A new ring must not replace a file already there, whose sealed keys would be lost; saving an
  // edited ring must replace it.
  options.overwrite = !create;
  // Readable and writable by the owner alone.
  options.newFileMode = 0600;
  const std::string text = KeyRingText(ring);
  WriteFileAtomicallyFrom(path, [&](const PieceWriter& write) { write(text); }, options);
}

// These words are stored in key ring files and compared in ParseKeyRing, so changing one makes
// existing files unreadable.
std::string SlotKindName(SlotKind kind) { return kind == SlotKind::kPassword ? "password" : "link"; }

bool KeyRingFileExists(const std::string& path) {
  std::error_code error;
  // symlink_status does not follow links, so a link whose target is gone still counts as existing.
  // A status that cannot be had counts as absent.
  return std::filesystem::exists(std::filesystem::symlink_status(PathFromUtf8(path), error));
}

KeyRing CreateKeyRingFile(const std::string& path, std::string_view passwordUtf8, const std::string& reader,
                          std::uint32_t iterations) {
  KeyRing ring = KeyRing::Create(passwordUtf8, reader, iterations);
  // Written before the ring is returned, so a failed write throws and the caller gets no ring that
  // exists only in memory.
  WriteKeyRingFile(path, ring.File(), /*create=*/true);
  return ring;
}

std::string KeyRingMadeLine(const std::string& path, const std::string& reader) {
  return "made the key ring " + path + " with one reader, " + reader +
         " (keep it with the site's sources; it holds no password)";
}

std::string KeyRingRelockHint(const std::string& path) {
  return "the published pages follow once they are locked again with --keyring " + path +
         " or relocked (veilmark-cli relock LOCKED_DIR -r --keyring " + path + ")";
}

// Lists the pages first and rewrites them afterwards, so files put in place along the way cannot
// disturb the walk. A failing folder walk throws before any page is touched; a failing page is
// noted and counted, and the rest go on.
RelockCounts RelockPages(const KeyRing& ring, const std::string& root, bool recursive, std::uint64_t maxPageSize,
                         const std::function<void(const std::string& line)>& note) {
  namespace fs = std::filesystem;
  std::vector<fs::path> pages;
  const auto isPage = [](const fs::path& path) {
    std::string extension = Utf8FromPath(path.extension());
    // Taking unsigned char matters: std::tolower is undefined for negative values, which a
    // non-ASCII byte in a plain char may have.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension == ".html" || extension == ".htm";
  };
  std::error_code error;
  const fs::path rootPath = PathFromUtf8(root);
  if (!fs::is_directory(rootPath, error)) {
    // A file named directly is taken whatever its extension; the filter is for folders.
    pages.push_back(rootPath);
  } else if (recursive) {
    // is_regular_file follows links, hence the separate link test. An error ends the loop and is
    // tested after it, so a half-read folder is not taken for a whole one.
    for (fs::recursive_directory_iterator it(rootPath, error), end; !error && it != end; it.increment(error))
      if (it->is_regular_file() && !it->is_symlink() && isPage(it->path())) pages.push_back(it->path());
  } else {
    for (fs::directory_iterator it(rootPath, error), end; !error && it != end; it.increment(error))
      if (it->is_regular_file() && !it->is_symlink() && isPage(it->path())) pages.push_back(it->path());
  }
  if (error) throw EFileError("read the folder", root, error.value());
  // Directory order is unspecified; sorting gives the notes a steady order.
  std::sort(pages.begin(), pages.end());

  RelockCounts counts;
  for (const fs::path& page : pages) {
    const std::string shown = Utf8FromPath(page);
    try {
      const std::string bytes = ReadFile(shown, maxPageSize);
      const auto fields = StrongPageV2Fields(bytes);
      if (!fields) {
        // Of the files left alone only these get a note; other pages without the newer format's
        // fields are just counted.
        if (LockedPageFormat(bytes) == LockedFormat::kStrong)
          note(shown + ": a page of the first strong version, left as it is (lock it again from its "
                       "source to bring it into the key ring)");
        ++counts.leftAlone;
        continue;
      }
      const auto text = RelockedPage(ring, bytes, *fields);
      // An up-to-date page is not written at all, so its file stays untouched.
      if (!text) {
        ++counts.unchanged;
        continue;
      }
      WriteFileAtomically(shown, *text, /*overwrite=*/true);
      ++counts.relocked;
    } catch (const EKeyRing& refused) {
      note(shown + " failed: " + refused.what());
      ++counts.failed;
    } catch (const EStrongUnlockFailed&) {
      note(shown + " failed: its text does not open with its key: the page is damaged");
      ++counts.failed;
    } catch (const std::exception& failure) {
      note(shown + " failed: " + failure.what());
      ++counts.failed;
    }
  }
  return counts;
}

// All four counts are printed, zeros too, as in "relocked 3, unchanged 0, left alone 1, failed 0";
// together they make up the pages found.
std::string RelockLine(const RelockCounts& counts) {
  return "relocked " + std::to_string(counts.relocked) + ", unchanged " + std::to_string(counts.unchanged) +
         ", left alone " + std::to_string(counts.leftAlone) + ", failed " + std::to_string(counts.failed);
}

}  // namespace lockcore
