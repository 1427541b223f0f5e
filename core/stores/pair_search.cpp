/*
 * Finds the leftmost match of any rewrite pair in a text, with the earliest-listed pair winning at
 * a given place. The constructor builds a shift table over hashed blocks of each `from`'s first
 * `window_` bytes, files pairs into buckets by the hash of their window's last block, and may pick
 * three anchor offsets. `find` dispatches on `fold_` and `block_` to a template instance. When
 * anchors exist, `filter` tests them 32 places at a time and hands the tail to `scan`; otherwise
 * `scan` walks the shift table alone. Both pass candidate places to `verify`, which compares them
 * with the pairs of one bucket in list order.
 */
#include "core/stores/pair_search.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstring>
#include <set>
#include <tuple>

namespace core {

namespace {

// Single-byte marks.
constexpr std::array<bool, 256> kMarkBytes = [] {
  std::array<bool, 256> t{};
  for (unsigned char c : std::string_view("\\\"/)]'`><*}#!?,;|")) t[c] = true;
  return t;
}();

// Full-width marks, all three bytes long: ， 。 ） 、 ： ； 」 》.
constexpr std::string_view kWideMarks[] = {"\xEF\xBC\x8C", "\xE3\x80\x82", "\xEF\xBC\x89", "\xE3\x80\x81",
                                           "\xEF\xBC\x9A", "\xEF\xBC\x9B", "\xE3\x80\x8D", "\xE3\x80\x8B"};

// How often a byte turns up in transcripts, roughly: JSON punctuation, spaces, common letters
// often; other letters, digits and separators less; capitals and the rest rarely. Anchors are
// chosen among the rarest.
constexpr std::array<std::uint8_t, 256> kByteFrequency = [] {
  std::array<std::uint8_t, 256> f{};
  f.fill(1);
  for (unsigned char c = 'a'; c <= 'z'; ++c) f[c] = 5;
  for (unsigned char c = '0'; c <= '9'; ++c) f[c] = 5;
  for (unsigned char c : std::string_view("/\\:,._-\n")) f[c] = 5;
  for (unsigned char c : std::string_view(" etaoinsr\"")) f[c] = 10;
  return f;
}();

using lanes16 = signed char __attribute__((vector_size(16)));

// One bit per lane that is set, lowest lane first.
inline unsigned laneBits(lanes16 m) {
#if defined(__SSE2__)
  __m128i v;
  std::memcpy(&v, &m, sizeof v);
  // `movemask` takes the top bit of each byte, and comparison lanes are all ones or all zeros, so
  // it gives the same bits as the loop below.
  return static_cast<unsigned>(_mm_movemask_epi8(v));
#else
  unsigned bits = 0;
  for (unsigned j = 0; j < 16; ++j) bits |= (m[j] ? 1u : 0u) << j;
  return bits;
#endif
}

// Each byte with the letters A to Z made lower case.
constexpr std::array<unsigned char, 256> kLower = [] {
  std::array<unsigned char, 256> t{};
  for (std::size_t c = 0; c < 256; ++c) t[c] = static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return t;
}();

template <bool Fold>
inline std::size_t byteAt(const unsigned char* p) {
  return Fold ? kLower[*p] : *p;
}

template <std::size_t Block, bool Fold>
inline std::size_t hashBlock(const unsigned char* end) {
  if constexpr (Block == 1) return byteAt<Fold>(end);
  if constexpr (Block == 2) return (byteAt<Fold>(end - 1) << 7) ^ byteAt<Fold>(end);
  // Every hash indexes `shift_`, which has 32768 entries: block 1 stays below 256, block 2 peaks
  // at (255<<7)|255 = 32767, and block 3 is masked to 15 bits.
  return ((byteAt<Fold>(end - 2) << 10) ^ (byteAt<Fold>(end - 1) << 5) ^ byteAt<Fold>(end)) & 32767;
}

template <bool Fold>
inline std::size_t hashBlock(const unsigned char* end, std::size_t block) {
  return block == 1 ? hashBlock<1, Fold>(end) : block == 2 ? hashBlock<2, Fold>(end) : hashBlock<3, Fold>(end);
}

inline std::size_t hashBlock(const unsigned char* end, std::size_t block, bool fold) {
  return fold ? hashBlock<true>(end, block) : hashBlock<false>(end, block);
}

bool sameBytes(const char* text, std::string_view from, bool fold) {
  // Without folding this is an exact comparison; with folding only A to Z are lowered on both
  // sides.
  if (!fold) return std::memcmp(text, from.data(), from.size()) == 0;
  for (std::size_t i = 0; i < from.size(); ++i) {
    if (kLower[static_cast<unsigned char>(text[i])] != kLower[static_cast<unsigned char>(from[i])]) return false;
  }
  return true;
}

}  // namespace

bool pathEndsAt(std::string_view line, std::size_t pos) {
  if (pos >= line.size()) return false;
  const auto c = static_cast<unsigned char>(line[pos]);
  if (kMarkBytes[c]) return true;
  // Only these two lead bytes begin a full-width mark, so other bytes skip the string comparisons.
  if (c != 0xEF && c != 0xE3) return false;
  const std::string_view rest = line.substr(pos);
  return std::any_of(std::begin(kWideMarks), std::end(kWideMarks),
                     [&](std::string_view m) { return rest.substr(0, m.size()) == m; });
}

bool endsAt(pairEnd end, std::string_view line, std::size_t pos) {
  if (pathEndsAt(line, pos)) return true;
  // A file end also accepts a space or colon, which a path end does not.
  return end == pairEnd::file && pos < line.size() && (line[pos] == ' ' || line[pos] == ':');
}

pairSearch::pairSearch(const std::vector<rewritePair>& pairs) : pairs_(pairs) {
  // A later pair that matches where an earlier one does, and only there, can never win: leave
  // it out.
  std::vector<std::uint32_t> live;
  std::set<std::tuple<std::string_view, pairEnd, bool>> seen;
  std::size_t shortest = SIZE_MAX;
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    const std::string& from = pairs[i].from;
    // Empty `from`s are skipped, and so are exact duplicates of `from`, end and fold.
    if (from.empty() || !seen.insert({from, pairs[i].end, pairs[i].foldCase}).second) continue;
    live.push_back(static_cast<std::uint32_t>(i));
    shortest = std::min(shortest, from.size());
    longest_ = std::max(longest_, from.size());
    // If any pair folds, every block is hashed folded. This only merges places for exact pairs;
    // `verify` still compares each pair by its own `foldCase`.
    fold_ = fold_ || pairs[i].foldCase;
  }
  bucketStart_.assign(kPairBuckets + 1, 0);
  if (live.empty()) return;

  // The window is the shortest `from`, capped at 255 so every shift fits in a byte.
  window_ = std::min<std::size_t>(shortest, 255);
  // Longer blocks are rarer in text, so they let the scan skip more, as long as the window
  // leaves room for long shifts.
  block_ = window_ >= 8 ? 3 : window_ >= 2 ? 2 : 1;
  // The largest shift. Example: window 10 with block 3 gives 8, and a block ending at offset e
  // gets 9-e, down to 0 at the window's last byte, where `verify` runs.
  const std::size_t most = window_ - block_ + 1;
  shift_.fill(static_cast<std::uint8_t>(most));
  for (std::uint32_t i : live) {
    const auto* p = reinterpret_cast<const unsigned char*>(pairs[i].from.data());
    for (std::size_t end = block_ - 1; end < window_; ++end) {
      const std::size_t h = hashBlock(p + end, block_, fold_);
      shift_[h] = std::min(shift_[h], static_cast<std::uint8_t>(window_ - 1 - end));
    }
    // Counts are stored one bucket ahead so the prefix sum below turns them into start offsets.
    ++bucketStart_[pairBucket(hashBlock(p + window_ - 1, block_, fold_)) + 1];
  }
  for (std::size_t b = 0; b < kPairBuckets; ++b) bucketStart_[b + 1] += bucketStart_[b];
  bucketPairs_.resize(live.size());
  std::vector<std::uint32_t> fill(bucketStart_.begin(), bucketStart_.end() - 1);
  for (std::uint32_t i : live) {
    const auto* p = reinterpret_cast<const unsigned char*>(pairs[i].from.data());
    // Filling in `live` order keeps each bucket in list order, so `verify` returns the first
    // listed pair.
    bucketPairs_[fill[pairBucket(hashBlock(p + window_ - 1, block_, fold_))]++] = i;
  }
  chooseAnchors(live);
}

void pairSearch::chooseAnchors(const std::vector<std::uint32_t>& live) {
  struct candidate {
    unsigned score;
    std::size_t offset;
    std::vector<unsigned char> bytes;
  };
  std::vector<candidate> found;
  for (std::size_t offset = 0; offset < window_; ++offset) {
    candidate c{0, offset, {}};
    const auto note = [&c](unsigned char b) {
      if (std::find(c.bytes.begin(), c.bytes.end(), b) != c.bytes.end()) return;
      c.bytes.push_back(b);
      c.score += kByteFrequency[b];
    };
    for (std::uint32_t i : live) {
      const auto b = static_cast<unsigned char>(pairs_[i].from[offset]);
      note(b);
      if (!pairs_[i].foldCase) continue;
      note(kLower[b]);
      // A folding pair contributes its byte, its lower case and, for a lower-case letter, its
      // upper case.
      if (b >= 'a' && b <= 'z') note(static_cast<unsigned char>(b - 32));
    }
    // An offset with more than four distinct bytes cannot fit the four vectors of an anchor.
    if (c.bytes.size() <= 4) found.push_back(std::move(c));
  }
  // One anchor alone lets too much through to beat the shift table.
  if (found.size() < 2) return;
  // The lowest score goes first, and the stable sort keeps the earlier offset on ties.
  std::stable_sort(found.begin(), found.end(),
                   [](const candidate& a, const candidate& b) { return a.score < b.score; });
  for (std::size_t k = 0; k < anchors_.size(); ++k) {
    // With only two candidates, the third anchor repeats the second.
    const candidate& c = found[std::min(k, found.size() - 1)];
    anchors_[k].offset = c.offset;
    for (std::size_t b = 0; b < 4; ++b)
      anchors_[k].bytes[b] = bytes16{} + c.bytes[std::min(b, c.bytes.size() - 1)];
  }
  anchored_ = true;
}

std::optional<pairSearch::match> pairSearch::verify(std::string_view text, std::size_t pos,
                                                    std::size_t hash) const {
  const std::size_t bucket = pairBucket(hash);
  for (std::uint32_t k = bucketStart_[bucket]; k < bucketStart_[bucket + 1]; ++k) {
    const rewritePair& p = pairs_[bucketPairs_[k]];
    // A pair whose `from` would run past the text is skipped.
    const std::size_t end = pos + p.from.size();
    // Cheapest tests first: the pairs of a bucket share their leading bytes, rarely their last.
    if (end > text.size() || !sameBytes(text.data() + end - 1, std::string_view(p.from).substr(p.from.size() - 1), p.foldCase) ||
        !endsAt(p.end, text, end))
      continue;
    if (sameBytes(text.data() + pos, p.from, p.foldCase)) return match{pos, bucketPairs_[k]};
  }
  return std::nullopt;
}

template <std::size_t Block, bool Fold>
std::optional<pairSearch::match> pairSearch::scan(std::string_view text, std::size_t start,
                                                  std::size_t limit) const {
  const auto* t = reinterpret_cast<const unsigned char*>(text.data());
  // i is the last byte of the window of leading bytes that would start at i - window_ + 1.
  const std::size_t end = std::min(text.size(), limit + window_ - 1);
  for (std::size_t i = start + window_ - 1; i < end;) {
    const std::size_t h = hashBlock<Block, Fold>(t + i);
    // A nonzero shift means no `from`'s window can end here, so `i` jumps; only a zero shift is
    // verified.
    if (const std::uint8_t s = shift_[h]) {
      i += s;
      continue;
    }
    if (auto m = verify(text, i - window_ + 1, h)) return m;
    ++i;
  }
  return std::nullopt;
}

unsigned pairSearch::fitting(const unsigned char* p) const {
  const auto fits = [p](const anchor& a) {
    bytes16 v;
    // This reads 16 bytes from `p + offset`; `filter` keeps `p + reach` within the text so both
    // calls stay in bounds.
    std::memcpy(&v, p + a.offset, sizeof v);
    return (v == a.bytes[0]) | (v == a.bytes[1]) | (v == a.bytes[2]) | (v == a.bytes[3]);
  };
  // A bit survives only when its place fits at least one byte of each of the three anchors.
  return laneBits(fits(anchors_[0]) & fits(anchors_[1]) & fits(anchors_[2]));
}

template <std::size_t Block, bool Fold>
std::optional<pairSearch::match> pairSearch::filter(std::string_view text, std::size_t start,
                                                    std::size_t limit) const {
  const auto* t = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t reach = 0;
  for (const anchor& a : anchors_) reach = std::max(reach, a.offset);
  reach += 32;
  std::size_t p = start;
  // Thirty-two places at a time: those whose anchor bytes all fit some `from` are looked at.
  for (; p < limit && p + reach <= text.size(); p += 32) {
    // Clearing the lowest set bit each time visits places in increasing order, so the first match
    // found is the leftmost.
    for (std::uint32_t bits = fitting(t + p) | fitting(t + p + 16) << 16; bits != 0; bits &= bits - 1) {
      const std::size_t q = p + static_cast<std::size_t>(__builtin_ctz(bits));
      // Later bits are further right, so once one reaches `limit` none can match.
      if (q >= limit) return std::nullopt;
      if (q + window_ > text.size()) continue;
      if (auto m = verify(text, q, hashBlock<Block, Fold>(t + q + window_ - 1))) return m;
    }
  }
  // The last places, where a 32-byte load would run past the text, are left to `scan`.
  if (p >= limit) return std::nullopt;
  return scan<Block, Fold>(text, p, limit);
}

template <std::size_t Block, bool Fold>
std::optional<pairSearch::match> pairSearch::search(std::string_view text, std::size_t start,
                                                    std::size_t limit) const {
  return anchored_ ? filter<Block, Fold>(text, start, limit) : scan<Block, Fold>(text, start, limit);
}

template <bool Fold>
std::optional<pairSearch::match> pairSearch::findFolded(std::string_view text, std::size_t start,
                                                        std::size_t limit) const {
  if (block_ == 3) return search<3, Fold>(text, start, limit);
  return block_ == 2 ? search<2, Fold>(text, start, limit) : search<1, Fold>(text, start, limit);
}

std::optional<pairSearch::match> pairSearch::find(std::string_view text, std::size_t start,
                                                  std::size_t limit) const {
  limit = std::min(limit, text.size());
  // `window_` stays 0 when no pair is usable.
  if (window_ == 0 || start >= limit) return std::nullopt;
  return fold_ ? findFolded<true>(text, start, limit) : findFolded<false>(text, start, limit);
}

}  // namespace core
