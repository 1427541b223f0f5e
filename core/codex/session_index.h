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

namespace core {

inline constexpr std::string_view kSessionIndexFile = "session_index.jsonl";

// Lines longer than this are carried through a merge as they are, without being read.
inline constexpr std::size_t kIndexLineLimit = 16 << 20;

// Orders two "updated_at" values: as instants when both are RFC 3339 times (the fraction of
// a second may have any number of digits, as Codex drops its trailing zeros), byte by byte
// otherwise. Negative, zero or positive like a comparison of a with b.
int compareUpdated(std::string_view a, std::string_view b);

// The lines of an index whose "id" is one of ids, each as it was (line feed included); the
// last keeps its lack of a line feed. Lines that are not JSON objects with a text "id" go.
std::string filterIndex(std::string_view data, const std::unordered_set<std::string>& ids);

// The merge of two index texts: per thread the line with the latest "updated_at" (local on a
// tie), local threads in their order, then threads only in incoming; local lines without an
// id, that are not JSON or longer than kIndexLineLimit come first, each once. Of incoming,
// only lines of the threads in allowed are taken (a pack names its own threads, never
// another one of this computer); the rest of it is dropped. Lines are trimmed and end with a
// line feed.
std::string mergeIndex(std::string_view local, std::string_view incoming,
                       const std::unordered_set<std::string>& allowed);

// The lines of an index text, trimmed, empty ones left out, each once, in byte order.
std::set<std::string, std::less<>> indexLines(std::string_view data);

// The index text current with an import's merge taken back: the lines in added go, the lines
// in dropped that are missing come back at the end; every other line stays as it is, in its
// order. Lines end with a line feed.
std::string unmergeIndex(std::string_view current, const std::set<std::string, std::less<>>& added,
                         const std::vector<std::string>& dropped);

// The text the index file at path takes when entry is merged into it as mergeIndex does
// (a missing file counts as empty), or nothing when the merge leaves the file's text as it
// is: the caller then has nothing to record, back up or write. Writes nothing itself. Fails
// with the error of reading entry, or of reading the file for any reason but its absence.
Result<std::optional<std::string>> mergedIndexFile(Reader& entry, const std::string& path,
                                                   const std::unordered_set<std::string>& allowed);

// The threads an index text names: the non-empty text "id" of every line that is a JSON object
// no longer than kIndexLineLimit (the lines a merge reads).
std::unordered_set<std::string> indexThreadIds(std::string_view data);

// The newest non-empty "thread_name" of every thread in codexDir's index (the later line on a
// tie); empty when the index cannot be read.
std::unordered_map<std::string, std::string> indexNames(const std::string& codexDir);

}  // namespace core
