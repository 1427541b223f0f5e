/*
 * Opens folders below a fixed root by descriptor, one component at a time with O_NOFOLLOW,
 * creating missing ones, so a planted link can never redirect a write. Each open folder is a DirFd
 * whose copies share one descriptor, closed with the last copy. anchoredDirs caches the root's
 * descriptor and the last folder reached. A later request inside that folder starts from it rather
 * than from the root. place splits a destination into its parent folder's DirFd and the final
 * name, which callers then use relative to that descriptor.
 */
#include "core/base/anchored_dir.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "core/base/file_ops.h"
#include "core/base/files.h"
#include "core/base/paths.h"
#include "core/base/words.h"

namespace core {

DirFd::Owned::~Owned() {
  if (fd >= 0) ::close(fd);
}

namespace {

Error notPlain(const std::string& path) {
  return Error(sayf("{}：是链接或不是文件夹，不会写进去", path), ErrorKind::invalid);
}

Error outsideRoot(const std::string& path, const std::string& root) {
  return Error(sayf("{}：不在 {} 里面", path, root), ErrorKind::invalid);
}

}  // namespace

anchoredDirs::anchoredDirs(std::string_view root) : root_(PathStyle::posix().clean(root)) {}

Result<DirFd> anchoredDirs::openRoot(std::vector<std::string>* created) {
  // The root is opened once; later calls reuse the cached descriptor.
  if (rootFd_) return *rootFd_;
  if (Status made = makeDirs(root_, created); !made) return unexpected(made.error());
  const int fd = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return unexpected(Error::fromErrno("open", root_, errno));
  rootFd_ = DirFd(fd, root_);
  return *rootFd_;
}

Result<DirFd> anchoredDirs::folder(std::string_view dest, std::vector<std::string>* created) {
  const PathStyle style = PathStyle::posix();
  const std::string want = style.clean(dest);
  // The root itself goes through openRoot, which follows links in it and creates it with its
  // parents.
  if (want == root_) return openRoot(created);
  if (!style.inside(want, root_)) return unexpected(outsideRoot(want, root_));
  // Repeated requests for the same folder, common when entries arrive folder by folder, cost no
  // system call.
  if (last_ && last_->path() == want) return *last_;

  // Start from the deepest folder already open on the way: the last one, or the root.
  std::optional<DirFd> at;
  // Example: with last_ at /r/a and want /r/a/b/c, the walk starts at /r/a and only opens b and
  // then c.
  if (last_ && style.inside(want, last_->path())) {
    at = last_;
  } else {
    auto root = openRoot(created);
    if (!root) return root;
    at = *root;
  }
  // Drops the prefix already reached, then leading slashes, so with at /r and want /r/a/b the rest
  // is "a/b".
  std::string_view rest = std::string_view(want).substr(at->path().size());
  while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    const std::string name(rest.substr(0, slash));
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    const std::string path = at->path() + "/" + name;
    int fd = ::openat(at->fd(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // Only a missing component is created; any other open failure falls through to the error
    // checks below.
    if (fd < 0 && errno == ENOENT) {
      if (fileOps().mkdirAt(at->fd(), name.c_str(), 0755) == 0) {
        if (created) created->push_back(path);
      } else if (errno != EEXIST) {
        return unexpected(Error::fromErrno("mkdir", path, errno));
      }
      fd = ::openat(at->fd(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (fd < 0) {
      // O_NOFOLLOW turns a link into ELOOP and O_DIRECTORY turns a file into ENOTDIR; both are
      // reported as kind invalid.
      if (errno == ELOOP || errno == ENOTDIR) return unexpected(notPlain(path));
      return unexpected(Error::fromErrno("open", path, errno));
    }
    at = DirFd(fd, path);
  }
  // The deepest folder reached becomes the starting point of the next call.
  last_ = at;
  return *at;
}

Result<anchoredPlace> anchoredDirs::place(std::string_view dest, std::vector<std::string>* created) {
  const PathStyle style = PathStyle::posix();
  const std::string want = style.clean(dest);
  if (!style.inside(want, root_)) return unexpected(outsideRoot(want, root_));
  // Only the parent is opened, so the final name can be a file that does not exist yet.
  auto dir = folder(style.parent(want), created);
  if (!dir) return unexpected(dir.error());
  return anchoredPlace{*dir, style.base(want)};
}

std::optional<struct stat> statAt(const DirFd& dir, const std::string& name) {
  struct stat st {};
  // AT_SYMLINK_NOFOLLOW reports a link at name as the link itself.
  if (::fstatat(dir.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  return st;
}

}  // namespace core
