// CRC-32 (the checksum of ZIP entries), of bytes in memory and of files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/base/errors.h"

namespace core {

// crc carried on over n more bytes at data (start with 0).
std::uint32_t crc32Update(std::uint32_t crc, const char* data, std::size_t n);

// The CRC-32 of bytes.
std::uint32_t crc32Of(std::string_view bytes);

// A regular file's size and CRC-32.
struct fileSum {
  std::int64_t size = 0;
  std::uint32_t crc = 0;
};

// The sum of what is left to read of the open file fd (path names it in errors); the system's
// error when a read fails.
Result<fileSum> sumOfFd(int fd, const std::string& path);

// The sum of the regular file at path, read without following a final link; not_found when
// nothing is there, invalid when it is not a regular file, the system's error otherwise.
Result<fileSum> sumOfFile(const std::string& path);

}  // namespace core
