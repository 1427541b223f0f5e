/*
 * Reader and Writer over files and memory, a line splitter over any Reader, and helpers that
 * consume a whole stream. LineReader keeps one buffer: start_ and end_ bound the unread bytes, it
 * refills from its Reader only when they are used up, and position_ counts each byte handed out.
 * readAll and copyAll loop on read until it returns 0, the end of the stream.
 */
#include "core/base/io.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>

#include "core/base/files.h"
#include "core/base/words.h"

namespace core {

Result<std::unique_ptr<FileReader>> FileReader::open(const std::string& path) {
  // Opened without blocking, so that a pipe lying among the files cannot hang the job (with no
  // writer it reads as empty); reads then block as usual.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return unexpected(Error::fromErrno("open", path, errno));
  // O_NONBLOCK is cleared after the open, so later reads wait for data instead of failing with
  // EAGAIN. On failure fd is closed here, since no FileReader owns it yet.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    const int err = errno;
    ::close(fd);
    return unexpected(Error::fromErrno("open", path, err));
  }
  return std::unique_ptr<FileReader>(new FileReader(fd, path));
}

FileReader::~FileReader() {
  ::close(fd_);
}

Result<std::size_t> FileReader::read(char* buf, std::size_t n) {
  for (;;) {
    const ssize_t got = ::read(fd_, buf, n);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return unexpected(Error::fromErrno("read", path_, errno));
  }
}

Result<std::size_t> StringReader::read(char* buf, std::size_t n) {
  // pos_ never passes data_.size(), so k is 0 at the end, which callers take as the end of the
  // stream.
  const std::size_t k = std::min(n, data_.size() - pos_);
  std::memcpy(buf, data_.data() + pos_, k);
  pos_ += k;
  return k;
}

void LineReader::keep(const char* piece, std::size_t n, std::string& line) {
  // line.size() never exceeds maxLine_, so room cannot wrap. Once the line is full, room is 0 and
  // later pieces are only skipped.
  const std::size_t room = maxLine_ - line.size();
  if (n > room) {
    truncated_ = true;
    n = room;
  }
  line.append(piece, n);
}

bool LineReader::next(std::string& line) {
  line.clear();
  truncated_ = false;
  for (;;) {
    if (start_ < end_) {
      const char* begin = buf_.data() + start_;
      const void* nl = std::memchr(begin, '\n', end_ - start_);
      if (nl) {
        // len includes the line feed, so position_ ends just past it.
        const std::size_t len = static_cast<const char*>(nl) - begin + 1;
        keep(begin, len, line);
        start_ += len;
        position_ += len;
        return true;
      }
      keep(begin, end_ - start_, line);
      position_ += end_ - start_;
      // No line feed in the buffer: the piece is kept, the buffer is emptied and the loop reads
      // more, which is how a line longer than the buffer is joined.
      start_ = end_ = 0;
    }
    // A last line without line feed is still a line.
    if (eof_ || err_) return !line.empty();
    auto got = in_.read(buf_.data(), buf_.size());
    // The error is stored, so the next call returns false at once; a partial line read before the
    // error is still handed out.
    if (!got) {
      err_ = got.error();
      return !line.empty();
    }
    if (*got == 0) {
      eof_ = true;
      return !line.empty();
    }
    start_ = 0;
    end_ = *got;
  }
}

Result<std::unique_ptr<FileWriter>> FileWriter::create(const std::string& path, int mode) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return unexpected(Error::fromErrno("open", path, errno));
  return std::unique_ptr<FileWriter>(new FileWriter(fd, path));
}

FileWriter::~FileWriter() {
  if (fd_ >= 0) ::close(fd_);
}

Status FileWriter::write(std::string_view data) {
  if (fd_ < 0) return unexpected(Error::fromErrno("write", path_, EBADF));
  return writeAll(fd_, data, path_);
}

Status FileWriter::close() {
  const int fd = fd_;
  fd_ = -1;
  // fd_ is cleared first, so the destructor never closes it again, even when close fails; a second
  // close() reports EBADF.
  if (fd < 0 || ::close(fd) != 0) return unexpected(Error::fromErrno("close", path_, fd < 0 ? EBADF : errno));
  return {};
}

Result<std::string> readAll(Reader& in) {
  return readAll(in, std::numeric_limits<std::size_t>::max() - 1);
}

Result<std::string> readAll(Reader& in, std::size_t limit) {
  std::string out;
  char buf[65536];
  for (;;) {
    // Asks for at most limit + 1 - out.size() bytes, so a stream over the limit is caught after
    // limit + 1 bytes. With limit 10 and 11 bytes, the first read asks for 11, gets 11, and fails
    // the size check.
    auto got = in.read(buf, std::min(sizeof buf, limit + 1 - out.size()));
    if (!got) return unexpected(got.error());
    if (*got == 0) return out;
    out.append(buf, *got);
    if (out.size() > limit) {
      return unexpected(Error(sayf("内容太大（超过 {} 字节）", limit), ErrorKind::invalid));
    }
  }
}

Status copyAll(Writer& out, Reader& in) {
  constexpr std::size_t kBuffer = 1 << 20;
  // The 1 MiB buffer is left uninitialised because it is only ever read into.
  const auto buf = std::make_unique_for_overwrite<char[]>(kBuffer);
  for (;;) {
    auto got = in.read(buf.get(), kBuffer);
    if (!got) return unexpected(got.error());
    if (*got == 0) return {};
    if (Status s = out.write(std::string_view(buf.get(), *got)); !s) return s;
  }
}

}  // namespace core
