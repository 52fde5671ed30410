// Locking and unlocking pages, the one way every front-end does it. A page's bytes are decoded as
// a browser would, parsed once, and locked in a format; `PageCipher` is that format for a batch
// of pages (the folder job): lock a page's bytes, unlock a locked page's bytes, and recognise a
// page that is already locked. One object holds one password (and whatever is derived from it
// once per batch), and is used from many threads.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "lockcore/LockedPage.h"
#include "lockcore/SealedFile.h"
#include "lockcore/StrongPageV2.h"

namespace lockcore {

// Reads up to `want` bytes of a page into `into`; 0 at the end.
using ReadSome = std::function<std::size_t(char* into, std::size_t want)>;

class PageCipher {
 public:
  virtual ~PageCipher() = default;
  // The locked page for a page's bytes (any encoding a browser would read). Thread-safe.
  virtual std::string Lock(std::string pageBytes) const = 0;
  // The same page handed to `sink` in pieces, so that a large one need not stand in memory whole
  // a second time. Thread-safe.
  virtual void LockTo(std::string pageBytes, const TextSink& sink) const;
  // Locks a page read a piece at a time: `start` is its first bytes (kStreamedStart of them, or
  // all when it is shorter) and `readSome` gives the others, 0 at the end. The page is written
  // to `sink` as it is read where the format can do so, else read whole first. Returns false,
  // with part of a page handed to `sink`, when the page turns out to need reading whole (its
  // bytes are not what its start promised): the caller throws away what `sink` got and locks
  // the whole page with LockTo. Thread-safe.
  virtual bool LockAsRead(std::string start, const ReadSome& readSome, const TextSink& sink) const;
  // The page markup a locked page carries, as UTF-8; throws std::runtime_error with the reason
  // when it cannot. Thread-safe.
  virtual std::string Unlock(std::string_view lockedBytes) const = 0;
  // Whether the bytes are a locked page in any format this program writes.
  virtual bool IsLocked(std::string_view bytes) const = 0;
  // Whether a locked page carries the whole document; else only the body (and what the head
  // holds for the page's look has to move into the body to come along).
  virtual bool KeepsHead() const = 0;
  // Derives now what locking derives from the password once per batch, so that a job can run it
  // beside its first pages; a format that derives nothing does nothing. Thread-safe.
  virtual void Prepare() const {}

  // A site's other files, sealed under its content key (lockcore/SealedFile.h): only the strong
  // format has one. The default refuses, with std::runtime_error.
  virtual bool SealsFiles() const { return false; }
  // The locked page of a site whose files are sealed; `siteRoot` is the way from the page to the
  // site's root ("./", "../", ...).
  virtual std::string LockInSite(std::string pageBytes, const std::string& siteRoot) const;
  // Seals (or opens) the file `read` gives for its `path` under the site's root. Opening takes
  // the content key of a site whose page this object has unlocked. Thread-safe.
  virtual void SealSiteFile(const ByteReader& read, std::string_view path, const ByteSink& sink) const;
  virtual void OpenSiteFile(const ByteReader& read, std::string_view path, const ByteSink& sink) const;
};

// Whether a newly locked strong page offers "Remember on this device" when its owner does not
// say: it does not. A kept key opens every page locked with it, on a device others may use, so
// the owner asks for it (veilmark-cli --remember, the folder dialog's box).
inline constexpr bool kRememberByDefault = false;
// How long newly locked pages offer to keep their key, in days (0: until the browser closes), or
// nullopt when they do not offer it: from the owner's choices, each unset when not made. Days
// given ask for remembering; a `remember` of false wins.
std::optional<int> RememberDays(std::optional<bool> remember, std::optional<int> days = std::nullopt);

// What a front-end chose to lock (or unlock) with: the one way a cipher is made.
struct CipherChoice {
  bool classic = false;      // the classic format; else the strong one
  std::string passwordUtf8;  // not empty (with `keys`, only for unlocking)
  // The strong format's choices; the classic one has none.
  std::uint32_t iterations = kDefaultIterations;
  std::optional<int> rememberDays;     // RememberDays; nullopt: the pages do not offer it
  std::optional<LinkToken> linkToken;  // a new site's link slot (a share link), when asked for
  std::optional<StrongSiteKeys> keys;  // the site's keys when given (a key ring's): no new site
  OwnerLook look;                      // the owner's words and look of the prompt
  std::optional<PageFrame> frame;      // the owner's template around it
};
// The cipher for a choice. Throws std::invalid_argument for an empty password or an iteration
// count out of range.
std::unique_ptr<PageCipher> MakeCipher(const CipherChoice& choice);
// Whether a page whose first bytes are `start` is locked as it is read in the chosen format
// (PageCipher::LockAsRead), so that it need not be read whole first.
bool LocksAsRead(const CipherChoice& choice, std::string_view start);

// The classic format: the fixed page text with the character-shift cipher.
std::unique_ptr<PageCipher> MakeClassicCipher(std::u16string password);
// The strong format (version 2): one new site for every page locked through this object (one
// content key, one password slot, the key derived once), and the pages offer "Remember on this
// device" for `rememberDays` (nullopt: they do not), so a key kept for one page opens them all.
// Unlocks pages of every format with the password (deriving each salt's key once). Throws
// std::invalid_argument for an iteration count out of range.
std::unique_ptr<PageCipher> MakeStrongCipher(std::string passwordUtf8, std::uint32_t iterations,
                                             std::optional<int> rememberDays);
// The same with the site's keys given (a key ring's, or with a link slot); `passwordUtf8` only
// unlocks.
std::unique_ptr<PageCipher> MakeStrongCipher(StrongSiteKeys keys, std::string passwordUtf8);

// --- The classic format on one page's bytes, as the locking page does it in a browser. --------
// The body markup (UTF-8) of a page given as its file's bytes, which it takes over: they are
// let go as soon as they are parsed. A byte order mark is taken by the decoder, as in browsers.
std::string PageBodyMarkup(std::string bytes);
// The locked page's text for a page's bytes and a password (not empty).
std::string LockPage(std::string bytes, std::u16string_view password);
// The same text handed to `sink` in pieces, for large pages.
void LockPageTo(std::string bytes, std::u16string_view password, const TextSink& sink);

// --- The strong format on a page read a piece at a time. --------------------------------------
// How much of a page LockStrongStreamed wants first: more than one chunk, so that a page that
// fits in one is simply read whole.
inline constexpr std::size_t kStreamedStart = kChunkSize + 1;
// Whether a page whose first bytes are `start` (kStreamedStart of them, and more to come) can
// be locked as it is read: UTF-8 by its byte order mark or its declaration, or declaring none;
// text by its first bytes; not the start of a locked page of any format. Otherwise the whole page
// is read first (WhyNotLockable, then the page's decoding, decide).
bool CanLockStreamed(std::string_view start);
// Writes the strong page for a page whose first bytes are `start` and whose other bytes come
// from `readSome`, as they arrive, holding about two chunks of it: the same bytes
// StrongPageV2Text writes for the page's text. Returns false, with part of a page written,
// when the bytes turn out not to be valid UTF-8 after all: a browser then reads the whole page
// otherwise (windows-1252, or U+FFFD for each bad sequence), so the caller throws away what it
// was handed and reads the whole page.
bool LockStrongStreamed(std::string start, const ReadSome& readSome, const StrongSiteKeys& keys,
                        const StrongSalt& pageSalt, const TextSink& sink);

struct ClassicUnlocked {
  std::string body;   // UTF-8
  bool readsAsText;   // false: most likely a wrong password (the cipher has no check of its own)
};
// The body a classic locked page carries, deciphered with the password; nullopt when the text is
// not a locked page.
std::optional<ClassicUnlocked> UnlockPage(std::string_view lockedPage, std::u16string_view password);

}  // namespace lockcore
