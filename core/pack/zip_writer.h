// Writing ZIP archives (packs). Entry data is compressed (or not) before it reaches the
// writer, for example by worker threads; the writer lays out the container records around
// it: local headers, the central directory and the end records, with Zip64 fields wherever
// sizes, offsets or the number of entries need them. There are no data descriptors: the CRC-32
// and sizes of each entry are written into its local header once the entry is complete.
//
// Every entry but one without a time carries the MS-DOS date and time (local time of the
// host) and an extended-timestamp extra field (0x5455, flags 1, Unix seconds). An entry
// given a Unix mode records it as Info-ZIP does (made by Unix, mode in the high half of the
// external attributes). Names holding bytes outside ASCII get the UTF-8 flag.
//
// A writer is used from one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/errors.h"
#include "core/base/host.h"

struct libdeflate_compressor;

namespace core {

enum class ZipMethod : std::uint16_t { stored = 0, deflate = 8 };

// The Deflate level used unless a compressor is told otherwise.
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

  // The content as an entry of the given method. Fails only for Deflate, when libdeflate
  // could not allocate its compressor or could not compress.
  Result<PreparedEntry> prepare(std::string_view content, ZipMethod method);

 private:
  ::libdeflate_compressor* compressor_;
};

class ZipWriter {
 public:
  // Creates (or truncates) the file with mode 0600. A symbolic link in its place is not
  // followed: the error is the system's (ELOOP). DOS times are the host's local time; the
  // host must outlive the writer.
  static Result<std::unique_ptr<ZipWriter>> create(const std::string& path, const Host& host);
  static Result<std::unique_ptr<ZipWriter>> create(const std::string& path, const Host&& host) = delete;
  // Writes into a file already open for reading and writing at its start, such as a
  // temporary file made by createTempBeside; the writer owns fd from now on. path names the
  // file in errors.
  static std::unique_ptr<ZipWriter> adopt(int fd, const std::string& path, const Host& host);
  static std::unique_ptr<ZipWriter> adopt(int fd, const std::string& path, const Host&& host) = delete;
  // Without close() the archive is abandoned: nothing more is written to the file.
  ~ZipWriter();
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  // Each adding call returns an error when the entry is malformed (kind invalid: an empty
  // name, a NUL in it, a folder name with data, a stored entry whose data is not its size)
  // or when writing fails (the system's error). After a write failure every later call
  // returns that same error.

  // Compresses data here with header.method.
  Status addBytes(const ZipEntryHeader& header, std::string_view data);
  // A folder entry: the name ends in "/", the entry is stored and empty (method ignored).
  Status addFolder(const ZipEntryHeader& header);
  // Writes data that was compressed ahead, as it is (header.method is taken from it).
  Status addPrepared(const ZipEntryHeader& header, const PreparedEntry& entry);

  // The same in pieces, for a prepared payload too large to hold whole: begin with the
  // method and the largest size (compressed or not) the entry may reach, write the payload
  // in any number of pieces, end with its CRC-32 and uncompressed size. An entry that grows
  // past 4 GiB although its bound said it would not fails as invalid.
  Status beginRaw(const ZipEntryHeader& header, std::uint64_t sizeBound);
  Status writeRaw(std::string_view payload);
  Status endRaw(std::uint32_t crc, std::uint64_t size);

  // Writes the central directory and the end records, syncs the file and closes it.
  Status close();

 private:
  struct State;
  explicit ZipWriter(std::unique_ptr<State> state);
  // Writes the local header of a new entry, folder or not.
  Status begin(const ZipEntryHeader& header, std::uint64_t sizeBound);

  std::unique_ptr<State> s_;
};

}  // namespace core
