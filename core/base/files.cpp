#include "core/base/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <limits>
#include <vector>

#include "core/base/file_ops.h"
#include "core/base/io.h"
#include "core/base/paths.h"

namespace core {

namespace {

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

std::string parentOf(const std::string& path) {
  return PathStyle::posix().parent(path);
}

}  // namespace

bool dirExists(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool fileExists(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::lstat(path.c_str(), &st) == 0;
}

Status makeDirs(const std::string& path, std::vector<std::string>* created) {
  if (path.empty() || dirExists(path)) return {};
  const std::string parent = parentOf(path);
  if (parent != path) {
    if (Status s = makeDirs(parent, created); !s) return s;
  }
  if (fileOps().mkdirAt(AT_FDCWD, path.c_str(), 0755) == 0) {
    if (created) created->push_back(path);
  } else if (!(errno == EEXIST && dirExists(path))) {
    return unexpected(Error::fromErrno("mkdir", path, errno));
  }
  return {};
}

Status writeAll(int fd, std::string_view data, const std::string& pathForErrors) {
  while (!data.empty()) {
    const ssize_t n = fileOps().write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return unexpected(Error::fromErrno("write", pathForErrors, errno));
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Status writeAtomic(const std::string& path, std::string_view bytes) {
  if (Status s = makeDirs(parentOf(path)); !s) return s;
  const std::string tmp = path + std::string(kTempSuffix);
  const FileOps& ops = fileOps();
  Fd fd(ops.openAt(AT_FDCWD, tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (fd.get() < 0) return unexpected(Error::fromErrno("open", tmp, errno));
  // A file rewritten keeps the permissions it had: other programs may read it as another user.
  struct stat was {};
  if (::lstat(path.c_str(), &was) == 0 && S_ISREG(was.st_mode)) (void)::fchmod(fd.get(), was.st_mode & 0777);
  if (Status s = writeAll(fd.get(), bytes, tmp); !s) return s;
  // The data must be on disk before the rename makes it the only copy.
  if (ops.sync(fd.get()) != 0) return unexpected(Error::fromErrno("sync", tmp, errno));
  if (::close(fd.release()) != 0) return unexpected(Error::fromErrno("close", tmp, errno));
  if (ops.renameAt(AT_FDCWD, tmp.c_str(), AT_FDCWD, path.c_str(), 0) != 0)
    return unexpected(Error::fromErrno("rename", tmp, errno));
  return {};
}

Result<tempFile> createTempBeside(const std::string& path) {
  std::string name = path + ".XXXXXX" + std::string(kTempSuffix);
  const int fd = ::mkostemps(name.data(), static_cast<int>(kTempSuffix.size()), O_CLOEXEC);
  if (fd < 0) return unexpected(Error::fromErrno("create", path + std::string(kTempSuffix), errno));
  return tempFile{fd, std::move(name)};
}

Status writeNew(const std::string& path, std::string_view bytes) {
  const std::string tmp = path + std::string(kTempSuffix);
  // A temporary file of this name is a run's that stopped between its link and its removal.
  struct stat st {};
  if (::lstat(tmp.c_str(), &st) == 0 && S_ISREG(st.st_mode)) fileOps().unlinkAt(AT_FDCWD, tmp.c_str(), 0);
  if (fileExists(path)) return unexpected(Error("exists " + path, ErrorKind::exists));
  if (Status s = writeAtomic(tmp, bytes); !s) return s;
  // link() refuses an existing name, where rename() would replace it.
  const int linked = fileOps().linkAt(AT_FDCWD, tmp.c_str(), AT_FDCWD, path.c_str());
  const int err = errno;
  fileOps().unlinkAt(AT_FDCWD, tmp.c_str(), 0);
  if (linked != 0) return unexpected(Error::fromErrno("link", path, err));
  return {};
}

Status copyFile(const std::string& src, const std::string& dst) {
  if (Status s = makeDirs(parentOf(dst)); !s) return s;
  // Without blocking: a pipe with no writer would otherwise hold the open for ever.
  Fd in(::open(src.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (in.get() < 0) return unexpected(Error::fromErrno("open", src, errno));
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) return unexpected(Error::fromErrno("stat", src, errno));
  if (!S_ISREG(st.st_mode))
    return unexpected(Error("copy " + src + ": not a regular file", ErrorKind::invalid));
  Fd out(fileOps().openAt(AT_FDCWD, dst.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (out.get() < 0) return unexpected(Error::fromErrno("open", dst, errno));
  std::vector<char> buf(1 << 20);
  for (;;) {
    const ssize_t n = ::read(in.get(), buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return unexpected(Error::fromErrno("read", src, errno));
    }
    if (n == 0) break;
    if (Status s = writeAll(out.get(), std::string_view(buf.data(), static_cast<std::size_t>(n)), dst); !s) {
      return s;
    }
  }
  if (::close(out.release()) != 0) return unexpected(Error::fromErrno("close", dst, errno));
  return {};
}

Result<std::string> readFile(const std::string& path) {
  return readFile(path, std::numeric_limits<std::size_t>::max() - 1);
}

Result<std::string> readFile(const std::string& path, std::size_t limit) {
  auto file = FileReader::open(path);
  if (!file) return unexpected(file.error());
  return readAll(**file, limit);
}

Status removeAll(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
  if (ec) return unexpected(Error("remove " + path + ": " + ec.message()));
  return {};
}

}  // namespace core
