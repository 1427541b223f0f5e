/*
 * Finds the first user prompt of a Codex rollout: codexFirstPrompt reads at most kMaxPromptLines
 * lines, passes over cut lines and any line lacking both event names as plain bytes, parses the
 * rest leniently and asks promptOf for text. The first non-empty answer ends the read, so later
 * messages are never parsed.
 */
#include "core/codex/first_prompt.h"

#include "core/base/json.h"

namespace core {

namespace {

constexpr int kMaxPromptLines = 4000;

// The text of a user message event line, empty when the line is none.
std::string promptOf(const Json& line) {
  const Json* payload = jsonObject(line, "payload");
  if (!payload) return "";
  const std::string* type = jsonString(*payload, "type");
  if (type && *type == "user_message") {
    const std::string* message = jsonString(*payload, "message");
    return message ? *message : "";
  }
  // Not the older event shape: the newer one keeps the text in the first non-empty "text" of the
  // item's content list.
  const Json* item = jsonObject(*payload, "item");
  const std::string* itemType = item ? jsonString(*item, "type") : nullptr;
  if (!itemType || *itemType != "UserMessage") return "";
  const auto content = item->find("content");
  if (content == item->end() || !content->is_array()) return "";
  for (const Json& part : *content) {
    const std::string* text = jsonString(part, "text");
    if (text && !text->empty()) return *text;
  }
  return "";
}

}  // namespace

std::string codexFirstPrompt(Reader& in) {
  LineReader lines(in, kTranscriptLineLimit);
  std::string line;
  for (int n = 0; n < kMaxPromptLines && lines.next(line); ++n) {
    if (lines.truncated()) continue;
    // Only lines that can be such an event are parsed.
    if (line.find("\"user_message\"") == std::string::npos && line.find("\"UserMessage\"") == std::string::npos)
      continue;
    const auto v = parseJsonLenient(line);
    if (!v) continue;
    std::string prompt = promptOf(*v);
    if (!prompt.empty()) return prompt;
  }
  return "";
}

}  // namespace core
