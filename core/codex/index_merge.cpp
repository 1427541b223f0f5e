/*
 * Merges a pack's session index into the local one through a merger used in passes: readLocal
 * records local lines by their places in the file rather than their text, readPack keeps the pack
 * lines of allowed threads that beat the held time, and emit writes the extras and then each
 * thread's winning line in first-seen order. mergeIndexFile first emits into a measuringWriter
 * that compares with the file as it goes, so an unchanged merge writes nothing; only then does it
 * gather changes and emit again into a staged file. The local file is reread with pread at the
 * recorded spans, so its bytes must stay the same across these passes.
 */
#include "core/codex/index_merge.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <set>
#include <unordered_map>

#include "core/base/crc.h"
#include "core/base/owned_fd.h"
#include "core/base/text.h"
#include "core/base/words.h"
#include "core/codex/session_index.h"

namespace core {

namespace {

// Largest buffer each() allocates: a 3 MiB span is read in three 1 MiB pieces, or more if pread
// returns short.
constexpr std::size_t kChunk = 1 << 20;

// A line's place in the local text.
struct span {
  std::uint64_t at = 0, size = 0;
};

// The local index: a file read by places (or a text, for mergeIndex).
class localText {
 public:
  // Text form: fd_ stays -1, so readAt copies from text_; only a view is kept, so the text must
  // outlive this object.
  explicit localText(std::string_view text) : text_(text), size_(text.size()) {}
  // File form: size is the size fstat gave and serves only as the length the merge is compared
  // with.
  localText(int fd, std::uint64_t size) : fd_(fd), size_(size) {}

  std::uint64_t size() const { return size_; }

  // Up to n bytes at the place; 0 at the end.
  Result<std::size_t> readAt(std::uint64_t at, char* buf, std::size_t n) const {
    if (fd_ < 0) {
      if (at >= text_.size()) return std::size_t{0};
      const std::size_t k = std::min<std::size_t>(n, text_.size() - at);
      std::memcpy(buf, text_.data() + at, k);
      return k;
    }
    for (;;) {
      // pread reads at any place without moving a shared offset, so spans can be revisited in any
      // order and interleaved with localReader.
      const ssize_t got = ::pread(fd_, buf, n, static_cast<off_t>(at));
      if (got >= 0) return static_cast<std::size_t>(got);
      if (errno != EINTR) return unexpected(Error::fromErrno("read", std::string(kSessionIndexFile), errno));
    }
  }

  // Calls visit with the bytes of s in pieces; a text that ends early is an error.
  Status each(span s, const std::function<Status(std::string_view)>& visit) const {
    std::string buf(std::min<std::uint64_t>(s.size, kChunk), '\0');
    while (s.size > 0) {
      auto got = readAt(s.at, buf.data(), std::min<std::uint64_t>(s.size, buf.size()));
      if (!got) return unexpected(got.error());
      // A zero-byte read inside a recorded span means the file shrank after its lines were placed.
      if (*got == 0) return unexpected(Error("the session index changed while it was merged", ErrorKind::io));
      if (Status v = visit(std::string_view(buf.data(), *got)); !v) return v;
      s.at += *got;
      s.size -= *got;
    }
    return {};
  }

  // s without the line feed (and a carriage return before it) it ends in.
  Result<span> withoutLineEnd(span s) const {
    // Only the last two bytes are read: a span ending in "\r\n" loses 2 bytes, one ending in "\n"
    // loses 1, and any other keeps its size.
    char tail[2];
    const std::size_t n = std::min<std::uint64_t>(s.size, 2);
    auto got = readAt(s.at + s.size - n, tail, n);
    if (!got) return unexpected(got.error());
    std::string_view end(tail, *got);
    if (text::hasSuffix(end, "\n")) {
      --s.size;
      end.remove_suffix(1);
      if (text::hasSuffix(end, "\r")) --s.size;
    }
    return s;
  }

  Result<std::string> text(span s) const {
    std::string out;
    Status read = each(s, [&](std::string_view piece) {
      out.append(piece);
      return Status{};
    });
    if (!read) return unexpected(read.error());
    return out;
  }

 private:
  std::string_view text_;
  int fd_ = -1;
  std::uint64_t size_;
};

// The local text from its start.
class localReader final : public Reader {
 public:
  explicit localReader(const localText& text) : text_(text) {}
  Result<std::size_t> read(char* buf, std::size_t n) override {
    auto got = text_.readAt(at_, buf, n);
    if (got) at_ += *got;
    return got;
  }

 private:
  const localText& text_;
  std::uint64_t at_ = 0;
};

// Calls visit(text, where, cut) for every line of in that is not blank: text is the line
// without its line feed, trimmed of white space (a line cut at kIndexLineLimit only at its
// start: its end was never read), where its place in the stream (for a cut line up to the
// line's end, line feed included). Stops at a read error, canceled, or an error of visit.
template <class Visit>
Status eachLine(Reader& in, const CancelToken* cancel, Visit visit) {
  LineReader lines(in, kIndexLineLimit);
  std::string line;
  std::uint64_t start = 0;
  while (lines.next(line)) {
    if (isCanceled(cancel)) return unexpected(canceledError());
    const bool cut = lines.truncated();
    std::string_view text = line;
    if (!cut) {
      if (text::hasSuffix(text, "\n")) text.remove_suffix(1);
      if (text::hasSuffix(text, "\r")) text.remove_suffix(1);
    }
    const std::string_view trimmed = text::trimSpace(text);
    // A cut line keeps its trailing bytes, since its end was never read; only its leading blanks
    // are dropped.
    text = cut ? text.substr(trimmed.data() - text.data()) : trimmed;
    // Example: the line "  {a}\n" starting at stream offset 100 gives text "{a}" at 102 with size
    // 3, and start moves on to 106 for the next line.
    const std::uint64_t at = start + static_cast<std::uint64_t>(text.data() - line.data());
    const span where{at, cut ? lines.position() - at : text.size()};
    start = lines.position();
    // Blank lines are skipped only after start has moved past them, so later places stay right.
    if (text.empty()) continue;
    if (Status s = visit(text, where, cut); !s) return s;
  }
  if (lines.error()) return unexpected(*lines.error());
  return {};
}

// The id and time of a line that names a thread.
struct named {
  std::string id, updated;
};

// A line names a thread only with a non-empty id and an updated_at member; an empty updated_at
// still counts.
std::optional<named> namedLine(std::string_view text) {
  const auto object = parseIndexLine(text);
  if (!object) return std::nullopt;
  auto id = indexMember(*object, "id");
  auto updated = indexMember(*object, "updated_at");
  if (!id || !updated || id->empty()) return std::nullopt;
  return named{std::move(*id), std::move(*updated)};
}

// Compares what is written with the local text as it goes, and sums it.
class measuringWriter final : public Writer {
 public:
  explicit measuringWriter(const localText& local) : local_(local) {}
  Status write(std::string_view data) override {
    crc_ = crc32Update(crc_, data.data(), data.size());
    // Once a byte differs the comparison stops for good, while size and crc keep running over all
    // the data.
    if (same_) {
      std::string there(data.size(), '\0');
      auto got = local_.readAt(static_cast<std::uint64_t>(size_), there.data(), there.size());
      if (!got) return unexpected(got.error());
      // A short read means the merge runs past the file's end, which already makes it changed.
      same_ = *got == data.size() && there == data;
    }
    size_ += static_cast<std::int64_t>(data.size());
    return {};
  }
  // A matching prefix is not enough: a merge that stops short of the file's end, as when lines
  // were dropped, counts as changed too.
  bool changed() const { return !same_ || static_cast<std::uint64_t>(size_) != local_.size(); }
  std::int64_t size() const { return size_; }
  std::uint32_t crc() const { return crc_; }

 private:
  const localText& local_;
  bool same_ = true;
  std::int64_t size_ = 0;
  std::uint32_t crc_ = 0;
};

// Holds, per thread id, the winning line's time and either its local span or its pack text; order_
// points at byId_'s keys, which an unordered_map keeps in place across rehashing, so the pointers
// stay valid.
class merger {
 public:
  merger(const localText& local, const std::unordered_set<std::string>& allowed, const CancelToken* cancel)
      : local_(local), allowed_(allowed), cancel_(cancel) {}

  Status readLocal() {
    localReader in(local_);
    return eachLine(in, cancel_, [this](std::string_view text, span where, bool cut) {
      return takeLocal(text, where, cut);
    });
  }

  Status readPack(Reader& entry) {
    return eachLine(entry, cancel_, [this](std::string_view text, span, bool cut) {
      takePack(text, cut);
      return Status{};
    });
  }

  Status emit(Writer& out) const {
    for (const span& extra : extras_) {
      if (isCanceled(cancel_)) return unexpected(canceledError());
      if (Status s = local_.each(extra, [&](std::string_view piece) { return out.write(piece); }); !s)
        return s;
      if (Status s = out.write("\n"); !s) return s;
    }
    for (const std::string* id : order_) {
      if (isCanceled(cancel_)) return unexpected(canceledError());
      // at() cannot miss: each pointer in order_ was pushed together with its byId_ entry.
      const line& won = byId_.at(*id);
      Status s = won.pack ? out.write(*won.pack)
                          : local_.each(won.local, [&](std::string_view piece) { return out.write(piece); });
      if (!s) return s;
      if (Status s = out.write("\n"); !s) return s;
    }
    return {};
  }

  // The lines the merge brings and those it leaves out, thread by thread: a thread's lines all
  // name it, so no line of one thread is the line of another.
  Status changes(indexMerge& into) const {
    std::set<std::string> added, dropped;
    std::unordered_map<std::string_view, std::set<std::string>> lost;
    // Gathers, per thread, the texts of the local lines that lost; the set keeps each text once.
    for (const auto& [id, where] : losers_) {
      auto text = local_.text(where);
      if (!text) return unexpected(text.error());
      lost[*id].insert(std::move(*text));
    }
    for (auto& [id, texts] : lost) {
      const line& won = byId_.at(std::string(id));
      std::string kept;
      if (won.pack) {
        kept = *won.pack;
      } else if (auto text = local_.text(won.local)) {
        kept = std::move(*text);
      } else {
        return unexpected(text.error());
      }
      // The winner's own text is taken out, so a lost local line identical to the kept line is not
      // reported as dropped.
      texts.erase(kept);
      dropped.merge(texts);
    }
    for (const std::string* id : order_) {
      const line& won = byId_.at(*id);
      const auto it = lost.find(*id);
      // A pack line counts as added only when no lost local line of its thread had the same text;
      // a local winner is never added.
      if (won.pack && (it == lost.end() || !it->second.contains(*won.pack))) added.insert(*won.pack);
    }
    // Moved, not copied: these may be many.
    for (auto it = added.begin(); it != added.end();)
      into.added.push_back(std::move(added.extract(it++).value()));
    for (auto it = dropped.begin(); it != dropped.end();)
      into.dropped.push_back(std::move(dropped.extract(it++).value()));
    return {};
  }

  std::int64_t skipped() const { return skipped_; }

 private:
  struct line {
    std::string updated;
    span local;                       // the local line, while it wins
    std::optional<std::string> pack;  // the pack's line, once it wins
  };

  Status takeLocal(std::string_view text, span where, bool cut) {
    if (cut) {
      auto line = local_.withoutLineEnd(where);
      if (!line) return unexpected(line.error());
      return addExtra(text, *line);
    }
    auto name = namedLine(text);
    if (!name) return addExtra(text, where);
    // A repeated id keeps its earlier line unless the later one is strictly newer; the losing span
    // goes to losers_ for changes().
    const auto [it, fresh] = byId_.try_emplace(std::move(name->id), line{name->updated, where, std::nullopt});
    if (fresh) {
      order_.push_back(&it->first);
    } else if (compareUpdated(name->updated, it->second.updated) > 0) {
      losers_.emplace_back(&it->first, it->second.local);
      it->second = line{std::move(name->updated), where, std::nullopt};
    } else {
      losers_.emplace_back(&it->first, where);
    }
    return {};
  }

  // An extra line, unless the same bytes came before.
  Status addExtra(std::string_view text, span where) {
    // The key mixes the text hash with the span size; for a cut line the text is only the part
    // read, so equal keys are confirmed by reading both spans whole.
    const std::size_t key = std::hash<std::string_view>{}(text) ^ where.size;
    const auto [from, to] = extraByHash_.equal_range(key);
    for (auto it = from; it != to; ++it) {
      const span& earlier = extras_[it->second];
      if (earlier.size != where.size) continue;
      auto a = local_.text(earlier);
      if (!a) return unexpected(a.error());
      auto b = local_.text(where);
      if (!b) return unexpected(b.error());
      if (*a == *b) return {};
    }
    extraByHash_.emplace(key, extras_.size());
    extras_.push_back(where);
    return {};
  }

  void takePack(std::string_view text, bool cut) {
    if (cut) {
      ++skipped_;
      return;
    }
    auto name = namedLine(text);
    if (!name || !allowed_.contains(name->id)) return;
    const auto it = byId_.find(name->id);
    // An equal time keeps the held line, local or pack, so the first wins a tie.
    if (it != byId_.end() && compareUpdated(name->updated, it->second.updated) <= 0) return;
    // Only a pack line being replaced frees held bytes; a local winner is held as a span and was
    // never counted.
    const std::size_t replaced = it != byId_.end() && it->second.pack ? it->second.pack->size() : 0;
    // Example: with 64 MiB minus 10 bytes held, a 30-byte line for a new thread is skipped, while
    // one replacing a 25-byte pack line fits and brings held_ to 64 MiB minus 5.
    if (held_ - replaced + text.size() > kIndexPackBytes) {
      ++skipped_;
      return;
    }
    held_ = held_ - replaced + text.size();
    if (it == byId_.end()) {
      const auto added =
          byId_.emplace(std::move(name->id), line{std::move(name->updated), {}, std::string(text)});
      order_.push_back(&added.first->first);
      return;
    }
    // Only a local line becomes a loser; an outbid pack line is simply overwritten, as it was
    // never in the file.
    if (!it->second.pack) losers_.emplace_back(&it->first, it->second.local);
    it->second = line{std::move(name->updated), {}, std::string(text)};
  }

  const localText& local_;
  const std::unordered_set<std::string>& allowed_;
  const CancelToken* cancel_;
  std::unordered_map<std::string, line> byId_;
  std::vector<const std::string*> order_;
  std::vector<span> extras_;
  std::unordered_multimap<std::size_t, std::size_t> extraByHash_;  // -> index in extras_
  std::vector<std::pair<const std::string*, span>> losers_;        // local lines a newer one beat
  std::size_t held_ = 0;
  std::int64_t skipped_ = 0;
};


}  // namespace

std::string mergeIndex(std::string_view local, std::string_view incoming,
                       const std::unordered_set<std::string>& allowed) {
  const localText text(local);
  merger m(text, allowed, nullptr);
  StringReader in{std::string(incoming)};
  StringWriter out;
  // Text in memory reads without failing, and nothing cancels.
  (void)m.readLocal();
  (void)m.readPack(in);
  (void)m.emit(out);
  return out.data();
}

Result<indexMerge> mergeIndexFile(Reader& entry, const std::string& path,
                                  const std::unordered_set<std::string>& allowed, const CancelToken* cancel) {
  // O_NONBLOCK keeps open from waiting on a FIFO or similar, which the S_ISREG check below then
  // rejects.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  // A missing file is no error: it merges as an empty text, so every pack line kept becomes new.
  if (fd < 0 && errno != ENOENT) return unexpected(Error::fromErrno("open", path, errno));
  // Declared before local and m, so it is destroyed after them while they still read through fd.
  const ownedFd closer(fd);
  struct stat st {};
  if (fd >= 0 && ::fstat(fd, &st) != 0) return unexpected(Error::fromErrno("stat", path, errno));
  if (fd >= 0 && !S_ISREG(st.st_mode))
    return unexpected(Error(sayf("{}：不是普通文件", path), ErrorKind::invalid));
  const localText local = fd >= 0 ? localText(fd, static_cast<std::uint64_t>(st.st_size)) : localText("");
  merger m(local, allowed, cancel);
  if (Status s = m.readLocal(); !s) return unexpected(s.error());
  if (Status s = m.readPack(entry); !s) return unexpected(s.error());
  indexMerge out;
  out.skipped = m.skipped();
  measuringWriter measured(local);
  if (Status s = m.emit(measured); !s) return unexpected(s.error());
  // An unchanged merge returns with only skipped set: no staged file, size or crc, and changes()
  // never runs.
  if (!measured.changed()) return out;
  out.size = measured.size();
  out.crc = measured.crc();
  if (Status s = m.changes(out); !s) return unexpected(s.error());
  auto staged = stagedFile::create(path);
  if (!staged) return unexpected(staged.error());
  // The second emit runs from the same state as the first, so the size and crc measured describe
  // the staged text.
  if (Status s = m.emit(**staged); !s) return unexpected(s.error());
  out.staged = std::move(*staged);
  return out;
}

Result<std::unordered_set<std::string>> indexThreadIds(Reader& index,
                                                       const std::unordered_set<std::string>& among,
                                                       const CancelToken* cancel) {
  std::unordered_set<std::string> ids;
  Status read = eachLine(index, cancel, [&](std::string_view text, span, bool cut) {
    // Cut lines and lines that are not JSON objects are passed over; only ids in among are kept.
    if (cut) return Status{};
    const auto object = parseIndexLine(text);
    if (!object) return Status{};
    if (auto id = indexMember(*object, "id"); id && among.contains(*id)) ids.insert(std::move(*id));
    return Status{};
  });
  if (!read) return unexpected(read.error());
  return ids;
}

}  // namespace core
