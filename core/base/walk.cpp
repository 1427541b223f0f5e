/*
 * Walks a folder tree for the walker declared in walk.h. walkTree reads the root with lstat, or
 * with stat when a root link to a folder is to be followed, and hands it to walkEntry. walkEntry
 * lists a folder through listFolder before calling visit, then recurses into each sorted name once
 * visit returns. Children are always read with lstat, so links below the root are reported but
 * never entered. Read errors travel in the entry instead of ending the walk; only a visit that
 * returns stop ends it, and walkEntry's false return carries that through every level.
 */
#include "core/base/walk.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <vector>

namespace core {

namespace {

EntryType typeOf(mode_t mode) {
  if (S_ISREG(mode)) return EntryType::file;
  if (S_ISDIR(mode)) return EntryType::folder;
  if (S_ISLNK(mode)) return EntryType::link;
  return EntryType::other;
}

void fill(WalkEntry& e, const struct stat& st) {
  e.type = typeOf(st.st_mode);
  e.size = static_cast<std::int64_t>(st.st_size);
  // Nanoseconds since the epoch: tv_sec 2 and tv_nsec 500 give 2000000500.
  e.mtime = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  e.mode = st.st_mode;
}

std::string joinPath(const std::string& dir, const std::string& name) {
  // Avoids a doubled slash when dir already ends in one: "/" and "etc" give "/etc", not "//etc".
  if (!dir.empty() && dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

// Returns false when the walk must stop.
bool walkEntry(WalkEntry& e, const std::function<WalkStep(const WalkEntry&)>& visit) {
  std::vector<std::string> names;
  // The folder is listed before visit so e.children is known at the visit; a folder that cannot be
  // listed keeps its error in e.error, is still visited, and is not descended into.
  if (!e.error && e.type == EntryType::folder) {
    auto listed = listFolder(e.path);
    if (listed) {
      names = std::move(*listed);
      e.children = names.size();
    } else {
      e.error = listed.error();
    }
  }
  const WalkStep step = visit(e);
  if (step == WalkStep::stop) return false;
  if (step == WalkStep::skipFolder || e.error || e.type != EntryType::folder) return true;
  for (const std::string& name : names) {
    WalkEntry child;
    child.path = joinPath(e.path, name);
    // The root's rel is empty, so first-level children get just their name and deeper ones get
    // "a/b".
    child.rel = e.rel.empty() ? name : e.rel + "/" + name;
    child.name = name;
    struct stat st {};
    // lstat rather than stat: a link child gets type link and is never followed.
    if (lstat(child.path.c_str(), &st) != 0) {
      child.error = Error::fromErrno("lstat", child.path, errno);
    } else {
      fill(child, st);
    }
    if (!walkEntry(child, visit)) return false;
  }
  return true;
}

}  // namespace

Result<std::vector<std::string>> listFolder(const std::string& dir) {
  std::unique_ptr<DIR, int (*)(DIR*)> d(opendir(dir.c_str()), closedir);
  if (!d) return unexpected(Error::fromErrno("open", dir, errno));
  std::vector<std::string> names;
  // readdir returns null both at the end and on failure, so errno is reset before each call to
  // tell the two apart.
  errno = 0;
  while (const dirent* ent = readdir(d.get())) {
    const std::string name = ent->d_name;
    if (name != "." && name != "..") names.push_back(name);
    errno = 0;
  }
  if (errno != 0) return unexpected(Error::fromErrno("readdir", dir, errno));
  // std::string comparison gives ascending byte order, which is the fixed order the walk promises.
  std::sort(names.begin(), names.end());
  return names;
}

Result<WalkEntry> statEntry(const std::string& path, bool followLinks) {
  struct stat st {};
  const int rc = followLinks ? stat(path.c_str(), &st) : lstat(path.c_str(), &st);
  if (rc != 0) return unexpected(Error::fromErrno(followLinks ? "stat" : "lstat", path, errno));
  WalkEntry e;
  e.path = path;
  fill(e, st);
  return e;
}

void walkTree(const std::string& root, const std::function<WalkStep(const WalkEntry&)>& visit, WalkRoot how) {
  WalkEntry e;
  e.path = root;
  auto st = statEntry(root);
  if (st && st->type == EntryType::link && how == WalkRoot::followLink) {
    // Only a link to a folder is followed; a dangling one, or one to anything else, is the link.
    if (auto target = statEntry(root, true); target && target->type == EntryType::folder)
      st = std::move(target);
  }
  if (st) {
    e = std::move(*st);
  } else {
    e.error = st.error();
  }
  // path and name are set after the move, so they hold root even when the entry came from the
  // followed link; rel stays empty for the root.
  e.path = root;
  const auto slash = root.find_last_of('/');
  // "/a/b" gives "b"; a root with a trailing slash, such as "a/", gives an empty name.
  e.name = slash == std::string::npos ? root : root.substr(slash + 1);
  walkEntry(e, visit);
}

}  // namespace core
