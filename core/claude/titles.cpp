#include "core/claude/titles.h"

#include <memory>

#include "core/base/text.h"

namespace core {

namespace {

constexpr int kMaxTitleLines = 4000;
constexpr std::size_t kMaxTitleChars = 80;

std::string plainText(const std::string& s) {
  return text::hasPrefix(s, "<") ? "" : s;
}

// A line counts only when every field read has its expected type.
bool wellTyped(const Json& line) {
  using T = Json::value_t;
  return line.is_object() && jsonAbsentOr(line, "type", T::string) &&
         jsonAbsentOr(line, "customTitle", T::string) && jsonAbsentOr(line, "summary", T::string) &&
         jsonAbsentOr(line, "isMeta", T::boolean) && jsonAbsentOr(line, "message", T::object) &&
         jsonAbsentOr(line, "aiTitle", T::string);
}

}  // namespace

std::string userText(const Json& content) {
  if (content.is_string()) return plainText(content.get_ref<const std::string&>());
  if (!content.is_array()) return "";
  for (const Json& item : content) {
    const std::string* type = jsonString(item, "type");
    if (!type || *type != "text") continue;
    const std::string* t = jsonString(item, "text");
    std::string found = t ? plainText(*t) : "";
    if (!found.empty()) return found;
  }
  return "";
}

std::string claudeTranscriptTitle(const std::string& path) {
  auto file = FileReader::open(path);
  return file ? claudeTranscriptTitle(**file) : "";
}

std::string claudeTranscriptTitle(Reader& in) {
  LineReader lines(in, kTranscriptLineLimit);
  // A conversation renamed twice, or titled again, carries every name it had: Claude Code's
  // own list shows the latest custom title, and else the latest generated one.
  std::string line, custom, summary, aiTitle, firstUser;
  for (int n = 0; n < kMaxTitleLines && lines.next(line); ++n) {
    // A cut line is no JSON; the title comes from the lines around it.
    if (lines.truncated()) continue;
    // Only lines that can carry a title are parsed: a byte search is far cheaper than JSON.
    const bool candidate = line.find("\"customTitle\"") != std::string::npos ||
                           line.find("\"summary\"") != std::string::npos ||
                           line.find("\"ai-title\"") != std::string::npos ||
                           (firstUser.empty() && line.find("\"user\"") != std::string::npos);
    if (!candidate) continue;
    const auto v = parseJsonLenient(line);
    if (!v || !wellTyped(*v)) continue;
    const std::string* type = jsonString(*v, "type");
    const std::string* named = jsonString(*v, "customTitle");
    if (named && !named->empty()) custom = *named;
    const std::string* sum = jsonString(*v, "summary");
    if (summary.empty() && type && *type == "summary" && sum) summary = *sum;
    const std::string* ai = jsonString(*v, "aiTitle");
    if (type && *type == "ai-title" && ai && !ai->empty()) aiTitle = *ai;
    if (type && *type == "user" && !jsonBool(*v, "isMeta").value_or(false) && firstUser.empty()) {
      if (const Json* message = jsonObject(*v, "message")) {
        const auto it = message->find("content");
        if (it != message->end()) firstUser = userText(*it);
      }
    }
  }
  for (const std::string* title : {&custom, &summary, &aiTitle}) {
    if (!title->empty()) return *title;
  }
  return firstUser;
}

std::string oneLine(std::string_view s) {
  std::string joined;
  bool pendingBlank = false;
  std::size_t chars = 0, cut = std::string::npos;
  for (std::size_t i = 0; i < s.size();) {
    const text::CodePoint c = text::decodeAt(s, i);
    if (c.valid && text::isSpace(c.value)) {
      pendingBlank = !joined.empty();
      i += c.length;
      continue;
    }
    if (pendingBlank) {
      if (++chars == kMaxTitleChars + 1) cut = joined.size();
      joined += ' ';
      pendingBlank = false;
    }
    if (++chars == kMaxTitleChars + 1) cut = joined.size();
    joined.append(s.substr(i, c.length));
    i += c.length;
  }
  if (cut == std::string::npos) return joined;
  return text::toValidUtf8(joined.substr(0, cut)) + "…";
}

}  // namespace core
