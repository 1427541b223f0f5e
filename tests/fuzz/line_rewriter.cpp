// libFuzzer target: the transcript rewriter against a plain implementation of its rule, written
// here without the rewriter's search. From the input: a path style, a few paths registered
// (slashes, backslashes, marks, "&", multi-byte text, paths that overlap), and a text made of
// pieces of those paths and of everything that may stand around them. Any difference between
// the rewritten line, the rewritten stream (any piece and buffer sizes) and the plain rule is
// a finding.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/stores/rewrite.h"

namespace {

constexpr std::string_view kPieces[] = {
    "/",    "\\",   "\\\\", "C:",      "a",  "b",    "ab", "home",    "\"",      "\\\"",
    ".",    " ",    "&",    "\\u0026", "<",  ">",    ")",  "]",       "`",       "'",
    ",",    ":",    "-",    "，",      "。", "」",   "》", "é",       "中",      "\xEF",
    "\xBC", "\x8C", "\xE3", "\x80",    "\n", "\r\n", "\t", "\\\\?\\", "/home/u", "C:\\Users\\u"};

std::string pieces(FuzzedDataProvider& in, std::size_t most) {
  std::string s;
  const std::size_t n = in.ConsumeIntegralInRange<std::size_t>(0, most);
  for (std::size_t i = 0; i < n && in.remaining_bytes() > 0; ++i) {
    s += kPieces[in.ConsumeIntegralInRange<std::size_t>(0, std::size(kPieces) - 1)];
  }
  return s;
}

bool markAt(std::string_view line, std::size_t pos) {
  static const std::string_view marks[] = {"\\", "\"", "/",  ")",  "]",  "'",  "`", ">", "<",
                                           "*",  "}",  "#",  "!",  "?",  ",",  ";", "|", "，",
                                           "。", "）", "、", "：", "；", "」", "》"};
  for (std::string_view m : marks) {
    if (line.substr(pos, m.size()) == m) return true;
  }
  return false;
}

// The rule as first written down: one cached next match per pair, searched again only when the
// cursor has passed it; the leftmost wins, the earlier pair at one position. Counts the
// replacements made.
std::string plainRule(const std::vector<core::rewritePair>& pairs, std::string_view line, int& replaced) {
  constexpr long notSearched = -2;
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  const auto fromAt = [&](const core::rewritePair& p, std::size_t at) {
    if (at + p.from.size() > line.size()) return false;
    for (std::size_t i = 0; i < p.from.size(); ++i) {
      const char a = line[at + i], b = p.from[i];
      if (a != b && !(p.foldCase && lower(a) == lower(b))) return false;
    }
    return true;
  };
  const auto endAt = [&](const core::rewritePair& p, std::size_t pos) {
    return markAt(line, pos) ||
           (p.end == core::pairEnd::file && pos < line.size() && (line[pos] == ' ' || line[pos] == ':'));
  };
  const auto next = [&](const core::rewritePair& p, std::size_t start) -> long {
    for (std::size_t at = start; at < line.size(); ++at) {
      if (fromAt(p, at) && endAt(p, at + p.from.size())) return static_cast<long>(at);
    }
    return -1;
  };
  std::vector<long> cached(pairs.size(), notSearched);
  std::size_t cursor = 0;
  std::string out;
  for (;;) {
    for (std::size_t i = 0; i < pairs.size(); ++i) {
      if (cached[i] == notSearched || (cached[i] >= 0 && static_cast<std::size_t>(cached[i]) < cursor)) {
        cached[i] = next(pairs[i], cursor);
      }
    }
    long best = -1;
    for (std::size_t i = 0; i < pairs.size(); ++i) {
      if (cached[i] >= 0 && (best < 0 || cached[i] < cached[static_cast<std::size_t>(best)]))
        best = static_cast<long>(i);
    }
    if (best < 0) break;
    const core::rewritePair& p = pairs[static_cast<std::size_t>(best)];
    const auto at = static_cast<std::size_t>(cached[static_cast<std::size_t>(best)]);
    out.append(line.substr(cursor, at - cursor)).append(p.to);
    cursor = at + p.from.size();
    ++replaced;
  }
  return out.append(line.substr(cursor));
}

class PieceReader final : public core::Reader {
 public:
  PieceReader(std::string_view data, std::size_t step) : data_(data), step_(step) {}
  core::Result<std::size_t> read(char* buf, std::size_t n) override {
    const std::size_t k = std::min({n, step_, data_.size()});
    std::copy_n(data_.data(), k, buf);
    data_.remove_prefix(k);
    return k;
  }

 private:
  std::string_view data_;
  std::size_t step_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const core::PathStyle style = in.ConsumeBool() ? core::PathStyle::windows() : core::PathStyle::posix();
  core::lineRewriter rw(style);
  std::vector<std::pair<std::string, std::string>> later;
  const std::size_t paths = in.ConsumeIntegralInRange<std::size_t>(1, 6);
  for (std::size_t i = 0; i < paths; ++i) {
    std::string from = pieces(in, 6), to = pieces(in, 4);
    if (in.ConsumeBool()) {
      later.emplace_back(std::move(from), std::move(to));
    } else {
      rw.addPath(from, to);
    }
  }
  rw = rw.with(later);
  if (in.ConsumeBool()) rw = rw.longestFirst();
  for (const core::rewritePair& p : rw.pairs()) {
    if (p.from.empty() || p.from.find('\n') != std::string::npos) std::abort();  // no form may span lines
    if (p.tail != 0) std::abort();  // old and new paths of one style: no separator to turn
  }

  // The text: registered forms, pieces of them and everything else, in any order.
  std::string text;
  while (in.remaining_bytes() > 2 && text.size() < 4096) {
    if (!rw.empty() && in.ConsumeBool()) {
      const std::string& from =
          rw.pairs()[in.ConsumeIntegralInRange<std::size_t>(0, rw.pairs().size() - 1)].from;
      text += from.substr(0, in.ConsumeIntegralInRange<std::size_t>(0, from.size()));
    } else {
      text += pieces(in, 3);
    }
  }
  int replaced = 0;
  const std::string want = plainRule(rw.pairs(), text, replaced);
  std::string out;
  const std::string_view got = rw.line(text, out);
  if (got != want) std::abort();
  if ((replaced == 0) != (got.data() == text.data())) std::abort();  // nothing replaced: the input itself

  const std::size_t step = in.ConsumeIntegralInRange<std::size_t>(1, 64);
  const std::size_t buffer = in.ConsumeIntegralInRange<std::size_t>(1, 256);
  PieceReader reader(text, step);
  core::StringWriter writer;
  if (!rw.copy(writer, reader, buffer) || writer.data() != want) std::abort();
  return 0;
}
