// CRC-32 (the checksum of ZIP entries), of bytes in memory and of files.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/base/errors.h"

namespace core {

// The CRC-32 of bytes.
std::uint32_t crc32Of(std::string_view bytes);

// A regular file's size and CRC-32.
struct fileSum {
  std::int64_t size = 0;
  std::uint32_t crc = 0;
};

// The sum of the regular file at path, read without following a final link; not_found when
// nothing is there, invalid when it is not a regular file, the system's error otherwise.
Result<fileSum> sumOfFile(const std::string& path);

}  // namespace core
