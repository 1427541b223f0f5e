#include "core/jobs/import_targets.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/base/disk.h"
#include "core/base/file_ops.h"
#include "core/base/files.h"
#include "core/base/json.h"
#include "core/base/paths.h"
#include "core/base/words.h"
#include "core/jobs/import_journal.h"

namespace core {

namespace {

std::string registryOf(const std::string& storeRoot) {
  return PathStyle::posix().join({storeRoot, kBackupFolder, kTargetsFile});
}

// The targets of the registry's text, each once; a line cut off by a crash is skipped.
std::vector<std::string> targetsIn(std::string_view text) {
  std::vector<std::string> out;
  for (std::size_t start = 0, end = 0; start < text.size(); start = end + 1) {
    end = std::min(text.find('\n', start), text.size());
    const auto parsed = parseJson(text.substr(start, end - start));
    const std::string* target = parsed ? jsonString(*parsed, "target") : nullptr;
    if (target && std::find(out.begin(), out.end(), *target) == out.end()) out.push_back(*target);
  }
  return out;
}

// The whole content of an open regular file; the system's error.
Result<std::string> readOpen(int fd, const std::string& path) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return unexpected(Error::fromErrno("stat", path, errno));
  if (!S_ISREG(st.st_mode)) return unexpected(Error(sayf("{}：不是普通文件", path), ErrorKind::invalid));
  std::string out;
  char buf[1 << 14];
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(fd, buf, sizeof buf, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return unexpected(Error::fromErrno("read", path, errno));
    if (n == 0) return out;
    out.append(buf, static_cast<std::size_t>(n));
    at += n;
  }
}

// Appends target to the open registry unless it is listed already, synced; the system's error.
Status addTarget(int fd, const std::string& path, const std::string& target) {
  auto text = readOpen(fd, path);
  if (!text) return unexpected(text.error());
  const auto listed = targetsIn(*text);
  if (std::find(listed.begin(), listed.end(), target) != listed.end()) return {};
  // A line a crash cut off is ended first, so that it stays one unreadable line.
  const std::string lead = !text->empty() && text->back() != '\n' ? "\n" : "";
  if (Status s = writeAll(fd, lead + writeJson(Json{{"target", target}}) + "\n", path); !s) return s;
  return syncFd(fd, path);
}

}  // namespace

Status recordImportTarget(const std::string& storeRoot, const std::string& target) {
  const PathStyle style = PathStyle::posix();
  const std::string path = registryOf(storeRoot), dir = style.parent(path), clean = style.clean(target);
  if (Status s = makeDirs(dir); !s) return s;
  // O_NOFOLLOW: a link planted at the registry's name must not carry the line elsewhere.
  const int fd =
      fileOps().openAt(AT_FDCWD, path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (errno == ELOOP) return unexpected(Error(sayf("{}：不是普通文件", path), ErrorKind::invalid));
    return unexpected(Error::fromErrno("open", path, errno));
  }
  Status added = addTarget(fd, path, clean);
  ::close(fd);
  if (!added) return added;
  // The registry's own name in the folder must last too: this call may have made it.
  return syncPath(dir);
}

std::vector<std::string> recordedTargets(const std::string& storeRoot) {
  const std::string path = registryOf(storeRoot);
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return {};
  auto text = readOpen(fd, path);
  ::close(fd);
  return text ? targetsIn(*text) : std::vector<std::string>{};
}

}  // namespace core
