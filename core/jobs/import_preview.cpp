// The import's dry run: the same checks and the same plan, each entry's fate told, nothing
// written (not the target, not the map file, not a folder).
#include <sys/stat.h>

#include <unordered_map>
#include <unordered_set>

#include "core/base/files.h"
#include "core/base/text.h"
#include "core/claude/app_records.h"
#include "core/jobs/extract.h"
#include "core/jobs/import.h"
#include "core/jobs/import_steps.h"
#include "core/jobs/plan.h"
#include "core/pack/entry_mode.h"
#include "core/stores/sync.h"

namespace core {

namespace {

// Counts what a rewrite would write.
class countingWriter final : public Writer {
 public:
  Status write(std::string_view data) override {
    size_ += static_cast<std::int64_t>(data.size());
    return {};
  }
  std::int64_t size() const { return size_; }

 private:
  std::int64_t size_ = 0;
};

// The size of the entry as it would be written; none when it cannot be read.
std::optional<std::int64_t> writtenSize(const ZipReader& pack, const ZipEntry& e, const lineRewriter* rw,
                                        std::string_view dest) {
  if (!rw) return static_cast<std::int64_t>(e.size);
  auto in = pack.openEntry(e);
  if (!in) return std::nullopt;
  countingWriter out;
  const Status s = text::hasSuffix(dest, ".zst") ? rw->copyZst(out, **in) : rw->copy(out, **in);
  if (!s) return std::nullopt;
  return out.size();
}

bool sameFile(const std::string& path, const ZipEntry& e) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         static_cast<std::uint64_t>(st.st_size) == e.size && fileCRC(path) == e.crc;
}

class preview {
 public:
  preview(const importRequest& req, const Host& host, openedPack& pack, importPlan plan)
      : req_(req),
        host_(host),
        pack_(pack),
        plan_(std::move(plan)),
        mapper_(newMapper(req.paths.config(req.app, host), host.style())) {}

  OrderedJson run() {
    for (const auto& [key, file] : pack_.local) {
      if (std::string base = codexBase(key); !base.empty()) localCodex_.insert(std::move(base));
    }
    for (const ZipEntry& e : pack_.accepted.entries) {
      if (!text::hasPrefix(e.name, "claude/projects/")) continue;
      const ZipEntry*& best = chosen_[plan_.mapKey(e.name).key];
      if (!best || e.size > best->size) best = &e;
    }
    result_.Skipped = pack_.accepted.unsafe;
    OrderedJson entries = OrderedJson::array();
    for (const ZipEntry& e : pack_.accepted.entries) entries.push_back(decide(e));
    result_.Sessions = static_cast<std::int64_t>(ids_.size());
    result_.Path = req_.pack;
    result_.Target = req_.target;
    result_.Folders = static_cast<std::int64_t>(pack_.manifest.Workspaces.size());
    OrderedJson out = OrderedJson::object();
    out["plan"] = describePlan(plan_);
    out["entries"] = std::move(entries);
    out["result"] = parseOrderedJson(writeJson(toJson(result_))).value_or(OrderedJson::object());
    return out;
  }

 private:
  OrderedJson row(const ZipEntry& e, std::string_view action, const std::string& dest,
                  std::string_view why = "") {
    OrderedJson r = OrderedJson::object();
    r["name"] = e.name;
    r["action"] = action;
    r["dest"] = dest;
    r["why"] = why;
    return r;
  }

  OrderedJson skip(const ZipEntry& e, const std::string& dest, std::string_view why) {
    ++result_.Skipped;
    return row(e, "skip", dest, why);
  }

  OrderedJson decide(const ZipEntry& e) {
    if (text::hasPrefix(e.name, "claude/app-sessions/")) return row(e, "record", "");
    if (kindOf(e) == entryKind::special) return skip(e, "", "链接或设备文件不会导入");
    if (auto dest = extraTarget(host_, req_.app, req_.paths, plan_.reloc, pack_.manifest.Home, e.name)) {
      ++result_.Files;
      if (dest->empty()) return skip(e, "", "这个名字会写到该去的文件夹外面");
      return decideExtra(e, *dest);
    }
    if (plan_.skip(e.name)) {
      ++result_.Removed;
      return row(e, "removed", "", "这个对话在这台电脑上删掉了");
    }
    ++result_.Files;
    if (std::string id = sessionID(req_.app, e.name); !id.empty()) ids_.insert(std::move(id));
    return decideTranscript(e);
  }

  OrderedJson decideExtra(const ZipEntry& e, const std::string& dest) {
    const PathStyle style = host_.style();
    std::string at = dest;
    for (int n = 1; fileExists(at); ++n) {
      if (sameFile(at, e)) return skip(e, at, "已经有一模一样的文件");
      at = style.join(style.parent(dest), keptName(style.base(dest), n));
    }
    ++result_.Added;
    ++result_.FolderFiles;
    result_.Bytes += static_cast<std::int64_t>(e.size);
    if (at == dest) return row(e, "add", at);
    ++result_.Kept;
    return row(e, "keep", at, "原来的文件不一样，压缩包里的放在旁边");
  }

  OrderedJson decideTranscript(const ZipEntry& e) {
    const mappedKey mapped = plan_.mapKey(e.name);
    if (const auto it = chosen_.find(mapped.key); it != chosen_.end() && it->second != &e) {
      return row(e, "none", "", "同一个对话有更大的一份");
    }
    const auto path = mapper_.localPath(mapped.key);
    if (!path) return row(e, "none", "");
    const auto local = pack_.local.find(mapped.key);
    if (local == pack_.local.end()) {
      if (localCodex_.contains(codexBase(mapped.key))) return skip(e, *path, "这个对话在这里已经有了");
      ++result_.Added;
      result_.Bytes += writtenSize(*pack_.zip, e, mapped.rw.get(), *path).value_or(0);
      return row(e, "add", *path);
    }
    if (auto why = localWins(local->second, host_.nowNanos(), mapped.rw != nullptr, mapped.key)) {
      return skip(e, *path, *why);
    }
    const auto size = writtenSize(*pack_.zip, e, mapped.rw.get(), *path);
    if (!size) return row(e, "fail", *path, "压缩包里的这个文件读不出来");
    if (local->second.size >= *size) return skip(e, *path, "这里的副本不比压缩包里的小");
    ++result_.Updated;
    result_.Bytes += *size;
    return row(e, "update", *path, "先备份这里的副本，再换成压缩包里更完整的");
  }

  const importRequest& req_;
  const Host& host_;
  openedPack& pack_;
  importPlan plan_;
  mapper mapper_;
  std::unordered_set<std::string> localCodex_;
  std::unordered_map<std::string, const ZipEntry*> chosen_;
  std::unordered_set<std::string> ids_;
  JobResult result_;
};

}  // namespace

Result<OrderedJson> PreviewImport(const importRequest& req, const Host& host) {
  auto pack = openForImport(req, host);
  if (!pack) return unexpected(pack.error());
  importPlan plan = planFor(host, req.app, req.paths, *pack, req.target, false);
  return preview(req, host, *pack, std::move(plan)).run();
}

}  // namespace core
