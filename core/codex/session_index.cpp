/*
 * Reads and rewrites a JSON-lines index of thread titles. parseIndexLine and indexMember are the
 * shared readers: a line counts only when it is a JSON object, and a member only when it is text,
 * absent or null. filterIndex and unmergeIndex work on raw text cut by eachPiece, so kept lines
 * stay byte for byte. indexNames streams lines through a LineReader and keeps, for each id, the
 * name of the line whose "updated_at" compareUpdated ranks newest.
 */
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

// Strips trailing '0' characters so that equal fractions of different widths match, e.g. "500"
// becomes "5" and "000" becomes empty.
std::string_view withoutTrailingZeros(std::string_view digits) {
  while (!digits.empty() && digits.back() == '0') digits.remove_suffix(1);
  return digits;
}

// Maps any comparison result to -1, 0 or 1, e.g. a compare() result of 7 becomes 1.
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
    // "ab\ncd" is visited as "ab\n" then "cd"; "ab\n" is visited as "ab\n" then an empty piece.
    visit(data.substr(0, nl + 1));
    data.remove_prefix(nl + 1);
  }
}

}  // namespace

std::optional<Json> parseIndexLine(std::string_view line) {
  auto value = parseJson(line);
  // Valid JSON that is not an object, such as an array or a number, is rejected like unparsable
  // text.
  if (!value || !value->is_object()) return std::nullopt;
  return value;
}

std::optional<std::string> indexMember(const Json& line, std::string_view key) {
  if (!jsonAbsentOr(line, key, Json::value_t::string)) return std::nullopt;
  const std::string* value = jsonString(line, key);
  return value ? *value : std::string();
}

int compareUpdated(std::string_view a, std::string_view b) {
  const auto ta = parseRfc3339(a);
  const auto tb = parseRfc3339(b);
  // When either side is not an RFC 3339 time, the raw texts decide by byte order.
  if (!ta || !tb) return sign(a.compare(b));
  // Whole seconds decide first; only equal seconds reach the fractions, e.g. ".5" against ".45"
  // compares "5" with "45" and ranks the first later, as 0.5 > 0.45.
  if (ta->seconds != tb->seconds) return ta->seconds < tb->seconds ? -1 : 1;
  // Without their trailing zeros, fractions of any width compare as text.
  return sign(withoutTrailingZeros(ta->fraction).compare(withoutTrailingZeros(tb->fraction)));
}

std::string filterIndex(std::string_view data, const std::unordered_set<std::string>& ids) {
  std::string out;
  eachPiece(data, [&](std::string_view piece) {
    // Only the parse sees the trimmed text; the untrimmed piece is what gets appended, so spacing
    // and line feeds survive.
    const auto object = parseIndexLine(text::trimSpace(piece));
    if (!object) return;
    const auto id = indexMember(*object, "id");
    if (id && ids.count(*id)) out.append(piece);
  });
  return out;
}

std::string unmergeIndex(std::string_view current, const std::set<std::string, std::less<>>& added,
                         const std::vector<std::string>& dropped) {
  std::string out;
  // Views point into current, which outlives this call, so no copies are needed.
  std::set<std::string_view> kept;
  eachPiece(current, [&](std::string_view piece) {
    const std::string_view line = text::trimSpace(piece);
    // Blank lines vanish, and a line is removed when its trimmed text equals an entry of added
    // exactly.
    if (line.empty() || added.contains(line)) return;
    kept.insert(line);
    // Every kept line is re-terminated, so a last line without a line feed gains one.
    out.append(line);
    out.push_back('\n');
  });
  for (const std::string& line : dropped) {
    // A dropped line already present in current is not written twice.
    if (kept.contains(line)) continue;
    out.append(line);
    out.push_back('\n');
  }
  return out;
}

std::unordered_map<std::string, std::string> indexNames(const std::string& codexDir) {
  // Read on this machine: a POSIX path whatever style the store's folders compare in.
  auto file = FileReader::open(PathStyle::posix().join(codexDir, kSessionIndexFile));
  // A missing or unopenable index yields an empty map rather than an error.
  return file ? indexNames(**file) : std::unordered_map<std::string, std::string>();
}

std::unordered_map<std::string, std::string> indexNames(Reader& in) {
  std::unordered_map<std::string, std::string> names;
  // The "updated_at" text of the line currently chosen for each id.
  std::unordered_map<std::string, std::string> when;
  LineReader lines(in, kIndexLineLimit);
  std::string line;
  while (lines.next(line)) {
    // A line cut at kIndexLineLimit is skipped whole, so its tail is never read as a line of its
    // own.
    if (lines.truncated()) continue;
    if (text::hasSuffix(line, "\n")) line.pop_back();
    const auto object = parseIndexLine(line);
    if (!object) continue;
    auto id = indexMember(*object, "id");
    auto name = indexMember(*object, "thread_name");
    auto updated = indexMember(*object, "updated_at");
    // A line is passed over when a member has the wrong type or when id or name is empty; an empty
    // "updated_at" is accepted.
    if (!id || !name || !updated || id->empty() || name->empty()) continue;
    // The first line of an id finds an empty entry here; that compares equal to an empty
    // "updated_at" and below most other text, so the first usable line is taken.
    std::string& latest = when[*id];
    // Only an older value is skipped; on a tie the later line replaces the earlier one.
    if (compareUpdated(*updated, latest) < 0) continue;
    latest = std::move(*updated);
    names[std::move(*id)] = std::move(*name);
  }
  return names;
}

}  // namespace core
