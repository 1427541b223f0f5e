/*
 * Computes CRC-32 through libdeflate, for bytes in memory and for files read in 1 MiB chunks.
 * sumOfFile opens the path without following a final link and checks that it is a regular file. It
 * then hands the descriptor to sumOfFd, which keeps the running CRC and the byte count until end
 * of file.
 */
#include "core/base/crc.h"

#include <fcntl.h>
#include <libdeflate.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

namespace core {

namespace {

// 1 MiB read buffer.
constexpr std::size_t kReadBuffer = 1 << 20;

}  // namespace

std::uint32_t crc32Update(std::uint32_t crc, const char* data, std::size_t n) {
  return libdeflate_crc32(crc, data, n);
}

std::uint32_t crc32Of(std::string_view bytes) {
  return crc32Update(0, bytes.data(), bytes.size());
}

Result<fileSum> sumOfFile(const std::string& path) {
  // O_NONBLOCK keeps the open from hanging on a pipe; O_NOFOLLOW makes a final link fail with
  // ELOOP, reported like any non-regular file.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ELOOP) return unexpected(Error(path + ": not a regular file", ErrorKind::invalid));
    return unexpected(Error::fromErrno("open", path, errno));
  }
  struct stat st {};
  // The type is checked on the opened descriptor, so it belongs to the same file that is read.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return unexpected(Error(path + ": not a regular file", ErrorKind::invalid));
  }
  auto sum = sumOfFd(fd, path);
  ::close(fd);
  return sum;
}

Result<fileSum> sumOfFd(int fd, const std::string& path) {
  const auto buf = std::make_unique_for_overwrite<char[]>(kReadBuffer);
  fileSum sum;
  for (;;) {
    const ssize_t n = ::read(fd, buf.get(), kReadBuffer);
    // A read interrupted by a signal is retried and does not fail the sum.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return unexpected(Error::fromErrno("read", path, errno));
    if (n == 0) return sum;
    sum.crc = crc32Update(sum.crc, buf.get(), static_cast<std::size_t>(n));
    // size counts the bytes actually read, which is what is left from the descriptor's current
    // offset.
    sum.size += n;
  }
}

}  // namespace core
