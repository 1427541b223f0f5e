#include "core/jobs/plan.h"

#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "core/base/files.h"
#include "core/base/limits.h"
#include "core/base/text.h"
#include "core/base/words.h"
#include "core/claude/projects.h"
#include "core/codex/rollout.h"
#include "core/pack/pack_system.h"
#include "core/stores/path_mover.h"
#include "core/stores/workspace.h"

namespace core {

namespace {

constexpr std::string_view kProjects = "claude/projects/";
constexpr std::string_view kAppSessions = "claude/app-sessions/";
constexpr std::string_view kTranscriptSuffix = ".jsonl";
constexpr std::string_view kWorkspacePrefix = "workspace/";

// A working folder of the pack that may decide where something goes: absolute, and a name the
// file system can hold. Anything else counts as unknown.
std::string usableCwd(const PathStyle& style, std::string cwd) {
  if (cwd.find('\0') != std::string::npos || !style.isAbs(style.stripLongPrefix(cwd))) return "";
  return cwd;
}

// The project folder Claude Code here names for a new working folder.
std::string projectFolderFor(const Host& host, const std::string& cwd) {
  return claudeProjectName(host.style().isWindows() ? cwd : physicalPath(cwd));
}

// The path style of the pack's old paths.
PathStyle packStyle(const Host& host, const planInput& in) {
  return packPathStyle(packSystem(in.manifest.Home, in.entries), host.style());
}

// A top-level transcript of a Claude pack: "claude/projects/<project>/<session>.jsonl".
struct transcript {
  const ZipEntry* entry;
  std::string project;
  std::string sid;
  std::string cwd;  // its first usable working folder
};

std::vector<transcript> topTranscripts(const PathStyle& style, const planInput& in) {
  std::vector<transcript> tops;
  for (const ZipEntry& e : in.entries) {
    const claudeKeyParts parts = claudeSplit(e.name);
    if (!parts.found || parts.rest.find('/') != std::string::npos ||
        !text::hasSuffix(parts.rest, kTranscriptSuffix)) {
      continue;
    }
    std::string sid = parts.rest.substr(0, parts.rest.size() - kTranscriptSuffix.size());
    tops.push_back({&e, parts.project, std::move(sid), usableCwd(style, entryCwd(*in.pack, e))});
  }
  return tops;
}

// A desktop record of the pack, before planning moves its working folder.
struct meta {
  std::string rel;
  std::string sid;
  std::string cwd;
  Json obj;
};

std::optional<meta> readMeta(const PathStyle& style, const ZipReader& pack, const ZipEntry& e) {
  auto stream = pack.openEntry(e);
  if (!stream) return std::nullopt;
  const auto bytes = readAll(**stream, kDesktopRecordLimit);
  if (!bytes) return std::nullopt;
  auto obj = parseJson(*bytes);
  if (!obj || !obj->is_object()) return std::nullopt;
  const std::string* sid = jsonString(*obj, "cliSessionId");
  const std::string* cwd = jsonString(*obj, "cwd");
  if (!sid || sid->empty() || !cwd) return std::nullopt;
  std::string usable = usableCwd(style, *cwd);
  if (usable.empty()) return std::nullopt;
  const std::string_view below = std::string_view(e.name).substr(kAppSessions.size());
  const std::size_t slash = below.rfind('/');
  std::string rel = slash == std::string_view::npos ? "." : std::string(below.substr(0, slash));
  return meta{std::move(rel), *sid, std::move(usable), std::move(*obj)};
}

std::vector<std::string> entryNames(const planInput& in) {
  std::vector<std::string> names;
  for (const ZipEntry& e : in.entries) names.push_back(e.name);
  return names;
}

// The relocator of a plan, and its place() that keeps each decision for describePlan.
importPlan startPlan(const Host& host, const planInput& in, std::string_view app,
                     const std::vector<std::string>& homes) {
  pathMover mover = newPathMover(packStyle(host, in), host.style(), host.home(), homes);
  importPlan plan{
      std::string(app), relocator::newRelocator(host, in.target, std::move(mover), in.manifest.Home), {}};
  plan.reloc.createFolders(in.createFolders);
  plan.reloc.cancelWith(in.cancel);
  plan.keys = entryNames(in);
  return plan;
}

// Places old folders, each decision kept for describePlan as first made.
class notedPlacer {
 public:
  explicit notedPlacer(importPlan& plan) : plan_(plan) {}
  // make: as relocator::place.
  std::string operator()(const std::string& old, bool make = true) {
    std::string now = plan_.reloc.place(old, make);
    if (!old.empty() && noted_.insert(old).second) plan_.folders.emplace_back(old, now);
    return now;
  }

 private:
  importPlan& plan_;
  std::unordered_set<std::string> noted_;
};

// The workspaces of the manifest that the pack carries a file or folder of, by their cleaned
// keys: only their folders are made before the entries land. The entries come in name order,
// so a folder's files share the answer of the one before.
std::unordered_set<std::string> carriedWorkspaces(const PathStyle& style, const planInput& in) {
  std::unordered_set<std::string> workspaces, carried;
  for (const std::string& ws : in.manifest.Workspaces) workspaces.insert(style.foldKey(style.clean(ws)));
  std::string lastParent;
  const auto note = [&](std::string_view name) {
    const auto origin = workspaceOrigin(style, name, in.manifest.Home);
    if (!origin) return;
    std::string at = style.foldKey(style.clean(*origin));
    if (workspaces.contains(at)) {
      carried.insert(at);
      return;
    }
    at = style.parent(at);
    if (at == lastParent) return;
    lastParent = at;
    for (;; at = style.parent(at)) {
      if (workspaces.contains(at)) {
        carried.insert(at);
        return;
      }
      if (style.parent(at) == at) return;
    }
  };
  for (const ZipEntry& e : in.entries) {
    if (text::hasPrefix(e.name, kWorkspacePrefix)) note(e.name);
  }
  for (const std::string& folder : in.folders) note(folder);
  return carried;
}

// Places the manifest's workspaces in its order; the folder of one the pack carries nothing
// of is not made (an empty folder per listed name is not what the user moved).
void placeWorkspaces(const PathStyle& style, const planInput& in, notedPlacer& placeNoted) {
  const std::unordered_set<std::string> carried = carriedWorkspaces(style, in);
  for (const std::string& ws : in.manifest.Workspaces)
    placeNoted(ws, carried.contains(style.foldKey(style.clean(ws))));
}

// Whether one folder holds the other or is the same. Rewriting a folder that holds a session's
// working folder into that session's new folder would move every sibling into it; one inside
// it would lose its own name. The relocator's pairs already place both where they belong.
bool related(const PathStyle& style, std::string_view a, std::string_view b) {
  const std::string x = style.clean(style.stripLongPrefix(a)), y = style.clean(style.stripLongPrefix(b));
  return style.equal(x, y) || style.inside(x, y) || style.inside(y, x);
}

using pathPairs = std::vector<std::pair<std::string, std::string>>;

// Claude Code records paths inside its own project folders: the memory folder in the system
// prompt it keeps and sends again when a conversation is resumed, large tool outputs kept in
// the session's folder. Such a path under the old home's .claude follows its project folder
// to the new name in this computer's Claude folder; so does the project's folder among its
// temporary files (/tmp/claude-UID/PROJECT/SESSION/tasks/...), as a path element of its own.
// own: a project whose session goes to another folder than the project's (a session with a
// desktop record). style: the old paths'; newStyle: this computer's.
pathPairs projectDirPairs(const PathStyle& style, const PathStyle& newStyle, const planInput& in,
                          const std::map<std::string, std::string, std::less<>>& renamed,
                          const std::pair<std::string, std::string>& own) {
  pathPairs pairs;
  const bool homeKnown = !in.claudeDir.empty() && !in.manifest.Home.empty();
  const auto add = [&](const std::string& old, const std::string& now) {
    pairs.emplace_back("/" + old, "/" + now);
    if (homeKnown)
      pairs.emplace_back(style.join({in.manifest.Home, ".claude", "projects", old}),
                         newStyle.join({in.claudeDir, "projects", now}));
  };
  for (const auto& [old, now] : renamed) add(old, old == own.first ? own.second : now);
  if (!own.first.empty() && !renamed.contains(own.first)) add(own.first, own.second);
  return pairs;
}

std::shared_ptr<const lineRewriter> shared(lineRewriter rw) {
  return std::make_shared<const lineRewriter>(rw.longestFirst());
}

}  // namespace

std::string entryCwd(const ZipReader& pack, const ZipEntry& entry) {
  auto stream = pack.openEntry(entry);
  if (!stream) return "";
  auto text = openRollout(entry.name, std::move(*stream));
  if (!text) return "";
  return firstCwd(**text);
}

importPlan planClaude(const Host& host, const planInput& in) {
  const PathStyle style = packStyle(host, in);
  const std::vector<transcript> tops = topTranscripts(style, in);

  // 1. The working folder of every project of the pack.
  projectCwds cwds;
  if (!in.manifest.Cwds.empty()) {
    for (const auto& [project, cwd] : in.manifest.Cwds) {
      if (std::string usable = usableCwd(style, cwd); !usable.empty())
        cwds.emplace(project, std::move(usable));
    }
  } else {
    cwdCandidates candidates;
    for (const transcript& t : tops) {
      if (!t.cwd.empty()) candidates[t.project].push_back(t.cwd);
    }
    cwds = pickCwds(candidates);
  }

  // 2-4. The homes of the old computer, and the desktop records.
  std::vector<std::string> homes = {in.manifest.Home};
  std::map<std::string, std::string, std::less<>> sessCwd, sessProj;
  for (const transcript& t : tops) {
    sessCwd[t.sid] = t.cwd;
    sessProj[t.sid] = t.project;
    homes.push_back(guessHome(style, t.cwd));
  }
  for (const auto& [project, cwd] : cwds) homes.push_back(guessHome(style, cwd));
  // Sessions that ran in a working folder of their own beside their project folder's.
  std::map<std::string, std::string, std::less<>> ownCwd;
  for (const auto& [sid, cwd] : in.manifest.SessionCwds) {
    std::string usable = usableCwd(style, cwd);
    if (usable.empty() || !sessProj.contains(sid)) continue;
    homes.push_back(guessHome(style, usable));
    ownCwd.emplace(sid, std::move(usable));
  }
  std::vector<meta> metas;
  for (const ZipEntry& e : in.entries) {
    if (!text::hasPrefix(e.name, kAppSessions)) continue;
    if (auto m = readMeta(style, *in.pack, e)) {
      homes.push_back(guessHome(style, m->cwd));
      metas.push_back(std::move(*m));
    }
  }
  // A session's desktop record decides its working folder before anything else does.
  for (const meta& m : metas) ownCwd.erase(m.sid);

  // 5-9. Every folder decision: workspaces, records, projects, sessions without a record, then
  // the sessions' own working folders.
  importPlan plan = startPlan(host, in, "claude", homes);
  notedPlacer placeNoted(plan);
  placeWorkspaces(style, in, placeNoted);
  std::map<std::string, std::string, std::less<>> sidCwd, sidOld;
  for (meta& m : metas) {
    sidOld[m.sid] = m.cwd;
    std::string now = placeNoted(m.cwd);
    plan.sessionProj[m.sid] = projectFolderFor(host, now);
    sidCwd[m.sid] = now;
    plan.metas.push_back({std::move(m.rel), std::move(m.obj), m.sid, std::move(now), nullptr});
  }
  for (const auto& [project, cwd] : cwds) plan.projRename[project] = projectFolderFor(host, placeNoted(cwd));
  for (const transcript& t : tops) {
    if (!sidCwd.contains(t.sid)) placeNoted(t.cwd);
  }
  for (const auto& [sid, cwd] : ownCwd) plan.sessionProj[sid] = projectFolderFor(host, placeNoted(cwd));

  // 10-12. The rewriters: one shared by the pack, one per session filed apart. Every list
  // runs longest old path first, so a session folder never takes over a longer folder in it.
  const lineRewriter base = plan.reloc.rewriter().withFiles(plan.reloc.outputPairs(plan.keys));
  plan.general = shared(base.with(projectDirPairs(style, host.style(), in, plan.projRename, {})));
  // Paths into the session's old project folder go to its own new one.
  const auto sessionPairs = [&](const std::string& sid) {
    const auto own = sessProj.find(sid);
    return projectDirPairs(style, host.style(), in, plan.projRename,
                           {own == sessProj.end() ? "" : own->second, plan.sessionProj.at(sid)});
  };
  // A session in a working folder of its own keeps the project's other folders where the
  // relocator puts them: they belong to other conversations.
  for (const auto& [sid, cwd] : ownCwd) plan.sessionRw[sid] = shared(base.with(sessionPairs(sid)));
  for (const auto& [sid, now] : sidCwd) {
    auto pairs = sessionPairs(sid);
    const auto addUnrelated = [&](const std::string& old) {
      if (!old.empty() && !related(style, old, sidOld.at(sid))) pairs.emplace_back(old, now);
    };
    if (auto it = sessCwd.find(sid); it != sessCwd.end()) addUnrelated(it->second);
    if (auto proj = sessProj.find(sid); proj != sessProj.end()) {
      if (auto it = cwds.find(proj->second); it != cwds.end()) addUnrelated(it->second);
    }
    plan.sessionRw[sid] = shared(base.with(pairs));
  }
  for (claudeMetaImport& m : plan.metas) {
    std::shared_ptr<const lineRewriter> rw = plan.sessionRw.at(m.sid);
    if (rw->empty()) continue;
    m.rw = [rw](std::string_view line) {
      std::string out;
      return std::string(rw->line(line, out));
    };
  }

  // 13. Conversations deleted in the desktop application here stay deleted.
  plan.deleted = loadClaudeApp(host).deleted;
  return plan;
}

importPlan planCodex(const Host& host, const planInput& in) {
  const PathStyle style = packStyle(host, in);
  std::vector<std::string> homes = {in.manifest.Home};
  std::vector<std::string> rolloutCwds;
  for (const ZipEntry& e : in.entries) {
    if (e.name.find("/rollout-") == std::string::npos) continue;
    std::string cwd = usableCwd(style, entryCwd(*in.pack, e));
    homes.push_back(guessHome(style, cwd));
    rolloutCwds.push_back(std::move(cwd));
  }
  for (const auto& [id, place] : in.manifest.CodexPlaces) {
    homes.push_back(guessHome(style, place.Root));
    homes.push_back(guessHome(style, place.Hint));
  }
  importPlan plan = startPlan(host, in, "codex", homes);
  notedPlacer placeNoted(plan);
  placeWorkspaces(style, in, placeNoted);
  for (const std::string& cwd : rolloutCwds) placeNoted(cwd);
  for (const auto& [id, place] : in.manifest.CodexPlaces) placeNoted(usableCwd(style, place.Root));
  plan.general = shared(plan.reloc.rewriter().withFiles(plan.reloc.outputPairs(plan.keys)));
  return plan;
}

mappedKey importPlan::mapKey(std::string_view key) const {
  mappedKey out{std::string(key), nullptr};
  if (app != "claude") {
    if (key.find("/rollout-") != std::string_view::npos && !general->empty()) out.rw = general;
    return out;
  }
  const claudeKeyParts parts = claudeSplit(key);
  // A file directly in projects/ belongs to no project folder: it keeps its key.
  if (!parts.found) return out;
  std::string project;
  std::shared_ptr<const lineRewriter> rw;
  if (auto it = sessionProj.find(claudeSessionOf(key)); it != sessionProj.end()) {
    project = it->second;
    rw = sessionRw.at(it->first);
  } else if (auto p = projRename.find(parts.project); p != projRename.end()) {
    project = p->second;
    rw = general;
  }
  if (project.empty()) return out;
  out.key = std::string(kProjects) + project + "/" + parts.rest;
  if (text::hasSuffix(parts.rest, kTranscriptSuffix) && rw && !rw->empty()) out.rw = std::move(rw);
  return out;
}

bool importPlan::skip(std::string_view key) const {
  const std::string sid = claudeSessionOf(key);
  return !sid.empty() && deleted.contains(sid);
}

namespace {

std::string rewriterName(const importPlan& plan, const std::shared_ptr<const lineRewriter>& rw) {
  if (!rw) return "";
  if (rw == plan.general) return "general";
  for (const auto& [sid, own] : plan.sessionRw) {
    if (own == rw) return "session " + sid;
  }
  return "";
}

OrderedJson pairsJson(const lineRewriter& rw) {
  OrderedJson pairs = OrderedJson::array();
  for (const rewritePair& p : rw.pairs()) pairs.push_back(OrderedJson::array({p.from, p.to}));
  return pairs;
}

}  // namespace

void describePlanEntries(const importPlan& plan, const std::function<void(const OrderedJson&)>& each) {
  for (const std::string& key : plan.keys) {
    OrderedJson e = OrderedJson::object();
    e["key"] = key;
    if (plan.skip(key)) {
      e["skipped"] = "removed";
    } else {
      const mappedKey m = plan.mapKey(key);
      e["local"] = m.key;
      const std::string rw = rewriterName(plan, m.rw);
      e["rewriter"] = rw.empty() ? OrderedJson() : OrderedJson(rw);
    }
    each(e);
  }
}

OrderedJson describePlanRest(const importPlan& plan) {
  OrderedJson folders = OrderedJson::array();
  for (const auto& [old, now] : plan.folders) folders.push_back(OrderedJson::array({old, now}));
  OrderedJson rewriters = OrderedJson::object();
  if (plan.general) rewriters["general"] = pairsJson(*plan.general);
  for (const auto& [sid, rw] : plan.sessionRw) rewriters["session " + sid] = pairsJson(*rw);
  OrderedJson records = OrderedJson::array();
  for (const claudeMetaImport& m : plan.metas) {
    OrderedJson r = OrderedJson::object();
    const std::string* sessionId = jsonString(m.obj, "sessionId");
    r["sessionId"] = sessionId ? *sessionId : "";
    r["cliSessionId"] = m.sid;
    r["rel"] = m.rel;
    r["cwd"] = m.cwd;
    records.push_back(std::move(r));
  }
  OrderedJson out = OrderedJson::object();
  out["folders"] = std::move(folders);
  out["rewriters"] = std::move(rewriters);
  out["records"] = std::move(records);
  return out;
}

OrderedJson describePlan(const importPlan& plan) {
  OrderedJson out = OrderedJson::object();
  out["entries"] = OrderedJson::array();
  describePlanEntries(plan, [&](const OrderedJson& e) { out["entries"].push_back(e); });
  OrderedJson rest = describePlanRest(plan);
  for (auto& [key, value] : rest.items()) out[key] = std::move(value);
  return out;
}

std::string describePlanText(const importPlan& plan) {
  const OrderedJson d = describePlan(plan);
  const auto str = [](const OrderedJson& v) { return v.is_string() ? v.get<std::string>() : std::string(); };
  std::string out;
  for (const OrderedJson& e : d["entries"]) {
    if (e.contains("skipped")) {
      out += sayf("跳过 {}（本机已删除这个对话）\n", str(e["key"]));
      continue;
    }
    const std::string rw = str(e["rewriter"]);
    out += rw.empty() ? sayf("条目 {} -> {}\n", str(e["key"]), str(e["local"]))
                      : sayf("条目 {} -> {}（改写：{}）\n", str(e["key"]), str(e["local"]), rw);
  }
  for (const OrderedJson& f : d["folders"]) out += sayf("文件夹 {} -> {}\n", str(f[0]), str(f[1]));
  for (const auto& [name, pairs] : d["rewriters"].items()) {
    for (const OrderedJson& p : pairs) out += sayf("改写 {}：{} -> {}\n", name, str(p[0]), str(p[1]));
  }
  for (const OrderedJson& r : d["records"]) {
    out +=
        sayf("记录 {}.json（{}）工作文件夹 {}\n", str(r["sessionId"]), str(r["cliSessionId"]), str(r["cwd"]));
  }
  return out;
}

}  // namespace core
