// Version 7 UUIDs (RFC 9562): 48 bits of Unix time in milliseconds, then random bits, so
// that ids made later sort later. Codex gives its projects such ids.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "core/base/errors.h"
#include "core/base/host.h"

namespace core {

// The 36-character text form (lowercase hexadecimal, hyphens after the 8th, 12th, 16th and
// 20th digit) of 16 bytes laid out as a version 7 UUID: the time, big-endian, in bytes 0 to
// 5, the version in the high half of byte 6, the variant in the high two bits of byte 8; the
// other bits come from random as given.
std::string uuidV7Text(std::int64_t unixMillis, std::array<unsigned char, 16> random);

// A new version 7 UUID at the host's current time, random bits from the system's
// cryptographic source. Fails when that source cannot give them.
Result<std::string> uuidV7(const Host& host);

}  // namespace core
