// Text as the leak audit compares it. Any file's text (a page, markdown, a feed, JSON, a script)
// is read into a stream of words with its markup, character references (&eacute;, &#233;) and
// string escapes (\u00e9, \n, \") undone, whitespace and case folded, so that two copies of one
// text that differ only in those ways give the same words. Each word carries where it stands in
// the text read, for the audit's report.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace lockcore::audit {

struct Word {
  std::uint64_t hash = 0;  // of the case-folded word
  std::size_t begin = 0;   // the bytes of the text read that the word came from
  std::size_t end = 0;
};

// Text runs on through markup within one channel; an attribute's value is a run of its own.
enum class Channel { kText = 0, kAttribute = 1 };
// The text of a title element, or of a string in quotes (a JSON or script string), read as one
// piece: the audit looks for a locked page's title there, where a few words say a lot.
enum class Unit { kTitleElement, kQuoted };

class WordSink {
 public:
  virtual ~WordSink() = default;
  virtual void OnWord(const Word& word, Channel channel) = 0;
  // What follows on the channel does not run on from what came before.
  virtual void OnBreak(Channel) {}
  virtual void OnUnitBegin(Unit) {}
  // `complete`: the unit was closed (a string left open at the end of its line is not).
  virtual void OnUnitEnd(Unit, bool /*complete*/) {}
};

struct WordOptions {
  // Single quotes delimit strings too (scripts); in prose they are apostrophes.
  bool singleQuotedStrings = false;
};

// Reads UTF-8 text into words. Words are runs of letters and digits; a word of one letter or
// digit is dropped (it is mostly what is left of an apostrophe or an escape), except ideographs
// and kana, each of which is a word. Tags end words; their attribute values are read on the
// attribute channel. Linear in the text's size.
void ReadWords(std::string_view utf8, const WordOptions& options, WordSink& sink);

// The word hashes of a short text in order (a title, a heading).
std::vector<std::uint64_t> WordHashes(std::string_view utf8);

// The text of the first word in utf8[begin, end), as it reads (entities and escapes undone).
std::string FirstWordText(std::string_view utf8, std::size_t begin, std::size_t end);

// One hash for a run of word hashes, order kept: Σ w[i]·P^(n-1-i) (mod 2^64), so a run can be
// rolled along a stream one word at a time.
constexpr std::uint64_t kRunMultiplier = 0x9E3779B97F4A7C15ull;
inline std::uint64_t ExtendRun(std::uint64_t run, std::uint64_t word) { return run * kRunMultiplier + word; }
std::uint64_t RunHash(const std::vector<std::uint64_t>& words);

}  // namespace lockcore::audit
