/*
 * Seals a file's bytes into a fixed header and a run of AES-GCM chunks, and opens such bytes
 * again. SealFile and OpenSealedFile are the streaming pair, with SealBytes and OpenSealedBytes
 * running them over strings. Both sides derive the file's key from the header and the path, then
 * read one chunk ahead so that the last chunk is known before its nonce is made. The header is
 * also each chunk's additional data, so a changed header byte fails the first tag. StaysPublic is
 * separate and judges a file by its path alone.
 */
#include "lockcore/SealedFile.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "generated/StrongPageTemplates.h"
#include "lockcore/ExcludePattern.h"
#include "lockcore/StrongFormat.h"

namespace lockcore {
namespace {

constexpr std::size_t kTag = 16;
constexpr std::size_t kSealedChunk = kChunkSize + kTag;
// The magic's 8 bytes, the version byte, the 16-byte site id and the 16-byte salt make 41.
static_assert(kSealedFileHeaderSize == kSealedFileMagic.size() + 1 + 16 + 16);

// Chunk `index`'s nonce: the index as 11 bytes big-endian, then 1 for the last chunk, else 0
// (as a page's chunks).
StrongNonce ChunkNonce(std::size_t index, bool last) {
  StrongNonce nonce{};
  // Filled from the low byte backwards: index 258 (0x0102) puts 2 in byte 10 and 1 in byte 9.
  for (int at = 10; at >= 0; --at, index >>= 8) nonce[static_cast<std::size_t>(at)] = static_cast<unsigned char>(index & 0xFF);
  nonce[11] = last ? 1 : 0;
  return nonce;
}

std::string HeaderBytes(const SiteId& site, const StrongSalt& salt) {
  std::string header(kSealedFileMagic);
  header += static_cast<char>(kStrongVersion2);
  header.append(reinterpret_cast<const char*>(site.data()), site.size());
  header.append(reinterpret_cast<const char*>(salt.data()), salt.size());
  return header;
}

// Reads until `size` bytes are in or the input ends.
std::size_t ReadFull(const ByteReader& read, std::string& buffer, std::size_t size) {
  // Sized in full first because the reader writes straight into the buffer; the resize at the end
  // cuts it to what came. A short read is not taken as the end, only a read of 0 is.
  buffer.resize(size);
  std::size_t have = 0;
  while (have < size) {
    const std::size_t got = read(buffer.data() + have, size - have);
    if (got == 0) break;
    have += got;
  }
  buffer.resize(have);
  return have;
}

}  // namespace

std::optional<SealedFileHeader> ReadSealedFileHeader(std::string_view bytes) {
  // The size test keeps both copies in range: the site id is bytes 9 to 24 and the salt bytes 25
  // to 40.
  if (!StartsAsSealedFile(bytes) || bytes.size() < kSealedFileHeaderSize) return std::nullopt;
  SealedFileHeader header;
  const std::size_t siteAt = kSealedFileMagic.size() + 1;
  std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(siteAt), 16, header.site.begin());
  std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(siteAt + 16), 16, header.salt.begin());
  return header;
}

bool StartsAsSealedFile(std::string_view bytes) {
  // Strictly longer than the magic, so that the version byte read next exists.
  return bytes.size() > kSealedFileMagic.size() && bytes.starts_with(kSealedFileMagic) &&
         bytes[kSealedFileMagic.size()] == static_cast<char>(kStrongVersion2);
}

StrongKey SealedFileKey(const StrongKey& contentKey, const SealedFileHeader& header, std::string_view path) {
  // The path goes in exactly as given, so the sealer and the opener must spell it alike: "a/b.png"
  // and "./a/b.png" give different keys.
  const std::string info = std::string(kV2FileKeyInfo) + SiteIdText(header.site) + std::string(kV2FileKeyPath) + std::string(path);
  const auto bytes = HkdfSha256(contentKey, header.salt, info, 32);
  StrongKey key{};
  std::copy(bytes.begin(), bytes.end(), key.begin());
  return key;
}

void SealFile(const ByteReader& read, std::string_view path, const StrongKey& contentKey, const SiteId& site,
              const StrongSalt& salt, const ByteSink& sink) {
  const std::string header = HeaderBytes(site, salt);
  // Chunk nonces count from 0 for each file, so a salt must not be used again with the same
  // content key, site and path: key and nonces would both repeat.
  const StrongKey key = SealedFileKey(contentKey, {site, salt}, path);
  sink(header);
  // One chunk read ahead, so the last one is known as the last when it is sealed.
  std::string current, next;
  ReadFull(read, current, kChunkSize);
  for (std::size_t index = 0;; ++index) {
    // A short chunk is the last without another read; a full one is the last when nothing follows.
    // A file of 1048576 bytes is thus one chunk, one of 1048577 is two, and an empty file is a
    // single chunk holding only its tag.
    const bool last = current.size() < kChunkSize || ReadFull(read, next, kChunkSize) == 0;
    sink(AesGcmSeal(key, ChunkNonce(index, last), header, current));
    if (last) return;
    current.swap(next);
  }
}

std::string SealBytes(std::string_view plain, std::string_view path, const StrongKey& contentKey, const SiteId& site,
                      const StrongSalt& salt) {
  std::size_t at = 0;
  std::string sealed;
  SealFile(
      [&](char* buffer, std::size_t size) {
        // Gives 0 once the text is used up, which is what ends ReadFull.
        const std::size_t count = std::min(size, plain.size() - at);
        std::copy_n(plain.data() + at, count, buffer);
        at += count;
        return count;
      },
      path, contentKey, site, salt, [&](std::string_view piece) { sealed += piece; });
  return sealed;
}

void OpenSealedFile(const ByteReader& read, std::string_view path,
                    const std::function<std::optional<StrongKey>(const SiteId&)>& keyFor, const ByteSink& sink) {
  std::string header;
  ReadFull(read, header, kSealedFileHeaderSize);
  const auto fields = ReadSealedFileHeader(header);
  if (!fields) throw ESealedFileRefused("not a sealed file");
  // The site id is still unproven here; it is confirmed when the first chunk's tag holds, since
  // the header is authenticated with it.
  const auto contentKey = keyFor(fields->site);
  if (!contentKey) throw ESealedFileRefused("sealed for another site (no page of site " + SiteIdText(fields->site) + " was opened)");
  const StrongKey key = SealedFileKey(*contentKey, *fields, path);
  std::string current, next;
  ReadFull(read, current, kSealedChunk);
  for (std::size_t index = 0;; ++index) {
    // When whole chunks are missing from the end, the chunk now last was sealed with flag 0 but is
    // opened with flag 1, so its tag fails.
    const bool last = current.size() < kSealedChunk || ReadFull(read, next, kSealedChunk) == 0;
    // A whole chunk but the last; the last is empty only when it is the only one.
    if (current.size() < kTag || (last && index > 0 && current.size() == kTag))
      throw ESealedFileRefused("damaged or cut off");
    // The nonce comes from the chunk's position, so chunks swapped, repeated or left out fail
    // here.
    const auto plain = AesGcmOpen(key, ChunkNonce(index, last), header, current);
    if (!plain) throw ESealedFileRefused("damaged, cut off, or sealed for another path or site");
    // Pieces already handed on are not taken back when a later chunk throws, so a caller must
    // discard its partial output then.
    sink(*plain);
    if (last) return;
    current.swap(next);
  }
}

// The given key is used for whatever site the header names, so a key of another site shows up as a
// failed tag, not as an unknown site.
std::string OpenSealedBytes(std::string_view sealed, std::string_view path, const StrongKey& contentKey) {
  std::size_t at = 0;
  std::string plain;
  OpenSealedFile(
      [&](char* buffer, std::size_t size) {
        const std::size_t count = std::min(size, sealed.size() - at);
        std::copy_n(sealed.data() + at, count, buffer);
        at += count;
        return count;
      },
      path, [&](const SiteId&) { return std::optional<StrongKey>(contentKey); },
      [&](std::string_view piece) { plain += piece; });
  return plain;
}

std::string_view ServiceWorkerScript() { return strong_page_templates::kServiceWorker; }

bool StaysPublic(const std::string& relativePath, const std::vector<std::string>& publicPatterns) {
  // Compared with the whole path, case included: "robots.txt" matches but "img/robots.txt" does
  // not.
  static const std::array<std::string_view, 6> kAtRoot{"robots.txt", "favicon.ico", "_headers", "_redirects", "CNAME", ".htaccess"};
  if (std::find(kAtRoot.begin(), kAtRoot.end(), relativePath) != kAtRoot.end()) return true;
  if (relativePath.starts_with(".well-known/")) return true;
  const auto slash = relativePath.rfind('/');
  // The name after the last slash, or the whole path when there is none: "docs/.htaccess" gives
  // ".htaccess".
  if (relativePath.substr(slash == std::string::npos ? 0 : slash + 1) == ".htaccess") return true;
  return ExcludingPattern(publicPatterns, relativePath) != nullptr;
}

}  // namespace lockcore
