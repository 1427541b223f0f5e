// The rewriter over transcripts that the real assistants wrote (several of them on Windows):
// each is rewritten from its recorded working folder and home to new ones and compared, byte
// for byte, with a rewrite computed here by a plain scan of every escaped form of both paths.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/base/json.h"
#include "core/base/zstd.h"
#include "core/stores/path_mover.h"
#include "core/stores/rewrite.h"
#include "fixtures/codex_store.h"
#include "support.h"

namespace {

// One spelling of an old path paired with the same spelling of its new path, for the reference
// rewrite.
struct Form {
  std::string from, to;
};

std::string replaceAll(std::string s, std::string_view what, std::string_view with) {
  // The search resumes after the inserted text, so a replacement that contains what, such as "\\"
  // by "\\\\", is never rescanned.
  for (std::size_t at = 0; (at = s.find(what, at)) != std::string::npos; at += with.size()) {
    s.replace(at, what.size(), with);
  }
  return s;
}

// A path as the body of a JSON string: as the apps write it, or with "&", "<" and ">" escaped.
std::string escaped(std::string s, bool html) {
  // Backslashes are doubled first, so those added before quotes are not doubled again: C:\a"b
  // becomes C:\\a\"b.
  s = replaceAll(replaceAll(std::move(s), "\\", "\\\\"), "\"", "\\\"");
  if (html)
    s = replaceAll(replaceAll(replaceAll(std::move(s), "&", "\\u0026"), "<", "\\u003c"), ">", "\\u003e");
  return s;
}

// Every character outside ASCII as \uXXXX, as an ASCII-only JSON writer puts it.
std::string asciiEscaped(const std::string& s) {
  std::string out;
  const auto put = [&](unsigned u) { out += fmt::format("\\u{:04x}", u); };
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    // The UTF-8 lead byte gives the sequence length; the input is taken as valid UTF-8.
    const std::size_t n = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    // The mask keeps the lead byte's payload bits: 0x1F for two bytes, 0x0F for three, 0x07 for
    // four.
    unsigned cp = n == 1 ? c : c & (0x7Fu >> n);
    for (std::size_t k = 1; k < n; ++k) cp = cp << 6 | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    if (n == 1) {
      out += s[i];
    } else if (cp > 0xFFFF) {
      put(0xD800 + ((cp - 0x10000) >> 10));
      put(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      put(cp);
    }
    i += n;
  }
  return out;
}

// The path of a file:// URI.
std::string uriPath(std::string path, bool windows) {
  // A Windows path gets a leading slash and forward slashes: C:\a b gives /C:/a b, then /C:/a%20b.
  if (windows) path = "/" + replaceAll(std::move(path), "\\", "/");
  std::string out;
  for (const char ch : path) {
    const auto c = static_cast<unsigned char>(ch);
    // Printable ASCII outside the listed characters stays; every other byte, UTF-8 included, is
    // percent-encoded one byte at a time in upper-case hex.
    const bool plain = c > 0x20 && c < 0x7F && std::string_view("\"#%<>?\\`{}").find(ch) == std::string_view::npos;
    out += plain ? std::string(1, ch) : fmt::format("%{:02X}", c);
  }
  return out;
}

void addForms(std::vector<Form>& forms, const std::string& from, const std::string& to, bool windows) {
  for (bool html : {true, false}) {
    forms.push_back({escaped(from, html), escaped(to, html)});
    // The escaped form escaped again, as a JSON string held inside another JSON string.
    forms.push_back({escaped(escaped(from, html), html), escaped(escaped(to, html), html)});
    if (windows)
      forms.push_back({escaped(replaceAll(from, "\\", "/"), html), escaped(replaceAll(to, "\\", "/"), html)});
  }
  for (bool html : {true, false}) {
    forms.push_back({asciiEscaped(escaped(from, html)), asciiEscaped(escaped(to, html))});
    forms.push_back({escaped(asciiEscaped(escaped(from, html)), html), escaped(asciiEscaped(escaped(to, html)), html)});
  }
  const std::string uriFrom = uriPath(from, windows), uriTo = uriPath(to, windows);
  forms.push_back({uriFrom, uriTo});
  if (uriFrom == from && uriTo != to) forms.push_back({"file://" + uriFrom, "file://" + uriTo});
}

// A match counts only where one of these marks follows, so a path followed by more name characters
// is left alone; the end of the line is not a mark.
bool markAt(std::string_view line, std::size_t pos) {
  static const char* const marks[] = {"\\", "\"", "/",  ")",  "]",  "'",  "`", ">", "<",
                                      "*",  "}",  "#",  "!",  "?",  ",",  ";", "|", "，",
                                      "。", "）", "、", "：", "；", "」", "》"};
  for (std::string_view m : marks) {
    if (line.substr(pos, m.size()) == m) return true;
  }
  return false;
}

std::string asciiLower(std::string s) {
  // Only A to Z are lowered; bytes outside ASCII stay as they are.
  for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return s;
}

// Left to right, line by line: at each byte the first form found there that a mark follows;
// with fold, letters A to Z in either case.
std::string reference(const std::string& text, const std::vector<Form>& forms, bool fold, int* replaced) {
  std::string out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    // Each line keeps its newline, so no match spans two lines; the last line may lack one.
    end = end == std::string::npos ? text.size() : end + 1;
    const std::string_view line(text.data() + start, end - start);
    for (std::size_t i = 0; i < line.size();) {
      const Form* hit = nullptr;
      // Forms are tried in the order added and the first match wins, so the working folder's
      // forms, added before the home's, replace a working folder inside the home whole.
      for (const Form& f : forms) {
        const std::string_view at = line.substr(i, f.from.size());
        const bool same = fold ? asciiLower(std::string(at)) == asciiLower(f.from) : at == f.from;
        if (same && markAt(line, i + f.from.size())) {
          hit = &f;
          break;
        }
      }
      if (hit) {
        out += hit->to;
        i += hit->from.size();
        ++*replaced;
      } else {
        out += line[i++];
      }
    }
    start = end;
  }
  return out;
}

// The first non-empty "cwd" member's text, decoded.
std::string recordedCwd(const std::string& text) {
  constexpr std::string_view key = "\"cwd\":\"";
  for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
    std::size_t end = at + key.size();
    while (end < text.size() && text[end] != '"') end += text[end] == '\\' ? 2 : 1;
    // The slice runs from the opening quote to the closing one inclusive and is parsed as a JSON
    // string to undo escapes.
    const auto value = core::parseJson(text.substr(at + key.size() - 1, end - at - key.size() + 2));
    if (value && value->is_string() && !value->get<std::string>().empty()) return value->get<std::string>();
  }
  return "";
}

std::string rewritten(const core::lineRewriter& rw, const std::string& text, bool zst) {
  core::StringWriter out;
  if (!zst) {
    testing_support::TrickleReader in(text, 1 << 16);
    EXPECT_TRUE(rw.copy(out, in));
    return out.data();
  }
  testing_support::TrickleReader in(fixtures::zstdFrame(text), 1 << 16);
  EXPECT_TRUE(rw.copyZst(out, in));
  // The compressed output is decoded, so both routes compare with the same plain expected text; a
  // decode failure gives "" and fails the comparison.
  auto decoder = core::ZstdDecoder::open(std::make_unique<core::StringReader>(out.data()));
  auto decoded = decoder ? core::readAll(**decoder) : core::unexpected(decoder.error());
  return decoded ? *decoded : "";
}

TEST(RealTranscriptRewriteTest, EveryFormOfTheOldPathsAndNothingElse) {
  const std::string shared = testing_support::sharedDir();
  if (shared.empty()) GTEST_SKIP() << "the shared real data is absent";
  int files = 0, windowsFiles = 0, replacedTotal = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(shared + "/realdata")) {
    if (!e.is_regular_file() || e.path().extension() != ".jsonl") continue;
    const std::string text = testing_support::readFile(e.path());
    const std::string cwd = recordedCwd(text);
    // A colon at index 1, as in "C:\x", marks a Windows working folder.
    const bool windows = cwd.size() > 2 && cwd[1] == ':';
    const core::PathStyle style = windows ? core::PathStyle::windows() : core::PathStyle::posix();
    const std::string home = core::guessHome(style, cwd);
    const std::string sep = windows ? "\\" : "/";
    // The new paths hold non-ASCII letters, a space and "&", so the HTML-escaped, ASCII-escaped
    // and percent-encoded forms all differ from the plain one.
    const std::string newCwd = (windows ? R"(E:\新 & 迁移)" : "/srv/新 & 迁移") + sep + style.base(cwd);
    const std::string newHome = windows ? R"(F:\Users\新)" : "/home/新";

    std::vector<std::pair<std::string, std::string>> paths;
    std::vector<Form> forms;
    for (const auto& [from, to] : {std::pair{cwd, newCwd}, std::pair{home, newHome}}) {
      // guessHome may find no home, and a file may record no working folder; such a path gets no
      // pair.
      if (from.empty()) continue;
      paths.emplace_back(from, to);
      // Slash forms are added only when the old path really has backslashes.
      addForms(forms, from, to, windows && from.find('\\') != std::string::npos);
    }
    const core::lineRewriter rw = core::lineRewriter(style).with(paths);
    int replaced = 0;
    // Letter case is folded only for Windows transcripts.
    const std::string expected = reference(text, forms, windows, &replaced);
    const std::string rel = e.path().lexically_relative(shared).string();
    EXPECT_TRUE(rewritten(rw, text, false) == expected) << rel;
    EXPECT_TRUE(rewritten(rw, text, true) == expected) << rel << " (zst)";
    // A found working folder is always followed by the closing quote, a mark, so at least one
    // replacement is expected.
    EXPECT_TRUE(cwd.empty() || replaced > 0) << rel;
    ++files;
    windowsFiles += windows;
    replacedTotal += replaced;
  }
  // The minimums show that the real data set was actually scanned, not found empty.
  EXPECT_GE(files, 20);
  EXPECT_GE(windowsFiles, 5);
  EXPECT_GT(replacedTotal, 1000);
}

// Windows-made transcripts moved to a POSIX computer: no spelling of the old home followed by
// a separator is left, in any letter case, and the rest of such paths takes slashes.
TEST(RealTranscriptRewriteTest, WindowsTranscriptsLeaveNoOldHomeOnPosix) {
  const std::string shared = testing_support::sharedDir();
  if (shared.empty()) GTEST_SKIP() << "the shared real data is absent";
  int files = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(shared + "/realdata")) {
    if (!e.is_regular_file() || e.path().extension() != ".jsonl") continue;
    const std::string text = testing_support::readFile(e.path());
    const std::string cwd = recordedCwd(text);
    // With Windows style, guessHome finds no home in a POSIX working folder, so only Windows
    // transcripts count.
    const std::string home = core::guessHome(core::PathStyle::windows(), cwd);
    if (home.empty()) continue;
    const auto rw = core::lineRewriter(core::PathStyle::windows(), core::PathStyle::posix())
                        .with({{home, "/home/rin/新"}});
    // The output is lowered so leftovers are found in any letter case.
    const std::string out = asciiLower(rewritten(rw, text, false));
    const std::string rel = e.path().lexically_relative(shared).string();
    // Leftovers are the home plus a separator as JSON-escaped, as escaped twice, and in slash
    // form.
    for (const std::string& left :
         {escaped(home + "\\", false), escaped(escaped(home + "\\", false), false), replaceAll(home, "\\", "/") + "/"}) {
      EXPECT_EQ(out.find(asciiLower(left)), std::string::npos) << rel << ": " << left;
    }
    // The new home must appear, showing the old one was rewritten and not just dropped.
    EXPECT_NE(out.find("/home/rin/新"), std::string::npos) << rel;
    ++files;
  }
  EXPECT_GE(files, 3);
}

}  // namespace
