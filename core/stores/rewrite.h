// Rewriting the old computer's paths inside transcripts.
//
// Transcripts are JSON Lines files; their lines hold absolute paths of the computer they were
// written on: working folders, files that tools read and wrote, shell commands. A lineRewriter
// holds byte replacements, each spelling of an old path -> the same spelling of its new path
// (pathForms), and applies them to lines and to whole streams, plain or Zstandard-compressed. A
// replacement counts only where a path-end mark follows (pathEndsAt), so a folder never
// rewrites the start of a longer name; the leftmost match wins, at one position the pair that
// comes first; text produced by a replacement is never searched again.
//
// The old paths may be of another style than the new ones: the pack's computer's and this
// one's. A Windows path that becomes a POSIX path takes its rest along: after a match, each
// separator of the rest of that path (one escaped backslash, or a slash) becomes "/", through
// names with spaces and escaped characters, up to a byte that cannot stand in a Windows name,
// any other run of backslashes (an escape such as \n) or 4096 bytes; other backslashes stay.
// The paths relative to the working folder that name the files of file-history snapshots take
// "/" too (snapshotKeysWriter).
//
// A rewriter is built once and then only read; it holds no per-line state, so a finished
// rewriter may be shared by readers.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/errors.h"
#include "core/base/io.h"
#include "core/base/json.h"
#include "core/base/paths.h"
#include "core/stores/pair_search.h"
#include "core/stores/path_forms.h"

namespace core {

// The read buffer of copy and copyZst.
inline constexpr std::size_t kStreamBuffer = 1 << 20;

class lineRewriter {
 public:
  // oldStyle: the style of the old paths (which folders are equal, whether "\" separates;
  // PathStyle::posix(true) for a Mac's); newStyle: the style of the new paths, this computer's.
  explicit lineRewriter(PathStyle oldStyle) : lineRewriter(oldStyle, oldStyle) {}
  lineRewriter(PathStyle oldStyle, PathStyle newStyle) : oldStyle_(oldStyle), newStyle_(newStyle) {}

  // Registers the pairs of every spelling of one old path and its new path (pathForms).
  void addPath(std::string_view from, std::string_view to);

  // The same for a file moved on its own (an output): a match also counts where a space or a
  // colon follows, as in the messages that name the file. File-history records the folder of
  // each file it tracks beside it ("realParentDir"): that folder, only there, follows the file.
  void addFile(std::string_view from, std::string_view to);

  // A new rewriter with first the pairs that addPath registers for the given (from, to)
  // paths, in order, then this rewriter's pairs.
  lineRewriter with(const std::vector<std::pair<std::string, std::string>>& paths) const;
  // The same with addFile.
  lineRewriter withFiles(const std::vector<std::pair<std::string, std::string>>& files) const;

  // A copy whose pairs are ordered by the length of their `from`, longest first (equal lengths
  // keep their order), so that at one position the most specific path wins.
  lineRewriter longestFirst() const;

  bool empty() const { return pairs_.empty(); }
  const std::vector<rewritePair>& pairs() const { return pairs_; }

  // The rewritten line: in itself when nothing is replaced, else out (which is overwritten).
  std::string_view line(std::string_view in, std::string& out) const;

  // Rewrites a whole stream, read through a buffer of bufferSize bytes (more when the pairs
  // are very long). Every byte other than the replacements is written as it came: line ends
  // (LF or CR LF) stay, a last line without a line feed stays without. Lines of any length are
  // streamed through the buffer, so memory stays bounded. Returns the first read or write
  // error; what was written before it stays written (the caller removes its temporary file).
  Status copy(Writer& out, Reader& in, std::size_t bufferSize = kStreamBuffer) const;

  // The same for a stream of one or more Zstandard frames; the output is Zstandard again, one
  // frame for every frame of the input. A frame that needs a window over 2^kZstdWindowLog
  // bytes, or a damaged or cut stream, is an error.
  Status copyZst(Writer& out, Reader& in) const;

 private:
  void append(std::vector<rewritePair> forms);
  // Whether the names of file-history snapshots take "/": Windows paths becoming POSIX ones.
  bool slashesKeys() const;
  // copy with the pairs alone.
  Status copyPairs(Writer& out, Reader& in, std::size_t bufferSize) const;
  lineRewriter prepended(const std::vector<std::pair<std::string, std::string>>& paths,
                         void (lineRewriter::*add)(std::string_view, std::string_view)) const;

  PathStyle oldStyle_, newStyle_;
  std::vector<rewritePair> pairs_;
};

}  // namespace core
