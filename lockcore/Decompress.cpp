/*
 * Turns gzip or brotli bytes back into plain ones in memory, refusing to grow past a caller's
 * limit. CompressionOf picks the format, and Decompress hands the bytes to the decoder for it.
 * Both decoders follow one pattern: fill a 64 KB buffer, append it to the result, check the limit,
 * then look at the decoder's status. Failures leave as exceptions whose text is the reason to
 * show.
 */
#include "lockcore/Decompress.h"

#ifndef VEILMARK_WITHOUT_BROTLI
#include <brotli/decode.h>
#endif
#include <zlib.h>

#include <memory>
#include <stdexcept>

namespace lockcore {
namespace {

// Whole megabytes are shown as such: a limit of 536870912 gives "512 MB", while 1000 gives "1000
// bytes".
std::string TooLarge(std::size_t limit) {
  const std::string size =
      limit % (1 << 20) == 0 ? std::to_string(limit >> 20) + " MB" : std::to_string(limit) + " bytes";
  return "it holds more than " + size + " once decompressed";
}

std::string Gunzip(std::string_view bytes, std::size_t limit) {
  z_stream stream{};
  // Adding 16 to the window bits makes zlib expect a gzip header and trailer, not its own zlib
  // wrapper.
  if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) throw std::runtime_error("cannot start zlib");
  // Made only once the start has succeeded; from here inflateEnd runs on return and on every
  // throw.
  const std::unique_ptr<z_stream, int (*)(z_stream*)> end(&stream, inflateEnd);
  std::string out;
  char buffer[1 << 16];
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream.avail_in = static_cast<uInt>(bytes.size());
  for (;;) {
    stream.next_out = reinterpret_cast<Bytef*>(buffer);
    stream.avail_out = sizeof buffer;
    const int result = inflate(&stream, Z_NO_FLUSH);
    out.append(buffer, sizeof buffer - stream.avail_out);
    // Checked after each buffer, so the result passes the limit by at most 64 KB before the
    // decoder is stopped.
    if (out.size() > limit) throw std::runtime_error(TooLarge(limit));
    if (result == Z_STREAM_END) {
      // gzip allows members one after another; trailing zero bytes are padding.
      std::string_view rest(reinterpret_cast<const char*>(stream.next_in), stream.avail_in);
      while (!rest.empty() && rest.front() == '\0') rest.remove_prefix(1);
      if (rest.empty()) return out;
      // The reset keeps next_in and avail_in, so the next round starts on the following member and
      // its output joins the same string.
      if (inflateReset(&stream) != Z_OK) throw std::runtime_error("damaged gzip data");
      continue;
    }
    // No progress and no input left means the stream was cut short; empty input ends here too.
    if (result == Z_BUF_ERROR && stream.avail_in == 0) throw std::runtime_error("the gzip data ends early");
    if (result != Z_OK) throw std::runtime_error("damaged gzip data");
  }
}

#ifdef VEILMARK_WITHOUT_BROTLI
// A build without the brotli decoder (Windows: no brotli library for it here) says so: the file
// is reported as not read, never passed over as holding nothing.
std::string Unbrotli(std::string_view, std::size_t) {
  throw std::runtime_error("brotli files cannot be opened by this build of Veilmark");
}
#else
std::string Unbrotli(std::string_view bytes, std::size_t limit) {
  const std::unique_ptr<BrotliDecoderState, void (*)(BrotliDecoderState*)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), BrotliDecoderDestroyInstance);
  if (!state) throw std::bad_alloc();
  std::string out;
  const uint8_t* in = reinterpret_cast<const uint8_t*>(bytes.data());
  std::size_t available = bytes.size();
  uint8_t buffer[1 << 16];
  for (;;) {
    uint8_t* next = buffer;
    std::size_t room = sizeof buffer;
    const BrotliDecoderResult result =
        BrotliDecoderDecompressStream(state.get(), &available, &in, &room, &next, nullptr);
    out.append(reinterpret_cast<const char*>(buffer), sizeof buffer - room);
    if (out.size() > limit) throw std::runtime_error(TooLarge(limit));
    if (result == BROTLI_DECODER_RESULT_SUCCESS) {
      if (available != 0) throw std::runtime_error("data follows the brotli stream");
      return out;
    }
    // The whole input was offered at once, so a wish for more means it is cut short. The one
    // result not handled here, a full output buffer, goes round again.
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) throw std::runtime_error("the brotli data ends early");
    if (result == BROTLI_DECODER_RESULT_ERROR) throw std::runtime_error("not brotli data, or damaged");
  }
}
#endif

bool EndsWith(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

}  // namespace

Compression CompressionOf(std::string_view name, std::string_view bytes) {
  // Content goes before the name: gzip bytes in a file named "x.br" count as gzip.
  if (bytes.size() >= 3 && bytes.substr(0, 3) == "\x1F\x8B\x08") return Compression::kGzip;
  if (EndsWith(name, ".br")) return Compression::kBrotli;
  return Compression::kNone;
}

const char* CompressionName(Compression compression) {
  switch (compression) {
    case Compression::kGzip: return "gzip";
    case Compression::kBrotli: return "brotli";
    case Compression::kNone: break;
  }
  return "";
}

std::string Decompress(std::string_view bytes, Compression compression, std::size_t limit) {
  switch (compression) {
    case Compression::kGzip: return Gunzip(bytes, limit);
    case Compression::kBrotli: return Unbrotli(bytes, limit);
    case Compression::kNone: break;
  }
  return std::string(bytes);
}

}  // namespace lockcore
