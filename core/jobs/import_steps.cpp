#include "core/jobs/import_steps.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>

#include "core/base/broad.h"
#include "core/base/disk.h"
#include "core/base/files.h"
#include "core/base/sizes.h"
#include "core/base/text.h"
#include "core/base/time.h"
#include "core/base/walk.h"
#include "core/base/words.h"
#include "core/codex/running_codex.h"
#include "core/codex/session_index.h"
#include "core/pack/pack_system.h"
#include "core/stores/sync.h"
#include "core/stores/workspace.h"

namespace core {

namespace {

constexpr std::string_view kWorkspace = "workspace/";
constexpr std::string_view kExternal = "external/";
constexpr std::string_view kIndexEntry = "codex/session_index.jsonl";

std::string megabytes(std::uint64_t n) {
  return fmt::format("{} MB", (n + (1 << 20) - 1) >> 20);
}

std::uint64_t bytesBelow(const std::string& root) {
  std::uint64_t total = 0;
  walkTree(root, [&](const WalkEntry& e) {
    if (!e.error && e.type == EntryType::file) total = addSizes(total, static_cast<std::uint64_t>(e.size));
    return WalkStep::next;
  });
  return total;
}

// What merging the pack's session index writes: the merged file beside the old one (at most
// both together), and the old one's copy in the backup folder.
std::uint64_t indexNeeds(const importRequest& req, const ZipEntry& index) {
  struct stat st {};
  const std::string path = PathStyle::posix().join(req.paths.CodexDir, kSessionIndexFile);
  const auto local = ::stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  return addSizes(index.size, addSizes(local, local));
}

// The pack's declared sizes against the free space. What already lies in the target and the store
// may be found identical and not written again (a re-run after a failure), so it counts as
// available; a pack declaring more than all of that cannot be imported, whatever it really holds.
Status checkSpace(const importRequest& req, const openedPack& p) {
  struct need {
    diskSpace space;
    std::uint64_t bytes = 0;
    std::uint64_t present = 0;
    std::string where;
  };
  std::map<std::uint64_t, need> byDevice;
  const auto add = [&](const std::string& folder, std::uint64_t bytes, std::uint64_t present) -> Status {
    auto space = diskSpaceAt(folder);
    if (!space) return unexpected(space.error());
    need& n = byDevice[space->device];
    if (n.where.empty()) n = need{*space, 0, 0, folder};
    n.bytes = addSizes(n.bytes, bytes);
    n.present = addSizes(n.present, present);
    return {};
  };
  std::uint64_t store = 0, target = 0;
  for (const ZipEntry& e : p.accepted.entries) {
    std::uint64_t& into =
        text::hasPrefix(e.name, kWorkspace) || text::hasPrefix(e.name, kExternal) ? target : store;
    into = addSizes(into, e.size);
  }
  if (req.app == kCodex && p.accepted.index) store = addSizes(store, indexNeeds(req, *p.accepted.index));
  std::uint64_t local = 0;
  for (const auto& [key, file] : p.local) local = addSizes(local, static_cast<std::uint64_t>(file.size));
  if (Status s = add(req.paths.root(req.app), store, local); !s) return s;
  if (Status s = add(req.target, target, bytesBelow(req.target)); !s) return s;
  for (const auto& [device, n] : byDevice) {
    if (n.bytes > addSizes(n.space.available, n.present)) {
      return unexpected(Error(sayf("磁盘空间不够：这个压缩包解开后约 {}，{} 所在的磁盘只剩 {}",
                                   megabytes(n.bytes), n.where, megabytes(n.space.available)),
                              ErrorKind::no_space));
    }
  }
  return {};
}

}  // namespace

classifiedEntries classify(const ZipReader& pack, std::string_view app) {
  classifiedEntries out;
  const std::string prefix = std::string(app) + "/";
  out.unsafe = static_cast<std::int64_t>(pack.duplicates());
  for (const ZipEntry& e : pack.entries()) {
    if (e.folder()) {
      if (text::hasPrefix(e.name, kWorkspace) && safeEntryName(e.name)) {
        out.folders.push_back(e.name.substr(0, e.name.size() - 1));
      }
      continue;
    }
    if (e.name == kManifestName) continue;
    if (e.name == kIndexEntry) {
      out.index = e;
      continue;
    }
    if (!text::hasPrefix(e.name, prefix) && !text::hasPrefix(e.name, kWorkspace) &&
        !text::hasPrefix(e.name, kExternal)) {
      continue;
    }
    if (!safeEntryName(e.name)) {
      ++out.unsafe;
      out.refused.push_back(e.name);
      continue;
    }
    out.entries.push_back(e);
    out.total = addSizes(out.total, signedSize(e.size));
  }
  return out;
}

Error noTargetError() {
  return Error(std::string(say("没有选择存放项目文件的文件夹")), ErrorKind::invalid);
}

Result<openedPack> openPackFor(const std::string& pack, std::string_view app, const Host& host) {
  auto zip = ZipReader::open(pack, host);
  if (!zip) return unexpected(Error::wrap(say("无法打开压缩包："), zip.error()));
  openedPack p;
  p.zip = std::move(*zip);
  p.accepted = classify(*p.zip, app);
  const std::string prefix = std::string(app) + "/";
  const bool ours = std::any_of(p.accepted.entries.begin(), p.accepted.entries.end(),
                                [&](const ZipEntry& e) { return text::hasPrefix(e.name, prefix); });
  if (!ours) {
    // The page and the command line know this error by its untranslated "wrong app: ".
    return unexpected(Error(
        "wrong app: " + sayf("这个压缩包里没有 {} 的聊天记录", app == kClaude ? "Claude" : "ChatGPT Codex"),
        ErrorKind::wrong_app));
  }
  auto manifest = readPackInfo(*p.zip);
  if (!manifest) return unexpected(manifest.error());
  p.manifest = std::move(*manifest);
  return p;
}

Status checkPathStyle(const openedPack& p, const Host& host) {
  // A Windows pack's paths become POSIX ones here; POSIX paths have no Windows form yet.
  const std::string made = packSystem(p.manifest.Home, p.accepted.entries);
  if (made.empty() || made == "windows" || !host.style().isWindows()) return {};
  return unexpected(
      Error(std::string(say("这个压缩包是在 Linux 或 macOS 电脑上导出的，还不能导入到这台 Windows "
                            "电脑（两边的路径写法不同）")),
            ErrorKind::invalid));
}

importPlan planFor(const Host& host, std::string_view app, const Paths& paths, const openedPack& p,
                   const std::string& target, bool createFolders, const CancelToken* cancel) {
  planInput in;
  in.pack = p.zip.get();
  in.target = target;
  in.manifest = p.manifest;
  in.claudeDir = paths.ClaudeDir;
  in.entries = p.accepted.entries;
  in.folders = p.accepted.folders;
  in.createFolders = createFolders;
  in.cancel = cancel;
  return app == kClaude ? planClaude(host, in) : planCodex(host, in);
}

namespace {

// The target holds the pack's project folders and nothing of the user's own: a broad folder
// (home, Desktop, a mount point, the root) would let a pack put files among the user's (a
// key in ~/.ssh, a program in ~/bin), and a folder inside or around a store would mix project
// files with the store's records.
// The target is made later if it is missing: the nearest part of its path that exists must be
// a folder this program may write in, or nothing could be put there.
Status checkTargetUsable(const std::string& target) {
  const PathStyle& posix = PathStyle::posix();
  std::string existing = target;
  struct stat st {};
  while (::stat(existing.c_str(), &st) != 0) {
    if (posix.parent(existing) == existing) return {};
    existing = posix.parent(existing);
  }
  const auto refuse = [](const std::string& why) {
    return unexpected(
        Error(sayf("{}，不能用来存放导入的项目文件，请另选一个文件夹", why), ErrorKind::invalid));
  };
  if (!S_ISDIR(st.st_mode)) return refuse(sayf("{} 是一个文件，不是文件夹", existing));
  if (::access(existing.c_str(), W_OK | X_OK) != 0) {
    return refuse(errno == EROFS ? sayf("{} 在只读的磁盘上", existing)
                                 : sayf("没有权限在 {} 里写入", existing));
  }
  return {};
}

Status checkTarget(const importRequest& req, const Host& host) {
  const PathStyle& posix = PathStyle::posix();
  const std::string target = physicalPath(posix.clean(req.target));
  if (broadFolder(host, req.target) || broadFolder(host, target)) {
    return unexpected(
        Error(sayf("{} 是主文件夹、桌面、文档或磁盘根目录这类常用文件夹，不能用来存放导入的项目文件，"
                   "请另选一个文件夹（例如新建一个）",
                   req.target),
              ErrorKind::invalid));
  }
  for (const std::string* root : {&req.paths.ClaudeDir, &req.paths.CodexDir}) {
    if (root->empty()) continue;
    const std::string store = physicalPath(posix.clean(*root));
    if (target == store || posix.inside(target, store) || posix.inside(store, target)) {
      return unexpected(
          Error(sayf("{} 和聊天记录的文件夹 {} 重叠，不能用来存放导入的项目文件，请另选一个文件夹",
                     req.target, *root),
                ErrorKind::invalid));
    }
  }
  return checkTargetUsable(target);
}

}  // namespace

Result<openedPack> openForImport(const importRequest& req, const Host& host) {
  if (req.target.empty()) return unexpected(noTargetError());
  if (Status s = checkTarget(req, host); !s) return unexpected(s.error());
  auto p = openPackFor(req.pack, req.app, host);
  if (!p) return p;
  if (req.app == kCodex) {
    auto running = runningCodexCheck(req.paths.CodexDir, host);
    if (running && !running->empty()) return unexpected(codexRunningError(*running, req.paths.CodexDir));
  }
  if (Status s = checkPathStyle(*p, host); !s) return unexpected(s.error());
  auto scanned = newMapper(req.paths.config(req.app, host), host.style()).scan();
  if (!scanned) return unexpected(scanned.error());
  p->local = std::move(*scanned);
  if (Status s = checkSpace(req, *p); !s) return unexpected(s.error());
  return p;
}

journalHeader importHeader(const importRequest& req, const Host& host, std::int64_t now) {
  journalHeader h{req.app, req.pack, req.target, rfc3339(host, now)};
  struct stat st {};
  if (::stat(req.pack.c_str(), &st) == 0) {
    h.packSize = static_cast<std::int64_t>(st.st_size);
    h.packMtime = st.st_mtim.tv_sec * kNanosPerSecond + st.st_mtim.tv_nsec;
  }
  return h;
}

std::optional<std::string> extraTarget(const Host& host, std::string_view app, const Paths& paths,
                                       relocator& reloc, std::string_view packHome, std::string_view name) {
  if (text::hasPrefix(name, kWorkspace)) {
    const auto origin = workspaceOrigin(reloc.mover().style, name, packHome);
    if (!origin) return std::string();
    return reloc.placeEntry(*origin, false).value_or("");
  }
  if (text::hasPrefix(name, kExternal)) return reloc.outputTarget(name).value_or("");
  for (const conversationDir& d : perConversationDirs(host, app, paths)) {
    if (text::hasPrefix(name, d.prefix)) return conversationFileTarget(host, app, paths, name).value_or("");
  }
  return std::nullopt;
}

std::optional<std::string> storeFileTarget(const importPlan& plan, const mapper& local, std::string_view name) {
  if (text::hasSuffix(name, ".jsonl") || text::hasSuffix(name, ".jsonl.zst") || plan.skip(name)) return std::nullopt;
  return local.localPath(plan.mapKey(name).key);
}

}  // namespace core
