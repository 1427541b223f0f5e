/*
 * Reads ZIP archives from a file or from memory. open or openBytes fills a shared Archive, then
 * start runs list, which finds the end record and any Zip64 record, walks the central directory
 * into entries, bounds each entry's data and drops repeated names. openEntry checks an entry's
 * local header and returns an EntryStream that holds its own reference to the archive, so a stream
 * can outlive the ZipReader. Each stream copies stored data or inflates Deflate data, and checks
 * the byte count and CRC-32 when it reaches the end.
 */
#include "core/pack/zip_reader.h"

#include <fcntl.h>
#include <libdeflate.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unordered_set>

#include "core/base/text.h"
#include "core/base/time.h"
#include "core/base/words.h"

namespace core {

namespace {

constexpr std::uint32_t kLocalSig = 0x04034b50;
constexpr std::uint32_t kCentralSig = 0x02014b50;
constexpr std::uint32_t kEndSig = 0x06054b50;
constexpr std::uint32_t kZip64EndSig = 0x06064b50;
constexpr std::uint32_t kZip64LocatorSig = 0x07064b50;
constexpr std::size_t kLocalSize = 30, kCentralSize = 46, kEndSize = 22, kZip64EndSize = 56,
                      kLocatorSize = 20;
constexpr std::uint64_t kMax32 = 0xFFFFFFFF;
constexpr std::uint16_t kZip64Extra = 0x0001;
constexpr std::uint16_t kExtendedTimestamp = 0x5455;
constexpr unsigned kHostUnix = 3;
// This is the size of each central-directory read and of the input buffer for streamed inflation.
constexpr std::size_t kBuffer = 64 * 1024;
// Deflated entries up to this size are inflated in one call with libdeflate, about twice as
// fast as zlib's streaming inflate; larger ones stream through zlib, so memory stays bounded.
constexpr std::uint64_t kWholeInflate = 8 << 20;

// Every structural failure reports this error, including a read past the archive's end.
Error formatError() {
  return Error(std::string(say("不是 ZIP 压缩包，或者已经损坏")), ErrorKind::invalid);
}

// Decodes n bytes as little-endian, building the value from the last byte down: the bytes 0x34
// 0x12 with n = 2 give 0x1234.
std::uint64_t le(const unsigned char* p, int n) {
  std::uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// An MS-DOS date and time read as the host's local time; none when the fields hold no date.
std::optional<std::int64_t> dosTime(const Host& host, std::uint32_t dos) {
  // The fields are laid out as: year since 1980 in bits 25 to 31, month in bits 21 to 24, day in
  // bits 16 to 20, hour in bits 11 to 15, minute in bits 5 to 10, and seconds halved in bits 0 to
  // 4.
  const CivilTime wall{1980 + (dos >> 25),
                       static_cast<int>((dos >> 21) & 0x0F),
                       static_cast<int>((dos >> 16) & 0x1F),
                       static_cast<int>((dos >> 11) & 0x1F),
                       static_cast<int>((dos >> 5) & 0x3F),
                       static_cast<int>(2 * (dos & 0x1F))};
  // Halved seconds go up to 31, which doubles to 62, so anything past 59 is rejected here.
  if (!validCivil(wall) || wall.second > 59) return std::nullopt;
  return localSeconds(host, wall) * kNanosPerSecond;
}

// The data of the first extra-field block with the given id.
std::optional<std::string_view> extraBlock(std::string_view extra, std::uint16_t id) {
  // Each block is a 2-byte id, a 2-byte size and then its data. A block whose stated size runs
  // past the end stops the search.
  std::size_t at = 0;
  while (at + 4 <= extra.size()) {
    const auto* p = reinterpret_cast<const unsigned char*>(extra.data() + at);
    const std::size_t size = le(p + 2, 2);
    if (at + 4 + size > extra.size()) break;
    if (le(p, 2) == id) return extra.substr(at + 4, size);
    at += 4 + size;
  }
  return std::nullopt;
}

std::optional<std::int64_t> extendedTime(std::string_view extra) {
  const auto block = extraBlock(extra, kExtendedTimestamp);
  // Bit 0 of the flags byte says a modification time follows as 4 bytes. It is read as signed
  // seconds, so times before 1970 come out negative.
  if (!block || block->size() < 5 || !((*block)[0] & 1)) return std::nullopt;
  const auto secs = static_cast<std::int32_t>(
      static_cast<std::uint32_t>(le(reinterpret_cast<const unsigned char*>(block->data() + 1), 4)));
  return static_cast<std::int64_t>(secs) * kNanosPerSecond;
}

// The archive's bytes, a file or memory. Never changes once open, so any number of entry
// streams read it side by side.
struct Source {
  // -1 means the bytes live in memory.
  int fd = -1;
  std::string path;
  std::string memory;
  std::uint64_t size = 0;

  ~Source() {
    if (fd >= 0) ::close(fd);
  }

  // Exactly n bytes at the offset; an archive too short for them is not a valid one.
  Status readAt(std::uint64_t at, void* buf, std::size_t n) const {
    // Written as n > size - at so that at + n cannot overflow.
    if (at > size || n > size - at) return unexpected(formatError());
    if (fd < 0) {
      std::memcpy(buf, memory.data() + at, n);
      return {};
    }
    auto* out = static_cast<char*>(buf);
    while (n > 0) {
      // pread takes an explicit offset and does not move a shared file position, so streams
      // reading side by side do not disturb each other.
      const ssize_t r = ::pread(fd, out, n, static_cast<off_t>(at));
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) return unexpected(Error::fromErrno("read", path, errno));
      if (r == 0) return unexpected(formatError());  // the file shrank under us
      out += r;
      at += static_cast<std::uint64_t>(r);
      n -= static_cast<std::size_t>(r);
    }
    return {};
  }
};

// Reads the central directory front to back through one buffer.
class DirectoryCursor {
 public:
  DirectoryCursor(const Source& archive, std::uint64_t start, std::uint64_t end)
      : archive_(archive), pos_(start), end_(end) {}

  bool atEnd() const { return pos_ >= end_; }

  // The next n bytes of the directory; they stay valid until the next call.
  Result<const unsigned char*> take(std::size_t n) {
    if (n > end_ - pos_) return unexpected(formatError());
    // The buffer is refilled only when the asked range is not already inside it. A refill reads at
    // least kBuffer bytes, or n if larger, capped at what is left of the directory: asking for 46
    // bytes with 10,000 left reads all 10,000.
    if (pos_ < bufStart_ || pos_ + n > bufStart_ + buf_.size()) {
      const std::size_t want =
          static_cast<std::size_t>(std::min<std::uint64_t>(std::max(n, kBuffer), end_ - pos_));
      buf_.resize(want);
      bufStart_ = pos_;
      if (auto st = archive_.readAt(pos_, buf_.data(), want); !st) return unexpected(st.error());
    }
    // A later take may resize buf_ and move it, so the pointer stays valid only until then.
    const unsigned char* p = buf_.data() + (pos_ - bufStart_);
    pos_ += n;
    return p;
  }

 private:
  const Source& archive_;
  std::uint64_t pos_, end_;
  std::vector<unsigned char> buf_;
  std::uint64_t bufStart_ = 0;
};

}  // namespace

struct ZipReader::Archive : Source {};

// One entry's content, stored or inflated; checks the count and the CRC-32 at the end.
class ZipReader::EntryStream final : public Reader {
 public:
  // Only entries too big for the whole path get a zlib stream and an input buffer.
  EntryStream(std::shared_ptr<const Archive> archive, const ZipEntry& entry, std::uint64_t dataStart)
      : archive_(std::move(archive)),
        name_(entry.name),
        deflated_(entry.method == Z_DEFLATED),
        dataStart_(dataStart),
        compressed_(entry.compressedSize),
        size_(entry.size),
        crc_(entry.crc) {
    // The compressed data of a whole entry is read in one piece too: its recorded size is
    // bounded like the content's (Deflate's stored blocks add 5 bytes in 65535).
    whole_ = deflated_ && size_ <= kWholeInflate && compressed_ <= kWholeInflate + kWholeInflate / 1024 + 64;
    if (deflated_ && !whole_) {
      in_ = std::make_unique_for_overwrite<char[]>(kBuffer);
      // Negative window bits select raw Deflate with no zlib header, the form ZIP stores. If init
      // fails, inflating_ stays false and the first read reports the error.
      inflating_ = inflateInit2(&z_, -MAX_WBITS) == Z_OK;
    }
  }

  ~EntryStream() override {
    if (inflating_) inflateEnd(&z_);
  }

  // A failure is kept in failed_ and returned by every later read. A zero from a helper means the
  // data ran out, and only then are the count and CRC compared.
  Result<std::size_t> read(char* buf, std::size_t n) override {
    if (failed_) return unexpected(*failed_);
    if (done_ || n == 0) return std::size_t{0};
    auto got = whole_ ? wholeSome(buf, n) : deflated_ ? inflateSome(buf, n) : copySome(buf, n);
    if (!got) return fail(got.error());
    if (*got > 0) {
      // More than recorded: cut off here, whatever the rest would have inflated to.
      if (*got > size_ - count_) return fail(sizeMismatch());
      crcSeen_ = libdeflate_crc32(crcSeen_, buf, *got);
      count_ += *got;
      return *got;
    }
    if (count_ != size_) return fail(sizeMismatch());
    if (crcSeen_ != crc_) return fail(mismatch());
    done_ = true;
    return std::size_t{0};
  }

 private:
  Result<std::size_t> copySome(char* buf, std::size_t n) {
    // Stored data is copied as it is, up to the recorded compressed size. A mismatch with size_ is
    // caught by the count checks in read.
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(n, compressed_ - inPos_));
    if (want == 0) return std::size_t{0};
    if (auto st = archive_->readAt(dataStart_ + inPos_, buf, want); !st) return unexpected(st.error());
    inPos_ += want;
    return want;
  }

  // The entry inflated at the first read, then handed out from memory. Inflating past the
  // recorded size fails there; falling short fails at the end like a short stream.
  Result<std::size_t> wholeSome(char* buf, std::size_t n) {
    if (!inflated_) {
      // Both buffers are bounded by the whole_ test in the constructor: at most about 8 MiB each.
      const auto packed = std::make_unique_for_overwrite<char[]>(static_cast<std::size_t>(compressed_));
      if (auto st = archive_->readAt(dataStart_, packed.get(), static_cast<std::size_t>(compressed_)); !st) {
        return unexpected(st.error());
      }
      inflated_ = std::make_unique_for_overwrite<char[]>(static_cast<std::size_t>(size_));
      std::unique_ptr<libdeflate_decompressor, void (*)(libdeflate_decompressor*)> d(
          libdeflate_alloc_decompressor(), libdeflate_free_decompressor);
      if (!d) return unexpected(Error("zip: cannot start the decompressor"));
      switch (libdeflate_deflate_decompress(d.get(), packed.get(), static_cast<std::size_t>(compressed_),
                                            inflated_.get(), static_cast<std::size_t>(size_),
                                            &inflatedSize_)) {
        case LIBDEFLATE_SUCCESS:
          break;
        // Here libdeflate says the data inflates to more than size_ bytes.
        case LIBDEFLATE_INSUFFICIENT_SPACE:
          return unexpected(sizeMismatch());
        default:
          return unexpected(damaged());
      }
    }
    // Once inflatedSize_ is used up this returns 0, and read then compares the count with size_.
    const std::size_t take = std::min(n, inflatedSize_ - outPos_);
    std::memcpy(buf, inflated_.get() + outPos_, take);
    outPos_ += take;
    return take;
  }

  Result<std::size_t> inflateSome(char* buf, std::size_t n) {
    if (!inflating_) return unexpected(Error("zip: cannot start the decompressor"));
    if (ended_) return std::size_t{0};
    z_.next_out = reinterpret_cast<Bytef*>(buf);
    // avail_out is a uInt, so one call asks for at most 1 GiB.
    z_.avail_out = static_cast<uInt>(std::min<std::size_t>(n, 1u << 30));
    const uInt room = z_.avail_out;
    for (;;) {
      // Input is read only after zlib has used up the previous buffer.
      if (z_.avail_in == 0 && inPos_ < compressed_) {
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(kBuffer, compressed_ - inPos_));
        if (auto st = archive_->readAt(dataStart_ + inPos_, in_.get(), want); !st)
          return unexpected(st.error());
        inPos_ += want;
        z_.next_in = reinterpret_cast<Bytef*>(in_.get());
        z_.avail_in = static_cast<uInt>(want);
      }
      const int rc = inflate(&z_, Z_NO_FLUSH);
      const std::size_t produced = room - z_.avail_out;
      if (rc == Z_STREAM_END) {
        ended_ = true;
        return produced;
      }
      if (rc != Z_OK && rc != Z_BUF_ERROR) return unexpected(damaged());
      // Returns as soon as any output exists, so the caller's buffer need not be filled.
      if (produced > 0) return produced;
      // No output: the input ran out before the Deflate stream ended, or cannot go on.
      if ((z_.avail_in == 0 && inPos_ >= compressed_) || (rc == Z_BUF_ERROR && z_.avail_in > 0)) {
        return unexpected(damaged());
      }
    }
  }

  Error damaged() const {
    return Error("zip: damaged data in " + text::toValidUtf8(name_), ErrorKind::invalid);
  }
  static Error mismatch() { return Error("zip: checksum error", ErrorKind::invalid); }
  Error sizeMismatch() const {
    return Error("zip: " + text::toValidUtf8(name_) + " does not hold its recorded size", ErrorKind::invalid);
  }
  // Storing the error here makes the failure sticky.
  Unexpected<Error> fail(Error e) {
    failed_ = e;
    return unexpected(std::move(e));
  }

  std::shared_ptr<const Archive> archive_;
  std::string name_;
  bool deflated_;
  std::uint64_t dataStart_, compressed_, size_;
  std::uint32_t crc_;
  std::unique_ptr<char[]> in_;
  z_stream z_{};
  bool inflating_ = false, ended_ = false, done_ = false, whole_ = false;
  std::unique_ptr<char[]> inflated_;
  std::size_t inflatedSize_ = 0, outPos_ = 0;
  std::uint64_t inPos_ = 0, count_ = 0;
  std::uint32_t crcSeen_ = 0;
  std::optional<Error> failed_;
};

ZipReader::~ZipReader() = default;

Result<std::unique_ptr<ZipReader>> ZipReader::open(const std::string& path, const Host& host) {
  auto archive = std::make_shared<Archive>();
  archive->path = path;
  // Non-blocking so that a FIFO in place of a pack cannot hang the open.
  archive->fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (archive->fd < 0) return unexpected(Error::fromErrno("open", path, errno));
  struct stat st {};
  if (::fstat(archive->fd, &st) != 0) return unexpected(Error::fromErrno("stat", path, errno));
  if (S_ISDIR(st.st_mode))
    return unexpected(Error(sayf("{} 是文件夹，不是 ZIP 压缩包", path), ErrorKind::invalid));
  // FIFOs, devices and other non-regular files are rejected as not ZIP archives.
  if (!S_ISREG(st.st_mode)) return unexpected(formatError());
  archive->size = static_cast<std::uint64_t>(st.st_size);
  return start(std::move(archive), host);
}

Result<std::unique_ptr<ZipReader>> ZipReader::openBytes(std::string bytes, const Host& host) {
  auto archive = std::make_shared<Archive>();
  archive->memory = std::move(bytes);
  archive->size = archive->memory.size();
  return start(std::move(archive), host);
}

Result<std::unique_ptr<ZipReader>> ZipReader::start(std::shared_ptr<const Archive> archive,
                                                    const Host& host) {
  // A reader is handed out only after its directory has been listed successfully.
  std::unique_ptr<ZipReader> reader(new ZipReader(std::move(archive)));
  if (auto st = reader->list(host); !st) return unexpected(st.error());
  return reader;
}

Status ZipReader::list(const Host& host) {
  const Archive& a = *archive_;
  if (a.size < kEndSize) return unexpected(formatError());

  // The end record is the last one whose comment fits in what follows it.
  const std::size_t tailLen = static_cast<std::size_t>(std::min<std::uint64_t>(a.size, kEndSize + 0xFFFF));
  std::vector<unsigned char> tail(tailLen);
  if (auto st = a.readAt(a.size - tailLen, tail.data(), tailLen); !st) return st;
  std::optional<std::size_t> found;
  // The scan runs from the last offset where an end record fits back toward the start. A candidate
  // counts only if its comment length reaches no further than the file's end. A 100-byte archive
  // starts at i = 78.
  for (std::size_t i = tailLen - kEndSize + 1; i-- > 0;) {
    if (le(&tail[i], 4) == kEndSig && i + kEndSize + le(&tail[i + 20], 2) <= tailLen) {
      found = i;
      break;
    }
  }
  if (!found) return unexpected(formatError());
  const unsigned char* end = &tail[*found];
  const std::uint64_t endPos = a.size - tailLen + *found;
  // The end record holds the entry count at offset 10, the directory size at 12 and the directory
  // start at 16.
  std::uint64_t count = le(end + 10, 2), dirSize = le(end + 12, 4), dirStart = le(end + 16, 4);
  std::uint64_t dirLimit = endPos;

  bool zip64 = false;
  // A Zip64 locator sits right before the end record, and its offset 8 gives the Zip64 end
  // record's position.
  if (endPos >= kLocatorSize) {
    unsigned char locator[kLocatorSize];
    if (auto st = a.readAt(endPos - kLocatorSize, locator, sizeof locator); !st) return st;
    if (le(locator, 4) == kZip64LocatorSig) {
      const std::uint64_t at = le(locator + 8, 8);
      unsigned char record[kZip64EndSize];
      if (auto st = a.readAt(at, record, sizeof record); !st) return st;
      if (le(record, 4) != kZip64EndSig) return unexpected(formatError());
      count = le(record + 32, 8);
      dirSize = le(record + 40, 8);
      dirStart = le(record + 48, 8);
      // The directory must then end before the Zip64 end record instead of the end record.
      dirLimit = at;
      zip64 = true;
    }
  }
  // Each central header takes at least 46 bytes, so a count above dirSize / 46 cannot be true.
  // This also stops a huge claimed count before any listing.
  if (dirStart > dirLimit || dirSize > dirLimit - dirStart || count > dirSize / kCentralSize) {
    return unexpected(formatError());
  }

  DirectoryCursor cursor(a, dirStart, dirStart + dirSize);
  while (!cursor.atEnd()) {
    auto fixed = cursor.take(kCentralSize);
    if (!fixed) return unexpected(fixed.error());
    const unsigned char* h = *fixed;
    // A header without the signature ends the walk, and the count check below decides whether that
    // is acceptable.
    if (le(h, 4) != kCentralSig) break;
    ZipEntry e;
    const unsigned madeBy = static_cast<unsigned>(le(h + 4, 2));
    e.flags = static_cast<std::uint16_t>(le(h + 8, 2));
    e.method = static_cast<std::uint16_t>(le(h + 10, 2));
    const auto dos = static_cast<std::uint32_t>(le(h + 12, 4));
    e.crc = static_cast<std::uint32_t>(le(h + 16, 4));
    e.compressedSize = le(h + 20, 4);
    e.size = le(h + 24, 4);
    const std::size_t nameLen = le(h + 28, 2), extraLen = le(h + 30, 2), commentLen = le(h + 32, 2);
    const auto external = static_cast<std::uint32_t>(le(h + 38, 4));
    e.localOffset_ = le(h + 42, 4);
    auto name = cursor.take(nameLen);
    if (!name) return unexpected(name.error());
    e.name.assign(reinterpret_cast<const char*>(*name), nameLen);
    auto extraBytes = cursor.take(extraLen);
    if (!extraBytes) return unexpected(extraBytes.error());
    const std::string extra(reinterpret_cast<const char*>(*extraBytes), extraLen);
    if (auto comment = cursor.take(commentLen); !comment) return unexpected(comment.error());

    // Zip64 values stand in the extra field, in this order, for the fields that overflowed.
    if (e.size == kMax32 || e.compressedSize == kMax32 || e.localOffset_ == kMax32) {
      const auto block = extraBlock(extra, kZip64Extra);
      if (!block) return unexpected(formatError());
      std::size_t at = 0;
      for (std::uint64_t* field : {&e.size, &e.compressedSize, &e.localOffset_}) {
        // Only fields that hold 0xFFFFFFFF take a value from the block, in turn. With just the
        // offset overflowed, its value comes from the block's first 8 bytes.
        if (*field != kMax32) continue;
        if (at + 8 > block->size()) return unexpected(formatError());
        *field = le(reinterpret_cast<const unsigned char*>(block->data() + at), 8);
        at += 8;
      }
    }
    // The extended timestamp, in UTC seconds, wins over the DOS time, which is read as host local
    // time.
    e.mtime = extendedTime(extra);
    if (!e.mtime) e.mtime = dosTime(host, dos);
    // For Unix-made entries, the high 16 bits of the external attributes hold the file mode.
    if ((madeBy >> 8) == kHostUnix) e.mode = external >> 16;
    entries_.push_back(std::move(e));
  }
  // Writers without Zip64 records put 0xFFFF for "more than fit" into the count.
  const bool overflowed = !zip64 && count == 0xFFFF && entries_.size() >= 0xFFFF;
  if (entries_.size() != count && !overflowed) return unexpected(formatError());
  // Bounds are set before duplicates are dropped, so a dropped entry's local header still limits
  // its neighbours.
  bound(dirStart);
  std::unordered_set<std::string> seen;
  std::vector<ZipEntry> unique;
  unique.reserve(entries_.size());
  for (ZipEntry& e : entries_) {
    // The first entry with a name is kept; later ones are only counted.
    if (seen.insert(e.name).second) {
      unique.push_back(std::move(e));
    } else {
      ++duplicates_;
    }
  }
  entries_ = std::move(unique);
  return {};
}

// Every entry's data must end before the next local header (in file order) or the central
// directory, whichever comes first. Of entries that share a local header, the first keeps it.
void ZipReader::bound(std::uint64_t dirStart) {
  std::vector<ZipEntry*> byOffset;
  byOffset.reserve(entries_.size());
  for (ZipEntry& e : entries_) byOffset.push_back(&e);
  // The stable sort keeps entries that share an offset in directory order, so the first of them is
  // the one that keeps the header.
  std::stable_sort(byOffset.begin(), byOffset.end(),
                   [](const ZipEntry* a, const ZipEntry* b) { return a->localOffset_ < b->localOffset_; });
  std::uint64_t limit = dirStart;
  // The walk runs from the highest offset down, and limit carries the nearest distinct offset
  // above. With offsets 0 and 100 and the directory at 500, the entry at 100 gets 500 and the
  // entry at 0 gets 100.
  for (std::size_t i = byOffset.size(); i-- > 0;) {
    ZipEntry& e = *byOffset[i];
    const bool shared = i > 0 && byOffset[i - 1]->localOffset_ == e.localOffset_;
    // A later sharer gets a limit equal to its own offset, so openEntry finds its data past the
    // limit. The max keeps a header past dirStart from getting a limit below itself.
    e.dataLimit_ = shared ? e.localOffset_ : std::max(limit, e.localOffset_);
    if (!shared) limit = e.localOffset_;
  }
}

Result<std::unique_ptr<Reader>> ZipReader::openEntry(const ZipEntry& entry) const {
  const std::string shown = text::toValidUtf8(entry.name);
  // Bit 0 of the general-purpose flags marks an encrypted entry.
  if (entry.flags & 1) return unexpected(Error("zip: " + shown + " is encrypted", ErrorKind::invalid));
  if (entry.method != 0 && entry.method != Z_DEFLATED) {
    return unexpected(
        Error("zip: unsupported compression method " + std::to_string(entry.method) + " in " + shown,
              ErrorKind::invalid));
  }
  const Archive& a = *archive_;
  const Error damaged("zip: damaged entry " + shown, ErrorKind::invalid);
  unsigned char local[kLocalSize];
  if (auto st = a.readAt(entry.localOffset_, local, sizeof local); !st || le(local, 4) != kLocalSig) {
    // Read errors pass through as they are. A short archive or a wrong signature becomes a
    // damaged-entry error.
    return unexpected(!st && !st.error().is(ErrorKind::invalid) ? st.error() : damaged);
  }
  // The data follows the local header's own name and extra fields, whose lengths at offsets 26 and
  // 28 can differ from the central header's.
  const std::uint64_t dataStart = entry.localOffset_ + kLocalSize + le(local + 26, 2) + le(local + 28, 2);
  if (dataStart > a.size || entry.compressedSize > a.size - dataStart) return unexpected(damaged);
  // This keeps the data inside the limit set by bound, so it cannot run into the next entry or the
  // directory.
  if (dataStart > entry.dataLimit_ || entry.compressedSize > entry.dataLimit_ - dataStart) {
    return unexpected(
        Error("zip: " + shown + " overlaps another entry or the central directory", ErrorKind::invalid));
  }
  return std::unique_ptr<Reader>(new EntryStream(archive_, entry, dataStart));
}

// Accepts only relative names made of non-empty elements other than "." and "..", with no NUL, no
// backslash and no drive letter. A single trailing "/" for a folder is allowed: "a/b/" passes,
// while "a//b" and "a/../b" fail.
bool safeEntryName(std::string_view name) {
  if (name.empty() || name.front() == '/') return false;
  if (name.find('\0') != std::string_view::npos || name.find('\\') != std::string_view::npos) return false;
  const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  if (name.size() >= 2 && name[1] == ':' && letter(name[0])) return false;
  if (name.back() == '/') name.remove_suffix(1);
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = name.find('/', start);
    const std::string_view element =
        name.substr(start, slash == std::string_view::npos ? name.npos : slash - start);
    if (element.empty() || element == "." || element == "..") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

}  // namespace core
