#include "core/pack/pack_stream.h"

#include <fcntl.h>
#include <libdeflate.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "core/pack/manifest.h"

namespace core {

namespace {

constexpr std::uint32_t kMemoryEntryMode = S_IFREG | 0600;
// The reach of a Deflate back-reference: each chunk is compressed with this much of the
// content before it as dictionary, so cutting a stream into chunks costs next to nothing.
constexpr std::size_t kWindow = 32 * 1024;
// zlib's level 4 keeps pace with libdeflate's level 6 on the whole entries; zlib's level 6
// would take twice as long for about 5% less on large text.
constexpr int kChunkLevel = 4;
// An empty last block with fixed codes: closes a stream whose chunks all end on a sync flush.
constexpr char kLastBlock[] = {0x03, 0x00};

bool isFolder(const packEntry& e) {
  return !e.name.empty() && e.name.back() == '/';
}

std::int64_t contentSize(const packEntry& e) {
  return e.file.abs.empty() ? static_cast<std::int64_t>(e.memory.size()) : e.file.size;
}

// A file's content, opened once for its entry: every chunk of a large file is read through
// the same descriptor, so a file replaced by rename while it is packed still gives one version
// of it whole, never a mix of two under a matching CRC-32.
class Source {
 public:
  // Opens without blocking, so that a pipe among the files cannot hang the job. Only a
  // regular file has content to pack: a file that is gone, cannot be opened or turned into
  // anything else since the listing reads as empty.
  explicit Source(std::string path)
      : path_(std::move(path)), fd_(::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)) {
    struct stat st {};
    if (fd_ >= 0 && ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode)) {
      mode_ = st.st_mode;
    } else if (fd_ >= 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~Source() {
    if (fd_ >= 0) ::close(fd_);
  }
  Source(const Source&) = delete;
  Source& operator=(const Source&) = delete;

  std::uint32_t mode() const { return mode_; }

  // Bytes [offset, offset + length): fewer when the file ends sooner. A read that fails
  // part-way sets error: the entry must not go into the pack silently cut.
  std::string_view read(std::int64_t offset, std::int64_t length, std::vector<char>& buf,
                        std::optional<Error>& error) const {
    if (fd_ < 0) return {};
    const auto want = static_cast<std::size_t>(length);
    if (buf.size() < want) buf.resize(want);
    std::size_t got = 0;
    while (got < want) {
      const ssize_t n =
          ::pread(fd_, buf.data() + got, want - got, static_cast<off_t>(offset) + static_cast<off_t>(got));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) error = Error::fromErrno("read", path_, errno);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    return {buf.data(), got};
  }

 private:
  std::string path_;
  int fd_;
  std::uint32_t mode_ = kMemoryEntryMode;
};

// Bytes [offset, offset + length) of the entry's content, from memory or from its source
// (none: the content is empty).
std::string_view readRange(const packEntry& e, const Source* source, std::int64_t offset, std::int64_t length,
                           std::vector<char>& buf, std::optional<Error>& error) {
  if (e.file.abs.empty()) {
    const auto at = std::min(static_cast<std::size_t>(offset), e.memory.size());
    return std::string_view(e.memory).substr(at, static_cast<std::size_t>(length));
  }
  return source ? source->read(offset, length, buf, error) : std::string_view();
}

// Raw Deflate of one chunk with zlib, which (unlike libdeflate) can take the content before
// the chunk as dictionary and end on a sync flush, leaving the stream open for the next chunk.
class ChunkDeflater {
 public:
  ChunkDeflater()
      : ok_(deflateInit2(&z_, kChunkLevel, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) == Z_OK) {}
  ~ChunkDeflater() {
    if (ok_) deflateEnd(&z_);
  }
  ChunkDeflater(const ChunkDeflater&) = delete;
  ChunkDeflater& operator=(const ChunkDeflater&) = delete;

  Result<std::string> compress(std::string_view dictionary, std::string_view data) {
    if (!ok_ || deflateReset(&z_) != Z_OK) return unexpected(Error("deflate: cannot start a chunk"));
    if (!dictionary.empty() && deflateSetDictionary(&z_, reinterpret_cast<const Bytef*>(dictionary.data()),
                                                    static_cast<uInt>(dictionary.size())) != Z_OK) {
      return unexpected(Error("deflate: cannot set the dictionary"));
    }
    z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z_.avail_in = static_cast<uInt>(data.size());
    out_.resize(std::max(out_.size(), static_cast<std::size_t>(deflateBound(&z_, z_.avail_in)) + 64));
    std::size_t done = 0;
    for (;;) {
      z_.next_out = reinterpret_cast<Bytef*>(out_.data() + done);
      z_.avail_out = static_cast<uInt>(out_.size() - done);
      const int rc = deflate(&z_, Z_SYNC_FLUSH);
      done = out_.size() - z_.avail_out;
      if (rc != Z_OK && rc != Z_BUF_ERROR)
        return unexpected(Error("deflate: " + std::string(z_.msg ? z_.msg : "failed")));
      if (z_.avail_in == 0 && z_.avail_out > 0) break;  // everything in, the flush complete
      out_.resize(out_.size() * 2);
    }
    return std::string(out_.data(), done);
  }

 private:
  z_stream z_{};
  bool ok_;
  std::vector<char> out_;
};

// A piece of work for a worker: a whole entry, or one chunk of an entry compressed in chunks.
struct Job {
  std::size_t entry = 0;
  std::int64_t offset = 0;
  std::int64_t length = 0;
  bool chunk = false;
  bool lastChunk = false;
};

// What a worker made of one job.
struct Piece {
  PreparedEntry data;  // the whole entry, or the chunk's payload, CRC-32 and length
  std::uint32_t mode = kMemoryEntryMode;
  bool ended = false;  // the content stopped short of the job: the entry ends with this piece
  std::optional<Error> error;
};

// What a thread needs to prepare jobs, kept from job to job.
struct Tools {
  EntryCompressor compressor;
  ChunkDeflater deflater;
  std::vector<char> buf;
};

// Workers take jobs in order and reserve their share of the budget when they take them, so
// the job the writer waits for always holds its share and is always finished. A chunk hands
// the end of its content to the next chunk of its entry before compressing, so no worker waits
// for one that waits itself. When no worker thread can be started at all, the writing thread
// prepares each job itself when it needs it.
class Preparer {
 public:
  Preparer(const std::vector<packEntry>& entries, const packStreamOptions& o)
      : entries_(entries), budget_(o.budget), firstJob_(entries.size() + 1) {
    const std::int64_t chunkSize = std::clamp<std::int64_t>(o.chunkSize, kWindow, std::int64_t{1} << 30);
    for (std::size_t i = 0; i < entries.size(); ++i) {
      firstJob_[i] = jobs_.size();
      if (isFolder(entries[i])) continue;
      const std::int64_t size = contentSize(entries[i]);
      if (size <= o.chunkAbove) {
        jobs_.push_back({i, 0, size, false, false});
        continue;
      }
      for (std::int64_t at = 0; at < size; at += chunkSize) {
        jobs_.push_back({i, at, std::min(chunkSize, size - at), true, at + chunkSize >= size});
      }
    }
    firstJob_[entries.size()] = jobs_.size();
    for (int i = 0; i < std::max(1, o.workers); ++i) {
      try {
        threads_.emplace_back([this] { work(); });
      } catch (const std::system_error&) {
        break;  // the system has no thread to spare: go on with those started, or none
      }
    }
  }
  ~Preparer() {
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
    }
    cv_.notify_all();
    for (auto& t : threads_) t.join();
  }

  // The jobs of entry i: [first, end); none for a folder.
  std::size_t firstJob(std::size_t i) const { return firstJob_[i]; }
  std::size_t endJob(std::size_t i) const { return firstJob_[i + 1]; }
  bool chunked(std::size_t i) const { return firstJob(i) < endJob(i) && jobs_[firstJob(i)].chunk; }

  // The writer has come to entry i, which is compressed in chunks. Its file is opened now and
  // its chunks read only from now on, so a large file is read at its turn, as if the writer
  // streamed it, while both cores compress it.
  void reach(std::size_t i) {
    std::shared_ptr<const Source> source;
    if (!entries_[i].file.abs.empty()) source = std::make_shared<const Source>(entries_[i].file.abs);
    {
      std::lock_guard lock(mu_);
      if (source) sources_[i] = std::move(source);
      reachedEnd_ = i + 1;
    }
    cv_.notify_all();
  }

  // Blocks until job j is done and hands it over. Jobs are taken in order.
  Piece take(std::size_t j) {
    Piece p = threads_.empty() ? prepareHere(j) : awaitDone(j);
    std::lock_guard lock(mu_);
    // The last chunk of an entry was the last read of its file.
    if (jobs_[j].lastChunk) sources_.erase(jobs_[j].entry);
    return p;
  }

 private:
  // The next job, with its budget reserved; none when done or stopping.
  std::optional<std::size_t> claim() {
    std::unique_lock lock(mu_);
    for (;;) {
      if (stopping_ || next_ >= jobs_.size()) return std::nullopt;
      const Job& job = jobs_[next_];
      const bool due = !job.chunk || job.entry < reachedEnd_;
      if (due && (inFlight_ == 0 || inFlight_ + job.length <= budget_)) {
        inFlight_ += job.length;
        return next_++;
      }
      cv_.wait(lock);
    }
  }

  Piece awaitDone(std::size_t j) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return done_.count(j) > 0; });
    Piece p = std::move(done_.extract(j).mapped());
    inFlight_ -= jobs_[j].length;
    cv_.notify_all();
    return p;
  }

  Piece prepareHere(std::size_t j) {
    if (!here_) here_ = std::make_unique<Tools>();
    return prepare(j, *here_);
  }

  std::shared_ptr<const Source> sourceOf(std::size_t entry) {
    std::lock_guard lock(mu_);
    const auto it = sources_.find(entry);
    return it == sources_.end() ? nullptr : it->second;
  }

  void handTail(std::size_t j, std::string_view content) {
    {
      std::lock_guard lock(mu_);
      tails_[j] = content.substr(content.size() - std::min(kWindow, content.size()));
    }
    cv_.notify_all();
  }

  // The end of the content of job j, once its worker handed it over; none when stopping.
  std::optional<std::string> awaitTail(std::size_t j) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return tails_.count(j) > 0 || stopping_; });
    if (!tails_.count(j)) return std::nullopt;
    return std::move(tails_.extract(j).mapped());
  }

  Piece prepareWhole(const Job& job, Tools& tools) {
    const packEntry& e = entries_[job.entry];
    Piece p;
    std::shared_ptr<const Source> source;
    if (!e.file.abs.empty()) {
      source = std::make_shared<const Source>(e.file.abs);
      p.mode = source->mode();
    }
    const std::string_view content = readRange(e, source.get(), 0, job.length, tools.buf, p.error);
    if (p.error) return p;
    auto prepared = tools.compressor.prepare(content, packEntryMethod(e.name));
    if (!prepared) {
      p.error = prepared.error();
      return p;
    }
    p.data = std::move(*prepared);
    p.data.data.shrink_to_fit();  // it waits for the writer; the compressor sized it for the worst case
    return p;
  }

  Piece prepareChunk(std::size_t j, Tools& tools) {
    const Job& job = jobs_[j];
    const packEntry& e = entries_[job.entry];
    Piece p;
    const std::shared_ptr<const Source> source = sourceOf(job.entry);
    if (source) p.mode = source->mode();
    const std::string_view content = readRange(e, source.get(), job.offset, job.length, tools.buf, p.error);
    p.ended = static_cast<std::int64_t>(content.size()) < job.length;
    if (!job.lastChunk) handTail(j, content);
    std::string dictionary;
    if (job.offset > 0) {
      auto tail = awaitTail(j - 1);
      if (!tail) return p;  // stopping: nobody takes it
      dictionary = std::move(*tail);
    }
    p.data.method = packEntryMethod(e.name);
    p.data.size = content.size();
    p.data.crc = libdeflate_crc32(0, content.data(), content.size());
    if (p.data.method == ZipMethod::stored) {
      p.data.data.assign(content);
    } else if (auto out = tools.deflater.compress(dictionary, content)) {
      p.data.data = std::move(*out);
    } else {
      p.error = out.error();
    }
    return p;
  }

  Piece prepare(std::size_t j, Tools& tools) {
    return jobs_[j].chunk ? prepareChunk(j, tools) : prepareWhole(jobs_[j], tools);
  }

  void work() {
    Tools tools;
    while (const auto j = claim()) {
      Piece p = prepare(*j, tools);
      {
        std::lock_guard lock(mu_);
        done_.emplace(*j, std::move(p));
      }
      cv_.notify_all();
    }
  }

  const std::vector<packEntry>& entries_;
  const std::int64_t budget_;
  std::vector<Job> jobs_;
  std::vector<std::size_t> firstJob_;
  // Jobs done and not yet taken, and the ends of chunks not yet taken by the next chunk.
  std::unordered_map<std::size_t, Piece> done_;
  std::unordered_map<std::size_t, std::string> tails_;
  // The open files of entries compressed in chunks, from their turn to their last chunk.
  std::unordered_map<std::size_t, std::shared_ptr<const Source>> sources_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::size_t next_ = 0;
  std::size_t reachedEnd_ = 0;  // entries before it have been reached by the writer
  std::int64_t inFlight_ = 0;
  bool stopping_ = false;
  std::unique_ptr<Tools> here_;  // for the writing thread when no worker could be started
  std::vector<std::thread> threads_;
};

// An entry compressed in chunks: the chunks' payloads one after the other, the CRC-32s
// combined, up to the first chunk that found the content shorter than listed.
Status writeChunked(ZipWriter& writer, ZipEntryHeader header, Preparer& preparer, std::size_t entry,
                    std::int64_t size, progressWriter& progress, const CancelToken* cancel) {
  const std::size_t first = preparer.firstJob(entry), end = preparer.endJob(entry);
  preparer.reach(entry);
  Piece p = preparer.take(first);
  header.mode = p.mode;
  const auto bound = static_cast<std::uint64_t>(size + size / 16 + 4096);
  if (auto st = writer.beginRaw(header, bound); !st) return st;
  uLong crc = crc32(0, nullptr, 0);
  std::uint64_t total = 0;
  bool ended = false;
  for (std::size_t j = first; j < end; ++j) {
    if (j > first) p = preparer.take(j);
    if (ended) continue;  // past the end the content had when it was read
    if (p.error) return unexpected(*p.error);
    if (isCanceled(cancel)) return unexpected(canceledError());
    if (auto st = writer.writeRaw(p.data.data); !st) return st;
    crc = crc32_combine(crc, p.data.crc, static_cast<z_off_t>(p.data.size));
    total += p.data.size;
    progress.add(static_cast<std::int64_t>(p.data.size));
    ended = p.ended;
  }
  if (header.method == ZipMethod::deflate) {
    if (auto st = writer.writeRaw(std::string_view(kLastBlock, sizeof kLastBlock)); !st) return st;
  }
  return writer.endRaw(static_cast<std::uint32_t>(crc), total);
}

Status writeWhole(ZipWriter& writer, ZipEntryHeader header, Preparer& preparer, std::size_t entry,
                  progressWriter& progress) {
  const Piece p = preparer.take(preparer.firstJob(entry));
  if (p.error) return unexpected(*p.error);
  header.mode = p.mode;
  if (auto st = writer.addPrepared(header, p.data); !st) return st;
  progress.add(static_cast<std::int64_t>(p.data.size));
  return {};
}

std::uint32_t modeOf(const std::string& path, std::uint32_t fallback) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode : fallback;
}

}  // namespace

Status writePackEntries(ZipWriter& writer, const std::vector<packEntry>& entries, progressWriter& progress,
                        const packStreamOptions& options) {
  Preparer preparer(entries, options);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (isCanceled(options.cancel)) return unexpected(canceledError());
    const packEntry& e = entries[i];
    ZipEntryHeader header;
    header.name = e.name;
    header.method = packEntryMethod(e.name);
    header.mtime = e.file.mtime;
    Status written;
    if (isFolder(e)) {
      header.mode = modeOf(e.file.abs, S_IFDIR | 0755);
      written = writer.addFolder(header);
    } else if (preparer.chunked(i)) {
      written = writeChunked(writer, header, preparer, i, contentSize(e), progress, options.cancel);
    } else {
      written = writeWhole(writer, header, preparer, i, progress);
    }
    if (!written && written.error().is(ErrorKind::canceled)) return written;
    if (!written) return unexpected(Error::wrap(e.name + ": ", written.error()));
  }
  return {};
}

}  // namespace core
