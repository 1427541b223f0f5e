#include "core/codex/session_index.h"

#include <cstdint>
#include <optional>
#include <vector>

#include "core/base/files.h"
#include "core/base/json.h"
#include "core/base/paths.h"
#include "core/base/text.h"
#include "core/base/time.h"

namespace core {

namespace {

std::string_view withoutTrailingZeros(std::string_view digits) {
  while (!digits.empty() && digits.back() == '0') digits.remove_suffix(1);
  return digits;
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
  // Without their trailing zeros, fractions of any width compare as text.
  return sign(withoutTrailingZeros(ta->fraction).compare(withoutTrailingZeros(tb->fraction)));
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

std::set<std::string, std::less<>> indexLines(std::string_view data) {
  std::set<std::string, std::less<>> out;
  eachPiece(data, [&](std::string_view piece) {
    const std::string_view line = text::trimSpace(piece);
    if (!line.empty()) out.emplace(line);
  });
  return out;
}

std::string unmergeIndex(std::string_view current, const std::set<std::string, std::less<>>& added,
                         const std::vector<std::string>& dropped) {
  std::string out;
  std::set<std::string_view> kept;
  eachPiece(current, [&](std::string_view piece) {
    const std::string_view line = text::trimSpace(piece);
    if (line.empty() || added.contains(line)) return;
    kept.insert(line);
    out.append(line);
    out.push_back('\n');
  });
  for (const std::string& line : dropped) {
    if (kept.contains(line)) continue;
    out.append(line);
    out.push_back('\n');
  }
  return out;
}

Result<std::optional<std::string>> mergedIndexFile(Reader& entry, const std::string& path,
                                                   const std::unordered_set<std::string>& allowed) {
  auto incoming = readAll(entry);
  if (!incoming) return unexpected(incoming.error());
  std::string local;
  if (auto data = readFile(path)) {
    local = std::move(*data);
  } else if (!data.error().is(ErrorKind::not_found)) {
    return unexpected(data.error());
  }
  std::string merged = mergeIndex(local, *incoming, allowed);
  if (merged == local) return std::optional<std::string>();
  return std::optional<std::string>(std::move(merged));
}

std::unordered_set<std::string> indexThreadIds(std::string_view data) {
  std::unordered_set<std::string> ids;
  eachPiece(data, [&](std::string_view piece) {
    const std::string_view raw = text::trimSpace(piece);
    if (raw.size() > kIndexLineLimit) return;
    const auto object = parseObject(raw);
    if (!object) return;
    if (auto id = textMember(*object, "id"); id && !id->empty()) ids.insert(std::move(*id));
  });
  return ids;
}

std::unordered_map<std::string, std::string> indexNames(const std::string& codexDir) {
  std::unordered_map<std::string, std::string> names;
  // Read on this machine: a POSIX path whatever style the store's folders compare in.
  const auto data = readFile(PathStyle::posix().join(codexDir, kSessionIndexFile));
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
