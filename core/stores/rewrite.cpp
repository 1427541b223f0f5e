#include "core/stores/rewrite.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <iterator>
#include <memory>

#include "core/base/json.h"
#include "core/base/zstd.h"
#include "core/stores/snapshot_keys.h"

namespace core {

namespace {

// How far after a match the rest of a Windows path is followed; a name is at most 255
// characters, and paths that fit Windows' old limit hold about 260.
constexpr std::size_t kTailReach = 4096;

// A \uXXXX escape at p: the letter u and four hex digits.
bool unicodeEscapeAt(std::string_view text, std::size_t p) {
  if (p + 5 > text.size() || text[p] != 'u') return false;
  return std::all_of(text.begin() + static_cast<std::ptrdiff_t>(p + 1), text.begin() + static_cast<std::ptrdiff_t>(p + 5),
                     [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
}

// A byte that cannot stand in a Windows name (":" only after a drive letter), or a control.
bool endsWindowsName(char ch) {
  const auto c = static_cast<unsigned char>(ch);
  return c < 0x20 || std::string_view("\"<>|*?:").find(ch) != std::string_view::npos;
}

// The rest of a Windows path from pos, where each separator is `unit` backslashes (a JSON
// escaping of one): appends it to out with every separator as "/", up to and including the last
// separator turned; returns where that ends. The rest runs through names (spaces included, \u
// escapes of their characters at either escaping) and "/" until a byte that ends a Windows
// name, any other run of backslashes (an escape such as \n, a doubled separator), or
// kTailReach bytes.
std::size_t slashTail(std::string_view text, std::size_t pos, std::size_t unit, std::string& out) {
  const std::size_t stop = std::min(text.size(), pos + kTailReach);
  std::size_t done = pos;
  for (std::size_t i = pos; i < stop;) {
    if (text[i] != '\\') {
      if (endsWindowsName(text[i])) break;
      ++i;
      continue;
    }
    std::size_t run = 0;
    while (i + run < stop && text[i + run] == '\\') ++run;
    if (run >= unit && run < 2 * unit) {
      out.append(text.substr(done, i - done)).append("/");
      i += unit;
      done = i;
    } else if (run < unit && unicodeEscapeAt(text.substr(0, stop), i + run)) {
      i += run + 5;
    } else {
      break;
    }
  }
  return done;
}

struct spanDone {
  std::size_t end;  // every byte before it is done
  bool replaced;    // out holds the rewritten bytes; else the text up to end is unchanged
};

// Rewrites text from its start, with matches starting only before limit, appending to out
// only when something is replaced.
spanDone rewriteSpan(const pairSearch& search, const std::vector<rewritePair>& pairs, std::string_view text,
                     std::size_t limit, std::string& out) {
  std::size_t cursor = 0;
  bool replaced = false;
  while (auto m = search.find(text, cursor, limit)) {
    const rewritePair& p = pairs[m->pair];
    out.append(text.substr(cursor, m->pos - cursor)).append(p.to);
    cursor = m->pos + p.from.size();
    if (p.tail) cursor = slashTail(text, cursor, p.tail, out);
    replaced = true;
  }
  const std::size_t end = std::max(cursor, limit);
  if (replaced) out.append(text.substr(cursor, end - cursor));
  return {end, replaced};
}

// Rewrites a stream that arrives in pieces of any size. Lines need not fit the buffer: a match
// is decided as soon as the bytes of the longest `from`, of a mark after it and of the rest of
// a Windows path are in, so all but the last few bytes of the buffer are written out, and
// those few wait for the next piece.
class streamRewriter {
 public:
  // The buffer is larger than bufferSize when the pairs are so long that the bytes held back
  // for the next piece would take much of it.
  streamRewriter(const std::vector<rewritePair>& pairs, Writer& out, std::size_t bufferSize)
      : pairs_(pairs),
        search_(pairs),
        out_(out),
        keep_(search_.longestFrom() + kLongestPathEnd - 1 +
              (std::any_of(pairs.begin(), pairs.end(), [](const rewritePair& p) { return p.tail != 0; })
                   ? kTailReach
                   : 0)),
        buf_(std::max(bufferSize, 4 * keep_), '\0') {}

  // Where the next bytes go.
  char* room() { return buf_.data() + have_; }
  std::size_t roomSize() const { return buf_.size() - have_; }
  // Takes n bytes put into room().
  Status took(std::size_t n) {
    have_ += n;
    return have_ >= buf_.size() / 2 ? process(false) : Status{};
  }
  // Writes out everything that can be decided now.
  Status flush() { return process(false); }
  // The end of the stream: writes out the rest.
  Status finish() { return process(true); }

 private:
  // Up to where a match can be decided: a match that starts later may still grow into bytes
  // to come. A line feed ends every path, so what lies before the last one is decided too.
  std::size_t decided() const {
    std::size_t d = have_ > keep_ ? have_ - keep_ : 0;
    if (const void* nl = ::memrchr(buf_.data() + d, '\n', have_ - d)) {
      d = static_cast<std::size_t>(static_cast<const char*>(nl) - buf_.data()) + 1;
    }
    return d;
  }

  Status process(bool final) {
    const std::string_view text(buf_.data(), have_);
    rewritten_.clear();
    const spanDone done = rewriteSpan(search_, pairs_, text, final ? have_ : decided(), rewritten_);
    if (Status s = out_.write(done.replaced ? std::string_view(rewritten_) : text.substr(0, done.end)); !s) {
      return s;
    }
    std::memmove(buf_.data(), buf_.data() + done.end, have_ - done.end);
    have_ -= done.end;
    return {};
  }

  const std::vector<rewritePair>& pairs_;
  const pairSearch search_;
  Writer& out_;
  const std::size_t keep_;
  std::string buf_;
  std::size_t have_ = 0;
  std::string rewritten_;
};

// A reader that the decoder may own while the stream itself stays the caller's.
class borrowedReader final : public Reader {
 public:
  explicit borrowedReader(Reader& in) : in_(in) {}
  Result<std::size_t> read(char* buf, std::size_t n) override { return in_.read(buf, n); }

 private:
  Reader& in_;
};

}  // namespace

void lineRewriter::append(std::vector<rewritePair> forms) {
  pairs_.insert(pairs_.end(), std::make_move_iterator(forms.begin()), std::make_move_iterator(forms.end()));
}

void lineRewriter::addPath(std::string_view from, std::string_view to) {
  append(pathForms(oldStyle_, newStyle_, from, to, pairEnd::path));
}

void lineRewriter::addFile(std::string_view from, std::string_view to) {
  std::vector<rewritePair> forms = pathForms(oldStyle_, newStyle_, from, to, pairEnd::file);
  if (forms.empty()) return;
  append(std::move(forms));
  // Written by Claude Code, whose JSON keeps "&", "<" and ">" plain; the member's whole text.
  const std::string key = "\"realParentDir\":\"";
  pairs_.push_back({key + jsonEscape(oldStyle_.parent(from), JsonEscaping::plain) + "\"",
                    key + jsonEscape(newStyle_.parent(to), JsonEscaping::plain) + "\"", pairEnd::path});
}

lineRewriter lineRewriter::prepended(const std::vector<std::pair<std::string, std::string>>& paths,
                                     void (lineRewriter::*add)(std::string_view, std::string_view)) const {
  lineRewriter r(oldStyle_, newStyle_);
  for (const auto& [from, to] : paths) (r.*add)(from, to);
  r.pairs_.insert(r.pairs_.end(), pairs_.begin(), pairs_.end());
  return r;
}

lineRewriter lineRewriter::with(const std::vector<std::pair<std::string, std::string>>& paths) const {
  return prepended(paths, &lineRewriter::addPath);
}

lineRewriter lineRewriter::withFiles(const std::vector<std::pair<std::string, std::string>>& files) const {
  return prepended(files, &lineRewriter::addFile);
}

lineRewriter lineRewriter::longestFirst() const {
  lineRewriter r = *this;
  std::stable_sort(r.pairs_.begin(), r.pairs_.end(),
                   [](const rewritePair& a, const rewritePair& b) { return a.from.size() > b.from.size(); });
  return r;
}

bool lineRewriter::slashesKeys() const {
  return oldStyle_.isWindows() && !newStyle_.isWindows();
}

std::string_view lineRewriter::line(std::string_view in, std::string& out) const {
  const pairSearch search(pairs_);
  out.clear();
  const std::string_view done =
      rewriteSpan(search, pairs_, in, in.size(), out).replaced ? std::string_view(out) : in;
  if (!slashesKeys()) return done;
  std::string keys = slashSnapshotKeys(done);
  if (keys == done) return done;
  out = std::move(keys);
  return out;
}

Status lineRewriter::copy(Writer& out, Reader& in, std::size_t bufferSize) const {
  if (!slashesKeys()) return copyPairs(out, in, bufferSize);
  snapshotKeysWriter keys(out);
  if (Status s = copyPairs(keys, in, bufferSize); !s) return s;
  return keys.finish();
}

Status lineRewriter::copyPairs(Writer& out, Reader& in, std::size_t bufferSize) const {
  streamRewriter stream(pairs_, out, bufferSize);
  for (;;) {
    auto got = in.read(stream.room(), stream.roomSize());
    if (!got) {
      (void)stream.finish();
      return unexpected(got.error());
    }
    if (*got == 0) return stream.finish();
    if (Status s = stream.took(*got); !s) return s;
  }
}

Status lineRewriter::copyZst(Writer& out, Reader& in) const {
  auto decoder = ZstdDecoder::open(std::make_unique<borrowedReader>(in));
  if (!decoder) return unexpected(decoder.error());
  auto encoder = ZstdEncoder::open(out);
  if (!encoder) return unexpected(encoder.error());
  snapshotKeysWriter keys(**encoder);
  streamRewriter stream(pairs_, slashesKeys() ? static_cast<Writer&>(keys) : **encoder, kStreamBuffer);
  // A frame of the output ends where its frame of the input ended, give or take the few bytes
  // that wait for the next frame's to be decided.
  bool frameEnded = false;
  for (;;) {
    auto got = (*decoder)->read(stream.room(), stream.roomSize());
    if (!got) return unexpected(got.error());
    if (*got == 0) break;
    if (frameEnded) {
      if (Status s = (*encoder)->endFrame(); !s) return s;
      frameEnded = false;
    }
    if (Status s = stream.took(*got); !s) return s;
    if ((*decoder)->frameEnded()) {
      if (Status s = stream.flush(); !s) return s;
      frameEnded = true;
    }
  }
  if (Status s = stream.finish(); !s) return s;
  if (Status s = keys.finish(); !s) return s;
  return (*encoder)->close();
}

}  // namespace core
