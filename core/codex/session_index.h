// The Codex session index (session_index.jsonl): thread titles with the time each was set, one
// JSON object per line, possibly several lines per thread. Export keeps the lines of the
// packed threads, import merges the pack's lines in so that the newer line of a thread wins
// and no line is lost, and the title restore reads the newest title of every thread.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/base/errors.h"
#include "core/base/io.h"
#include "core/base/json.h"

namespace core {

inline constexpr std::string_view kSessionIndexFile = "session_index.jsonl";

// The longest index line that is read: a real line is a few hundred bytes. Longer lines of the
// local index are carried through a merge as they are, without being read; those of a pack are
// skipped (and counted).
inline constexpr std::size_t kIndexLineLimit = 1 << 20;

// Orders two "updated_at" values: as instants when both are RFC 3339 times (the fraction of
// a second may have any number of digits, as Codex drops its trailing zeros), byte by byte
// otherwise. Negative, zero or positive like a comparison of a with b.
int compareUpdated(std::string_view a, std::string_view b);

// The lines of an index whose "id" is one of ids, each as it was (line feed included); the
// last keeps its lack of a line feed. Lines that are not JSON objects with a text "id" go.
std::string filterIndex(std::string_view data, const std::unordered_set<std::string>& ids);

// The index text current with an import's merge taken back: the lines in added go, the lines
// in dropped that are missing come back at the end; every other line stays as it is, in its
// order. Lines end with a line feed.
std::string unmergeIndex(std::string_view current, const std::set<std::string, std::less<>>& added,
                         const std::vector<std::string>& dropped);

// An index line as the merge reads it: a JSON object, or nothing.
std::optional<Json> parseIndexLine(std::string_view line);
// A text member of an index line: empty when absent or null, nothing when it has another type.
std::optional<std::string> indexMember(const Json& line, std::string_view key);

// The newest non-empty "thread_name" of every thread in codexDir's index (the later line on a
// tie); empty when the index cannot be read.
std::unordered_map<std::string, std::string> indexNames(const std::string& codexDir);
// The same, of an index read from in (a pack's entry); lines over kIndexLineLimit are passed over.
std::unordered_map<std::string, std::string> indexNames(Reader& in);

}  // namespace core
