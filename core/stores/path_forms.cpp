#include "core/stores/path_forms.h"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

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
  formList(pairEnd end, bool foldCase) : end_(end), foldCase_(foldCase) {}
  void add(std::string from, std::string to, std::uint8_t tail = 0) {
    const bool known = std::any_of(pairs_.begin(), pairs_.end(), [&](const rewritePair& p) { return p.from == from; });
    if (!known) pairs_.push_back({std::move(from), std::move(to), end_, foldCase_, tail});
  }
  std::vector<rewritePair> take() { return std::move(pairs_); }

 private:
  pairEnd end_;
  bool foldCase_;
  std::vector<rewritePair> pairs_;
};

using spelling = std::pair<std::string, std::string>;

// The names Windows gives one folder inside WSL: \\wsl.localhost\DISTRO\... and \\wsl$\DISTRO\....
constexpr std::string_view kWslHosts[] = {R"(\\wsl.localhost\)", R"(\\wsl$\)"};

// macOS links these folders into /private, and programs record a path either way.
constexpr std::string_view kPrivate = "/private";
constexpr std::string_view kLinkedIntoPrivate[] = {"/tmp", "/var", "/etc"};

bool atOrUnder(std::string_view path, std::string_view folder) {
  return text::hasPrefix(path, folder) && (path.size() == folder.size() || path[folder.size()] == '/');
}

// The same path through or around /private; empty when it is not in such a folder.
std::string privateTwin(std::string_view path) {
  for (const std::string_view top : kLinkedIntoPrivate) {
    const std::string linked = std::string(kPrivate) + std::string(top);
    if (atOrUnder(path, linked)) return std::string(top) + std::string(path.substr(linked.size()));
    if (atOrUnder(path, top)) return linked + std::string(path.substr(top.size()));
  }
  return "";
}

std::string normalizedWith(const icu::Normalizer2* (*instance)(UErrorCode&), const std::string& s) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* n = instance(status);
  if (U_FAILURE(status) || !text::isValidUtf8(s)) return s;
  const icu::UnicodeString out = n->normalize(icu::UnicodeString::fromUTF8(s), status);
  std::string utf8;
  return U_FAILURE(status) ? s : out.toUTF8String(utf8);
}

std::string asciiLower(std::string s) {
  for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return s;
}

// A file system that ignores case (macOS): the path through or around /private, each with its
// characters composed (NFC) and decomposed (NFD, as HFS+ writes names), and each of those in
// lower case (the search itself ignores the case of A to Z only).
void foldedSpellings(std::string_view from, std::string_view to, std::vector<spelling>& out) {
  std::vector<std::string> bases = {std::string(from)};
  if (std::string twin = privateTwin(from); !twin.empty()) bases.push_back(std::move(twin));
  std::vector<std::string> seen = {asciiLower(std::string(from))};
  for (const std::string& base : bases) {
    for (const auto norm : {&icu::Normalizer2::getNFCInstance, &icu::Normalizer2::getNFDInstance}) {
      const std::string n = normalizedWith(norm, base);
      for (std::string variant : {n, text::lowerCase(n)}) {
        std::string key = asciiLower(variant);
        if (std::find(seen.begin(), seen.end(), key) != seen.end()) continue;
        seen.push_back(std::move(key));
        out.emplace_back(std::move(variant), to);
      }
    }
  }
}

// The spellings of one old path that name the same place, each with its new path: the path;
// on Windows also with the long-path prefix (which a POSIX path has no room for) and, for a
// folder inside WSL, under the other name of its host; on a POSIX file system that ignores
// case, foldedSpellings.
std::vector<spelling> spellings(const PathStyle& oldStyle, const PathStyle& newStyle, std::string_view from,
                                std::string_view to) {
  std::vector<spelling> out = {{std::string(from), std::string(to)}};
  if (!oldStyle.isWindows()) {
    if (oldStyle.foldsCase()) foldedSpellings(from, to, out);
    return out;
  }
  for (std::size_t i = 0; i < std::size(kWslHosts); ++i) {
    if (text::hasPrefixFold(from, kWslHosts[i])) {
      out.emplace_back(std::string(kWslHosts[1 - i]) + std::string(from.substr(kWslHosts[i].size())), to);
    }
  }
  const std::string longPrefix = R"(\\?\)";
  if (oldStyle.volumeName(from).size() == 2) {
    out.emplace_back(longPrefix + std::string(from), (newStyle.isWindows() ? longPrefix : "") + std::string(to));
  }
  return out;
}

}  // namespace

std::string outsidePrivate(const PathStyle& style, std::string_view path) {
  if (style.isWindows() || !style.foldsCase() || !text::hasPrefix(path, kPrivate)) return std::string(path);
  std::string twin = privateTwin(path);
  return twin.empty() ? std::string(path) : twin;
}

std::string folderKey(const PathStyle& style, std::string_view path) {
  if (style.isWindows() || !style.foldsCase()) return style.foldKey(path);
  return outsidePrivate(style, text::lowerCase(normalizedWith(&icu::Normalizer2::getNFCInstance, std::string(path))));
}

std::vector<rewritePair> pathForms(const PathStyle& oldStyle, const PathStyle& newStyle, std::string_view from,
                                   std::string_view to, pairEnd end) {
  if (from.empty() || (oldStyle.kind() == newStyle.kind() && oldStyle.equal(from, to))) return {};
  formList forms(end, oldStyle.foldsCase());
  // Where a Windows path becomes a POSIX one, the separators of the rest of the path follow.
  const bool tails = oldStyle.isWindows() && !newStyle.isWindows();
  const std::uint8_t single = tails ? 2 : 0, doubled = tails ? 4 : 0;
  const std::vector<spelling> all = spellings(oldStyle, newStyle, from, to);
  for (const auto& [f0, t0] : all) {
    // On POSIX a "\" is an ordinary character of a name, never a separator.
    const bool slashForm =
        oldStyle.isWindows() && !oldStyle.hasLongPrefix(f0) && f0.find('\\') != std::string::npos;
    for (const JsonEscaping how : kEscapings) {
      const std::string f = jsonEscape(f0, how), t = jsonEscape(t0, how);
      forms.add(f, t, single);
      forms.add(jsonEscape(f, how), jsonEscape(t, how), doubled);
      if (slashForm) forms.add(jsonEscape(oldStyle.toSlash(f0), how), jsonEscape(newStyle.toSlash(t0), how));
    }
  }
  for (const auto& [f0, t0] : all) {
    for (const JsonEscaping how : kEscapings) {
      const std::string f = asciiOnly(jsonEscape(f0, how)), t = asciiOnly(jsonEscape(t0, how));
      forms.add(f, t, single);
      forms.add(jsonEscape(f, how), jsonEscape(t, how), doubled);
    }
  }
  for (const auto& [f0, t0] : all) {
    if (oldStyle.hasLongPrefix(f0)) continue;
    const std::string f = uriPath(oldStyle, f0), t = uriPath(newStyle, t0);
    forms.add(f, t);
    // A URI path that is the path itself belongs to the plain pair, whose new path is not
    // encoded: the scheme before it tells a URI apart.
    if (f == f0 && t != t0) forms.add("file://" + f, "file://" + t);
  }
  return forms.take();
}

}  // namespace core
