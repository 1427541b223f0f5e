/*
 * Builds version 7 UUID text. uuidV7Text lays the millisecond time, version and variant bits over
 * the given bytes, and uuidV7 takes the bytes from OpenSSL's RAND_bytes and the time from the host
 * clock.
 */
#include "core/codex/uuid_v7.h"

#include <openssl/rand.h>

namespace core {

std::string uuidV7Text(std::int64_t unixMillis, std::array<unsigned char, 16> b) {
  // Byte i takes time bits 47-8i down to 40-8i, so 0x0123456789AB gives bytes 01 23 45 67 89 AB.
  for (int i = 0; i < 6; ++i)
    b[static_cast<std::size_t>(i)] = static_cast<unsigned char>(unixMillis >> (40 - 8 * i));
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x70);
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHex[b[i] >> 4]);
    out.push_back(kHex[b[i] & 0x0f]);
  }
  return out;
}

Result<std::string> uuidV7(const Host& host) {
  std::array<unsigned char, 16> random{};
  if (RAND_bytes(random.data(), static_cast<int>(random.size())) != 1) {
    return unexpected(Error("uuid: the system's random source failed"));
  }
  return uuidV7Text(host.nowNanos() / 1000000, random);
}

}  // namespace core
