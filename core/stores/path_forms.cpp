#include "core/stores/path_forms.h"

#include <algorithm>
#include <string>

#include "core/base/json.h"
#include "core/base/text.h"

namespace core {

namespace {

constexpr JsonEscaping kEscapings[] = {JsonEscaping::htmlSafe, JsonEscaping::plain};

// An escaped JSON string body with every character outside ASCII as \uXXXX (two of them above
// U+FFFF), lower-case hex digits as ASCII-only JSON writers put them.
std::string asciiOnly(std::string_view escaped) {
  static const char hex[] = "0123456789abcdef";
  std::string out;
  const auto put = [&](char32_t u) {
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += hex[(u >> shift) & 0xF];
  };
  for (std::size_t i = 0; i < escaped.size();) {
    const text::CodePoint c = text::decodeAt(escaped, i);
    if (!c.valid || c.value < 0x80) {
      out.append(escaped.substr(i, c.length));
    } else if (c.value > 0xFFFF) {
      put(0xD800 + ((c.value - 0x10000) >> 10));
      put(0xDC00 + ((c.value - 0x10000) & 0x3FF));
    } else {
      put(c.value);
    }
    i += c.length;
  }
  return out;
}

// The path of the file:// URI of an absolute path: slashes, a drive path after one more
// slash, and every byte that a URI path cannot hold as itself percent-encoded (upper-case hex).
std::string uriPath(const PathStyle& style, std::string_view path) {
  static const char hex[] = "0123456789ABCDEF";
  std::string slashed = style.toSlash(path);
  if (style.isWindows() && !style.volumeName(path).empty() && slashed.substr(0, 2) != "//") {
    slashed.insert(0, "/");
  }
  std::string out;
  for (const char ch : slashed) {
    const auto c = static_cast<unsigned char>(ch);
    if (c <= 0x20 || c >= 0x7F || std::string_view("\"#%<>?\\`{}").find(ch) != std::string_view::npos) {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 0xF];
    } else {
      out += ch;
    }
  }
  return out;
}

class formList {
 public:
  explicit formList(pairEnd end) : end_(end) {}
  void add(std::string from, std::string to) {
    const bool known = std::any_of(pairs_.begin(), pairs_.end(), [&](const rewritePair& p) { return p.from == from; });
    if (!known) pairs_.push_back({std::move(from), std::move(to), end_});
  }
  std::vector<rewritePair> take() { return std::move(pairs_); }

 private:
  pairEnd end_;
  std::vector<rewritePair> pairs_;
};

}  // namespace

std::vector<rewritePair> pathForms(const PathStyle& oldStyle, const PathStyle& newStyle, std::string_view from,
                                   std::string_view to, pairEnd end) {
  if (from.empty() || (oldStyle.kind() == newStyle.kind() && oldStyle.equal(from, to))) return {};
  formList forms(end);
  // On POSIX a "\" is an ordinary character of a name, never a separator.
  const bool slashForm = oldStyle.isWindows() && from.find('\\') != std::string_view::npos;
  for (const JsonEscaping how : kEscapings) {
    const std::string f = jsonEscape(from, how), t = jsonEscape(to, how);
    forms.add(f, t);
    forms.add(jsonEscape(f, how), jsonEscape(t, how));
    if (slashForm) forms.add(jsonEscape(oldStyle.toSlash(from), how), jsonEscape(newStyle.toSlash(to), how));
  }
  for (const JsonEscaping how : kEscapings) {
    const std::string f = asciiOnly(jsonEscape(from, how)), t = asciiOnly(jsonEscape(to, how));
    forms.add(f, t);
    forms.add(jsonEscape(f, how), jsonEscape(t, how));
  }
  forms.add(uriPath(oldStyle, from), uriPath(newStyle, to));
  return forms.take();
}

}  // namespace core
