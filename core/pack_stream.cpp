/*
 * Writes a list of pack entries to a zip writer in list order. Folders are added directly.
 * In-memory entries and files no larger than `streamAbove` are compressed ahead by a pool of
 * `Preparer` threads, and larger files are streamed through the writer while being read. Workers
 * claim entries in index order under a byte budget and leave each result in that entry's slot. The
 * writing loop takes each slot when it reaches that index, which releases the entry's budget and
 * wakes workers that are waiting. Cancellation is checked before every entry and on every streamed
 * read, and returning early destroys the `Preparer`, which stops and joins its threads.
 */
#include "core/pack_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "core/pack.h"

namespace core {

namespace {

// The mode for entries with no readable file: a regular file with owner read and write;
// file-backed entries replace it with the mode that `fstat` or `lstat` reports.
constexpr std::uint32_t kMemoryEntryMode = S_IFREG | 0600;

// What a worker made of one small entry.
struct Prepared {
  PreparedEntry data;
  std::uint32_t mode = kMemoryEntryMode;
  // `take` waits on this flag, and a taken slot is reset to a default `Prepared` so the moved-out
  // data is not kept twice.
  bool ready = false;
};

// A trailing slash marks a folder; an empty name is never a folder.
bool isFolder(const packEntry& e) { return !e.name.empty() && e.name.back() == '/'; }

// Whether the entry is compressed ahead by a worker rather than streamed by the writer.
bool preparedAhead(const packEntry& e, const packStreamOptions& o) {
  // Both `claim` and the writing loop call this, and they must agree on which entries a worker
  // prepares. Example: with `streamAbove` at 1 MiB, a 4 MiB file is streamed, while an in-memory
  // entry (empty `abs`) is always prepared.
  return !isFolder(e) && (e.file.abs.empty() || e.file.size <= o.streamAbove);
}

// The file's content, at most limit bytes; empty when it cannot be read. Its mode comes along.
std::string readLimited(const std::string& path, std::int64_t limit, std::uint32_t& mode) {
  std::string data;
  // `limit` is the size the scan recorded, so a file that grew since is cut to that size and one
  // that shrank gives fewer bytes.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return data;
  struct stat st {};
  // On `fstat` failure, `mode` keeps the caller's value.
  if (::fstat(fd, &st) == 0) mode = st.st_mode;
  data.resize(static_cast<std::size_t>(limit));
  std::size_t got = 0;
  while (got < data.size()) {
    const ssize_t n = ::read(fd, data.data() + got, data.size() - got);
    // An interrupted read is retried; any other error or the end of file stops the loop and keeps
    // what was read.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  // Trims the buffer from `limit` down to the bytes actually read.
  data.resize(got);
  return data;
}

std::uint32_t modeOf(const std::string& path, std::uint32_t fallback) {
  struct stat st {};
  // `lstat` reports a link's own mode rather than its target's; `fallback` is used when the path
  // cannot be examined.
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode : fallback;
}

// A reader that counts what passes on the progress writer and stops when cancelled.
class CountingReader final : public Reader {
 public:
  CountingReader(Reader& in, progressWriter& progress, const CancelToken* cancel)
      : in_(in), progress_(progress), cancel_(cancel) {}
  Result<std::size_t> read(char* buf, std::size_t n) override {
    // Checking before each read lets a long stream stop within one buffer of a cancellation.
    if (isCanceled(cancel_)) return unexpected(canceledError());
    auto got = in_.read(buf, n);
    // Only successful reads add to progress.
    if (got) progress_.add(static_cast<std::int64_t>(*got));
    return got;
  }

 private:
  Reader& in_;
  progressWriter& progress_;
  const CancelToken* cancel_;
};

// Workers take entries in order and reserve their share of the budget when they take them,
// so the entry the writer waits for always holds its share and is always finished.
class Preparer {
 public:
  Preparer(const std::vector<packEntry>& entries, const packStreamOptions& o)
      : entries_(entries), options_(o), slots_(entries.size()) {
    // `threads_` is declared last, so every other member is initialised before the threads start
    // running `work`.
    for (int i = 0; i < o.workers; ++i) threads_.emplace_back([this] { work(); });
  }
  ~Preparer() {
    {
      std::lock_guard lock(mu_);
      // Set under the lock so a worker waiting in `claim` cannot miss it; the join then waits for
      // any compression in progress.
      stopping_ = true;
    }
    cv_.notify_all();
    for (auto& t : threads_) t.join();
  }

  // Blocks until entry i is prepared and hands it over.
  Prepared take(std::size_t i) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return slots_[i].ready; });
    Prepared p = std::move(slots_[i]);
    slots_[i] = Prepared{};
    // Releasing this entry's cost and notifying lets a worker that is blocked on the budget claim
    // its next entry.
    inFlight_ -= cost(i);
    cv_.notify_all();
    return p;
  }

 private:
  std::int64_t cost(std::size_t i) const {
    const packEntry& e = entries_[i];
    // An in-memory entry costs its byte count, and a file costs the size the scan recorded.
    return e.file.abs.empty() ? static_cast<std::int64_t>(e.memory.size()) : e.file.size;
  }

  // The next entry to prepare, with its budget reserved; none when done or stopping.
  std::optional<std::size_t> claim() {
    std::unique_lock lock(mu_);
    for (;;) {
      while (next_ < entries_.size() && !preparedAhead(entries_[next_], options_)) ++next_;
      if (stopping_ || next_ >= entries_.size()) return std::nullopt;
      const std::int64_t c = cost(next_);
      // An entry is claimed even when it alone exceeds the budget, provided nothing else is in
      // flight, so an oversized entry cannot block forever. Example: budget 64, in flight 60, next
      // cost 8: the worker waits until a `take` brings `inFlight_` to 56 or less.
      if (inFlight_ == 0 || inFlight_ + c <= options_.budget) {
        inFlight_ += c;
        return next_++;
      }
      // No predicate is given here; the loop re-examines `stopping_`, `next_` and the budget after
      // every wake-up.
      cv_.wait(lock);
    }
  }

  void work() {
    // Each worker owns its own compressor, so compression runs outside the lock.
    EntryCompressor compressor;
    while (const auto i = claim()) {
      const packEntry& e = entries_[*i];
      Prepared p;
      const ZipMethod method = packEntryMethod(e.name);
      p.data = e.file.abs.empty() ? compressor.prepare(e.memory, method)
                                  : compressor.prepare(readLimited(e.file.abs, e.file.size, p.mode), method);
      p.ready = true;
      {
        std::lock_guard lock(mu_);
        slots_[*i] = std::move(p);
      }
      // Wakes `take`, which may be waiting for this very slot.
      cv_.notify_all();
    }
  }

  const std::vector<packEntry>& entries_;
  const packStreamOptions& options_;
  std::vector<Prepared> slots_;
  std::mutex mu_;
  std::condition_variable cv_;
  // The next index to examine; it only increases, so entries are claimed in list order.
  std::size_t next_ = 0;
  // The total cost of entries that have been claimed but not yet taken.
  std::int64_t inFlight_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

Status streamFile(ZipWriter& writer, const ZipEntryHeader& header, const packEntry& e, progressWriter& progress,
                  const CancelToken* cancel) {
  auto file = FileReader::open(e.file.abs);
  // A file that cannot be opened is written as an empty entry rather than failing the pack.
  if (!file) return writer.addBytes(header, "");
  ZipEntryHeader withMode = header;
  withMode.mode = modeOf(e.file.abs, header.mode);
  CountingReader counted(**file, progress, cancel);
  // The declared length is the scan's size, not the file's current size.
  auto copied = writer.addStream(withMode, counted, static_cast<std::uint64_t>(e.file.size));
  if (!copied) return unexpected(copied.error());
  // Among read errors, only a cancellation fails the entry; any other read error is left to what
  // `addStream` made of it.
  if (copied->readError && copied->readError->is(ErrorKind::canceled)) return unexpected(*copied->readError);
  return {};
}

}  // namespace

Status writePackEntries(ZipWriter& writer, const std::vector<packEntry>& entries, progressWriter& progress,
                        const packStreamOptions& options) {
  // The preparer starts compressing at once, and its destructor on any return stops the workers.
  Preparer preparer(entries, options);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (isCanceled(options.cancel)) return unexpected(canceledError());
    const packEntry& e = entries[i];
    ZipEntryHeader header;
    header.name = e.name;
    header.method = packEntryMethod(e.name);
    header.mtime = e.file.mtime;
    header.mode = kMemoryEntryMode;
    Status written;
    if (isFolder(e)) {
      // A folder takes its own mode from `lstat`, or owner rwx with group and others r-x when that
      // fails.
      header.mode = modeOf(e.file.abs, S_IFDIR | 0755);
      written = writer.addFolder(header);
    } else if (preparedAhead(e, options)) {
      Prepared p = preparer.take(i);
      header.mode = p.mode;
      written = writer.addPrepared(header, p.data);
      // Progress is added only after a successful write, and as the prepared entry's size.
      if (written) progress.add(static_cast<std::int64_t>(p.data.size));
    } else {
      written = streamFile(writer, header, e, progress, options.cancel);
    }
    // A cancellation is returned unwrapped so callers can still recognise its kind; other errors
    // are prefixed with the entry name.
    if (!written && written.error().is(ErrorKind::canceled)) return written;
    if (!written) return unexpected(Error::wrap(e.name + ": ", written.error()));
  }
  return {};
}

}  // namespace core
