/*
 * Writes pack entries and backups to disk through temporary files. extractTo opens an entry,
 * creates a fresh temporary file beside the destination, and records it in the journal before it
 * exists. It streams the entry through entrySource, which counts progress and checks for cancel,
 * into tempWriter, choosing between a text change, a recompression, a rewrite and a plain copy. It
 * returns the temporary name with its size, CRC and mode, and renames nothing itself. backUpFile
 * makes an exclusive copy of a regular file and fails if the source changed while it was read;
 * holdsEntry and beginsLike compare files already on disk.
 */
#include "core/jobs/extract.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "core/base/crc.h"
#include "core/base/disk.h"
#include "core/base/file_ops.h"
#include "core/base/files.h"
#include "core/base/name_limits.h"
#include "core/base/paths.h"
#include "core/base/text.h"
#include "core/base/time.h"
#include "core/base/words.h"
#include "core/jobs/forks.h"
#include "core/pack/entry_mode.h"

namespace core {

namespace {

// One MiB, the read size of backUpFile and of both buffers in beginsLike.
constexpr std::size_t kCopyBuffer = 1 << 20;

// The entry as it is read: counts progress and stops when the job is canceled.
class entrySource final : public Reader {
 public:
  entrySource(Reader& in, const entryContext& ctx) : in_(in), ctx_(ctx) {}
  // Cancel is checked before every read, so a canceled job stops at the next chunk; only
  // successful reads count toward progress.
  Result<std::size_t> read(char* buf, std::size_t n) override {
    if (isCanceled(ctx_.cancel)) return unexpected(canceledError());
    auto got = in_.read(buf, n);
    if (got) ctx_.progress.add(static_cast<std::int64_t>(*got));
    return got;
  }

 private:
  Reader& in_;
  const entryContext& ctx_;
};

// Writes to the temporary file, counting bytes and, when asked, their CRC-32 (a plain copy
// has the entry's, which its reader checks).
class tempWriter final : public Writer {
 public:
  tempWriter(int fd, std::string path, bool summing) : fd_(fd), path_(std::move(path)), summing_(summing) {}
  // crc_ stays 0 unless summing, so crc() means something only for a writer made with summing set.
  Status write(std::string_view data) override {
    if (summing_) crc_ = crc32Update(crc_, data.data(), data.size());
    size_ += static_cast<std::int64_t>(data.size());
    return writeAll(fd_, data, path_);
  }
  std::int64_t size() const { return size_; }
  std::uint32_t crc() const { return crc_; }

 private:
  int fd_;
  std::string path_;
  bool summing_;
  std::int64_t size_ = 0;
  std::uint32_t crc_ = 0;
};

// Creates a temporary file next to dest that did not exist before; its descriptor.
Result<std::pair<int, std::string>> createTemp(const entryContext& ctx, const anchoredPlace& dest,
                                               mode_t mode) {
  // O_EXCL makes EEXIST mean the name is taken, so a new name is drawn and tried; any other error
  // ends the loop. Each attempt is journaled before its open, so a file created just before a
  // crash is still on record.
  for (;;) {
    std::string name = tempNameFor(dest.name);
    Json line = Json::object();
    line["path"] = dest.dir.path() + "/" + name;
    if (Status s = ctx.journal.record("temp", std::move(line)); !s) return unexpected(s.error());
    const int fd = fileOps().openAt(dest.dir.fd(), name.c_str(),
                                    O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0) return std::pair{fd, std::move(name)};
    if (errno != EEXIST) return unexpected(Error::fromErrno("open", dest.dir.path() + "/" + name, errno));
  }
}

}  // namespace

Result<extracted> extractTo(const entryContext& ctx, const ZipEntry& entry, const anchoredPlace& dest,
                            const lineRewriter* rewriter, mode_t mode, bool sync, const textChange* change) {
  auto stream = ctx.pack.openEntry(entry);
  if (!stream) return unexpected(stream.error());
  auto temp = createTemp(ctx, dest, mode);
  if (!temp) return unexpected(temp.error());
  const auto [fd, name] = *temp;
  const std::string path = dest.dir.path() + "/" + name;
  // Used for every failure while fd is still open: it closes the descriptor and removes the
  // temporary file.
  const auto fail = [&](Error e) -> Result<extracted> {
    ::close(fd);
    removeTemp(dest.dir, name);
    return unexpected(std::move(e));
  };

  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(Error::fromErrno("stat", path, errno));
  // ownerFix gives 0 when the mode needs no change; a nonzero result is applied here and merged
  // again into the mode returned below.
  if (const mode_t fixed = ownerFix(st.st_mode); fixed != 0 && ::fchmod(fd, fixed) != 0) {
    return fail(Error::fromErrno("chmod", path, errno));
  }
  auto in = std::make_unique<entrySource>(**stream, ctx);
  const bool across = recompressed(entry.name, dest.name);
  // The output's CRC differs from the entry's whenever its bytes may differ: a rewrite, a text
  // change or a recompression between the two names.
  const bool summing = rewriter != nullptr || change != nullptr || across;
  tempWriter out(fd, path, summing);
  // The order is a text change first, then recompression, then a plain copy when there is no
  // rewriter; otherwise the rewriter works on zstd data when dest ends in .zst.
  Status copied = change      ? writeChanged(out, std::move(in), entry.name, rewriter, *change)
                  : across    ? writeRecompressed(out, std::move(in), entry.name, rewriter, dest.name)
                  : !rewriter ? copyAll(out, *in)
                  : text::hasSuffix(dest.name, ".zst") ? rewriter->copyZst(out, *in)
                                                       : rewriter->copy(out, *in);
  if (!copied) return fail(copied.error());
  if (sync) {
    if (Status s = syncFd(fd, path); !s) return fail(s.error());
  }
  // The descriptor is gone after close even when close fails, so the temporary file is removed
  // directly rather than through fail, which would close it again.
  if (::close(fd) != 0) {
    const int err = errno;
    removeTemp(dest.dir, name);
    return unexpected(Error::fromErrno("close", path, err));
  }
  // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the file
  // type bits.
  return extracted{name, out.size(), summing ? out.crc() : entry.crc,
                   (st.st_mode | ownerFix(st.st_mode)) & 07777};
}

// Returns 0 when the file cannot be opened or summed, which cannot be told apart from a real CRC
// of 0.
std::uint32_t fileCRC(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return 0;
  const auto sum = sumOfFd(fd, path);
  ::close(fd);
  return sum ? sum->crc : 0;
}

// For example, ("a.txt", 1) gives "a (导入).txt" and ("a.txt", 3) gives "a (导入 3).txt". ".bashrc"
// has its dot at 0, so the stem is empty and the result is " (导入).bashrc". The stem is cut so that
// stem, mark and extension together fit kNameMax.
std::string keptName(const std::string& name, int n) {
  const std::string mark = n == 1 ? " (导入)" : " (导入 " + std::to_string(n) + ")";
  std::size_t dot = name.rfind('.');
  // An extension that leaves no room for the mark is cut like the rest of the name.
  if (dot != std::string::npos && name.size() - dot + mark.size() > kNameMax) dot = std::string::npos;
  const std::string_view stem = std::string_view(name).substr(0, dot);
  const std::string_view ext =
      dot == std::string::npos ? std::string_view() : std::string_view(name).substr(dot);
  return std::string(cutUtf8(stem, kNameMax - mark.size() - ext.size())) + mark + std::string(ext);
}

// O_NOFOLLOW refuses a link at src, O_EXCL refuses an existing dest, and the copy is created with
// mode 0600. On any failure after dest is created, dest is unlinked.
Result<fileIdentity> backUpFile(const std::string& src, const std::string& dest) {
  if (Status s = makeDirs(PathStyle::posix().parent(dest)); !s) return unexpected(s.error());
  const int in = ::open(src.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
  if (in < 0) return unexpected(Error::fromErrno("open", src, errno));
  struct stat before {};
  if (::fstat(in, &before) != 0 || !S_ISREG(before.st_mode)) {
    ::close(in);
    return unexpected(Error(sayf("{}：不是普通文件", src), ErrorKind::invalid));
  }
  const int out =
      fileOps().openAt(AT_FDCWD, dest.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (out < 0) {
    const int err = errno;
    ::close(in);
    return unexpected(Error::fromErrno("open", dest, err));
  }
  Status copied;
  const auto buf = std::make_unique_for_overwrite<char[]>(kCopyBuffer);
  for (;;) {
    const ssize_t n = ::read(in, buf.get(), kCopyBuffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      copied = unexpected(Error::fromErrno("read", src, errno));
      break;
    }
    if (n == 0) break;
    copied = writeAll(out, std::string_view(buf.get(), static_cast<std::size_t>(n)), dest);
    if (!copied) break;
  }
  struct stat after {};
  // A size or modification time that differs from the first fstat means the copy may mix two
  // versions, so the backup is refused.
  if (copied &&
      (::fstat(in, &after) != 0 || after.st_size != before.st_size ||
       after.st_mtim.tv_sec != before.st_mtim.tv_sec || after.st_mtim.tv_nsec != before.st_mtim.tv_nsec)) {
    copied = unexpected(Error(sayf("{}：复制的时候它又变了", src), ErrorKind::exists));
  }
  ::close(in);
  if (copied) copied = syncFd(out, dest);
  // An error from close is reported only when nothing failed earlier, so the first error wins.
  if (::close(out) != 0 && copied) copied = unexpected(Error::fromErrno("close", dest, errno));
  if (!copied) {
    fileOps().unlinkAt(AT_FDCWD, dest.c_str(), 0);
    return unexpected(copied.error());
  }
  // The identity describes the source as it was before the copy, with its modification time in
  // nanoseconds (seconds × kNanosPerSecond + nanoseconds).
  return fileIdentity{before.st_dev, before.st_ino, static_cast<std::int64_t>(before.st_size),
                      before.st_mtim.tv_sec * kNanosPerSecond + before.st_mtim.tv_nsec,
                      before.st_mode & 07777};
}

Status copyToBackup(const std::string& src, const std::string& dest) {
  auto copied = backUpFile(src, dest);
  if (!copied) return unexpected(copied.error());
  return {};
}

bool holdsEntry(const DirFd& dir, const std::string& name, const ZipEntry& entry) {
  const auto st = statAt(dir, name);
  // Type and size are checked first, so a checksum is computed only for a regular file of the
  // entry's exact size.
  if (!st || !S_ISREG(st->st_mode) || static_cast<std::uint64_t>(st->st_size) != entry.size) return false;
  const int fd = ::openat(dir.fd(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  const auto sum = sumOfFd(fd, dir.path() + "/" + name);
  ::close(fd);
  return sum && sum->crc == entry.crc;
}

// True when both files open, temp is at least as long as name, and each byte of name equals temp's
// byte at the same place. A zero byte in name matches anything: "ab\0" against "abXY" is true. A
// read error on name gives false.
bool beginsLike(const DirFd& dir, const std::string& name, const std::string& temp) {
  const int a = ::openat(dir.fd(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  const int b = ::openat(dir.fd(), temp.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  bool prefix = a >= 0 && b >= 0;
  const auto bufA = std::make_unique_for_overwrite<char[]>(kCopyBuffer);
  const auto bufB = std::make_unique_for_overwrite<char[]>(kCopyBuffer);
  while (prefix) {
    const ssize_t n = ::read(a, bufA.get(), kCopyBuffer);
    if (n <= 0) {
      prefix = n == 0;
      break;
    }
    ssize_t m = 0;
    // Reads from temp are repeated until they cover the n bytes just read from name; a temp that
    // ends first makes the result false.
    while (m < n) {
      const ssize_t got = ::read(b, bufB.get() + m, static_cast<std::size_t>(n - m));
      if (got <= 0) break;
      m += got;
    }
    if (m < n) {
      prefix = false;
      break;
    }
    for (ssize_t i = 0; i < n && prefix; ++i) prefix = bufA[i] == '\0' || bufA[i] == bufB[i];
  }
  if (a >= 0) ::close(a);
  if (b >= 0) ::close(b);
  return prefix;
}

}  // namespace core
