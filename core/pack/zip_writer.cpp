#include "core/pack/zip_writer.h"

#include <fcntl.h>
#include <libdeflate.h>
#include <minizip/zip.h>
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
// An entry that may come this close to 4 GiB gets Zip64 sizes from the start: Deflate can
// grow incompressible data by a little, and minizip cannot add the field afterwards.
constexpr std::uint64_t kZip64Threshold = 0xFF000000;
constexpr std::size_t kSinkBuffer = 256 * 1024;
constexpr std::size_t kCopyBuffer = 64 * 1024;
// Info-ZIP's "made by" for Unix: host 3, ZIP format version 4.5 (Zip64 capable).
constexpr unsigned kMadeByUnix = (3u << 8) | 45u;
constexpr unsigned kMadeByDos = 45u;
constexpr std::uint16_t kExtendedTimestamp = 0x5455;
constexpr std::uint32_t kCentralSig = 0x02014b50;
constexpr std::uint32_t kEndSig = 0x06054b50;
constexpr std::uint32_t kZip64EndSig = 0x06064b50;
constexpr std::uint32_t kZip64LocatorSig = 0x07064b50;
constexpr std::size_t kCentralHeaderSize = 46;
constexpr std::size_t kLocalHeaderSize = 30;

// The archive file behind minizip: a write-back window over the file, so that the small
// header writes and the seek back to each local header after its data stay in memory for
// small entries. Errors keep the system's message for the caller.
struct FileSink {
  int fd = -1;
  std::string path;
  std::vector<char> buf = std::vector<char>(kSinkBuffer);
  std::uint64_t bufStart = 0;  // file offset of buf[0]
  std::size_t bufLen = 0;
  std::uint64_t pos = 0;
  std::optional<Error> error;
  bool discard = false;  // an abandoned archive writes nothing more

  bool pwriteAll(const char* data, std::size_t n, std::uint64_t at) {
    while (n > 0) {
      const ssize_t w = ::pwrite(fd, data, n, static_cast<off_t>(at));
      if (w < 0) {
        if (errno == EINTR) continue;
        error = Error::fromErrno("write", path, errno);
        return false;
      }
      data += w;
      n -= static_cast<std::size_t>(w);
      at += static_cast<std::uint64_t>(w);
    }
    return true;
  }

  bool flush() {
    if (bufLen > 0 && !discard && !pwriteAll(buf.data(), bufLen, bufStart)) return false;
    bufLen = 0;
    bufStart = pos;
    return true;
  }

  // Rewrites bytes already written, wherever they are.
  bool patch(std::uint64_t at, const unsigned char* data, std::size_t n) {
    return flush() && pwriteAll(reinterpret_cast<const char*>(data), n, at);
  }

  std::size_t write(const char* data, std::size_t n) {
    if (error) return 0;
    if (discard) return n;
    const bool inWindow = pos >= bufStart && pos <= bufStart + bufLen && pos + n <= bufStart + buf.size();
    if (!inWindow) {
      if (!flush()) return 0;
      if (n >= buf.size()) {
        if (!pwriteAll(data, n, pos)) return 0;
        pos += n;
        bufStart = pos;
        return n;
      }
    }
    const std::size_t at = static_cast<std::size_t>(pos - bufStart);
    std::memcpy(buf.data() + at, data, n);
    bufLen = std::max(bufLen, at + n);
    pos += n;
    return n;
  }
};

voidpf sinkOpen(voidpf, const void* sink, int) {
  return const_cast<void*>(sink);
}
uLong sinkRead(voidpf, voidpf, void*, uLong) {
  return 0;
}
uLong sinkWrite(voidpf, voidpf s, const void* buf, uLong n) {
  return static_cast<FileSink*>(s)->write(static_cast<const char*>(buf), n);
}
ZPOS64_T sinkTell(voidpf, voidpf s) {
  return static_cast<FileSink*>(s)->pos;
}
long sinkSeek(voidpf, voidpf s, ZPOS64_T offset, int origin) {
  auto* sink = static_cast<FileSink*>(s);
  switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET:
      sink->pos = offset;
      return 0;
    case ZLIB_FILEFUNC_SEEK_CUR:
      sink->pos += offset;
      return 0;
    default:
      return -1;  // the writer never seeks from the end
  }
}
// The descriptor stays open: the writer still mends headers and syncs after minizip is done.
int sinkClose(voidpf, voidpf s) {
  return static_cast<FileSink*>(s)->flush() ? 0 : -1;
}
int sinkError(voidpf, voidpf s) {
  return static_cast<FileSink*>(s)->error ? 1 : 0;
}

void putLE(unsigned char* p, std::uint64_t v, int n) {
  for (int i = 0; i < n; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

std::uint32_t le32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0] | (p[1] << 8) | (p[2] << 16) |
                                    (static_cast<std::uint32_t>(p[3]) << 24));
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

Error zipError(int code) {
  switch (code) {
    case ZIP_PARAMERROR:
      return Error("zip: invalid entry", ErrorKind::invalid);
    case ZIP_BADZIPFILE:
      return Error("zip: entry too large for its header", ErrorKind::invalid);
    case ZIP_INTERNALERROR:
      return Error("zip: internal error");
    default:
      return Error("zip: write failed (" + std::to_string(code) + ")");
  }
}

bool folderName(std::string_view name) {
  return text::hasSuffix(name, "/");
}

}  // namespace

struct ZipWriter::State {
  FileSink sink;
  zipFile zip = nullptr;
  const Host* host = nullptr;
  int level = kDeflateLevel;
  std::optional<Error> failed;  // once the archive is broken every call reports it
  std::unique_ptr<char[]> copyBuf = std::make_unique<char[]>(kCopyBuffer);

  // The entry being written.
  bool inEntry = false;
  bool raw = false;
  bool modeRecorded = false;
  bool zip64Local = false;  // its local header carries Zip64 sizes
  ZipMethod method = ZipMethod::deflate;
  std::size_t nameLen = 0, extraLen = 0;
  std::uint64_t localOffset = 0, dataStart = 0, written = 0;

  // The central directory as minizip lays it out, and the records whose "made by" it
  // overwrites.
  std::uint64_t entries = 0;
  std::uint64_t centralBytes = 0;
  std::vector<std::uint64_t> madeByFixes;

  Status fail(Error e) {
    if (!failed) failed = std::move(e);
    return unexpected(*failed);
  }
  // The system's error when there is one, else minizip's.
  Status check(int code) {
    if (sink.error) return fail(*sink.error);
    if (code != ZIP_OK) return fail(zipError(code));
    return {};
  }
};

namespace {

Status readBack(const FileSink& sink, std::uint64_t at, unsigned char* buf, std::size_t n) {
  if (::pread(sink.fd, buf, n, static_cast<off_t>(at)) != static_cast<ssize_t>(n)) {
    return unexpected(Error::fromErrno("read", sink.path, errno));
  }
  return {};
}

Error unexpectedLayout() {
  return Error("zip: central directory not laid out as expected");
}

}  // namespace

// Gives back the Unix host to the records where minizip overwrote "made by".
Status ZipWriter::mendCentralDirectory(State& s, std::uint64_t centralStart) {
  for (const std::uint64_t at : s.madeByFixes) {
    unsigned char head[6];
    if (auto st = readBack(s.sink, centralStart + at, head, sizeof head); !st) return st;
    if (le32(head) != kCentralSig || head[4] != 45 || head[5] != 0) return unexpected(unexpectedLayout());
    unsigned char madeBy[2];
    putLE(madeBy, kMadeByUnix, 2);
    if (!s.sink.patch(centralStart + at + 4, madeBy, sizeof madeBy)) return unexpected(*s.sink.error);
  }
  return {};
}

// Replaces minizip's end records with complete ones: some minizip versions write no Zip64
// end record when only the number of entries needs it.
Status ZipWriter::writeEnd(State& s, std::uint64_t centralStart) {
  const std::uint64_t centralEnd = centralStart + s.centralBytes;
  unsigned char sig[4];
  if (s.entries > 0) {
    if (auto st = readBack(s.sink, centralStart, sig, sizeof sig); !st) return st;
    if (le32(sig) != kCentralSig) return unexpected(unexpectedLayout());
  }
  if (auto st = readBack(s.sink, centralEnd, sig, sizeof sig); !st) return st;
  if (le32(sig) != kEndSig && le32(sig) != kZip64EndSig) return unexpected(unexpectedLayout());

  std::string tail;
  const auto put = [&tail](std::uint64_t v, int n) {
    unsigned char b[8];
    putLE(b, v, n);
    tail.append(reinterpret_cast<const char*>(b), static_cast<std::size_t>(n));
  };
  if (s.entries >= 0xFFFF || centralStart >= kMax32 || s.centralBytes >= kMax32) {
    put(kZip64EndSig, 4);
    put(44, 8);  // size of the rest of this record
    put(kMadeByUnix, 2);
    put(45, 2);  // version needed
    put(0, 4);   // this disk
    put(0, 4);   // disk of the central directory
    put(s.entries, 8);
    put(s.entries, 8);
    put(s.centralBytes, 8);
    put(centralStart, 8);
    put(kZip64LocatorSig, 4);
    put(0, 4);
    put(centralEnd, 8);
    put(1, 4);  // disks in all
  }
  put(kEndSig, 4);
  put(0, 2);
  put(0, 2);
  put(std::min<std::uint64_t>(s.entries, 0xFFFF), 2);
  put(std::min<std::uint64_t>(s.entries, 0xFFFF), 2);
  put(std::min<std::uint64_t>(s.centralBytes, kMax32), 4);
  put(std::min<std::uint64_t>(centralStart, kMax32), 4);
  put(0, 2);  // no comment
  if (::ftruncate(s.sink.fd, static_cast<off_t>(centralEnd)) != 0) {
    return unexpected(Error::fromErrno("truncate", s.sink.path, errno));
  }
  if (!s.sink.pwriteAll(tail.data(), tail.size(), centralEnd)) return unexpected(*s.sink.error);
  return {};
}

ZipWriter::ZipWriter(std::unique_ptr<State> state) : s_(std::move(state)) {}

ZipWriter::~ZipWriter() {
  if (!s_) return;
  if (s_->zip) {
    s_->sink.discard = true;
    zipClose(s_->zip, nullptr);
  }
  if (s_->sink.fd >= 0) ::close(s_->sink.fd);
}

Result<std::unique_ptr<ZipWriter>> ZipWriter::create(const std::string& path, const Host& host, int level) {
  auto s = std::make_unique<State>();
  s->host = &host;
  s->level = level;
  s->sink.path = path;
  s->sink.fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (s->sink.fd < 0) return unexpected(Error::fromErrno("open", path, errno));
  // A file left from an earlier run keeps its mode through O_CREAT; a pack is private.
  if (::fchmod(s->sink.fd, 0600) != 0) {
    const int err = errno;
    ::close(s->sink.fd);
    return unexpected(Error::fromErrno("chmod", path, err));
  }
  zlib_filefunc64_def io{sinkOpen, sinkRead, sinkWrite, sinkTell, sinkSeek, sinkClose, sinkError, nullptr};
  s->zip = zipOpen2_64(&s->sink, APPEND_STATUS_CREATE, nullptr, &io);
  if (!s->zip) {
    ::close(s->sink.fd);
    return unexpected(Error("zip: cannot start the archive " + path));
  }
  return std::unique_ptr<ZipWriter>(new ZipWriter(std::move(s)));
}

Status ZipWriter::open(const ZipEntryHeader& header, bool raw, std::uint64_t sizeBound) {
  State& s = *s_;
  if (s.failed) return unexpected(*s.failed);
  if (s.inEntry || !s.zip) return unexpected(Error("zip: another entry is still open", ErrorKind::invalid));
  const std::string& name = header.name;
  if (name.empty() || name.size() > 0xFFFF || name.find('\0') != std::string::npos) {
    return unexpected(Error("zip: unusable entry name " + text::toValidUtf8(name), ErrorKind::invalid));
  }

  unsigned char extra[9];
  unsigned extraLen = 0;
  zip_fileinfo info{};
  const zip_fileinfo* infoPtr = nullptr;  // none: zero date and time, no attributes
  unsigned madeBy = kMadeByDos;
  s.modeRecorded = false;
  if (header.mtime) {
    putLE(extra, kExtendedTimestamp, 2);
    putLE(extra + 2, 5, 2);
    extra[4] = 1;  // modification time present
    putLE(extra + 5, static_cast<std::uint32_t>(unixSeconds32(*header.mtime)), 4);
    extraLen = sizeof extra;
    info.dosDate = dosDateTime(*s.host, *header.mtime);
    if (header.mode != 0) {
      // As Info-ZIP: the Unix mode above, the MS-DOS folder and read-only bits below.
      info.external_fa = (static_cast<uLong>(header.mode & 0xFFFF) << 16) |
                         (S_ISDIR(header.mode) ? 0x10u : 0u) | ((header.mode & S_IWUSR) ? 0u : 0x01u);
      madeBy = kMadeByUnix;
      s.modeRecorded = true;
    }
    infoPtr = &info;
  }
  const bool nonAscii = std::any_of(name.begin(), name.end(), [](char c) { return c & 0x80; });
  const int method = static_cast<int>(header.method);
  // minizip derives the Deflate option bits of the flags from the level.
  const int level = header.method == ZipMethod::stored ? 0 : raw ? std::clamp(s.level, 1, 9) : s.level;

  s.localOffset = s.sink.pos;
  s.zip64Local = sizeBound >= kZip64Threshold;
  const int rc = zipOpenNewFileInZip4_64(s.zip, name.c_str(), infoPtr, extraLen ? extra : nullptr, extraLen,
                                         extraLen ? extra : nullptr, extraLen, nullptr, method, level,
                                         raw ? 1 : 0, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY, nullptr, 0, madeBy,
                                         nonAscii ? (1u << 11) : 0u, s.zip64Local ? 1 : 0);
  if (auto st = s.check(rc); !st) return st;
  s.inEntry = true;
  s.raw = raw;
  s.method = header.method;
  s.nameLen = name.size();
  s.extraLen = extraLen;
  s.dataStart = s.sink.pos;
  s.written = 0;
  return {};
}

Status ZipWriter::write(const void* data, std::size_t n) {
  State& s = *s_;
  if (s.failed) return unexpected(*s.failed);
  if (!s.inEntry) return unexpected(Error("zip: no entry is open", ErrorKind::invalid));
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    const unsigned piece = static_cast<unsigned>(std::min<std::size_t>(n, 1u << 30));
    if (auto st = s.check(zipWriteInFileInZip(s.zip, p, piece)); !st) return st;
    p += piece;
    n -= piece;
    s.written += piece;
  }
  return {};
}

Status ZipWriter::finish(bool raw, std::uint32_t crc, std::uint64_t size) {
  State& s = *s_;
  if (s.failed) return unexpected(*s.failed);
  if (!s.inEntry || s.raw != raw) return unexpected(Error("zip: no such entry is open", ErrorKind::invalid));
  if (raw && s.method == ZipMethod::stored && s.written != size) {
    return s.fail(Error("zip: stored entry size does not match its data", ErrorKind::invalid));
  }
  const int rc = raw ? zipCloseFileInZipRaw64(s.zip, size, crc) : zipCloseFileInZip(s.zip);
  s.inEntry = false;
  if (auto st = s.check(rc); !st) return st;

  const std::uint64_t compressed = s.sink.pos - s.dataStart;
  const std::uint64_t uncompressed = raw ? size : s.written;
  if (s.zip64Local && (compressed >= kMax32 || uncompressed >= kMax32)) {
    // Both sizes in the Zip64 field of the local header, as the format asks; some minizip
    // versions leave the compressed size out when only it overflows.
    unsigned char sizes[8], wide[16];
    putLE(sizes, kMax32, 4);
    putLE(sizes + 4, kMax32, 4);
    putLE(wide, uncompressed, 8);
    putLE(wide + 8, compressed, 8);
    const std::uint64_t extraAt = s.localOffset + kLocalHeaderSize + s.nameLen + s.extraLen + 4;
    if (!s.sink.patch(s.localOffset + 18, sizes, sizeof sizes) || !s.sink.patch(extraAt, wide, sizeof wide)) {
      return s.fail(*s.sink.error);
    }
  }
  // minizip gives the central record a Zip64 field when a size or the offset needs one, and
  // then overwrites "made by" with a bare 45, losing the Unix host; remember where to mend it.
  const int overflowed = (uncompressed >= kMax32) + (compressed >= kMax32) + (s.localOffset >= kMax32);
  if (overflowed > 0 && s.modeRecorded) s.madeByFixes.push_back(s.centralBytes);
  s.centralBytes += kCentralHeaderSize + s.nameLen + s.extraLen + (overflowed > 0 ? 4 + 8 * overflowed : 0);
  ++s.entries;
  return {};
}

Result<ZipCopy> ZipWriter::addStream(const ZipEntryHeader& header, Reader& data, std::uint64_t limit) {
  if (folderName(header.name)) return unexpected(Error("zip: folder entry with data", ErrorKind::invalid));
  if (auto st = open(header, false, limit); !st) return unexpected(st.error());
  ZipCopy copy;
  char* buf = s_->copyBuf.get();
  while (copy.bytes < limit) {
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(kCopyBuffer, limit - copy.bytes));
    auto got = data.read(buf, want);
    if (!got) {
      copy.readError = got.error();
      break;
    }
    if (*got == 0) break;
    if (auto st = write(buf, *got); !st) return unexpected(st.error());
    copy.bytes += *got;
  }
  if (auto st = finish(false, 0, 0); !st) return unexpected(st.error());
  return copy;
}

Status ZipWriter::addBytes(const ZipEntryHeader& header, std::string_view data) {
  if (folderName(header.name)) return unexpected(Error("zip: folder entry with data", ErrorKind::invalid));
  if (auto st = open(header, false, data.size()); !st) return st;
  if (auto st = write(data.data(), data.size()); !st) return st;
  return finish(false, 0, 0);
}

Status ZipWriter::addFolder(const ZipEntryHeader& header) {
  if (!folderName(header.name))
    return unexpected(Error("zip: folder name without final /", ErrorKind::invalid));
  ZipEntryHeader folder = header;
  folder.method = ZipMethod::stored;
  if (auto st = open(folder, false, 0); !st) return st;
  return finish(false, 0, 0);
}

Status ZipWriter::beginRaw(const ZipEntryHeader& header, std::uint64_t sizeBound) {
  if (folderName(header.name)) return unexpected(Error("zip: folder entry with data", ErrorKind::invalid));
  return open(header, true, sizeBound);
}

Status ZipWriter::writeRaw(std::string_view payload) {
  if (s_->inEntry && !s_->raw) return unexpected(Error("zip: the open entry is not raw", ErrorKind::invalid));
  return write(payload.data(), payload.size());
}

Status ZipWriter::endRaw(std::uint32_t crc, std::uint64_t size) {
  return finish(true, crc, size);
}

Status ZipWriter::addPrepared(const ZipEntryHeader& header, const PreparedEntry& entry) {
  ZipEntryHeader h = header;
  h.method = entry.method;
  if (auto st = beginRaw(h, std::max<std::uint64_t>(entry.data.size(), entry.size)); !st) return st;
  if (auto st = writeRaw(entry.data); !st) return st;
  return endRaw(entry.crc, entry.size);
}

Status ZipWriter::close() {
  State& s = *s_;
  if (s.failed) return unexpected(*s.failed);
  if (!s.zip) return unexpected(Error("zip: archive already closed", ErrorKind::invalid));
  if (s.inEntry) return s.fail(Error("zip: closing with an entry still open", ErrorKind::invalid));
  const std::uint64_t centralStart = s.sink.pos;
  const int rc = zipClose(s.zip, nullptr);
  s.zip = nullptr;
  if (auto st = s.check(rc); !st) return st;
  if (auto st = mendCentralDirectory(s, centralStart); !st) return s.fail(st.error());
  if (auto st = writeEnd(s, centralStart); !st) return s.fail(st.error());

  const int fd = s.sink.fd;
  s.sink.fd = -1;
  if (::fsync(fd) != 0) {
    const int err = errno;
    ::close(fd);
    return s.fail(Error::fromErrno("sync", s.sink.path, err));
  }
  if (::close(fd) != 0) return s.fail(Error::fromErrno("close", s.sink.path, errno));
  return {};
}

EntryCompressor::EntryCompressor(int level)
    : compressor_(libdeflate_alloc_compressor(std::clamp(level, 1, 12))) {}

EntryCompressor::~EntryCompressor() {
  libdeflate_free_compressor(compressor_);
}

PreparedEntry EntryCompressor::prepare(std::string_view content, ZipMethod method) {
  PreparedEntry out;
  out.method = method;
  out.size = content.size();
  out.crc = libdeflate_crc32(0, content.data(), content.size());
  if (method == ZipMethod::stored) {
    out.data.assign(content);
    return out;
  }
  out.data.resize(libdeflate_deflate_compress_bound(compressor_, content.size()));
  out.data.resize(libdeflate_deflate_compress(compressor_, content.data(), content.size(), out.data.data(),
                                              out.data.size()));
  return out;
}

}  // namespace core
