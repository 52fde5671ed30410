#include "lockcore/Audit.h"
#include "lockcore/Json.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <span>
#include <type_traits>
#include <mutex>
#include <optional>
#include <thread>
#include <tuple>
#include <unordered_map>

#include "lockcore/AuditWords.h"
#include "lockcore/Decompress.h"
#include "lockcore/FileError.h"
#include "lockcore/Files.h"
#include "lockcore/PageCipher.h"
#include "lockcore/PlainText.h"
#include "lockcore/StrongPage.h"
#include "lockcore/TextDecoding.h"
#include "lockcore/Unicode.h"
#include "lockcore/Utf8Path.h"

namespace fs = std::filesystem;

namespace lockcore {
namespace {

using audit::Channel;
using audit::Unit;
using audit::Word;

// Eight words in a row is rarely said twice by chance, and a copy whose markup differs still
// keeps most runs of eight whole.
constexpr std::size_t kShingleWords = 8;
// Titles and headings longer than this are found as text.
constexpr std::size_t kMaxTitleWords = 64;
// h2 ... h6 count as titles only from this length on ("Usage", "See also" say little).
constexpr std::size_t kMinSubheadingWords = 3;

std::uint64_t Power(std::uint64_t base, std::size_t exponent) {
  std::uint64_t result = 1;
  while (exponent--) result *= base;
  return result;
}
const std::uint64_t kDropOldest = Power(audit::kRunMultiplier, kShingleWords);

// A title's key: its words' run hash and how many there are.
std::uint64_t TitleKey(std::uint64_t run, std::size_t words) { return run + words * 0xD6E8FEB86659FD93ull; }

// Shingle hash -> a number (the set of pages that hold it); open addressing, as there are
// millions.
class ShingleTable {
 public:
  std::uint32_t Find(std::uint64_t key) const {
    if (slots_.empty()) return 0;
    key = key ? key : 1;
    for (std::size_t k = Slot(key);; k = (k + 1) & (slots_.size() - 1)) {
      if (slots_[k].key == key) return slots_[k].set;
      if (slots_[k].key == 0) return 0;
    }
  }
  void Prefetch(std::uint64_t key) const {
    if (!slots_.empty()) __builtin_prefetch(&slots_[Slot(key ? key : 1)]);
  }
  // Room for `more` keys without growing on the way.
  void Reserve(std::size_t more) {
    while ((used_ + more) * 2 > slots_.size()) Grow();
  }
  std::uint32_t& operator[](std::uint64_t key) { return Insert(key); }
  template <typename Visit>
  void ForEach(const Visit& visit) {
    for (Slot_& slot : slots_)
      if (slot.key) visit(slot.set);
  }
  std::uint32_t& Insert(std::uint64_t key) {
    if ((used_ + 1) * 2 > slots_.size()) Grow();
    key = key ? key : 1;
    for (std::size_t k = Slot(key);; k = (k + 1) & (slots_.size() - 1)) {
      if (slots_[k].key == key) return slots_[k].set;
      if (slots_[k].key == 0) {
        slots_[k].key = key;
        ++used_;
        return slots_[k].set;
      }
    }
  }

 private:
  struct Slot_ {
    std::uint64_t key = 0;
    std::uint32_t set = 0;
  };
  std::size_t Slot(std::uint64_t key) const { return (key * 0x9E3779B97F4A7C15ull >> 20) & (slots_.size() - 1); }
  void Grow() {
    std::vector<Slot_> old = std::move(slots_);
    slots_.assign(std::max<std::size_t>(1024, old.size() * 2), Slot_{});
    used_ = 0;
    for (const Slot_& slot : old)
      if (slot.key) Insert(slot.key) = slot.set;
  }
  std::vector<Slot_> slots_;
  std::size_t used_ = 0;
};

// Gathers the shingles of texts, each text a run of its own.
class ShingleCollector final : public audit::WordSink {
 public:
  void Read(std::string_view text) {
    count_ = 0;
    run_ = 0;
    audit::ReadWords(text, audit::WordOptions{}, *this);
  }
  void OnWord(const Word& word, Channel channel) override {
    if (channel != Channel::kText) return;  // the page's own text has no markup left
    run_ = audit::ExtendRun(run_, word.hash);
    if (count_ >= kShingleWords) run_ -= recent_[count_ % kShingleWords] * kDropOldest;
    recent_[count_ % kShingleWords] = word.hash;
    if (++count_ >= kShingleWords) shingles.push_back(run_);
  }
  std::vector<std::uint64_t> shingles;

 private:
  std::array<std::uint64_t, kShingleWords> recent_{};
  std::size_t count_ = 0;
  std::uint64_t run_ = 0;
};

// What the index takes from one page.
struct PageKeys {
  std::vector<std::uint64_t> shingles;  // in the order read (a repeated one is found in the index)
  std::vector<std::uint64_t> titles;
};

PageKeys KeysOf(std::string_view htmlUtf8) {
  const PagePlainText text = ExtractPlainText(htmlUtf8);
  PageKeys keys;
  ShingleCollector collector;
  collector.Read(text.text);
  for (const std::string& piece : text.pieces) collector.Read(piece);
  keys.shingles = std::move(collector.shingles);
  const auto addTitle = [&](std::string_view title, std::size_t fewest) {
    const std::vector<std::uint64_t> words = audit::WordHashes(title);
    if (words.size() >= fewest && words.size() <= kMaxTitleWords)
      keys.titles.push_back(TitleKey(audit::RunHash(words), words.size()));
  };
  addTitle(text.title, 1);
  bool firstH1 = true;
  for (const PagePlainText::Heading& heading : text.headings) {
    if (heading.level == 1 && firstH1) {
      addTitle(heading.text, 1);
      firstH1 = false;
    } else {
      addTitle(heading.text, kMinSubheadingWords);
    }
  }
  return keys;
}

bool EndsWith(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

std::string LowerAscii(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 0x20);
  return text;
}

// The name without a compression's suffix, lower case.
std::string InnerName(const std::string& relative) {
  std::string name = LowerAscii(relative);
  for (const std::string_view suffix : {".gz", ".br"})
    if (EndsWith(name, suffix)) name.resize(name.size() - suffix.size());
  return name;
}

bool IsPageName(const std::string& relative) {
  const std::string name = InnerName(relative);
  return EndsWith(name, ".html") || EndsWith(name, ".htm") || EndsWith(name, ".xhtml") || EndsWith(name, ".shtml");
}

bool IsScriptName(const std::string& relative) {
  const std::string name = InnerName(relative);
  for (const std::string_view end : {".js", ".mjs", ".cjs", ".jsx", ".ts", ".tsx"})
    if (EndsWith(name, end)) return true;
  return false;
}

// A file's bytes, opened when compressed.
struct FileContent {
  std::string bytes;
  Compression compression = Compression::kNone;
  bool binary = false;  // not text: not read further
};

bool LooksBinary(std::string_view bytes) {
  if (bytes.substr(0, 2) == "\xFF\xFE" || bytes.substr(0, 2) == "\xFE\xFF") return false;  // UTF-16
  return bytes.substr(0, 8192).find('\0') != std::string_view::npos;
}

// Reads a file for the audit. Throws EFileError.
FileContent ReadContent(const std::string& path, const std::string& relative) {
  const int fd = OpenToRead(path, false);
  if (fd < 0) throw EFileError("read", relative, errno);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat info {};
  if (::fstat(fd, &info) != 0) throw EFileError("read", relative, errno);
  if (static_cast<std::uintmax_t>(info.st_size) > kMaxAuditFileBytes)
    throw EFileError("read", relative, "larger than " + std::to_string(kMaxAuditFileBytes >> 20) + " MB");
  FileContent content;
  const auto readUpTo = [&](std::size_t size) {
    const std::size_t start = content.bytes.size();
    content.bytes.resize(size);
    std::size_t done = start;
    while (done < size) {
      const ssize_t got = ::read(fd, content.bytes.data() + done, size - done);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) throw EFileError("read", relative, errno);
      if (got == 0) break;
      done += static_cast<std::size_t>(got);
    }
    content.bytes.resize(done);
    return done == size;
  };
  // The start tells a binary file; most of a site's bytes are images, and are not read whole.
  const std::size_t size = static_cast<std::size_t>(info.st_size);
  const bool more = readUpTo(std::min<std::size_t>(size, 8192)) && size > 8192;
  content.compression = CompressionOf(LowerAscii(relative), content.bytes);
  if (content.compression == Compression::kNone && LooksBinary(content.bytes)) {
    content.binary = true;
    return content;
  }
  if (more) readUpTo(size);
  if (content.compression != Compression::kNone) {
    try {
      content.bytes = Decompress(content.bytes, content.compression, kMaxAuditFileBytes);
    } catch (const std::runtime_error& failure) {
      throw EFileError("read", relative, failure.what());
    }
    content.binary = LooksBinary(content.bytes);
  }
  return content;
}

// The file's text as UTF-8: pages as browsers decode them, other files as UTF-8 unless they
// are not (then windows-1252), or UTF-16 with a byte-order mark.
std::string TextOf(std::string bytes, bool page) {
  if (page) return DecodeHtmlBytesToUtf8(std::move(bytes));
  const std::string_view view(bytes);
  if (view.substr(0, 2) == "\xFF\xFE") return Utf16ToUtf8(DecodeAs(view, "utf-16le"));
  if (view.substr(0, 2) == "\xFE\xFF") return Utf16ToUtf8(DecodeAs(view, "utf-16be"));
  if (IsValidUtf8(view)) return bytes;
  return Utf16ToUtf8(DecodeAs(view, "windows-1252"));
}

std::string Truncated(std::string word) {
  constexpr std::size_t kMost = 40;
  if (word.size() <= kMost) return word;
  std::size_t cut = kMost;
  while (cut > 0 && (static_cast<unsigned char>(word[cut]) & 0xC0) == 0x80) --cut;
  word.resize(cut);
  return word + "...";
}

// The locked pages' shingles and titles, each mapped to the set of pages that hold it.
// The locked pages' shingles and titles, each mapped to the set of pages that hold it. Pages
// are handed in one by one (from many threads); the sets are made once, when all are in: text
// that every page of a large site holds (a footer, a menu) then costs one list of pages, not
// one for every page added on the way.
struct PageIndex {
  std::mutex mutex;
  std::vector<std::string> pages;  // page id -> relative path
  std::unordered_map<std::string, std::uint32_t> pageIds;
  std::vector<PageKeys> keys;  // by page id, in the order read (a key a page repeats counts once)

  // Made by Build: key -> set id; a set's pages are setPages[setStart[id] ... setStart[id + 1]).
  ShingleTable shingles;
  std::unordered_map<std::uint64_t, std::uint32_t> titles;
  std::vector<std::uint32_t> setStart{0, 0};  // set 0: no page
  std::vector<std::uint32_t> setPages;

  std::span<const std::uint32_t> Set(std::uint32_t set) const {
    return {setPages.data() + setStart[set], setStart[set + 1] - setStart[set]};
  }

  void Add(const std::string& relative, PageKeys pageKeys) {
    std::lock_guard<std::mutex> guard(mutex);
    auto [entry, added] = pageIds.emplace(relative, static_cast<std::uint32_t>(pages.size()));
    if (added) {
      pages.push_back(relative);
      keys.emplace_back();
    }
    keys[entry->second] = std::move(pageKeys);
  }

  bool Has(const std::string& relative) {
    std::lock_guard<std::mutex> guard(mutex);
    return pageIds.count(relative) != 0;
  }

  void Build() {
    shingles = ShingleTable();
    titles.clear();
    setStart.assign({0, 0});
    setPages.clear();
    std::unordered_map<std::uint64_t, std::vector<std::uint32_t>> interned;  // a list's hash -> its set ids
    std::vector<std::uint32_t> ownSet(pages.size(), 0);  // by page: the set of that page alone
    BuildSets(&PageKeys::shingles, shingles, interned, ownSet);
    BuildSets(&PageKeys::titles, titles, interned, ownSet);
  }

 private:
  std::uint32_t NewSet(std::span<const std::uint32_t> members) {
    setPages.insert(setPages.end(), members.begin(), members.end());
    setStart.push_back(static_cast<std::uint32_t>(setPages.size()));
    return static_cast<std::uint32_t>(setStart.size() - 2);
  }

  // Maps each key of every page to the set of pages holding it: count, place, then intern the
  // lists, so keys that the same pages hold share one set. Linear in the pairs of key and page.
  template <typename Table>
  void BuildSets(std::vector<std::uint64_t> PageKeys::*which, Table& table,
                 std::unordered_map<std::uint64_t, std::vector<std::uint32_t>>& interned,
                 std::vector<std::uint32_t>& ownSet) {
    std::size_t pairs = 0;
    for (const PageKeys& page : keys) pairs += (page.*which).size();
    if constexpr (std::is_same_v<Table, ShingleTable>) table.Reserve(pairs);
    std::vector<std::uint32_t> count;     // by slot (the table holds slot + 1 meanwhile)
    std::vector<std::uint32_t> lastPage;  // by slot: the last page that held it, so repeats count once
    std::vector<std::uint32_t> slotOf;    // each pair's slot, so the table is walked once
    slotOf.reserve(pairs);
    for (std::uint32_t page = 0; page < keys.size(); ++page) {
      const std::vector<std::uint64_t>& list = keys[page].*which;
      for (std::size_t k = 0; k < list.size(); ++k) {
        if constexpr (std::is_same_v<Table, ShingleTable>) {
          constexpr std::size_t kAhead = 16;  // slots fetched ahead of their use
          if (k + kAhead < list.size()) table.Prefetch(list[k + kAhead]);
        }
        std::uint32_t& slot = table[list[k]];
        if (slot == 0) {
          count.push_back(0);
          lastPage.push_back(~std::uint32_t{0});
          slot = static_cast<std::uint32_t>(count.size());
        }
        if (lastPage[slot - 1] == page) continue;
        lastPage[slot - 1] = page;
        ++count[slot - 1];
        slotOf.push_back(slot - 1);
      }
      slotOf.push_back(~std::uint32_t{0});  // the page's end
    }
    std::vector<std::uint32_t> start(count.size() + 1, 0);
    for (std::size_t k = 0; k < count.size(); ++k) start[k + 1] = start[k] + count[k];
    std::vector<std::uint32_t> lists(start.back());
    std::vector<std::uint32_t> filled(count.size(), 0);
    std::uint32_t page = 0;
    for (const std::uint32_t slot : slotOf) {
      if (slot == ~std::uint32_t{0}) ++page;
      else lists[start[slot] + filled[slot]++] = page;
    }
    std::vector<std::uint32_t> setOfSlot(count.size());
    for (std::size_t slot = 0; slot < count.size(); ++slot) {
      const std::span<const std::uint32_t> list(lists.data() + start[slot], count[slot]);
      if (list.size() == 1) {  // most keys: one page's own, its set found without a search
        std::uint32_t& own = ownSet[list[0]];
        if (own == 0) own = NewSet(list);
        setOfSlot[slot] = own;
        continue;
      }
      std::uint64_t hash = list.size();
      for (const std::uint32_t member : list) hash = (hash ^ member) * 0x100000001B3ull;
      std::vector<std::uint32_t>& candidates = interned[hash];
      std::uint32_t set = 0;
      for (const std::uint32_t candidate : candidates)
        if (std::ranges::equal(Set(candidate), list)) set = candidate;
      if (set == 0) {
        set = NewSet(list);
        candidates.push_back(set);
      }
      setOfSlot[slot] = set;
    }
    if constexpr (std::is_same_v<Table, ShingleTable>) {
      table.ForEach([&](std::uint32_t& value) { value = setOfSlot[value - 1]; });
    } else {
      for (auto& [key, value] : table) value = setOfSlot[value - 1];
    }
  }
};

}  // namespace

struct LeakAudit::Index : PageIndex {};

namespace {

// Reads one file's words and notes, per locked page, the places that show its text: runs of
// shingles that the page holds, and titles that are the whole of a title element or string.
class FileMatcher final : public audit::WordSink {
 public:
  struct Place {
    LeakKind kind = LeakKind::kText;
    std::size_t firstBegin = 0, firstEnd = 0, lastBegin = 0, lastEnd = 0, words = 0;
  };
  struct PageHits {
    std::size_t places = 0;
    Place first;
    std::uint64_t lastPosition[2] = {~std::uint64_t{0}, ~std::uint64_t{0}};
    bool firstOpen[2] = {false, false};
  };

  // Hits are kept per page, or per set of pages for text that many pages hold (a footer):
  // that text is one finding, and a file full of it costs no more than any other.
  static constexpr std::size_t kPagesNamed = 4;
  static constexpr std::uint64_t kGroup = std::uint64_t{1} << 32;  // a key: kGroup + set id, else a page id

  // Per thread, reused from file to file: where each page's or group's hits are.
  struct Scratch {
    std::vector<std::uint32_t> slotOf;  // by page id
    std::unordered_map<std::uint32_t, std::uint32_t> groupSlot;  // by set id
    std::vector<std::pair<std::uint64_t, PageHits>> hits;
  };

  FileMatcher(const PageIndex& index, bool titleElementsAlone, Scratch& scratch)
      : index_(index), titleAlone_(titleElementsAlone), scratch_(scratch) {
    scratch_.slotOf.resize(index_.pages.size(), kNoSlot);
  }
  ~FileMatcher() {
    for (const auto& [key, hits] : scratch_.hits)
      if (key < kGroup) scratch_.slotOf[key] = kNoSlot;
    scratch_.groupSlot.clear();
    scratch_.hits.clear();
  }
  FileMatcher(const FileMatcher&) = delete;
  FileMatcher& operator=(const FileMatcher&) = delete;

  void OnWord(const Word& word, Channel channel) override {
    ChannelState& state = channels_[static_cast<int>(channel)];
    const std::size_t slot = state.count % kShingleWords;
    state.run = audit::ExtendRun(state.run, word.hash);
    if (state.count >= kShingleWords) state.run -= state.recent[slot].hash * kDropOldest;
    state.recent[slot] = word;
    ++state.count;
    const std::uint64_t position = state.position++;
    if (state.count >= kShingleWords) {
      // Looked up in batches, the table's slots fetched ahead: most of the time goes to waiting
      // on memory otherwise.
      const Word& oldest = state.recent[state.count % kShingleWords];
      pending_[pendingCount_++] = Pending{state.run, position, oldest.begin, oldest.end, word.begin, word.end, channel};
      index_.shingles.Prefetch(state.run);
      if (pendingCount_ == pending_.size()) LookUpPending();
    }
    if (channel == Channel::kText)
      for (UnitState& unit : units_)
        if (unit.open) unit.Add(word);
  }

  // Looks up the shingles not yet looked up; called before anything that depends on their hits.
  void LookUpPending() {
    for (std::size_t k = 0; k < pendingCount_; ++k) {
      const Pending& pending = pending_[k];
      if (const std::uint32_t set = index_.shingles.Find(pending.shingle)) {
        const std::span<const std::uint32_t> pages = index_.Set(set);
        if (pages.size() > kPagesNamed) Hit(kGroup + set, pending);
        else
          for (const std::uint32_t page : pages) Hit(page, pending);
      }
    }
    pendingCount_ = 0;
  }

  void OnBreak(Channel channel) override {
    ChannelState& state = channels_[static_cast<int>(channel)];
    state.count = 0;
    state.run = 0;
    state.position += kShingleWords + 1;  // no run goes on across a break
  }

  void OnUnitBegin(Unit unit) override { units_[static_cast<int>(unit)] = UnitState{true}; }

  void OnUnitEnd(Unit kind, bool complete) override {
    LookUpPending();  // so that the first place is the first in the file
    UnitState& unit = units_[static_cast<int>(kind)];
    const std::size_t fewest = kind == Unit::kTitleElement && titleAlone_ ? 1 : 2;
    if (unit.open && complete && unit.words >= fewest && unit.words <= kMaxTitleWords) {
      const auto found = index_.titles.find(TitleKey(unit.run, unit.words));
      if (found != index_.titles.end()) {
        const std::span<const std::uint32_t> pages = index_.Set(found->second);
        const auto titled = [&](std::uint64_t key) {
          PageHits& hits = HitsOf(key);
          if (hits.places++ == 0) {
            hits.first = Place{LeakKind::kTitle, unit.firstBegin, unit.firstEnd, unit.lastBegin, unit.lastEnd, unit.words};
            hits.firstOpen[0] = hits.firstOpen[1] = false;
          }
        };
        if (pages.size() > kPagesNamed) titled(kGroup + found->second);
        else
          for (const std::uint32_t page : pages) titled(page);
      }
    }
    unit.open = false;
  }

  // The pages (page ids) and groups (kGroup + set id) hit, with their places.
  const std::vector<std::pair<std::uint64_t, PageHits>>& Hits() {
    LookUpPending();
    return scratch_.hits;
  }

 private:
  struct ChannelState {
    std::array<Word, kShingleWords> recent{};
    std::size_t count = 0;
    std::uint64_t run = 0;
    std::uint64_t position = 0;
  };
  struct UnitState {
    bool open = false;
    std::uint64_t run = 0;
    std::size_t words = 0, firstBegin = 0, firstEnd = 0, lastBegin = 0, lastEnd = 0;
    void Add(const Word& word) {
      if (words++ == 0) firstBegin = word.begin, firstEnd = word.end;
      lastBegin = word.begin, lastEnd = word.end;
      run = audit::ExtendRun(run, word.hash);
    }
  };

  static constexpr std::uint32_t kNoSlot = ~std::uint32_t{0};

  PageHits& HitsOf(std::uint64_t key) {
    std::uint32_t& slot = key < kGroup ? scratch_.slotOf[key]
                                       : scratch_.groupSlot.try_emplace(static_cast<std::uint32_t>(key - kGroup), kNoSlot)
                                             .first->second;
    if (slot == kNoSlot) {
      slot = static_cast<std::uint32_t>(scratch_.hits.size());
      scratch_.hits.emplace_back(key, PageHits{});
    }
    return scratch_.hits[slot].second;
  }

  struct Pending {
    std::uint64_t shingle, position;
    std::size_t oldestBegin, oldestEnd, begin, end;  // the shingle's first and last word
    Channel channel;
  };

  void Hit(std::uint64_t key, const Pending& shingle) {
    PageHits& hits = HitsOf(key);
    const int c = static_cast<int>(shingle.channel);
    if (hits.lastPosition[c] + 1 == shingle.position) {
      if (hits.firstOpen[c]) {
        hits.first.lastBegin = shingle.begin, hits.first.lastEnd = shingle.end;
        ++hits.first.words;
      }
    } else {
      if (hits.places++ == 0) {
        hits.first = Place{LeakKind::kText, shingle.oldestBegin, shingle.oldestEnd, shingle.begin, shingle.end, kShingleWords};
        hits.firstOpen[c] = true;
        hits.firstOpen[1 - c] = false;
      } else {
        hits.firstOpen[c] = false;
      }
    }
    hits.lastPosition[c] = shingle.position;
  }

  const PageIndex& index_;
  bool titleAlone_;
  ChannelState channels_[2];
  UnitState units_[2];
  std::array<Pending, 32> pending_;
  std::size_t pendingCount_ = 0;
  Scratch& scratch_;
};

std::string Excerpt(std::string_view text, const FileMatcher::Place& place) {
  const std::string first = Truncated(audit::FirstWordText(text, place.firstBegin, place.firstEnd));
  if (place.words <= 1) return first;
  const std::string last = Truncated(audit::FirstWordText(text, place.lastBegin, place.lastEnd));
  return first + (place.words == 2 ? " " : " ... ") + last;
}

struct AuditFile {
  std::string path, relative;
};

// Every regular file under the root (links to files followed, links to folders not, so no walk
// goes round in circles), in path order.
std::vector<AuditFile> ListFiles(const std::string& folder, std::vector<std::string>& errors) {
  std::error_code error;
  if (!fs::is_directory(PathFromUtf8(folder), error))
    throw EAuditFailed(FileErrorMessage("read the folder", folder, error ? error.message() : "not a folder"));
  const fs::path root = PathFromUtf8(folder);
  std::vector<AuditFile> files;
  fs::recursive_directory_iterator it(root, fs::directory_options::none, error), end;
  if (error) throw EAuditFailed(FileErrorMessage("read the folder", folder, error.message()));
  for (; it != end; it.increment(error)) {
    if (error) throw EAuditFailed(FileErrorMessage("read the folder", folder, error.message()));
    const std::string relative = GenericUtf8FromPath(it->path().lexically_relative(root));
    std::error_code kind;
    if (it->is_directory(kind) && !it->is_symlink(kind)) {
      if (!CanEnterFolder(it->path())) {
        errors.push_back(FileErrorMessage("read the folder", relative, std::strerror(errno)));
        it.disable_recursion_pending();
      }
      continue;
    }
    if (it->is_regular_file(kind)) files.push_back({Utf8FromPath(it->path()), relative});
  }
  if (error) throw EAuditFailed(FileErrorMessage("read the folder", folder, error.message()));
  std::sort(files.begin(), files.end(), [](const AuditFile& a, const AuditFile& b) { return a.relative < b.relative; });
  return files;
}

// Runs `work(k, thread)` for k in [0, count) on `threads` threads, numbered from 0.
template <typename Work>
void ForEachOnThreads(std::size_t count, unsigned threads, const Work& work) {
  std::atomic<std::size_t> next{0};
  const auto worker = [&](unsigned thread) {
    for (std::size_t k; (k = next.fetch_add(1)) < count;) work(k, thread);
  };
  std::vector<std::thread> pool;
  for (unsigned t = 1; t < threads; ++t) pool.emplace_back(worker, t);
  worker(0);
  for (std::thread& thread : pool) thread.join();
}

}  // namespace

LeakAudit::LeakAudit() : index_(std::make_unique<Index>()) {}
LeakAudit::~LeakAudit() = default;

void LeakAudit::AddPage(const std::string& relative, std::string_view pageBytes) {
  index_->Add(relative, KeysOf(DecodeHtmlBytesToUtf8(std::string(pageBytes))));
}

AuditReport LeakAudit::Run(const std::string& folder, const LockedPageReader& reader, unsigned threads) {
  AuditReport report;
  const std::vector<AuditFile> files = ListFiles(folder, report.errors);
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  threads = static_cast<unsigned>(std::min<std::size_t>(threads, std::max<std::size_t>(files.size(), 1)));

  // First the pages, to know every locked page's text before any other file is read.
  enum class Role : unsigned char { kOther, kLocked, kLockedWithText };
  std::vector<Role> roles(files.size(), Role::kOther);
  std::vector<std::optional<std::string>> errors(files.size());
  ForEachOnThreads(files.size(), threads, [&](std::size_t k, unsigned) {
    const AuditFile& file = files[k];
    if (!IsPageName(file.relative)) return;
    try {
      FileContent content = ReadContent(file.path, file.relative);
      if (content.binary || !IsLockedPage(content.bytes)) return;
      roles[k] = Role::kLocked;
      if (!index_->Has(file.relative)) {
        if (!reader) return;
        std::string text;
        try {
          text = reader(file.relative, content.bytes);
        } catch (const EFileError&) {
          throw;
        } catch (const std::exception& failure) {
          throw EFileError("read the text of the locked page", file.relative, failure.what());
        }
        index_->Add(file.relative, KeysOf(text));
      }
      roles[k] = Role::kLockedWithText;
    } catch (const std::bad_alloc&) {
      errors[k] = FileErrorMessage("read", file.relative, "not enough memory");
    } catch (const std::exception& failure) {
      errors[k] = failure.what();
    }
  });

  index_->Build();
  std::vector<char> lockedPages(index_->pages.size(), 0);  // by page id: locked in this folder
  for (std::size_t k = 0; k < files.size(); ++k) {
    if (roles[k] == Role::kOther) continue;
    ++report.lockedPages;
    if (roles[k] == Role::kLockedWithText) {
      ++report.pagesWithText;
      lockedPages[index_->pageIds.at(files[k].relative)] = 1;
    }
  }

  // Then every other file, once.
  std::vector<std::vector<LeakFinding>> found(files.size());
  std::atomic<std::size_t> filesRead{0};
  std::vector<FileMatcher::Scratch> scratch(threads);
  ForEachOnThreads(files.size(), threads, [&](std::size_t k, unsigned thread) {
    const AuditFile& file = files[k];
    if (roles[k] != Role::kOther || errors[k]) return;
    try {
      FileContent content = ReadContent(file.path, file.relative);
      if (content.binary) return;
      if (IsLockedPage(content.bytes)) return;  // a locked page under another name
      ++filesRead;
      const bool isPage = IsPageName(file.relative);
      const std::string text = TextOf(std::move(content.bytes), isPage);
      // In a page, a title element is the page's own title; elsewhere (sitemaps, feeds) a title
      // element names another page, and one word of it says which.
      FileMatcher matcher(*index_, !isPage, scratch[thread]);
      audit::WordOptions options;
      options.singleQuotedStrings = IsScriptName(file.relative);
      audit::ReadWords(text, options, matcher);
      std::vector<std::size_t> lineStarts;
      const auto addFinding = [&](const FileMatcher::PageHits& hits, std::uint32_t page, std::size_t sharedBy) {
        if (lineStarts.empty()) {
          lineStarts.push_back(0);
          for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1))
            lineStarts.push_back(at + 1);
        }
        LeakFinding finding;
        finding.file = file.relative;
        finding.page = index_->pages[page];
        finding.sharedBy = sharedBy;
        finding.compression = CompressionName(content.compression);
        finding.kind = hits.first.kind;
        finding.offset = hits.first.firstBegin;
        const auto line = std::upper_bound(lineStarts.begin(), lineStarts.end(), hits.first.firstBegin) - 1;
        finding.line = static_cast<std::size_t>(line - lineStarts.begin()) + 1;
        finding.column = hits.first.firstBegin - *line + 1;
        finding.excerpt = Excerpt(text, hits.first);
        finding.words = hits.first.words;
        finding.places = hits.places;
        found[k].push_back(std::move(finding));
      };
      for (const auto& [key, hits] : matcher.Hits()) {
        if (key < FileMatcher::kGroup) {
          if (lockedPages[key]) addFinding(hits, static_cast<std::uint32_t>(key), 1);
          continue;
        }
        // Text many pages hold: one finding, unless few of them are locked here.
        std::vector<std::uint32_t> locked;
        for (const std::uint32_t page : index_->Set(static_cast<std::uint32_t>(key - FileMatcher::kGroup)))
          if (lockedPages[page]) locked.push_back(page);
        std::sort(locked.begin(), locked.end(),
                  [&](std::uint32_t a, std::uint32_t b) { return index_->pages[a] < index_->pages[b]; });
        if (locked.size() > FileMatcher::kPagesNamed) addFinding(hits, locked.front(), locked.size());
        else
          for (const std::uint32_t page : locked) addFinding(hits, page, 1);
      }
      std::sort(found[k].begin(), found[k].end(),
                [](const LeakFinding& a, const LeakFinding& b) {
                  return std::tie(a.page, a.sharedBy, a.offset) < std::tie(b.page, b.sharedBy, b.offset);
                });
    } catch (const std::bad_alloc&) {
      errors[k] = FileErrorMessage("read", file.relative, "not enough memory");
    } catch (const std::exception& failure) {
      errors[k] = failure.what();
    }
  });
  report.filesRead = filesRead;
  for (std::size_t k = 0; k < files.size(); ++k) {
    if (errors[k]) report.errors.push_back(*errors[k]);
    for (LeakFinding& finding : found[k]) report.findings.push_back(std::move(finding));
  }
  return report;
}

std::vector<std::string> AuditReport::LeakingFiles() const {
  std::vector<std::string> files;
  for (const LeakFinding& finding : findings)
    if (files.empty() || files.back() != finding.file) files.push_back(finding.file);
  return files;
}

LockedPageReader UnlockWithPassword(std::string passwordUtf8) {
  // The strong cipher opens pages of both formats and derives each salt's key once.
  std::shared_ptr<const PageCipher> cipher = MakeStrongCipher(std::move(passwordUtf8), kDefaultIterations, std::nullopt);
  return [cipher](const std::string&, const std::string& lockedBytes) { return cipher->Unlock(lockedBytes); };
}

LockedPageReader ReadOriginalsIn(std::string sourceFolder) {
  return [sourceFolder](const std::string& relative, const std::string&) {
    const std::string path = Utf8FromPath(PathFromUtf8(sourceFolder) / PathFromUtf8(relative));
    FileContent content = ReadContent(path, path);
    if (content.binary) throw EFileError("read", path, "it is not text");
    return DecodeHtmlBytesToUtf8(std::move(content.bytes));
  };
}

std::string FindingLine(const LeakFinding& finding) {
  std::string line = finding.file + ":" + std::to_string(finding.line) + ":" + std::to_string(finding.column);
  if (!finding.compression.empty()) line += " (in its " + finding.compression + " content)";
  line += finding.kind == LeakKind::kTitle ? ": title of " : ": text of ";
  line += finding.page;
  if (finding.sharedBy > 1) line += " and " + std::to_string(finding.sharedBy - 1) + " other locked pages";
  line += ": \"" + finding.excerpt + "\"";
  if (finding.places > 1) line += " (" + std::to_string(finding.places) + " places)";
  return line;
}

std::string FindingJson(const LeakFinding& finding) {
  std::string json = "{\"file\":";
  AppendJsonString(json, finding.file);
  json += ",\"line\":" + std::to_string(finding.line) + ",\"column\":" + std::to_string(finding.column) +
          ",\"offset\":" + std::to_string(finding.offset) + ",\"compression\":";
  if (finding.compression.empty()) json += "null";
  else AppendJsonString(json, finding.compression);
  json += ",\"page\":";
  AppendJsonString(json, finding.page);
  json += ",\"pages\":" + std::to_string(finding.sharedBy);
  json += std::string(",\"kind\":") + (finding.kind == LeakKind::kTitle ? "\"title\"" : "\"text\"") + ",\"excerpt\":";
  AppendJsonString(json, finding.excerpt);
  json += ",\"words\":" + std::to_string(finding.words) + ",\"places\":" + std::to_string(finding.places) + "}";
  return json;
}

std::string AuditSummaryLine(std::size_t leakingFiles, const std::string& folder) {
  return std::to_string(leakingFiles) + (leakingFiles == 1 ? " file still shows" : " files still show") +
         " locked text; run veilmark-cli audit " + folder + " for details";
}

std::string LeakingFileLine(const AuditReport& report, const std::string& file) {
  std::vector<std::string> pages;
  std::size_t more = 0;  // pages beyond those named (text that many share names only the first)
  for (const LeakFinding& finding : report.findings) {
    if (finding.file != file) continue;
    if (std::find(pages.begin(), pages.end(), finding.page) == pages.end()) pages.push_back(finding.page);
    more += finding.sharedBy - 1;
  }
  constexpr std::size_t kNamed = 3;
  if (pages.size() > kNamed) more += pages.size() - kNamed;
  std::string line = file + " shows text of ";
  for (std::size_t k = 0; k < pages.size() && k < kNamed; ++k) line += (k ? ", " : "") + pages[k];
  if (more) line += " and " + std::to_string(more) + (more == 1 ? " more locked page" : " more locked pages");
  return line;
}

}  // namespace lockcore
