// Reading ZIP archives (packs). An archive is untrusted input: every offset and length is
// checked against the file, entry names are reported byte for byte whatever they hold, and
// every entry is checked against its recorded size and CRC-32 as it is read, so a damaged
// entry ends in a read error instead of wrong bytes. An entry whose data would reach into the
// next entry or the central directory cannot be opened (overlapping entries are how a few
// kilobytes are made to inflate to terabytes), and an entry that inflates past its recorded
// size is cut off there and fails.
//
// The reader is our own, over zlib: the minizip of Debian 12 (zlib 1.2.13's contrib)
// misreads every Zip64 size and offset on 64-bit Linux.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/errors.h"
#include "core/base/host.h"
#include "core/base/io.h"

namespace core {

struct ZipEntry {
  std::string name;  // as stored: may hold "..", "\", NUL or a leading "/"
  std::uint16_t method = 0;
  std::uint16_t flags = 0;  // general-purpose bits
  std::uint32_t crc = 0;
  std::uint64_t compressedSize = 0;
  std::uint64_t size = 0;  // uncompressed
  // Nanoseconds since the Unix epoch: the extended timestamp when present, else the MS-DOS
  // date and time read as local time; none when neither holds a time.
  std::optional<std::int64_t> mtime;
  std::uint32_t mode = 0;  // Unix st_mode when the entry was made on Unix; 0 otherwise

  // Folder entries are known by their final slash alone.
  bool folder() const { return !name.empty() && name.back() == '/'; }

 private:
  friend class ZipReader;
  std::uint64_t localOffset_ = 0;
  std::uint64_t dataLimit_ = 0;  // where the next entry or the central directory begins
};

class ZipReader {
 public:
  // "不是 ZIP 压缩包，或者已经损坏" when the bytes are not a readable archive, "<path> 是文件夹，
  // 不是 ZIP 压缩包" for a folder.
  static Result<std::unique_ptr<ZipReader>> open(const std::string& path, const Host& host);
  // An archive held in memory.
  static Result<std::unique_ptr<ZipReader>> openBytes(std::string bytes, const Host& host);
  ~ZipReader();
  ZipReader(const ZipReader&) = delete;
  ZipReader& operator=(const ZipReader&) = delete;

  // Every entry, in the order of the central directory. Of entries with the same name only
  // the first is listed.
  const std::vector<ZipEntry>& entries() const { return entries_; }
  // How many entries were left out because an earlier one had their name.
  std::size_t duplicates() const { return duplicates_; }

  // The entry's content as a stream. Streams are independent of each other and may outlive
  // the reader. Fails (kind invalid) for an encrypted entry, an unknown method, a damaged local
  // header and data that overlap the next entry or the central directory.
  Result<std::unique_ptr<Reader>> openEntry(const ZipEntry& entry) const;

 private:
  struct Archive;
  class EntryStream;
  explicit ZipReader(std::shared_ptr<const Archive> archive) : archive_(std::move(archive)) {}
  static Result<std::unique_ptr<ZipReader>> start(std::shared_ptr<const Archive> archive, const Host& host);
  Status list(const Host& host);
  void bound(std::uint64_t dirStart);

  std::shared_ptr<const Archive> archive_;
  std::vector<ZipEntry> entries_;
  std::size_t duplicates_ = 0;
};

// True when an entry name can be placed below a folder without leaving it: not empty, no
// NUL, no "\", not absolute ("/..." or a drive "X:"), and no element that is empty, "." or
// "..". A final "/" (a folder entry) is allowed.
bool safeEntryName(std::string_view name);

}  // namespace core
