/*
 * Decides whether a conversation file grew only by appended bytes after a move, and writes its
 * undone form: the old copy followed by the grown file's tail, rewritten through a lineRewriter.
 * grownFrom is a quick check with plain system calls. writeGrownBack checks again while it copies,
 * since the file may change between the two. While the tail is streamed, afterLanded reads and
 * sums the landed prefix. The result fails as invalid when that prefix does not match or nothing
 * follows it, and dest is removed on any failure.
 */
#include "core/jobs/undo_grown.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <vector>

#include "core/base/disk.h"
#include "core/base/file_ops.h"
#include "core/base/io.h"
#include "core/base/words.h"

namespace core {

namespace {

constexpr std::size_t kChunk = 1 << 16;

// What a file has after its first landed.size bytes; those bytes summed on the way, to be
// checked once the stream is read.
class afterLanded final : public Reader {
 public:
  afterLanded(Reader& in, const fileSum& landed) : in_(in), landed_(landed) {}

  // Reads the prefix into buf and sums it there; the tail read after it overwrites those bytes. An
  // error or an early end of file is returned as it is, which leaves grown() false. Example: with
  // landed.size 100 and n 65536, the first pass reads 100 bytes, then the tail comes back.
  Result<std::size_t> read(char* buf, std::size_t n) override {
    while (skipped_ < landed_.size) {
      // Capped at n so that buf is never overrun.
      const std::size_t want = std::min(n, static_cast<std::size_t>(landed_.size - skipped_));
      auto got = in_.read(buf, want);
      if (!got || *got == 0) return got;
      crc_ = crc32Update(crc_, buf, *got);
      skipped_ += static_cast<std::int64_t>(*got);
    }
    auto got = in_.read(buf, n);
    if (got) after_ += *got;
    return got;
  }

  // Whether the stream began with the landed bytes and went on after them.
  bool grown() const { return skipped_ == landed_.size && crc_ == landed_.crc && after_ > 0; }

 private:
  Reader& in_;
  fileSum landed_;
  std::int64_t skipped_ = 0;
  std::uint32_t crc_ = 0;
  std::size_t after_ = 0;
};

// The old copy goes first, whole. The tail's prefix can be judged only once it has been read
// through, so grown() is checked after the copy.
Status writeGrown(const std::string& old, const std::string& grown, const fileSum& landed, const lineRewriter& back,
                  bool zst, const std::string& dest) {
  auto out = FileWriter::create(dest, 0600);
  if (!out) return unexpected(out.error());
  auto before = FileReader::open(old);
  if (!before) return unexpected(before.error());
  if (Status s = copyAll(**out, **before); !s) return s;
  auto in = FileReader::open(grown);
  if (!in) return unexpected(in.error());
  afterLanded tail(**in, landed);
  if (Status s = zst ? back.copyZst(**out, tail) : back.copy(**out, tail); !s) return s;
  if (!tail.grown()) return unexpected(Error(sayf("{} 不只是在后面加了内容", grown), ErrorKind::invalid));
  // Closed before syncing so that the sync covers every byte written.
  if (Status s = (*out)->close(); !s) return s;
  return syncPath(dest);
}

}  // namespace

// O_NOFOLLOW refuses a symlink, and O_NONBLOCK keeps a FIFO from blocking open; S_ISREG then
// rejects anything but a regular file. A file exactly landed.size long counts as not grown.
bool grownFrom(const std::string& path, const fileSum& landed) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  bool grown = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > landed.size;
  std::vector<char> buf(kChunk);
  std::uint32_t crc = 0;
  for (std::int64_t left = landed.size; grown && left > 0;) {
    const ssize_t n = ::read(fd, buf.data(), static_cast<std::size_t>(std::min<std::int64_t>(left, kChunk)));
    if (n < 0 && errno == EINTR) continue;
    // An error or an early end of file ends the check as not grown.
    grown = n > 0;
    if (!grown) break;
    crc = crc32Update(crc, buf.data(), static_cast<std::size_t>(n));
    left -= n;
  }
  ::close(fd);
  return grown && crc == landed.crc;
}

Status writeGrownBack(const std::string& old, const std::string& grown, const fileSum& landed,
                      const lineRewriter& back, bool zst, const std::string& dest) {
  Status s = writeGrown(old, grown, landed, back, zst, dest);
  // The removal's own result is ignored; the write's failure is what is returned.
  if (!s) (void)fileOps().unlinkAt(AT_FDCWD, dest.c_str(), 0);
  return s;
}

}  // namespace core
