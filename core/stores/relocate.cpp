#include "core/stores/relocate.h"

#include <dirent.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "core/base/broad.h"
#include "core/base/files.h"
#include "core/base/json.h"
#include "core/base/limits.h"
#include "core/base/text.h"
#include "core/base/words.h"
#include "core/pack/zip_reader.h"
#include "core/stores/config.h"
#include "core/stores/workspace.h"

namespace core {

namespace {

constexpr std::string_view kChatFolder = "Codex 对话";
constexpr std::string_view kUnnamedFolder = "项目";
constexpr std::string_view kOutputsFolder = "其他产出文件";
constexpr std::string_view kOldHomeFolder = "用户目录";
constexpr std::string_view kExternalPrefix = "external/";

// The rest of path after folder when path is folder itself ("") or lies inside it.
std::optional<std::string_view> restIn(const PathStyle& style, std::string_view path,
                                       std::string_view folder) {
  if (style.equal(path, folder)) return std::string_view();
  if (folder.empty()) return std::nullopt;
  std::string withSep(folder);
  if (!style.isSeparator(withSep.back())) withSep += style.separator();
  return style.cutPrefix(path, withSep);
}

// True when the folder can be listed and has no entry.
bool emptyDir(const std::string& path) {
  DIR* dir = ::opendir(path.c_str());
  if (!dir) return false;
  bool empty = true;
  while (const dirent* e = ::readdir(dir)) {
    const std::string_view name = e->d_name;
    if (name != "." && name != "..") {
      empty = false;
      break;
    }
  }
  ::closedir(dir);
  return empty;
}

// What lies at a path, links not followed. A path that cannot be looked at (through a file, in
// a folder without search permission, a name too long) is an error, never a name in use: the
// next numbered name would fail the same way, forever.
enum class onDisk { nothing, folder, other };

Result<onDisk> lookAt(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return onDisk::nothing;
    return unexpected(Error::wrap(say("无法查看名字是否可用："), Error::fromErrno("lstat", path, errno)));
  }
  return S_ISDIR(st.st_mode) ? onDisk::folder : onDisk::other;
}

// How many names one numbered search tries before it gives up.
constexpr int kMaxNames = 10000;

// folder/name (n 1), then folder/"name (2)", "name (3)", ...: the first that isFree accepts,
// trying from n on; n is then the number of the name taken. Stops with isFree's error, with
// the canceled error once cancel is set, and after kMaxNames names.
template <class IsFree>
Result<std::string> firstFree(const PathStyle& style, std::string_view folder, std::string_view name,
                              IsFree isFree, const CancelToken* cancel, int& n) {
  for (const int last = n + kMaxNames; n < last; ++n) {
    if (isCanceled(cancel)) return unexpected(canceledError());
    std::string candidate = style.join(folder, n == 1 ? std::string(name) : fmt::format("{} ({})", name, n));
    const Result<bool> free = isFree(candidate);
    if (!free) return unexpected(free.error());
    if (*free) return candidate;
  }
  return unexpected(Error(sayf("找不到可用的名字：{}", style.join(folder, name)), ErrorKind::exists));
}

// An element that names something inside its folder.
bool plainName(const PathStyle& style, std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         std::none_of(name.begin(), name.end(), [&](char c) { return style.isSeparator(c); });
}

}  // namespace

std::string relocator::oldKey(std::string_view old) const {
  return folderKey(oldStyle_, old);
}

std::string relocator::newRest(std::string_view rest) const {
  if (oldStyle_.kind() == newStyle_.kind()) return std::string(rest);
  return newStyle_.fromSlash(oldStyle_.toSlash(rest));
}

relocator::relocator(const Host& host, std::string target, pathMover mover, std::string packHome)
    : host_(&host),
      oldStyle_(mover.style),
      newStyle_(host.style()),
      target_(std::move(target)),
      mover_(std::move(mover)),
      packHome_(std::move(packHome)) {}

relocator relocator::newRelocator(const Host& host, std::string_view target, pathMover mover,
                                  std::string packHome) {
  relocator r(host, host.style().clean(target), std::move(mover), std::move(packHome));
  std::vector<std::string> homes = {r.packHome_};
  homes.insert(homes.end(), r.mover_.oldHomes.begin(), r.mover_.oldHomes.end());
  homes.push_back(r.mover_.newHome);
  for (const std::string& home : homes) {
    if (!home.empty()) r.chatRoots_.push_back(r.oldStyle_.join({home, "Documents", "Codex"}));
  }
  r.loadMap();
  return r;
}

void relocator::loadMap() {
  const auto text = readFile(newStyle_.join(target_, kMapFileName), kStoreDocumentLimit);
  if (!text) return;
  const auto map = parseJson(*text);
  if (!map || !map->is_object()) return;
  for (const auto& [old, now] : map->items()) {
    if (old.empty() || !now.is_string()) continue;
    const std::string folder = newStyle_.clean(now.get_ref<const std::string&>());
    // A decision that would lead out of the target, or through a link, is not followed.
    if (!newStyle_.isAbs(folder) || !ownedBelow(folder)) continue;
    remember(old, folder);
  }
}

void relocator::remember(std::string_view old, std::string_view now) {
  const std::string key = oldKey(old);
  if (!m_.contains(key)) {
    olds_.emplace_back(old);
    byClean_.try_emplace(oldKey(oldStyle_.clean(old)), key);
  }
  m_[key] = std::string(now);
  used_.insert(newStyle_.foldKey(now));
}

std::string relocator::mapText() const {
  std::vector<std::string> names = olds_;
  std::sort(names.begin(), names.end());
  OrderedJson map = OrderedJson::object();
  for (const std::string& name : names) map[name] = m_.at(oldKey(name));
  return writeJsonIndented(map);
}

Status relocator::save() const {
  return writeAtomic(newStyle_.join(target_, kMapFileName), mapText());
}

bool relocator::ownedBelow(const std::string& path) const {
  const auto rest = restIn(newStyle_, path, target_);
  if (!rest || rest->empty()) return false;
  // Each folder from the target down, as far as they exist.
  for (std::size_t i = 0; i <= rest->size(); ++i) {
    if (i < rest->size() && !newStyle_.isSeparator((*rest)[i])) continue;
    const auto what = lookAt(newStyle_.join(target_, rest->substr(0, i)));
    if (!what || *what == onDisk::other) return false;
    if (*what == onDisk::nothing) return true;
  }
  return true;
}

std::string relocator::chatFolder() const {
  return newStyle_.join(target_, kChatFolder);
}

std::optional<std::string> relocator::chatPlace(std::string_view old) const {
  for (const std::string& root : chatRoots_) {
    const auto rest = restIn(oldStyle_, old, root);
    if (!rest || rest->empty()) continue;
    std::string folder = newStyle_.join({target_, kChatFolder, newRest(*rest)});
    if (ownedBelow(folder)) return folder;
    return std::nullopt;
  }
  return std::nullopt;
}

Result<bool> relocator::nameFree(const std::string& candidate) const {
  if (used_.contains(newStyle_.foldKey(candidate))) return false;
  const auto what = lookAt(candidate);
  if (!what) return unexpected(what.error());
  switch (*what) {
    case onDisk::nothing:
      return true;
    case onDisk::folder:
      return emptyDir(candidate);
    case onDisk::other:
      return false;
  }
  return false;
}

void relocator::fail(Error error) {
  if (!error_) error_ = std::move(error);
}

void relocator::makeFolder(const std::string& folder) {
  unmade_.erase(newStyle_.foldKey(folder));
  if (create_ && !dirExists(folder) && makeDirs(folder)) created_.push_back(folder);
}

std::string relocator::assign(std::string_view old, bool make) {
  if (error_) return "";
  const std::string key = oldKey(old);
  if (const auto it = m_.find(key); it != m_.end()) {
    active_.insert(key);
    return it->second;
  }
  std::string chosen;
  if (auto chat = chatPlace(old)) {
    chosen = std::move(*chat);
  } else {
    std::string base = oldStyle_.base(old);
    if (!plainName(oldStyle_, base) || !plainName(newStyle_, base)) base = kUnnamedFolder;
    // The names a search for this base found taken stay taken (used_ only grows): the next
    // search goes on after the last name given, so that many folders of one name cost no
    // more than one each.
    int& n = nextNumber_.try_emplace(newStyle_.foldKey(base), 1).first->second;
    auto found = firstFree(
        newStyle_, target_, base, [this](const std::string& c) { return nameFree(c); }, cancel_, n);
    if (!found) {
      fail(found.error());
      return "";
    }
    chosen = std::move(*found);
  }
  if (!make) {
    unmade_.insert(newStyle_.foldKey(chosen));
  } else {
    makeFolder(chosen);
  }
  remember(old, chosen);
  active_.insert(key);
  return chosen;
}

std::optional<std::pair<std::string, std::string>> relocator::decided(std::string_view p,
                                                                      bool underTargetOnly) {
  // The innermost decided folder holding p: p and its parents looked up, innermost first.
  for (std::string at(p);;) {
    if (const auto it = byClean_.find(oldKey(at)); it != byClean_.end()) {
      const std::string& now = m_.at(it->second);
      const auto rest = restIn(oldStyle_, p, at);
      if (rest && (!underTargetOnly || newStyle_.inside(now, target_))) {
        active_.insert(it->second);
        return std::make_pair(now, std::string(*rest));
      }
    }
    std::string up = oldStyle_.parent(at);
    if (up == at) return std::nullopt;
    at = std::move(up);
  }
}

std::string relocator::place(std::string_view path, bool make) {
  if (path.empty() || error_) return "";
  // A Mac's /private/tmp is its /tmp: as broad, and one folder below.
  const std::string p = outsidePrivate(oldStyle_, oldStyle_.clean(oldStyle_.stripLongPrefix(path)));
  if (auto d = decided(p, false)) {
    // A folder decided without its folder made gets it once a working folder lands there.
    if (make && d->second.empty() && unmade_.contains(newStyle_.foldKey(d->first))) makeFolder(d->first);
    return newStyle_.join(d->first, newRest(d->second));
  }
  for (const std::string& root : chatRoots_) {
    if (!oldStyle_.equal(p, root)) continue;
    std::string chat = chatFolder();
    if (create_) (void)makeDirs(chat);
    return chat;
  }
  std::string moved = mover_.move(p);
  if (broadFolderNamed(*host_, moved, mover_.newHome)) return moved;
  return assign(p, make);
}

std::optional<std::string> relocator::placeEntry(std::string_view path, bool folder) {
  if (path.empty() || error_) return std::nullopt;
  const std::string p = oldStyle_.clean(oldStyle_.stripLongPrefix(path));
  std::string dest;
  if (!folder) {
    const std::string name = oldStyle_.base(p);
    if (!plainName(oldStyle_, name) || !plainName(newStyle_, name)) return std::nullopt;
    const auto dir = placeEntry(oldStyle_.parent(p), true);
    if (!dir) return std::nullopt;
    dest = newStyle_.join(*dir, name);
  } else if (auto d = decided(p, true)) {
    dest = newStyle_.join(d->first, newRest(d->second));
  } else if (std::any_of(chatRoots_.begin(), chatRoots_.end(),
                         [&](const std::string& root) { return oldStyle_.equal(p, root); })) {
    dest = chatFolder();
  } else {
    dest = assign(p);
  }
  if (!newStyle_.inside(dest, target_)) return std::nullopt;
  return dest;
}

lineRewriter relocator::rewriter() const {
  std::vector<std::string> placed;
  for (const std::string& old : olds_) {
    if (active_.contains(oldKey(old))) placed.push_back(old);
  }
  std::stable_sort(placed.begin(), placed.end(),
                   [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  lineRewriter r(oldStyle_, newStyle_);
  for (const std::string& old : placed) r.addPath(old, m_.at(oldKey(old)));
  // Without a home here, paths below the old homes have nowhere to go and stay as they are.
  if (!mover_.newHome.empty()) {
    for (const std::string& home : mover_.oldHomes) r.addPath(home, mover_.newHome);
  }
  return r;
}

std::optional<std::string> relocator::outputTarget(std::string_view key) const {
  if (!text::hasPrefix(key, kExternalPrefix)) return std::nullopt;
  const std::string_view rest = key.substr(kExternalPrefix.size());
  if (!safeEntryName(rest) || rest.back() == '/') return std::nullopt;
  const std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view first = rest.substr(0, slash);
  const std::string below = newStyle_.fromSlash(rest.substr(slash + 1));
  return newStyle_.join({target_, kOutputsFolder, first == "~" ? kOldHomeFolder : first, below});
}

std::vector<std::pair<std::string, std::string>> relocator::outputPairs(
    const std::vector<std::string>& names) const {
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const std::string& name : names) {
    const auto now = outputTarget(name);
    if (!now) continue;
    const auto old =
        workspaceOrigin(oldStyle_, "workspace/" + name.substr(kExternalPrefix.size()), packHome_);
    if (old) pairs.emplace_back(*old, *now);
  }
  return pairs;
}

std::string SuggestTarget(const Host& host, std::string_view app) {
  const PathStyle style = host.style();
  // Only a suggestion, named in the user's language: an import records the folder it used.
  const std::string name(app == kClaude ? say("Claude 对话迁移") : say("ChatGPT 对话迁移"));
  const std::string base = style.isWindows() && dirExists("D:\\") ? "D:\\" : host.home();
  // A folder an earlier import used is offered again: importing there re-uses its decisions.
  const auto reusable = [&](const std::string& folder) -> Result<bool> {
    const auto what = lookAt(folder);
    if (!what) return unexpected(what.error());
    switch (*what) {
      case onDisk::nothing:
        return true;
      case onDisk::folder:
        return emptyDir(folder) || fileExists(style.join(folder, kMapFileName));
      case onDisk::other:
        return false;
    }
    return false;
  };
  // When no name can be found, the first one: an import there says clearly why it fails.
  int n = 1;
  return firstFree(style, base, name, reusable, nullptr, n).value_or(style.join(base, name));
}

}  // namespace core
