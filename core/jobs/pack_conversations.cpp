/*
 * Lists the conversations a pack carries without importing it. Entries under claude/ are tried as
 * top-level Claude transcripts and every other entry as a Codex rollout; the ones that qualify
 * come back in entry order. Each entry is read through openText, so a compressed rollout reads as
 * plain text. A Codex thread takes its title from the pack's session index when the index names
 * it, else from its first prompt.
 */
#include "core/jobs/pack_conversations.h"

#include <optional>
#include <unordered_map>

#include "core/base/text.h"
#include "core/claude/app_records.h"
#include "core/claude/projects.h"
#include "core/claude/titles.h"
#include "core/codex/first_prompt.h"
#include "core/codex/rollout.h"
#include "core/codex/session_index.h"

namespace core {

namespace {

constexpr std::string_view kCodexSessions = "codex/sessions/";
constexpr std::string_view kTranscriptSuffix = ".jsonl";
constexpr std::string_view kIndexEntry = "codex/session_index.jsonl";

// A reader of the entry's text (decompressed when its name ends with ".zst"); nothing when it
// cannot be opened.
std::unique_ptr<Reader> openText(const ZipReader& pack, const ZipEntry& e) {
  auto raw = pack.openEntry(e);
  if (!raw) return nullptr;
  auto text = openRollout(e.name, std::move(*raw));
  return text ? std::move(*text) : nullptr;
}

std::optional<packConversation> claudeConversation(const ZipReader& pack, const ZipEntry& e) {
  const claudeKeyParts parts = claudeSplit(e.name);
  // Only a file directly in its project folder counts: a rest of "abc.jsonl" gives id "abc", while
  // a rest holding a further slash is left out.
  if (!parts.found || parts.rest.find('/') != std::string::npos || !text::hasSuffix(parts.rest, kTranscriptSuffix))
    return std::nullopt;
  packConversation c;
  c.id = parts.rest.substr(0, parts.rest.size() - kTranscriptSuffix.size());
  // Each reader consumes its stream, so the title and the folder each open the entry afresh;
  // either stays empty when its open fails.
  if (auto in = openText(pack, e)) c.title = claudeTranscriptTitle(*in);
  if (auto in = openText(pack, e)) c.folder = firstCwd(*in);
  return c;
}

// The thread of a rollout entry from its first line; nothing for a sub-agent's thread or an
// entry that is no rollout.
std::optional<packConversation> codexConversation(const ZipReader& pack, const ZipEntry& e) {
  if (!text::hasPrefix(e.name, kCodexSessions) ||
      !(text::hasSuffix(e.name, ".jsonl") || text::hasSuffix(e.name, ".jsonl.zst")))
    return std::nullopt;
  auto in = openText(pack, e);
  if (!in) return std::nullopt;
  LineReader lines(*in, kRolloutHeadLimit);
  std::string first;
  // A first line over kRolloutHeadLimit comes back cut off and could not be parsed whole, so the
  // entry is dropped.
  if (!lines.next(first) || lines.truncated()) return std::nullopt;
  const auto meta = parseJsonLenient(first);
  const Json* payload = meta ? jsonObject(*meta, "payload") : nullptr;
  const std::string* id = payload ? jsonString(*payload, "id") : nullptr;
  const std::string* parent = payload ? jsonString(*payload, "parent_thread_id") : nullptr;
  if (!id || id->empty() || (parent && !parent->empty())) return std::nullopt;
  // payload is not null here, since id was found only through it.
  const std::string* cwd = jsonString(*payload, "cwd");
  packConversation c{*id, "", cwd ? *cwd : ""};
  // Read anew: the line reader above has taken more of the stream than the first line.
  if (auto again = openText(pack, e)) c.title = codexFirstPrompt(*again);
  return c;
}

std::unordered_map<std::string, std::string> packIndexNames(const ZipReader& pack) {
  for (const ZipEntry& e : pack.entries()) {
    if (e.name != kIndexEntry) continue;
    auto in = pack.openEntry(e);
    // The first index entry that opens is used; when none does, the map is empty and first prompts
    // stay the titles.
    if (in) return indexNames(**in);
  }
  return {};
}

}  // namespace

Result<std::vector<packConversation>> packConversations(const ZipReader& pack, const CancelToken* stop) {
  std::vector<packConversation> list;
  // Once read, even an empty map counts, so a pack without an index is not scanned again for each
  // thread.
  std::optional<std::unordered_map<std::string, std::string>> names;  // read at the first thread
  for (const ZipEntry& e : pack.entries()) {
    if (isCanceled(stop)) return unexpected(canceledError());
    auto c = text::hasPrefix(e.name, "claude/") ? claudeConversation(pack, e) : codexConversation(pack, e);
    if (!c) continue;
    if (text::hasPrefix(e.name, kCodexSessions)) {
      if (!names) names = packIndexNames(pack);
      // A name from the index wins over the first prompt.
      if (const auto it = names->find(c->id); it != names->end()) c->title = it->second;
    }
    // This runs after the index lookup, so index names get the same single-line treatment as first
    // prompts.
    c->title = c->title.empty() ? std::string(kUntitled) : oneLine(c->title);
    list.push_back(std::move(*c));
  }
  return list;
}

}  // namespace core
