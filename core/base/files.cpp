/*
 * Helpers that create folders, write files so that no reader sees one half written, and read,
 * copy, resolve and remove paths. Every change they make on disk goes through fileOps(), so a
 * test's replacement sees each call. writeAtomic and writeNew share one path: writeTempBeside has
 * makeDirs create the parent, createTempBeside open a fresh name from tempNameFor, and writeAll
 * write the bytes, which are then synced. Only after that does a rename or link put the file in
 * place. isTempName recognises those names, so removeTempsOf can clear what an interrupted write
 * left.
 */
#include "core/base/files.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <limits>
#include <vector>

#include "core/base/file_ops.h"
#include "core/base/io.h"
#include "core/base/owned_fd.h"
#include "core/base/paths.h"
#include "core/base/walk.h"

namespace core {

namespace {

// Paths here are always split the POSIX way, whatever the host's style, because they go straight
// to POSIX calls.
std::string parentOf(const std::string& path) {
  return PathStyle::posix().parent(path);
}

}  // namespace

bool dirExists(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// lstat does not follow links, so a dangling link counts as something that exists.
bool fileExists(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::lstat(path.c_str(), &st) == 0;
}

// Recurses up to the first existing folder before making anything, so ancestors are made outermost
// first and created lists them in that order. The recursion stops where parent returns the path
// itself.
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
    // A short write advances the view and loops for the rest; EINTR retries the same bytes.
    const ssize_t n = fileOps().write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return unexpected(Error::fromErrno("write", pathForErrors, errno));
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::string tempNameFor(std::string_view name) {
  // When getrandom fills fewer than four bytes, the stamp falls back to pid xor time.
  std::uint32_t random = 0;
  if (::getrandom(&random, sizeof random, 0) != sizeof random)
    random = static_cast<std::uint32_t>(::getpid()) ^ static_cast<std::uint32_t>(::time(nullptr));
  static const char hex[] = "0123456789abcdef";
  std::string tail = ".";
  // Eight hex digits, most significant nibble first (shifts 28, 24, … 0): 0x1a2b3c4d gives
  // ".1a2b3c4d".
  for (int shift = 28; shift >= 0; shift -= 4) tail += hex[(random >> shift) & 0xF];
  tail += kTempSuffix;
  // The tail is 9 characters plus the suffix. The name is cut so that the whole fits kNameMax.
  return std::string(cutUtf8(name, kNameMax - tail.size())) + tail;
}

bool isTempName(std::string_view candidate, std::string_view of) {
  constexpr std::size_t kStamp = 1 + 8;  // "." and eight hex digits before the suffix
  // A candidate too short to hold both stamp and suffix is rejected before substr could run past
  // its start.
  if (!candidate.ends_with(kTempSuffix) || candidate.size() < kStamp + kTempSuffix.size()) return false;
  candidate.remove_suffix(kTempSuffix.size());
  const std::string_view stamp = candidate.substr(candidate.size() - kStamp);
  if (stamp[0] != '.' || stamp.substr(1).find_first_not_of("0123456789abcdef") != std::string_view::npos)
    return false;
  // What remains is the name. A candidate whose full length is within 3 bytes of kNameMax may hold
  // a shortened name, which is matched as a prefix of of; any other candidate must equal of
  // exactly.
  candidate.remove_suffix(kStamp);
  // A long name is shortened to fit: what is left of it begins the name.
  return of.empty() || candidate == of ||
         (candidate.size() + kStamp + kTempSuffix.size() >= kNameMax - 3 && of.starts_with(candidate));
}

// Errors from listing, lstat and unlink are all ignored. lstat keeps links and folders out, so
// only regular files are removed.
void removeTempsOf(const std::string& path) {
  const PathStyle& posix = PathStyle::posix();
  const std::string dir = posix.parent(path);
  const std::string name = posix.base(path);
  auto names = listFolder(dir);
  if (!names) return;
  for (const std::string& candidate : *names) {
    if (!isTempName(candidate, name)) continue;
    const std::string temp = posix.join(dir, candidate);
    struct stat st {};
    if (::lstat(temp.c_str(), &st) == 0 && S_ISREG(st.st_mode)) fileOps().unlinkAt(AT_FDCWD, temp.c_str(), 0);
  }
}

// EEXIST means the random name is taken, so another is drawn. O_EXCL with O_NOFOLLOW means that
// neither an existing file nor a link planted at the name is ever opened.
Result<tempFile> createTempBeside(const std::string& path) {
  const PathStyle& posix = PathStyle::posix();
  const std::string dir = posix.parent(path);
  const std::string name = posix.base(path);
  for (;;) {
    std::string temp = posix.join(dir, tempNameFor(name));
    const int fd = fileOps().openAt(AT_FDCWD, temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) return tempFile{fd, std::move(temp)};
    if (errno != EEXIST) return unexpected(Error::fromErrno("open", temp, errno));
  }
}

Result<std::string> writeTempBeside(const std::string& path, std::string_view bytes) {
  if (Status s = makeDirs(parentOf(path)); !s) return unexpected(s.error());
  auto temp = createTempBeside(path);
  if (!temp) return unexpected(temp.error());
  // ownedFd closes the descriptor on each early return; release() hands it to the explicit close,
  // so that close's error can be reported.
  ownedFd fd(temp->fd);
  const auto fail = [&](Error e) -> Result<std::string> {
    fileOps().unlinkAt(AT_FDCWD, temp->path.c_str(), 0);
    return unexpected(std::move(e));
  };
  // A file rewritten keeps the permissions it had: other programs may read it as another user.
  struct stat was {};
  // Only the permission bits are copied (& 0777 drops setuid, setgid and sticky). A failed fchmod
  // is ignored, and the file then keeps 0600.
  if (::lstat(path.c_str(), &was) == 0 && S_ISREG(was.st_mode)) (void)::fchmod(fd.get(), was.st_mode & 0777);
  if (Status s = writeAll(fd.get(), bytes, temp->path); !s) return fail(s.error());
  // The data must be on disk before the file is renamed or linked into place.
  if (fileOps().sync(fd.get()) != 0) return fail(Error::fromErrno("sync", temp->path, errno));
  // close can report a delayed write error, so its failure also fails the write and removes the
  // temporary file.
  if (::close(fd.release()) != 0) return fail(Error::fromErrno("close", temp->path, errno));
  return std::move(temp->path);
}

Status writeAtomic(const std::string& path, std::string_view bytes) {
  auto temp = writeTempBeside(path, bytes);
  if (!temp) return unexpected(temp.error());
  // rename replaces path in one step. errno is saved before unlink can overwrite it.
  if (fileOps().renameAt(AT_FDCWD, temp->c_str(), AT_FDCWD, path.c_str(), 0) != 0) {
    const int err = errno;
    fileOps().unlinkAt(AT_FDCWD, temp->c_str(), 0);
    return unexpected(Error::fromErrno("rename", *temp, err));
  }
  return {};
}

Status writeNew(const std::string& path, std::string_view bytes) {
  // The early check saves writing when path is taken; the link below still refuses a name that
  // appears meanwhile.
  if (fileExists(path)) return unexpected(Error("exists " + path, ErrorKind::exists));
  auto temp = writeTempBeside(path, bytes);
  if (!temp) return unexpected(temp.error());
  // link() refuses an existing name, where rename() would replace it.
  const int linked = fileOps().linkAt(AT_FDCWD, temp->c_str(), AT_FDCWD, path.c_str());
  // errno is captured before the unlink that follows. The temporary name is removed either way: on
  // success path is a second link to the same file, which remains.
  const int err = errno;
  fileOps().unlinkAt(AT_FDCWD, temp->c_str(), 0);
  if (linked != 0) return unexpected(Error::fromErrno("link", path, err));
  return {};
}

Status copyFile(const std::string& src, const std::string& dst) {
  if (Status s = makeDirs(parentOf(dst)); !s) return s;
  // Without blocking: a pipe with no writer would otherwise hold the open for ever.
  ownedFd in(::open(src.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (in.get() < 0) return unexpected(Error::fromErrno("open", src, errno));
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) return unexpected(Error::fromErrno("stat", src, errno));
  if (!S_ISREG(st.st_mode))
    return unexpected(Error("copy " + src + ": not a regular file", ErrorKind::invalid));
  // Mode 0666 is subject to the umask. O_TRUNC drops the tail of a longer old dst; dst is written
  // in place, not through a temporary file.
  ownedFd out(fileOps().openAt(AT_FDCWD, dst.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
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
  // in is closed by ownedFd; only out's close error is reported, since it can carry a failed
  // write.
  if (::close(out.release()) != 0) return unexpected(Error::fromErrno("close", dst, errno));
  return {};
}

Result<std::string> readFile(const std::string& path) {
  // The default limit is max - 1 so that limit + 1 inside readAll cannot wrap round to 0.
  return readFile(path, std::numeric_limits<std::size_t>::max() - 1);
}

Result<std::string> readFile(const std::string& path, std::size_t limit) {
  auto file = FileReader::open(path);
  if (!file) return unexpected(file.error());
  return readAll(**file, limit);
}

// Walks up until realpath resolves a prefix, carrying the unresolved names in tail. Take
// /a/link/new/file where only /a/link exists: /a/link/new/file and /a/link/new fail, /a/link
// resolves to, say, /a/real, and the result is /a/real/new/file. When no ancestor resolves, the
// path comes back unchanged.
std::string physicalPath(const std::string& path) {
  const PathStyle& style = PathStyle::posix();
  std::string head = path;
  std::string tail;
  for (;;) {
    if (char* real = ::realpath(head.c_str(), nullptr)) {
      std::string resolved(real);
      ::free(real);
      return tail.empty() ? resolved : style.join(resolved, tail);
    }
    const std::string parent = style.parent(head);
    if (parent == head || parent.empty()) return path;
    tail = tail.empty() ? style.base(head) : style.join(style.base(head), tail);
    head = parent;
  }
}

// remove_all treats a missing path as no error. It removes through std::filesystem, not fileOps(),
// so a test's replacement does not see these calls.
Status removeAll(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
  if (ec) return unexpected(Error("remove " + path + ": " + ec.message()));
  return {};
}

}  // namespace core
