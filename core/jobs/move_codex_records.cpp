#include "core/jobs/move_codex_records.h"

#include <set>
#include <vector>

#include "core/base/text.h"

namespace core {

namespace {

// One key of a table header: where its text lies in the line and what it says.
struct tomlKey {
  std::size_t begin = 0, end = 0;
  std::string value;
};

bool isBare(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

std::size_t skipBlanks(std::string_view s, std::size_t at) {
  while (at < s.size() && (s[at] == ' ' || s[at] == '\t')) ++at;
  return at;
}

// The value of the \u or \U escape of width digits at s[at]; nothing when it is no number.
std::optional<char32_t> hexEscape(std::string_view s, std::size_t at, std::size_t digits) {
  if (at + digits > s.size()) return std::nullopt;
  char32_t cp = 0;
  for (std::size_t i = at; i < at + digits; ++i) {
    const char c = s[i];
    const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (d < 0) return std::nullopt;
    cp = cp * 16 + static_cast<char32_t>(d);
  }
  return cp;
}

// The basic string whose opening quote is at s[at], decoded; its end just past the closing quote.
std::optional<tomlKey> basicString(std::string_view s, std::size_t at) {
  tomlKey key{at, 0, ""};
  for (std::size_t i = at + 1; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '"') {
      key.end = i + 1;
      return key;
    }
    if (c != '\\') {
      key.value += c;
      continue;
    }
    if (++i == s.size()) return std::nullopt;
    switch (s[i]) {
      case 'b': key.value += '\b'; break;
      case 't': key.value += '\t'; break;
      case 'n': key.value += '\n'; break;
      case 'f': key.value += '\f'; break;
      case 'r': key.value += '\r'; break;
      case '"': key.value += '"'; break;
      case '\\': key.value += '\\'; break;
      case 'u':
      case 'U': {
        const std::size_t digits = s[i] == 'u' ? 4 : 8;
        const auto cp = hexEscape(s, i + 1, digits);
        if (!cp) return std::nullopt;
        text::appendUtf8(key.value, *cp);
        i += digits;
        break;
      }
      default:
        return std::nullopt;
    }
  }
  return std::nullopt;
}

// One key of a dotted key beginning at s[at] (blanks before it skipped): bare, basic or literal.
std::optional<tomlKey> keyAt(std::string_view s, std::size_t at) {
  at = skipBlanks(s, at);
  if (at >= s.size()) return std::nullopt;
  if (s[at] == '"') return basicString(s, at);
  if (s[at] == '\'') {
    const std::size_t close = s.find('\'', at + 1);
    if (close == std::string_view::npos) return std::nullopt;
    return tomlKey{at, close + 1, std::string(s.substr(at + 1, close - at - 1))};
  }
  std::size_t end = at;
  while (end < s.size() && isBare(s[end])) ++end;
  if (end == at) return std::nullopt;
  return tomlKey{at, end, std::string(s.substr(at, end - at))};
}

// The keys of a line that is a table header ("[a.b]", not an array of tables "[[a]]"); nothing
// for any other line.
std::optional<std::vector<tomlKey>> headerKeys(std::string_view line) {
  std::size_t at = skipBlanks(line, 0);
  if (at >= line.size() || line[at] != '[' || (at + 1 < line.size() && line[at + 1] == '[')) return std::nullopt;
  std::vector<tomlKey> keys;
  ++at;
  for (;;) {
    auto key = keyAt(line, at);
    if (!key) return std::nullopt;
    at = skipBlanks(line, key->end);
    keys.push_back(std::move(*key));
    if (at < line.size() && line[at] == '.') {
      ++at;
      continue;
    }
    if (at < line.size() && line[at] == ']') return keys;
    return std::nullopt;
  }
}

// The folder a [projects.<folder>...] header names; nothing for other lines.
std::optional<tomlKey> projectKey(std::string_view line) {
  auto keys = headerKeys(line);
  if (!keys || keys->size() < 2 || (*keys)[0].value != "projects") return std::nullopt;
  return (*keys)[1];
}

template <class Visit>
void forEachLine(std::string_view text, Visit visit) {
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    visit(text.substr(0, end), end != std::string_view::npos);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
}

}  // namespace

std::optional<std::string> rekeyCodexTrust(std::string_view text, const folderMove& move) {
  std::set<std::string, std::less<>> folders;
  forEachLine(text, [&](std::string_view line, bool) {
    if (auto key = projectKey(line)) folders.insert(std::move(key->value));
  });
  std::string out;
  out.reserve(text.size());
  bool changed = false;
  forEachLine(text, [&](std::string_view line, bool lineFeed) {
    const auto key = projectKey(line);
    const auto to = key ? move.moved(key->value) : std::nullopt;
    if (to && !folders.contains(*to)) {
      out.append(line.substr(0, key->begin));
      appendJsonString(out, *to, JsonEscaping::plain);
      out.append(line.substr(key->end));
      changed = true;
    } else {
      out.append(line);
    }
    if (lineFeed) out += '\n';
  });
  if (!changed) return std::nullopt;
  return out;
}

bool moveStatePaths(Json& state, const folderMove& move) {
  if (state.is_string()) {
    const auto to = move.moved(state.get_ref<const std::string&>());
    if (to) state = *to;
    return to.has_value();
  }
  bool changed = false;
  if (state.is_array()) {
    for (Json& item : state) changed |= moveStatePaths(item, move);
    return changed;
  }
  if (!state.is_object()) return false;
  Json moved = Json::object();
  for (auto& [key, value] : state.items()) {
    changed |= moveStatePaths(value, move);
    const auto to = move.moved(key);
    const bool rename = to && !state.contains(*to);
    changed |= rename;
    moved[rename ? *to : key] = std::move(value);
  }
  state = std::move(moved);
  return changed;
}

}  // namespace core
