// The search behind the transcript rewriter: the leftmost place in a text where one of the
// rewriter's pairs matches as a whole path, found for all pairs together in one pass.
//
// A match of a pair is an occurrence of its `from` followed by what its end asks for (a
// path-end mark, pathEndsAt), so that a folder never matches the start of a longer name. Where several pairs match at the
// same place, the one that comes first in the list wins. Each byte of the text is looked at
// once per search, whatever the number of pairs: a few bytes at fixed offsets that are rare in
// text and shared by every `from` are tested sixteen places at a time, then a shift table of
// the pairs' leading bytes (Wu and Manber's multi-pattern search) skips what cannot start a
// match, and only the places left are compared with the pairs whose leading bytes end the same
// way.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace core {

// What must follow a pair's `from` for an occurrence to count.
enum class pairEnd : std::uint8_t {
  path,  // a path-end mark (pathEndsAt)
  // A mark, a space or a colon: the whole path of a file, which messages follow with more words
  // ("File created successfully at: PATH (file state ...") or a line number ("PATH:12").
  file,
};

// One replacement: the bytes to find and the bytes written in their place.
struct rewritePair {
  std::string from;
  std::string to;
  pairEnd end = pairEnd::path;
  // The letters A to Z of `from` match in either case (a path of a file system that ignores
  // case); else every byte matches only itself.
  bool foldCase = false;
  // A Windows path written as a POSIX one: the number of backslashes that spell one separator
  // in this form (2 in a JSON string, 4 in a JSON string in a JSON string); the separators of
  // the rest of the path after a match become "/" (see the rewriter). 0: none.
  std::uint8_t tail = 0;
};

// True when the bytes of line from pos on begin with a path-end mark: one of \ " / ) ] ' ` > <
// * } # ! ? , ; | or the full-width ， 。 ） 、 ： ； 」 》. Space, full stop, colon, letters,
// digits, a line feed and the end of line are not marks.
bool pathEndsAt(std::string_view line, std::size_t pos);

// True when what follows at pos ends a `from` as end asks.
bool endsAt(pairEnd end, std::string_view line, std::size_t pos);

// The longest path-end mark, in bytes.
inline constexpr std::size_t kLongestPathEnd = 3;

class pairSearch {
 public:
  struct match {
    std::size_t pos;   // where the pair's `from` starts
    std::size_t pair;  // its index in the pairs
  };

  // pairs must outlive the search and not change while it is used.
  explicit pairSearch(const std::vector<rewritePair>& pairs);

  // The leftmost match that starts at or after start and before limit, nothing when there is
  // none. Bytes of text beyond limit are read to see a match and the mark after it whole.
  std::optional<match> find(std::string_view text, std::size_t start, std::size_t limit) const;

  // The length of the longest `from`; 0 without pairs.
  std::size_t longestFrom() const { return longest_; }

 private:
  static constexpr std::size_t kBuckets = 32768;
  // The pairs are filed by their window's last block in fewer buckets: a pair of the same
  // bucket but another block only fails its comparison.
  static constexpr std::size_t kPairBuckets = 1024;
  static std::size_t pairBucket(std::size_t hash) { return hash % kPairBuckets; }
  // A byte offset within the window and the bytes that the `from`s have there, each repeated
  // across sixteen lanes (the first one again where there are fewer than four).
  using bytes16 = unsigned char __attribute__((vector_size(16)));
  struct anchor {
    std::size_t offset;
    bytes16 bytes[4];
  };
  void chooseAnchors(const std::vector<std::uint32_t>& live);
  // One bit for each of the sixteen places from p whose bytes fit all anchors.
  unsigned fitting(const unsigned char* p) const;
  template <bool Fold>
  std::optional<match> findFolded(std::string_view text, std::size_t start, std::size_t limit) const;
  template <std::size_t Block, bool Fold>
  std::optional<match> search(std::string_view text, std::size_t start, std::size_t limit) const;
  template <std::size_t Block, bool Fold>
  std::optional<match> filter(std::string_view text, std::size_t start, std::size_t limit) const;
  template <std::size_t Block, bool Fold>
  std::optional<match> scan(std::string_view text, std::size_t start, std::size_t limit) const;
  // The first pair in list order that matches at pos, among those filed under the hash of the
  // block that ends the window starting at pos.
  std::optional<match> verify(std::string_view text, std::size_t pos, std::size_t hash) const;

  const std::vector<rewritePair>& pairs_;
  std::size_t window_ = 0;  // leading bytes of every `from` that the shift table knows
  std::size_t block_ = 0;   // bytes hashed at a time: 3, fewer when a `from` is short
  std::size_t longest_ = 0;
  bool fold_ = false;  // some pair ignores case: blocks are hashed with their letters folded
  std::array<std::uint8_t, kBuckets> shift_{};
  // Per pair bucket, in list order, the pairs whose window ends with a block of that bucket.
  std::vector<std::uint32_t> bucketStart_;
  std::vector<std::uint32_t> bucketPairs_;
  // Three offsets whose bytes are rare in text (the rarest again where there are fewer), tested
  // sixteen places at a time before the shift table; none when the pairs have too many
  // different bytes everywhere.
  std::array<anchor, 3> anchors_{};
  bool anchored_ = false;
};

}  // namespace core
