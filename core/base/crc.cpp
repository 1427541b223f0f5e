#include "core/base/crc.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <vector>

namespace core {

namespace {

constexpr std::size_t kReadBuffer = 1 << 20;

std::uint32_t crcUpdate(std::uint32_t crc, const char* data, std::size_t n) {
  return static_cast<std::uint32_t>(crc32_z(crc, reinterpret_cast<const Bytef*>(data), n));
}

}  // namespace

std::uint32_t crc32Of(std::string_view bytes) {
  return crcUpdate(0, bytes.data(), bytes.size());
}

Result<fileSum> sumOfFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ELOOP) return unexpected(Error(path + ": not a regular file", ErrorKind::invalid));
    return unexpected(Error::fromErrno("open", path, errno));
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return unexpected(Error(path + ": not a regular file", ErrorKind::invalid));
  }
  std::vector<char> buf(kReadBuffer);
  fileSum sum;
  for (;;) {
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      ::close(fd);
      return unexpected(Error::fromErrno("read", path, err));
    }
    if (n == 0) break;
    sum.crc = crcUpdate(sum.crc, buf.data(), static_cast<std::size_t>(n));
    sum.size += n;
  }
  ::close(fd);
  return sum;
}

}  // namespace core
