// The page format a batch of pages is locked in, seen from the folder job: lock a page's bytes,
// unlock a locked page's bytes, and recognise a page that is already locked. One object holds
// one password (and whatever is derived from it once per batch), and is used from many threads.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace lockcore {

class PageCipher {
 public:
  virtual ~PageCipher() = default;
  // The locked page for a page's bytes (any encoding a browser would read). Thread-safe.
  virtual std::string Lock(std::string pageBytes) const = 0;
  // The page markup a locked page carries, as UTF-8; throws std::runtime_error with the reason
  // when it cannot. Thread-safe.
  virtual std::string Unlock(std::string_view lockedBytes) const = 0;
  // Whether the bytes are a locked page in any format this program writes.
  virtual bool IsLocked(std::string_view bytes) const = 0;
  // Whether a locked page carries the whole document; else only the body (and what the head
  // holds for the page's look has to move into the body to come along).
  virtual bool KeepsHead() const = 0;
};

// The classic format: the fixed page text with the character-shift cipher.
std::unique_ptr<PageCipher> MakeClassicCipher(std::u16string password);
// The strong format: the key is derived once, with one new salt, for every page locked through
// this object, and the pages offer "Remember on this device", so a key kept for one page opens
// them all. Unlocks pages of either format (deriving each other salt's key once). Throws
// std::invalid_argument for an iteration count out of range.
std::unique_ptr<PageCipher> MakeStrongCipher(std::string passwordUtf8, std::uint32_t iterations);

}  // namespace lockcore
