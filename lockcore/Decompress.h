// Opening compressed copies of a site's files (page.html.gz, data.json.br): servers hand them
// out as they are, so what they hold is published just as a plain file is.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace lockcore {

enum class Compression { kNone, kGzip, kBrotli };

// gzip by its magic number; brotli, which has none, by a name ending in ".br".
Compression CompressionOf(std::string_view name, std::string_view bytes);
// "gzip", "brotli", or "" for kNone.
const char* CompressionName(Compression compression);

// The bytes decompressed (every member of a gzip file). Throws std::runtime_error with the
// reason when they are damaged or would come to more than `limit` bytes.
std::string Decompress(std::string_view bytes, Compression compression, std::size_t limit);

}  // namespace lockcore
