/*
 * Turns absolute paths into pack names under "workspace/" and back, picks which working
 * directories are packed, and walks folder trees into a FileMap. workspaceKey and workspaceOrigin
 * are inverse encodings: home-relative paths use "~", other POSIX paths "_", and Windows paths
 * their uppercased drive letter. collectWorkspaces drops duplicates, broad, missing, in-store and
 * nested folders, and addTree records each file and empty subfolder under a prefix the caller
 * chooses. perConversationDirs gives the per-conversation store folders that addConversationFiles
 * walks through addTree and that conversationFileTarget maps pack names back into.
 */
#include "core/stores/workspace.h"

#include <algorithm>

#include "core/base/broad.h"
#include "core/base/files.h"
#include "core/base/text.h"
#include "core/base/walk.h"

namespace core {

namespace {

constexpr std::string_view kWorkspacePrefix = "workspace/";

// A pack name is valid UTF-8 with "/" as its only separator; on POSIX a "\" is an ordinary
// character of a file name, which no pack name may hold.
bool nameable(const PathStyle& style, std::string_view s) {
  // On Windows a backslash is a path separator, so this check applies to POSIX names only.
  return text::isValidUtf8(s) && (style.isWindows() || s.find('\\') == std::string_view::npos);
}

// Accepts exactly one ASCII letter, the only first segment workspaceOrigin turns into a Windows
// drive; "_" or "AB" fail.
bool isAsciiLetter(std::string_view s) {
  return s.size() == 1 && ((s[0] >= 'a' && s[0] <= 'z') || (s[0] >= 'A' && s[0] <= 'Z'));
}

// Only ASCII lowercase letters change, so "c:\x" and "C:\x" both give "workspace/C/x".
char upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool sameOrInside(const PathStyle& style, std::string_view path, std::string_view folder) {
  return style.equal(path, folder) || style.inside(path, folder);
}

}  // namespace

const std::set<std::string, std::less<>>& skipDirs() {
  static const std::set<std::string, std::less<>> names = {
      "node_modules", ".venv",  "venv",        "__pycache__", ".next",
      ".turbo",       ".cache", ".pnpm-store", ".gradle",     ".parcel-cache"};
  return names;
}

std::optional<std::string> workspaceKey(const Host& host, std::string_view path) {
  const PathStyle style = host.style();
  // The long-path prefix is stripped before clean so different spellings of one path get one key;
  // home gets the same treatment below so the prefix match holds.
  const std::string p = style.clean(style.stripLongPrefix(path));
  if (!style.isAbs(p) || !nameable(style, p)) return std::nullopt;

  const std::string home = host.home();
  if (!home.empty()) {
    // The home folder itself does not match: only what lies below it.
    const std::string h = style.clean(style.stripLongPrefix(home)) + style.separator();
    // The added separator means only paths strictly below home match: with home "/home/ana",
    // "/home/ana/code/app" gives "workspace/~/code/app", while "/home/ana" itself falls through to
    // "workspace/_/home/ana".
    if (auto rest = style.cutPrefix(p, h)) return std::string(kWorkspacePrefix) + "~/" + style.toSlash(*rest);
  }

  // A clean absolute POSIX path starts with "/", which substr drops: "/srv/app" gives
  // "workspace/_/srv/app".
  if (!style.isWindows()) return std::string(kWorkspacePrefix) + "_/" + p.substr(1);
  const std::string vol = style.volumeName(p);
  // Only a drive-letter volume such as "D:" has a name; any other volume shape gets nothing.
  if (vol.size() != 2 || vol[1] != ':') return std::nullopt;
  std::string_view rest = std::string_view(p).substr(2);
  // Drops the separator after the drive: "D:\work\x" leaves "work\x" and gives
  // "workspace/D/work/x".
  if (!rest.empty() && style.isSeparator(rest[0])) rest.remove_prefix(1);
  return std::string(kWorkspacePrefix) + upper(vol[0]) + "/" + style.toSlash(rest);
}

std::optional<std::string> workspaceOrigin(const PathStyle& style, std::string_view name,
                                           std::string_view home) {
  if (text::hasPrefix(name, kWorkspacePrefix)) name.remove_prefix(kWorkspacePrefix.size());
  const std::size_t slash = name.find('/');
  const std::string_view first = name.substr(0, slash);
  // Splits at the first "/": "~/code/app" gives first "~" and below "code/app" in this style's
  // separators; with no "/" below stays empty.
  const std::string below =
      style.fromSlash(slash == std::string_view::npos ? std::string_view() : name.substr(slash + 1));

  if (first == "~") {
    if (home.empty()) return std::nullopt;
    return style.join(home, below);
  }
  if (!style.isWindows()) {
    // POSIX has only "~" and "_" names; a drive-letter name has no form here.
    if (first != "_") return std::nullopt;
    return style.clean("/" + below);
  }
  if (!isAsciiLetter(first)) return std::nullopt;
  // Rebuilds the drive root: "D/work/x" gives "D:\work\x".
  return style.clean(std::string(first) + ":\\" + below);
}

collectedWorkspaces collectWorkspaces(const Host& host, const std::vector<std::string>& dirs,
                                      const Paths& storeRoots) {
  const PathStyle style = host.style();
  std::vector<std::string> roots;
  // Roots are cleaned like the folders so sameOrInside compares like with like; an unset root is
  // left out.
  for (const std::string& r : {storeRoots.ClaudeDir, storeRoots.CodexDir}) {
    if (!r.empty()) roots.push_back(style.clean(style.stripLongPrefix(r)));
  }

  collectedWorkspaces out;
  std::set<std::string> seen;
  std::vector<std::string> candidates;
  for (const std::string& dir : dirs) {
    std::string folder = style.clean(style.stripLongPrefix(dir));
    // Duplicates are judged by foldKey, so spellings the style holds equal count once and the
    // first spelling is kept.
    if (folder == "." || !seen.insert(style.foldKey(folder)).second) continue;
    // Breadth is judged before existence, so a broad folder is reported even when missing, and
    // once for all its spellings.
    if (broadFolder(host, folder)) {
      out.skipped.push_back(std::move(folder));
      continue;
    }
    if (!dirExists(folder)) continue;
    // The stores travel by their own entry families.
    const bool inStore = std::any_of(roots.begin(), roots.end(),
                                     [&](const std::string& r) { return sameOrInside(style, folder, r); });
    if (!inStore) candidates.push_back(std::move(folder));
  }

  // Sorting by length puts a folder before every folder inside it, so the nested test only needs
  // the folders kept so far; stable_sort keeps input order among equal lengths. Example: ["/a/b",
  // "/a", "/c"] becomes ["/a", "/c", "/a/b"], and "/a/b" is dropped.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const std::string& a, const std::string& b) { return a.size() < b.size(); });
  for (std::string& c : candidates) {
    const bool nested = std::any_of(out.workspaces.begin(), out.workspaces.end(),
                                    [&](const std::string& kept) { return sameOrInside(style, c, kept); });
    if (!nested) out.workspaces.push_back(std::move(c));
  }
  std::sort(out.skipped.begin(), out.skipped.end());
  return out;
}

bool addTree(const std::string& root, FileMap& files, std::string_view prefix, const CancelToken* cancel,
             WalkRoot how, std::int64_t* skipped) {
  // Entries come from the local file system, whose names are POSIX names.
  const PathStyle names = PathStyle::posix();
  bool walked = false;
  const auto visit = [&](const WalkEntry& e) {
    if (isCanceled(cancel)) return WalkStep::stop;
    const bool folder = e.type == EntryType::folder;
    // Only a folder is walked; root itself never becomes an entry.
    if (e.rel.empty()) {
      // The root's entry decides the whole walk: anything but a readable folder stops it at once
      // with walked false.
      walked = folder && !e.error;
      return walked ? WalkStep::next : WalkStep::stop;
    }
    // An unreadable or unnameable folder is skipped with everything below it; such a file is just
    // left out.
    if (e.error || !nameable(names, e.name)) return folder ? WalkStep::skipFolder : WalkStep::next;
    if (folder) {
      // Matched by exact name at any depth, not only at the top.
      if (skipDirs().contains(e.name)) {
        if (skipped) ++*skipped;
        return WalkStep::skipFolder;
      }
      // Empty folders are recorded with a trailing "/" and size 0 so they survive; other folders
      // come back through their files.
      if (e.children == 0) {
        files[std::string(prefix) + e.rel + "/"] = localFile{e.path, 0, e.mtime};
      }
      return WalkStep::next;
    }
    // Half-written files of this program's own atomic writes never travel.
    if (e.type == EntryType::file && !text::hasSuffix(e.name, kTempSuffix)) {
      // Only plain files are added; entries of any other type add nothing.
      files[std::string(prefix) + e.rel] = localFile{e.path, e.size, e.mtime};
    }
    return WalkStep::next;
  };
  walkTree(root, visit, how);
  return walked;
}

std::vector<conversationDir> perConversationDirs(const Host& host, std::string_view app,
                                                 const Paths& storeRoots) {
  const PathStyle style = host.style();
  // kClaude gets one folder; every other app value gets the three folders below.
  if (app == kClaude) return {{"claude/file-history/", style.join(storeRoots.ClaudeDir, "file-history")}};
  std::vector<conversationDir> out;
  for (std::string_view name : {"generated_images", "attachments", "codex-remote-attachments"}) {
    out.push_back({"codex/" + std::string(name) + "/", style.join(storeRoots.CodexDir, name)});
  }
  return out;
}

void addConversationFiles(const Host& host, FileMap& files, std::string_view app, const Paths& storeRoots,
                          const std::set<std::string, std::less<>>& ids, const CancelToken* cancel) {
  const PathStyle style = host.style();
  for (const conversationDir& d : perConversationDirs(host, app, storeRoots)) {
    auto names = listFolder(d.dir);
    if (!names) continue;
    // Only subfolders named by an id in ids are walked; a store folder that cannot be listed is
    // skipped.
    for (const std::string& name : *names) {
      if (isCanceled(cancel)) return;
      // The store's own folder may be a link (opened through it above); a conversation's
      // folder inside it that is a link is not followed.
      if (ids.contains(name))
        addTree(style.join(d.dir, name), files, d.prefix + name + "/", cancel, WalkRoot::asIs);
    }
  }
}

std::optional<std::string> conversationFileTarget(const Host& host, std::string_view app,
                                                  const Paths& storeRoots, std::string_view name) {
  const PathStyle style = host.style();
  for (const conversationDir& d : perConversationDirs(host, app, storeRoots)) {
    if (!text::hasPrefix(name, d.prefix)) continue;
    // Example: "claude/file-history/abc/x.txt" joins "abc/x.txt" onto the file-history folder. The
    // inside test refuses names whose ".." climbs out, and also the bare prefix, whose target is
    // the folder itself.
    std::string target = style.join(d.dir, style.fromSlash(name.substr(d.prefix.size())));
    // A pack is outside input: none of its names may lead out of the folder it belongs to.
    if (!style.inside(target, style.clean(d.dir))) return std::nullopt;
    return target;
  }
  return std::nullopt;
}

}  // namespace core
