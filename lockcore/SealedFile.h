// A site's other files (images, style sheets, scripts, PDFs, ...) sealed under the site's content
// key, one file at a time, as raw bytes: a fixed header (magic, version, site id, the file's
// salt), then the file in sealed chunks of the strong format's chunk size, each chunk's nonce
// its index and a last-chunk flag. The file's key comes from the content key and the file's
// path under the site's root, so a sealed file moved to another path, or another site's file,
// does not open. The reader's service worker (lockcore/templates/veilmark-sw.js) opens the same
// bytes with WebCrypto; docs/locked-page-formats.md describes every byte.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "lockcore/StrongPageV2.h"

namespace lockcore {

// Fills `buffer` from the start with up to `size` bytes; fewer only at the end of the input.
using ByteReader = std::function<std::size_t(char* buffer, std::size_t size)>;
using ByteSink = std::function<void(std::string_view piece)>;

struct SealedFileHeader {
  SiteId site{};
  StrongSalt salt{};
};

// The header of a sealed file, when `bytes` start with one.
std::optional<SealedFileHeader> ReadSealedFileHeader(std::string_view bytes);
// Whether a file's first bytes are a sealed file's.
bool StartsAsSealedFile(std::string_view bytes);

// The file's key: HKDF-SHA256 of the content key, salt the file's salt, info naming the site
// and the path ("/"-separated, under the site's root).
StrongKey SealedFileKey(const StrongKey& contentKey, const SealedFileHeader& header, std::string_view path);

// Seals what `read` gives, a chunk at a time, to `sink`.
void SealFile(const ByteReader& read, std::string_view path, const StrongKey& contentKey, const SiteId& site,
              const StrongSalt& salt, const ByteSink& sink);
std::string SealBytes(std::string_view plain, std::string_view path, const StrongKey& contentKey, const SiteId& site,
                      const StrongSalt& salt);

// The sealed file could not be opened: damaged, cut off, another path's or another site's.
class ESealedFileRefused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Opens what `read` gives to `sink`, a chunk at a time; each chunk is handed on only once its tag
// holds, and a file cut off at a chunk's end fails at its end. `keyFor` gives the content key of
// the site the header names (nullopt: not known). Throws ESealedFileRefused.
void OpenSealedFile(const ByteReader& read, std::string_view path,
                    const std::function<std::optional<StrongKey>(const SiteId&)>& keyFor, const ByteSink& sink);
std::string OpenSealedBytes(std::string_view sealed, std::string_view path, const StrongKey& contentKey);

// The service worker written at the root of a site whose files are sealed (kServiceWorkerName).
std::string_view ServiceWorkerScript();

// Files a site keeps in the clear for the host, the browsers and the crawlers that read them:
// robots.txt, favicon.ico, .well-known/, _headers, _redirects and CNAME at the root, .htaccess
// in any folder; and whatever `publicPatterns` name (lockcore::MatchesExclude's meaning).
bool StaysPublic(const std::string& relativePath, const std::vector<std::string>& publicPatterns);

}  // namespace lockcore
