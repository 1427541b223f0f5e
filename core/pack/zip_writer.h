// Writing ZIP archives (packs) over minizip: streamed entries, entries compressed ahead of
// time (for example on worker threads) and written raw, folder entries, Zip64 when sizes,
// offsets or counts need it.
//
// Every entry but one without a time carries the MS-DOS date and time (local time of the
// host) and an extended-timestamp extra field (0x5455, flags 1, Unix seconds). An entry
// given a Unix mode records it as Info-ZIP does (made by Unix, mode in the high half of the
// external attributes). Names holding bytes outside ASCII get the UTF-8 flag.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/errors.h"
#include "core/base/host.h"
#include "core/base/io.h"

struct libdeflate_compressor;

namespace core {

enum class ZipMethod : std::uint16_t { stored = 0, deflate = 8 };

// The Deflate level used unless the writer is told otherwise.
inline constexpr int kDeflateLevel = 6;

struct ZipEntryHeader {
  std::string name;
  ZipMethod method = ZipMethod::deflate;
  // Modification time in nanoseconds since the Unix epoch. Without one the entry has zero
  // date and time fields, no extended timestamp and no recorded mode.
  std::optional<std::int64_t> mtime;
  // File type and permission bits (st_mode); 0 records none.
  std::uint32_t mode = 0;
};

// An entry whose data was compressed (or not) before it reaches the writer.
struct PreparedEntry {
  ZipMethod method = ZipMethod::deflate;
  std::string data;  // raw Deflate stream, or the content itself when stored
  std::uint32_t crc = 0;
  std::uint64_t size = 0;  // uncompressed
};

// Compresses whole entries in memory with libdeflate. Not shared between threads: each
// worker keeps its own.
class EntryCompressor {
 public:
  explicit EntryCompressor(int level = kDeflateLevel);
  ~EntryCompressor();
  EntryCompressor(const EntryCompressor&) = delete;
  EntryCompressor& operator=(const EntryCompressor&) = delete;

  PreparedEntry prepare(std::string_view content, ZipMethod method);

 private:
  ::libdeflate_compressor* compressor_;
};

// What a streamed entry received: the bytes copied, and the source's error when reading
// stopped early (the entry then holds what was read and the archive stays sound).
struct ZipCopy {
  std::uint64_t bytes = 0;
  std::optional<Error> readError;
};

class ZipWriter {
 public:
  // Creates (or truncates) the file with mode 0600. DOS times are the host's local time.
  static Result<std::unique_ptr<ZipWriter>> create(const std::string& path, const Host& host = realHost(),
                                                   int level = kDeflateLevel);
  // Without close() the archive is abandoned: nothing more is written to the file.
  ~ZipWriter();
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  // Copies at most limit bytes of data into a new entry, in bounded buffers. An error is a
  // failure of the archive itself; a failing source shows in ZipCopy::readError.
  Result<ZipCopy> addStream(const ZipEntryHeader& header, Reader& data, std::uint64_t limit);
  Status addBytes(const ZipEntryHeader& header, std::string_view data);
  // A folder entry: the name ends in "/", the entry is stored and empty (method ignored).
  Status addFolder(const ZipEntryHeader& header);
  // Writes data that was compressed ahead, as it is (header.method is taken from it).
  Status addPrepared(const ZipEntryHeader& header, const PreparedEntry& entry);

  // The same in pieces, for a prepared payload too large to hold whole: begin with the
  // method and the largest size (compressed or not) the entry may reach, write the payload
  // in any number of pieces, end with its CRC-32 and uncompressed size.
  Status beginRaw(const ZipEntryHeader& header, std::uint64_t sizeBound);
  Status writeRaw(std::string_view payload);
  Status endRaw(std::uint32_t crc, std::uint64_t size);

  // Writes the central directory, flushes and syncs the file and closes it.
  Status close();

 private:
  struct State;
  explicit ZipWriter(std::unique_ptr<State> state);
  Status open(const ZipEntryHeader& header, bool raw, std::uint64_t sizeBound);
  Status write(const void* data, std::size_t n);
  Status finish(bool raw, std::uint32_t crc, std::uint64_t size);
  static Status mendCentralDirectory(State& s, std::uint64_t centralStart);
  static Status writeEnd(State& s, std::uint64_t centralStart);

  std::unique_ptr<State> s_;
};

}  // namespace core
