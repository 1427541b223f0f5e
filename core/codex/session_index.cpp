#include "core/codex/session_index.h"

#include <cstdint>
#include <optional>
#include <vector>

#include "core/base/files.h"
#include "core/base/json.h"
#include "core/base/paths.h"
#include "core/base/text.h"

namespace core {

namespace {

// A moment of an RFC 3339 time: whole seconds since the Unix epoch and the fraction's digits
// without trailing zeros, so that fractions of any width compare as text.
struct instant {
  std::int64_t seconds;
  std::string_view fraction;
};

bool number(std::string_view s, std::size_t pos, std::size_t width, int& out) {
  if (pos + width > s.size()) return false;
  out = 0;
  for (std::size_t i = pos; i < pos + width; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

// Days from 1970-01-01 to the given date of the proleptic Gregorian calendar.
std::int64_t daysFromCivil(std::int64_t y, int m, int d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

int daysInMonth(int y, int m) {
  static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return m == 2 && leap ? 29 : days[m - 1];
}

// YYYY-MM-DDTHH:MM:SS[.digits](Z|+HH:MM|-HH:MM), "t" and "z" also in lower case.
std::optional<instant> parseRfc3339(std::string_view s) {
  int year, month, day, hour, minute, second;
  if (!number(s, 0, 4, year) || s[4] != '-' || !number(s, 5, 2, month) || s[7] != '-' ||
      !number(s, 8, 2, day) || (s[10] != 'T' && s[10] != 't') || !number(s, 11, 2, hour) || s[13] != ':' ||
      !number(s, 14, 2, minute) || s[16] != ':' || !number(s, 17, 2, second)) {
    return std::nullopt;
  }
  if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) || hour > 23 || minute > 59 ||
      second > 60) {
    return std::nullopt;
  }
  std::size_t pos = 19;
  std::string_view fraction;
  if (pos < s.size() && s[pos] == '.') {
    const std::size_t start = ++pos;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') ++pos;
    if (pos == start) return std::nullopt;
    fraction = s.substr(start, pos - start);
  }
  int offset = 0;
  if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
    ++pos;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    int oh, om;
    if (!number(s, pos + 1, 2, oh) || s[pos + 3] != ':' || !number(s, pos + 4, 2, om) || oh > 23 || om > 59) {
      return std::nullopt;
    }
    offset = (s[pos] == '-' ? -1 : 1) * (oh * 3600 + om * 60);
    pos += 6;
  } else {
    return std::nullopt;
  }
  if (pos != s.size()) return std::nullopt;
  while (!fraction.empty() && fraction.back() == '0') fraction.remove_suffix(1);
  const std::int64_t seconds = daysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
  return instant{seconds - offset, fraction};
}

int sign(int c) {
  return (c > 0) - (c < 0);
}

// Calls visit with every piece of data cut after each line feed (kept); the last piece has
// none and may be empty.
template <class Visit>
void eachPiece(std::string_view data, Visit visit) {
  for (;;) {
    const std::size_t nl = data.find('\n');
    if (nl == std::string_view::npos) {
      visit(data);
      return;
    }
    visit(data.substr(0, nl + 1));
    data.remove_prefix(nl + 1);
  }
}

std::optional<Json> parseObject(std::string_view text) {
  auto value = parseJson(text);
  if (!value || !value->is_object()) return std::nullopt;
  return value;
}

// A text member: empty when absent or null, nothing when it has another type.
std::optional<std::string> textMember(const Json& object, std::string_view key) {
  if (!jsonAbsentOr(object, key, Json::value_t::string)) return std::nullopt;
  const std::string* value = jsonString(object, key);
  return value ? *value : std::string();
}

}  // namespace

int compareUpdated(std::string_view a, std::string_view b) {
  const auto ta = parseRfc3339(a);
  const auto tb = parseRfc3339(b);
  if (!ta || !tb) return sign(a.compare(b));
  if (ta->seconds != tb->seconds) return ta->seconds < tb->seconds ? -1 : 1;
  return sign(ta->fraction.compare(tb->fraction));
}

std::string filterIndex(std::string_view data, const std::unordered_set<std::string>& ids) {
  std::string out;
  eachPiece(data, [&](std::string_view piece) {
    const auto object = parseObject(text::trimSpace(piece));
    if (!object) return;
    const auto id = textMember(*object, "id");
    if (id && ids.count(*id)) out.append(piece);
  });
  return out;
}

std::string mergeIndex(std::string_view local, std::string_view incoming,
                       const std::unordered_set<std::string>& allowed) {
  struct line {
    std::string_view raw;
    std::string updated;
  };
  std::unordered_map<std::string, line> byId;
  std::vector<const std::string*> order;
  std::vector<std::string_view> extras;
  std::unordered_set<std::string_view> seenExtras;

  const auto take = [&](std::string_view piece, bool fromPack) {
    if (text::hasSuffix(piece, "\n")) piece.remove_suffix(1);
    if (text::hasSuffix(piece, "\r")) piece.remove_suffix(1);
    const std::string_view raw = text::trimSpace(piece);
    if (raw.empty()) return;
    std::optional<std::string> id, updated;
    // An overlong line is carried as it is: keeping it matters more than reading it.
    if (raw.size() <= kIndexLineLimit) {
      if (const auto object = parseObject(raw)) {
        id = textMember(*object, "id");
        updated = textMember(*object, "updated_at");
      }
    }
    const bool named = id && updated && !id->empty();
    if (fromPack && !(named && allowed.count(*id))) return;
    if (!named) {
      if (seenExtras.insert(raw).second) extras.push_back(raw);
      return;
    }
    const auto [it, fresh] = byId.try_emplace(std::move(*id), line{raw, *updated});
    if (fresh) {
      order.push_back(&it->first);
    } else if (compareUpdated(*updated, it->second.updated) > 0) {
      it->second = line{raw, std::move(*updated)};
    }
  };
  eachPiece(local, [&](std::string_view piece) { take(piece, false); });
  eachPiece(incoming, [&](std::string_view piece) { take(piece, true); });

  std::string out;
  out.reserve(local.size() + incoming.size() + extras.size() + order.size());
  for (const std::string_view raw : extras) {
    out.append(raw);
    out.push_back('\n');
  }
  for (const std::string* id : order) {
    out.append(byId.at(*id).raw);
    out.push_back('\n');
  }
  return out;
}

Status mergeIndexFile(Reader& entry, const std::string& path,
                      const std::unordered_set<std::string>& allowed) {
  auto incoming = readAll(entry);
  if (!incoming) return unexpected(incoming.error());
  std::string local;
  if (auto data = readFile(path)) {
    local = std::move(*data);
  } else if (!data.error().is(ErrorKind::not_found)) {
    return unexpected(data.error());
  }
  const std::string merged = mergeIndex(local, *incoming, allowed);
  if (merged == local) return {};
  return writeAtomic(path, merged);
}

std::unordered_map<std::string, std::string> indexNames(const std::string& codexDir) {
  std::unordered_map<std::string, std::string> names;
  const auto data = readFile(PathStyle::native().join(codexDir, kSessionIndexFile));
  if (!data) return names;
  std::unordered_map<std::string, std::string> when;
  eachPiece(*data, [&](std::string_view piece) {
    if (text::hasSuffix(piece, "\n")) piece.remove_suffix(1);
    const auto object = parseObject(piece);
    if (!object) return;
    auto id = textMember(*object, "id");
    auto name = textMember(*object, "thread_name");
    auto updated = textMember(*object, "updated_at");
    if (!id || !name || !updated || id->empty() || name->empty()) return;
    std::string& latest = when[*id];
    if (compareUpdated(*updated, latest) < 0) return;
    latest = std::move(*updated);
    names[std::move(*id)] = std::move(*name);
  });
  return names;
}

}  // namespace core
