#include "core/jobs/outputs.h"

#include <memory>

#include "core/base/json.h"
#include "core/base/text.h"
#include "core/base/walk.h"
#include "core/codex/rollout.h"
#include "core/stores/workspace.h"

namespace core {

namespace {

constexpr std::string_view kPatchHeaders[] = {"*** Add File: ", "*** Update File: ", "*** Move to: "};

bool contains(std::string_view s, std::string_view part) {
  return s.find(part) != std::string_view::npos;
}

// Calls use with every line of a JSON Lines stream that passes the byte test wanted and parses;
// the other lines are never parsed. Lines with stray invalid UTF-8 or a lone surrogate escape
// (cut tool output) still count: they are read leniently, as the assistants' own readers do.
// A line longer than kTranscriptLineLimit cannot be parsed and is passed over.
template <class Wanted, class Use>
void eachWantedLine(Reader& in, Wanted wanted, Use use) {
  LineReader lines(in, kTranscriptLineLimit);
  std::string line;
  while (lines.next(line)) {
    if (lines.truncated() || !wanted(line)) continue;
    if (auto v = parseJsonLenient(line)) use(std::move(*v));
  }
}

void patchPaths(std::string_view patch, std::vector<std::string>& out) {
  while (!patch.empty()) {
    const std::size_t nl = patch.find('\n');
    std::string_view line = patch.substr(0, nl);
    patch = nl == std::string_view::npos ? std::string_view() : patch.substr(nl + 1);
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    for (std::string_view header : kPatchHeaders) {
      if (!text::hasPrefix(line, header)) continue;
      const std::string_view path = text::trimSpace(line.substr(header.size()));
      if (!path.empty()) out.emplace_back(path);
      break;
    }
  }
}

// Walks one rollout value with an explicit stack: tool arguments nest JSON inside texts, and
// no line may exhaust the call stack however deep it nests.
void rolloutPaths(Json root, std::vector<std::string>& out) {
  struct frame {
    const Json* value;
    bool fileChange;  // inside an object whose type names a file change
  };
  std::vector<std::unique_ptr<Json>> carried;  // JSON parsed out of texts, alive while walked
  std::vector<frame> stack{{&root, false}};
  while (!stack.empty()) {
    const frame f = stack.back();
    stack.pop_back();
    const Json& v = *f.value;
    if (v.is_object()) {
      const std::string* type = jsonString(v, "type");
      const std::string kind = type ? text::lowerCase(*type) : std::string();
      const bool fileChange = f.fileChange || kind == "filechange" || kind == "file_change";
      const std::string* path = fileChange ? jsonString(v, "path") : nullptr;
      if (path && !path->empty()) out.push_back(*path);
      for (auto it = v.rbegin(); it != v.rend(); ++it) stack.push_back({&*it, fileChange});
    } else if (v.is_array()) {
      for (auto it = v.rbegin(); it != v.rend(); ++it) stack.push_back({&*it, f.fileChange});
    } else if (v.is_string()) {
      const std::string& s = v.get_ref<const std::string&>();
      // Tool-call arguments carry JSON inside a text, with the patch escaped inside it: its
      // line breaks only appear once that JSON is read, so it is read before any patch test.
      std::optional<Json> inner;
      if (text::hasPrefix(s, "{") && contains(s, "*** ")) inner = parseJsonLenient(s);
      if (inner) {
        carried.push_back(std::make_unique<Json>(std::move(*inner)));
        stack.push_back({carried.back().get(), f.fileChange});
      } else if (contains(s, "*** Begin Patch")) {
        patchPaths(s, out);
      }
    }
  }
}

std::vector<std::string> writtenPaths(std::string_view app, const std::string& transcript) {
  auto file = FileReader::open(transcript);
  if (!file) return {};
  if (app == kClaude) return claudeWrittenPaths(**file);
  auto rollout = openRollout(transcript, std::move(*file));
  if (!rollout) return {};
  return codexWrittenPaths(**rollout);
}

}  // namespace

const std::set<std::string, std::less<>>& writeTools() {
  static const std::set<std::string, std::less<>> names = {"Write", "Edit", "MultiEdit", "NotebookEdit"};
  return names;
}

std::vector<std::string> claudeWrittenPaths(Reader& transcript) {
  std::vector<std::string> out;
  // Most lines are text, results and metadata: only a tool call naming a *_path key counts.
  const auto wanted = [](std::string_view line) {
    return contains(line, "\"tool_use\"") && contains(line, "_path\"");
  };
  eachWantedLine(transcript, wanted, [&](const Json& v) {
    const Json* message = jsonObject(v, "message");
    const Json* content = message ? jsonArray(*message, "content") : nullptr;
    if (!content) return;
    for (const Json& item : *content) {
      const std::string* type = jsonString(item, "type");
      const std::string* name = jsonString(item, "name");
      const Json* input = jsonObject(item, "input");
      if (!type || *type != "tool_use" || !name || !writeTools().contains(*name) || !input) continue;
      for (std::string_view key : {"file_path", "notebook_path"}) {
        const std::string* path = jsonString(*input, key);
        if (path && !path->empty()) out.push_back(*path);
      }
    }
  });
  return out;
}

std::vector<std::string> codexWrittenPaths(Reader& rollout) {
  std::vector<std::string> out;
  // Patch texts and the type names fileChange, FileChange and file_change.
  const auto wanted = [](std::string_view line) {
    return contains(line, "*** ") || contains(line, "ileChange") || contains(line, "ile_change");
  };
  eachWantedLine(rollout, wanted, [&](Json v) { rolloutPaths(std::move(v), out); });
  return out;
}

std::optional<std::string> outputKey(const Host& host, std::string_view path) {
  auto key = workspaceKey(host, path);
  if (!key) return std::nullopt;
  return "external/" + key->substr(std::string_view("workspace/").size());
}

bool insideAny(const Host& host, std::string_view path, const std::vector<std::string>& folders) {
  const PathStyle style = host.style();
  for (const std::string& folder : folders) {
    if (!folder.empty() && style.inside(path, style.clean(folder))) return true;
  }
  return false;
}

bool inSkipDir(const Host& host, std::string_view path) {
  const PathStyle style = host.style();
  const std::string parent = style.split(path).first;
  std::string_view folders = parent;
  while (!folders.empty()) {
    std::size_t end = 0;
    while (end < folders.size() && !style.isSeparator(folders[end])) ++end;
    if (skipDirs().contains(folders.substr(0, end))) return true;
    folders.remove_prefix(end == folders.size() ? end : end + 1);
  }
  return false;
}

outputTotals addOutputs(const Host& host, FileMap& files, std::string_view app,
                        const transcriptList& transcripts, const std::vector<std::string>& workspaces,
                        const Paths& storeRoots, const CancelToken* cancel) {
  const PathStyle style = host.style();
  const std::vector<std::string> roots = {storeRoots.ClaudeDir, storeRoots.CodexDir};
  std::set<std::string> seen;
  outputTotals totals;
  for (const auto& [transcript, cwd] : transcripts) {
    if (isCanceled(cancel)) return totals;
    for (const std::string& written : writtenPaths(app, transcript)) {
      if (isCanceled(cancel)) return totals;
      std::string path = style.stripLongPrefix(written);
      if (!style.isAbs(path)) {
        if (cwd.empty()) continue;
        path = style.join(style.stripLongPrefix(cwd), path);
      }
      path = style.clean(path);
      // Each path is judged once, whichever transcript names it again.
      if (!seen.insert(style.foldKey(path)).second) continue;
      if (insideAny(host, path, workspaces) || insideAny(host, path, roots) || inSkipDir(host, path))
        continue;
      const auto info = statEntry(path, true);
      if (!info || info->type != EntryType::file) continue;
      auto key = outputKey(host, path);
      if (!key) continue;
      files[*key] = localFile{path, info->size, info->mtime};
      ++totals.count;
      totals.bytes += info->size;
    }
  }
  return totals;
}

}  // namespace core
