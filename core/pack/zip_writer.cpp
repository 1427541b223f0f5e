#include "core/pack/zip_writer.h"

#include <fcntl.h>
#include <libdeflate.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <vector>

#include "core/base/text.h"
#include "core/base/time.h"

namespace core {

namespace {

constexpr std::uint64_t kMax32 = 0xFFFFFFFF;
// An entry that may come this close to 4 GiB gets a Zip64 field in its local header from the
// start: Deflate can grow incompressible data by a little, and once the data follows the
// header there is no room left to add the field.
constexpr std::uint64_t kZip64Threshold = 0xFF000000;
constexpr std::size_t kBuffer = 256 * 1024;
// Info-ZIP's "made by" for Unix: host 3, ZIP format version 4.5 (Zip64 capable).
constexpr std::uint16_t kMadeByUnix = (3u << 8) | 45u;
constexpr std::uint16_t kMadeByDos = 45u;
constexpr std::uint16_t kNeeded = 20;  // Deflate and folders
constexpr std::uint16_t kNeededZip64 = 45;
constexpr std::uint16_t kUtf8Flag = 1u << 11;
constexpr std::uint16_t kZip64Extra = 0x0001;
constexpr std::uint16_t kExtendedTimestamp = 0x5455;
constexpr std::size_t kTimestampSize = 9;    // id, length, flags, seconds
constexpr std::size_t kLocalZip64Size = 20;  // id, length, both sizes
constexpr std::uint32_t kLocalSig = 0x04034b50;
constexpr std::uint32_t kCentralSig = 0x02014b50;
constexpr std::uint32_t kEndSig = 0x06054b50;
constexpr std::uint32_t kZip64EndSig = 0x06064b50;
constexpr std::uint32_t kZip64LocatorSig = 0x07064b50;
constexpr std::size_t kLocalHeaderSize = 30;
constexpr std::size_t kCrcAt = 14;  // in the local header; the two sizes follow

// Appends v as n little-endian bytes.
void put(std::string& out, std::uint64_t v, int n) {
  for (int i = 0; i < n; ++i) out += static_cast<char>(v >> (8 * i));
}

std::uint32_t clamp32(std::uint64_t v) {
  return static_cast<std::uint32_t>(std::min(v, kMax32));
}

// MS-DOS date and time of a moment in the host's local time, clamped to 1980..2107.
std::uint32_t dosDateTime(const Host& host, std::int64_t nanos) {
  const LocalTime t = localTime(host, nanos);
  if (t.year < 1980) return (1u << 21) | (1u << 16);
  if (t.year > 2107) return (127u << 25) | (12u << 21) | (31u << 16) | (23u << 11) | (59u << 5) | 29u;
  return (static_cast<std::uint32_t>(t.year - 1980) << 25) | (static_cast<std::uint32_t>(t.month) << 21) |
         (static_cast<std::uint32_t>(t.day) << 16) | (static_cast<std::uint32_t>(t.hour) << 11) |
         (static_cast<std::uint32_t>(t.minute) << 5) | static_cast<std::uint32_t>(t.second / 2);
}

std::int32_t unixSeconds32(std::int64_t nanos) {
  std::int64_t secs = nanos / 1000000000;
  if (nanos % 1000000000 < 0) --secs;
  secs = std::clamp<std::int64_t>(secs, std::numeric_limits<std::int32_t>::min(),
                                  std::numeric_limits<std::int32_t>::max());
  return static_cast<std::int32_t>(secs);
}

bool folderName(std::string_view name) {
  return text::hasSuffix(name, "/");
}

Error invalid(const std::string& what) {
  return Error("zip: " + what, ErrorKind::invalid);
}

// The archive file: appends go through a buffer; bytes already appended can be rewritten
// wherever they are, in the buffer or in the file. Errors keep the system's message.
class FileSink {
 public:
  FileSink(int fd, std::string path) : fd_(fd), path_(std::move(path)) { buf_.reserve(kBuffer); }
  ~FileSink() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileSink(const FileSink&) = delete;
  FileSink& operator=(const FileSink&) = delete;

  std::uint64_t pos() const { return bufStart_ + buf_.size(); }

  Status append(std::string_view data) {
    if (buf_.size() + data.size() > kBuffer) {
      if (auto st = flush(); !st) return st;
    }
    if (data.size() >= kBuffer) {
      if (auto st = pwriteAll(data, bufStart_); !st) return st;
      bufStart_ += data.size();
      return {};
    }
    buf_.append(data);
    return {};
  }

  Status rewrite(std::uint64_t at, std::string_view data) {
    if (at < bufStart_) {
      const auto onDisk = static_cast<std::size_t>(std::min<std::uint64_t>(data.size(), bufStart_ - at));
      if (auto st = pwriteAll(data.substr(0, onDisk), at); !st) return st;
      data.remove_prefix(onDisk);
      at += onDisk;
    }
    std::memcpy(buf_.data() + (at - bufStart_), data.data(), data.size());
    return {};
  }

  Status flush() {
    if (auto st = pwriteAll(buf_, bufStart_); !st) return st;
    bufStart_ += buf_.size();
    buf_.clear();
    return {};
  }

  Status syncAndClose() {
    const int fd = fd_;
    fd_ = -1;
    if (::fsync(fd) != 0) {
      const int err = errno;
      ::close(fd);
      return unexpected(Error::fromErrno("sync", path_, err));
    }
    if (::close(fd) != 0) return unexpected(Error::fromErrno("close", path_, errno));
    return {};
  }

  bool closed() const { return fd_ < 0; }

 private:
  Status pwriteAll(std::string_view data, std::uint64_t at) {
    while (!data.empty()) {
      const ssize_t w = ::pwrite(fd_, data.data(), data.size(), static_cast<off_t>(at));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return unexpected(Error::fromErrno("write", path_, errno));
      data.remove_prefix(static_cast<std::size_t>(w));
      at += static_cast<std::uint64_t>(w);
    }
    return {};
  }

  int fd_;
  std::string path_;
  std::string buf_;
  std::uint64_t bufStart_ = 0;  // file offset of buf_[0]
};

// The entry being written, from its local header to its end.
struct OpenEntry {
  ZipEntryHeader header;
  bool modeRecorded = false;
  bool zip64Local = false;  // its local header carries a Zip64 field for the sizes
  std::uint16_t flags = 0;
  std::uint32_t dosTime = 0;
  std::uint64_t localOffset = 0;
  std::uint64_t dataStart = 0;
};

// The extended-timestamp extra field, the same in the local and the central header.
void putTimestamp(std::string& out, const OpenEntry& e) {
  if (!e.header.mtime) return;
  put(out, kExtendedTimestamp, 2);
  put(out, 5, 2);
  put(out, 1, 1);  // modification time present
  put(out, static_cast<std::uint32_t>(unixSeconds32(*e.header.mtime)), 4);
}

// The local header with the CRC-32 and sizes still zero; a Zip64 field, when the entry may
// need one, holds zeros until the sizes are known.
std::string localHeader(const OpenEntry& e) {
  std::string out;
  put(out, kLocalSig, 4);
  put(out, e.zip64Local ? kNeededZip64 : kNeeded, 2);
  put(out, e.flags, 2);
  put(out, static_cast<std::uint16_t>(e.header.method), 2);
  put(out, e.dosTime, 4);
  put(out, 0, 4);  // CRC-32
  put(out, 0, 4);  // compressed size
  put(out, 0, 4);  // uncompressed size
  put(out, e.header.name.size(), 2);
  put(out, (e.header.mtime ? kTimestampSize : 0) + (e.zip64Local ? kLocalZip64Size : 0), 2);
  out += e.header.name;
  putTimestamp(out, e);
  if (e.zip64Local) {
    put(out, kZip64Extra, 2);
    put(out, 16, 2);
    put(out, 0, 8);
    put(out, 0, 8);
  }
  return out;
}

// The local header's CRC-32 and 32-bit sizes; both sizes say "in the Zip64 field" when
// either overflows.
std::string localSizes(std::uint32_t crc, std::uint64_t compressed, std::uint64_t size) {
  const bool wide = compressed >= kMax32 || size >= kMax32;
  std::string out;
  put(out, crc, 4);
  put(out, wide ? kMax32 : compressed, 4);
  put(out, wide ? kMax32 : size, 4);
  return out;
}

// The sizes in the local header's Zip64 field, and where they go.
std::uint64_t localZip64At(const OpenEntry& e) {
  return e.localOffset + kLocalHeaderSize + e.header.name.size() + (e.header.mtime ? kTimestampSize : 0) + 4;
}

std::string localZip64(std::uint64_t compressed, std::uint64_t size) {
  std::string out;
  put(out, size, 8);
  put(out, compressed, 8);
  return out;
}

// The central-directory record of a complete entry. Its Zip64 field holds, in this order,
// the uncompressed size, the compressed size and the local header's offset, each only when
// its 32-bit field cannot hold it.
std::string centralRecord(const OpenEntry& e, std::uint32_t crc, std::uint64_t compressed,
                          std::uint64_t size) {
  std::string out, wide;
  for (const std::uint64_t v : {size, compressed, e.localOffset}) {
    if (v >= kMax32) put(wide, v, 8);
  }
  const std::uint32_t mode = e.header.mode;
  // As Info-ZIP: the Unix mode above, the MS-DOS folder and read-only bits below.
  const std::uint32_t attributes = e.modeRecorded ? ((mode & 0xFFFF) << 16) | (S_ISDIR(mode) ? 0x10u : 0u) |
                                                        ((mode & S_IWUSR) ? 0u : 0x01u)
                                                  : 0u;
  put(out, kCentralSig, 4);
  put(out, e.modeRecorded ? kMadeByUnix : kMadeByDos, 2);
  put(out, wide.empty() ? kNeeded : kNeededZip64, 2);
  put(out, e.flags, 2);
  put(out, static_cast<std::uint16_t>(e.header.method), 2);
  put(out, e.dosTime, 4);
  put(out, crc, 4);
  put(out, clamp32(compressed), 4);
  put(out, clamp32(size), 4);
  put(out, e.header.name.size(), 2);
  put(out, (e.header.mtime ? kTimestampSize : 0) + (wide.empty() ? 0 : 4 + wide.size()), 2);
  put(out, 0, 2);  // comment
  put(out, 0, 2);  // disk
  put(out, 0, 2);  // internal attributes
  put(out, attributes, 4);
  put(out, clamp32(e.localOffset), 4);
  out += e.header.name;
  putTimestamp(out, e);
  if (!wide.empty()) {
    put(out, kZip64Extra, 2);
    put(out, wide.size(), 2);
    out += wide;
  }
  return out;
}

// The central directory, held until the end in blocks: it grows with the number of entries,
// and one string doubling its capacity would at times take three times its size.
class CentralDirectory {
 public:
  void add(std::string_view record) {
    if (blocks_.empty() || blocks_.back().size() + record.size() > kBlock) {
      blocks_.emplace_back().reserve(std::max(kBlock, record.size()));
    }
    blocks_.back().append(record);
    bytes_ += record.size();
    ++entries_;
  }

  std::uint64_t entries() const { return entries_; }
  std::uint64_t bytes() const { return bytes_; }
  const std::vector<std::string>& blocks() const { return blocks_; }

 private:
  static constexpr std::size_t kBlock = 64 * 1024;
  std::vector<std::string> blocks_;
  std::uint64_t bytes_ = 0;
  std::uint64_t entries_ = 0;
};

// The end records; the Zip64 ones only when the count, the size or the offset of the
// central directory needs them.
std::string endRecords(std::uint64_t entries, std::uint64_t centralStart, std::uint64_t centralBytes) {
  std::string out;
  if (entries >= 0xFFFF || centralStart >= kMax32 || centralBytes >= kMax32) {
    put(out, kZip64EndSig, 4);
    put(out, 44, 8);  // size of the rest of this record
    put(out, kMadeByUnix, 2);
    put(out, kNeededZip64, 2);
    put(out, 0, 4);  // this disk
    put(out, 0, 4);  // disk of the central directory
    put(out, entries, 8);
    put(out, entries, 8);
    put(out, centralBytes, 8);
    put(out, centralStart, 8);
    put(out, kZip64LocatorSig, 4);
    put(out, 0, 4);
    put(out, centralStart + centralBytes, 8);
    put(out, 1, 4);  // disks in all
  }
  put(out, kEndSig, 4);
  put(out, 0, 2);
  put(out, 0, 2);
  put(out, std::min<std::uint64_t>(entries, 0xFFFF), 2);
  put(out, std::min<std::uint64_t>(entries, 0xFFFF), 2);
  put(out, clamp32(centralBytes), 4);
  put(out, clamp32(centralStart), 4);
  put(out, 0, 2);  // no comment
  return out;
}

}  // namespace

struct ZipWriter::State {
  State(const Host& h, int fd, std::string path) : host(h), sink(fd, std::move(path)) {}

  const Host& host;
  FileSink sink;
  std::optional<Error> failed;  // once the archive is broken every call reports it
  std::optional<OpenEntry> entry;
  CentralDirectory central;  // so far

  Status fail(Error e) {
    if (!failed) failed = std::move(e);
    return unexpected(*failed);
  }
  // A write failure breaks the archive for good.
  Status check(Status st) { return st ? st : fail(st.error()); }
};

ZipWriter::ZipWriter(std::unique_ptr<State> state) : s_(std::move(state)) {}

ZipWriter::~ZipWriter() = default;

Result<std::unique_ptr<ZipWriter>> ZipWriter::create(const std::string& path, const Host& host) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return unexpected(Error::fromErrno("open", path, errno));
  // A file left from an earlier run keeps its mode through O_CREAT; a pack is private.
  if (::fchmod(fd, 0600) != 0) {
    const int err = errno;
    ::close(fd);
    return unexpected(Error::fromErrno("chmod", path, err));
  }
  return adopt(fd, path, host);
}

std::unique_ptr<ZipWriter> ZipWriter::adopt(int fd, const std::string& path, const Host& host) {
  return std::unique_ptr<ZipWriter>(new ZipWriter(std::make_unique<State>(host, fd, path)));
}

Status ZipWriter::beginRaw(const ZipEntryHeader& header, std::uint64_t sizeBound) {
  if (folderName(header.name)) return unexpected(invalid("folder entry with data"));
  return begin(header, sizeBound);
}

Status ZipWriter::begin(const ZipEntryHeader& header, std::uint64_t sizeBound) {
  State& s = *s_;
  if (s.failed) return unexpected(*s.failed);
  if (s.sink.closed()) return unexpected(invalid("archive already closed"));
  if (s.entry) return unexpected(invalid("another entry is still open"));
  const std::string& name = header.name;
  if (name.empty() || name.size() > 0xFFFF || name.find('\0') != std::string::npos) {
    return unexpected(invalid("unusable entry name " + text::toValidUtf8(name)));
  }
  OpenEntry e;
  e.header = header;
  e.modeRecorded = header.mtime && header.mode != 0;
  e.zip64Local = sizeBound >= kZip64Threshold;
  e.flags = std::any_of(name.begin(), name.end(), [](char c) { return c & 0x80; }) ? kUtf8Flag : 0;
  e.dosTime = header.mtime ? dosDateTime(s.host, *header.mtime) : 0;
  e.localOffset = s.sink.pos();
  if (auto st = s.check(s.sink.append(localHeader(e))); !st) return st;
  e.dataStart = s.sink.pos();
  s.entry = std::move(e);
  return {};
}

Status ZipWriter::writeRaw(std::string_view payload) {
  State& s = *s_;
  if (s.failed) return unexpected(*s.failed);
  if (!s.entry) return unexpected(invalid("no entry is open"));
  return s.check(s.sink.append(payload));
}

Status ZipWriter::endRaw(std::uint32_t crc, std::uint64_t size) {
  State& s = *s_;
  if (s.failed) return unexpected(*s.failed);
  if (!s.entry) return unexpected(invalid("no entry is open"));
  const OpenEntry e = std::move(*s.entry);
  s.entry.reset();
  const std::uint64_t compressed = s.sink.pos() - e.dataStart;
  // The entry's bytes are in the file already: a wrong entry breaks the archive.
  if (e.header.method == ZipMethod::stored && compressed != size) {
    return s.fail(invalid("stored entry size does not match its data"));
  }
  if (!e.zip64Local && (compressed >= kMax32 || size >= kMax32)) {
    return s.fail(invalid("entry too large for its header"));
  }
  if (auto st = s.check(s.sink.rewrite(e.localOffset + kCrcAt, localSizes(crc, compressed, size))); !st) {
    return st;
  }
  if (compressed >= kMax32 || size >= kMax32) {
    if (auto st = s.check(s.sink.rewrite(localZip64At(e), localZip64(compressed, size))); !st) return st;
  }
  s.central.add(centralRecord(e, crc, compressed, size));
  return {};
}

Status ZipWriter::addPrepared(const ZipEntryHeader& header, const PreparedEntry& entry) {
  ZipEntryHeader h = header;
  h.method = entry.method;
  if (auto st = beginRaw(h, std::max<std::uint64_t>(entry.data.size(), entry.size)); !st) return st;
  if (auto st = writeRaw(entry.data); !st) return st;
  return endRaw(entry.crc, entry.size);
}

Status ZipWriter::addBytes(const ZipEntryHeader& header, std::string_view data) {
  // Made for the call: kept, it would hold its tables for the whole of the export.
  EntryCompressor compressor;
  auto prepared = compressor.prepare(data, header.method);
  if (!prepared) return unexpected(prepared.error());
  return addPrepared(header, *prepared);
}

Status ZipWriter::addFolder(const ZipEntryHeader& header) {
  if (!folderName(header.name)) return unexpected(invalid("folder name without final /"));
  ZipEntryHeader folder = header;
  folder.method = ZipMethod::stored;
  if (auto st = begin(folder, 0); !st) return st;
  return endRaw(0, 0);
}

Status ZipWriter::close() {
  State& s = *s_;
  if (s.failed) return unexpected(*s.failed);
  if (s.sink.closed()) return unexpected(invalid("archive already closed"));
  if (s.entry) return s.fail(invalid("closing with an entry still open"));
  const std::uint64_t centralStart = s.sink.pos();
  for (const std::string& block : s.central.blocks()) {
    if (auto st = s.check(s.sink.append(block)); !st) return st;
  }
  const std::string end = endRecords(s.central.entries(), centralStart, s.central.bytes());
  if (auto st = s.check(s.sink.append(end)); !st) return st;
  if (auto st = s.check(s.sink.flush()); !st) return st;
  return s.check(s.sink.syncAndClose());
}

EntryCompressor::EntryCompressor(int level)
    : compressor_(libdeflate_alloc_compressor(std::clamp(level, 1, 12))) {}

EntryCompressor::~EntryCompressor() {
  libdeflate_free_compressor(compressor_);
}

Result<PreparedEntry> EntryCompressor::prepare(std::string_view content, ZipMethod method) {
  PreparedEntry out;
  out.method = method;
  out.size = content.size();
  out.crc = libdeflate_crc32(0, content.data(), content.size());
  if (method == ZipMethod::stored) {
    out.data.assign(content);
    return out;
  }
  if (!compressor_) return unexpected(Error("deflate: cannot allocate the compressor"));
  out.data.resize(libdeflate_deflate_compress_bound(compressor_, content.size()));
  const std::size_t n = libdeflate_deflate_compress(compressor_, content.data(), content.size(),
                                                    out.data.data(), out.data.size());
  // Never short of room at the bound; 0 would be a stream without even its final block.
  if (n == 0) return unexpected(Error("deflate: compression failed"));
  out.data.resize(n);
  return out;
}

}  // namespace core
