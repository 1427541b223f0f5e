// The merge of a pack's session index into the local one, read line by line: what it holds at
// once is the ids of the local threads with the time of each one's newest line, the places of
// the local lines it keeps, and the lines of the pack's own threads that win (together at most
// kIndexPackBytes); neither file is ever held whole, whatever its size.
//
// The merge: per thread the line with the latest "updated_at" (compareUpdated; of equal ones the
// first, local before pack), local threads in their order, then threads only in the pack; local
// lines without an id, that are not JSON or longer than kIndexLineLimit come first, each once
// (a long one as it is, from its first non-blank byte to its line end). Of the pack only lines of
// the threads in allowed are taken (a pack names its own threads, never another one of this
// computer); a pack line longer than kIndexLineLimit, or one that would take the pack lines held
// past kIndexPackBytes, is skipped and counted. Blank lines go. Lines are trimmed and end with a
// line feed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/base/cancel.h"
#include "core/base/errors.h"
#include "core/base/io.h"
#include "core/base/staged_file.h"

namespace core {

// The pack lines a merge holds at once, together: a hundred thousand times what one real line
// takes.
inline constexpr std::size_t kIndexPackBytes = 64 << 20;

// The merge of two index texts.
std::string mergeIndex(std::string_view local, std::string_view incoming,
                       const std::unordered_set<std::string>& allowed);

struct indexMerge {
  // The merged text, written beside the index file; commit() puts it in place. None when the
  // merge leaves the file's text as it is (a missing file counts as empty): nothing to record,
  // back up or write.
  std::unique_ptr<stagedFile> staged;
  std::int64_t size = 0;
  std::uint32_t crc = 0;
  // Lines of the merged text that the file did not hold, and lines of the file that the merged
  // text no longer holds; in byte order, each once.
  std::vector<std::string> added, dropped;
  std::int64_t skipped = 0;  // pack lines left out for their length
};

// Merges the pack entry into the index file at path. Fails with the error of reading entry, of
// reading the file for any reason but its absence (a folder there included), of writing the
// staged file, or canceled.
Result<indexMerge> mergeIndexFile(Reader& entry, const std::string& path,
                                  const std::unordered_set<std::string>& allowed, const CancelToken* cancel);

// The threads among ids that an index names: the text "id" of a line that is a JSON object no
// longer than kIndexLineLimit. The read error, or canceled.
Result<std::unordered_set<std::string>> indexThreadIds(Reader& index,
                                                       const std::unordered_set<std::string>& among,
                                                       const CancelToken* cancel);

}  // namespace core
