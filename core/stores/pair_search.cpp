#include "core/stores/pair_search.h"

#include <algorithm>
#include <cstring>
#include <set>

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

inline std::size_t hashBlock(const unsigned char* end, std::size_t block) {
  return block == 1 ? end[0] : ((static_cast<std::size_t>(end[-1]) << 4) ^ end[0]) & 4095;
}

}  // namespace

bool pathEndsAt(std::string_view line, std::size_t pos) {
  if (pos >= line.size()) return false;
  const auto c = static_cast<unsigned char>(line[pos]);
  if (kMarkBytes[c]) return true;
  if (c != 0xEF && c != 0xE3) return false;
  const std::string_view rest = line.substr(pos);
  return std::any_of(std::begin(kWideMarks), std::end(kWideMarks),
                     [&](std::string_view m) { return rest.substr(0, m.size()) == m; });
}

pairSearch::pairSearch(const std::vector<rewritePair>& pairs) : pairs_(pairs) {
  // A later pair with the same `from` as an earlier one can never win: leave it out.
  std::vector<std::uint32_t> live;
  std::set<std::string_view> seen;
  std::size_t shortest = SIZE_MAX;
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    const std::string& from = pairs[i].from;
    if (from.empty() || !seen.insert(from).second) continue;
    live.push_back(static_cast<std::uint32_t>(i));
    shortest = std::min(shortest, from.size());
    longest_ = std::max(longest_, from.size());
  }
  bucketStart_.assign(kBuckets + 1, 0);
  if (live.empty()) return;

  window_ = std::min<std::size_t>(shortest, 255);
  block_ = window_ >= 2 ? 2 : 1;
  const std::size_t most = window_ - block_ + 1;
  shift_.fill(static_cast<std::uint8_t>(most));
  for (std::uint32_t i : live) {
    const auto* p = reinterpret_cast<const unsigned char*>(pairs[i].from.data());
    for (std::size_t end = block_ - 1; end < window_; ++end) {
      const std::size_t h = hashBlock(p + end, block_);
      shift_[h] = std::min(shift_[h], static_cast<std::uint8_t>(window_ - 1 - end));
    }
    ++bucketStart_[hashBlock(p + window_ - 1, block_) + 1];
  }
  for (std::size_t h = 0; h < kBuckets; ++h) bucketStart_[h + 1] += bucketStart_[h];
  bucketPairs_.resize(live.size());
  std::vector<std::uint32_t> fill(bucketStart_.begin(), bucketStart_.end() - 1);
  for (std::uint32_t i : live) {
    const auto* p = reinterpret_cast<const unsigned char*>(pairs[i].from.data());
    bucketPairs_[fill[hashBlock(p + window_ - 1, block_)]++] = i;
  }
}

std::optional<pairSearch::match> pairSearch::verify(std::string_view text, std::size_t pos,
                                                    std::size_t bucket) const {
  for (std::uint32_t k = bucketStart_[bucket]; k < bucketStart_[bucket + 1]; ++k) {
    const std::string& from = pairs_[bucketPairs_[k]].from;
    if (from.size() > text.size() - pos) continue;
    if (std::memcmp(text.data() + pos, from.data(), from.size()) != 0) continue;
    if (pathEndsAt(text, pos + from.size())) return match{pos, bucketPairs_[k]};
  }
  return std::nullopt;
}

template <std::size_t Block>
std::optional<pairSearch::match> pairSearch::scan(std::string_view text, std::size_t start,
                                                  std::size_t limit) const {
  const auto* t = reinterpret_cast<const unsigned char*>(text.data());
  // i is the last byte of the window of leading bytes that would start at i - window_ + 1.
  const std::size_t end = std::min(text.size(), limit + window_ - 1);
  for (std::size_t i = start + window_ - 1; i < end;) {
    const std::size_t h = hashBlock(t + i, Block);
    if (const std::uint8_t s = shift_[h]) {
      i += s;
      continue;
    }
    if (auto m = verify(text, i - window_ + 1, h)) return m;
    ++i;
  }
  return std::nullopt;
}

std::optional<pairSearch::match> pairSearch::find(std::string_view text, std::size_t start,
                                                  std::size_t limit) const {
  limit = std::min(limit, text.size());
  if (window_ == 0 || start >= limit) return std::nullopt;
  return block_ == 2 ? scan<2>(text, start, limit) : scan<1>(text, start, limit);
}

}  // namespace core
