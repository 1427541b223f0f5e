// Writing below a trusted folder without ever following a link that lies below it.
//
// Import writes files whose names come from a pack, into folders that other programs and the
// user also write (the import target, the stores). A link planted at any folder on the way,
// or at the file itself, must not carry a write elsewhere. So a destination is reached from
// its root by descriptors: the root is opened as given (it may itself be a link, as a store
// folder moved to another disk often is), every folder below it with O_NOFOLLOW|O_DIRECTORY,
// and the file is then created, renamed and stat'ed relative to its folder's descriptor.
#pragma once

#include <sys/stat.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/errors.h"

namespace core {

// An open folder; the descriptor closes with the last copy.
class DirFd {
 public:
  int fd() const { return fd_ ? fd_->fd : -1; }
  const std::string& path() const { return path_; }

 private:
  friend class anchoredDirs;
  struct Owned {
    int fd;
    ~Owned();
  };
  DirFd(int fd, std::string path) : fd_(new Owned{fd}), path_(std::move(path)) {}
  std::shared_ptr<Owned> fd_;
  std::string path_;
};

// The folder that will hold a file, and the file's name in it.
struct anchoredPlace {
  DirFd dir;
  std::string name;
  std::string path() const { return dir.path() + "/" + name; }
};

// Opens folders below one root, remembering the last one opened (entries of a pack come
// folder by folder). Not shared between threads.
class anchoredDirs {
 public:
  // root: an absolute, clean path; it is created with its missing parents (mode 0755) on the
  // first use, links in it followed; the folders made then count as created too.
  explicit anchoredDirs(std::string_view root);

  const std::string& root() const { return root_; }

  // The folder of dest and its name. dest must lie strictly inside the root once cleaned (POSIX
  // rules); missing folders on the way are created with mode 0755 and appended to created.
  // Fails with kind invalid when dest is not inside the root or a folder on the way is a link
  // or not a folder, else with the system's error.
  Result<anchoredPlace> place(std::string_view dest, std::vector<std::string>* created);

  // The folder itself (dest may then also be the root), created like place's folders.
  Result<DirFd> folder(std::string_view dest, std::vector<std::string>* created);

 private:
  Result<DirFd> openRoot(std::vector<std::string>* created);

  std::string root_;
  std::optional<DirFd> rootFd_;
  std::optional<DirFd> last_;
};

// File information of name in dir, links not followed; none when nothing is there (or it
// cannot be examined).
std::optional<struct stat> statAt(const DirFd& dir, const std::string& name);

}  // namespace core
