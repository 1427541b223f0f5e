/*
 * Chooses the record folder of the account signed in here and writes imported "local_*.json"
 * records into it. claudeActiveDir scans the same metadata roots the reader uses, ranking every
 * root/account/inner folder by account match, newest time and inner name. claudeMetaFor moves the
 * record's paths to the local working folder and strips live-state keys, and claudeRecordName
 * checks that the sessionId can serve as a file name. writeClaudeMeta clears leftover temporary
 * files, gathers the ids already listed, then creates each new record without replacing an
 * existing file.
 */
#include "core/claude/app_records_write.h"

#include <algorithm>
#include <array>
#include <set>

#include "core/base/files.h"
#include "core/base/limits.h"
#include "core/base/text.h"
#include "core/base/walk.h"

namespace core {

namespace {

constexpr std::string_view kRecordPrefix = "local_";
constexpr std::string_view kRecordSuffix = ".json";
// The longest file name the file systems of the three platforms take, in bytes.
constexpr std::size_t kMaxFileName = 255;

// Keys of the old computer's live state: a record that kept them would show a turn in
// progress, a browser tab or a remote session that do not exist here.
constexpr std::array<std::string_view, 10> kLiveStateKeys = {"turnOpenAt",
                                                             "chromeTabGroupId",
                                                             "bridgeSessionIds",
                                                             "remoteControlUserEnabled",
                                                             "steeredByRemoteClient",
                                                             "interruptedAwaitingPerson",
                                                             "priorErrorMark",
                                                             "queryCrashes",
                                                             "pendingSystemReminder",
                                                             "terminalClaudeTabOrdinal"};

bool isRecordFile(std::string_view name) {
  return text::hasPrefix(name, kRecordPrefix) && text::hasSuffix(name, kRecordSuffix);
}

std::vector<std::string> sortedNames(const std::string& dir) {
  auto names = listFolder(dir);
  return names ? std::move(*names) : std::vector<std::string>{};
}

std::int64_t mtimeOf(const std::string& path) {
  // A path that cannot be read counts as time 0, so it never outranks a folder with a real time.
  const auto info = statEntry(path, true);
  return info ? info->mtime : 0;
}

// The account config.json beside a metadata root names; empty when it names none.
std::string namedAccount(const PathStyle& style, const std::string& root) {
  // config.json is read from the root's parent, and any read or parse failure means no account is
  // named.
  const auto text = readFile(style.toSlash(style.join(style.parent(root), "config.json")), kStoreDocumentLimit);
  if (!text) return "";
  const auto doc = parseJson(*text);
  if (!doc || !doc->is_object()) return "";
  const std::string* account = jsonString(*doc, "lastKnownAccountUuid");
  return account ? *account : "";
}

struct candidate {
  std::string dir;
  std::string innerName;
  bool known = false;
  std::int64_t latest = 0;
};

}  // namespace

std::string claudeActiveDir(const Host& host, std::string_view rel) {
  const PathStyle style = host.style();
  const std::size_t slash = rel.find('/');
  // The inner name for the last tiebreak; a rel with no '/' gives an empty one.
  const std::string_view inner = slash == std::string_view::npos ? std::string_view() : rel.substr(slash + 1);
  bool accountNamed = false;
  std::vector<candidate> candidates;
  for (const std::string& root : claudeMetaRoots(host)) {
    if (!dirExists(style.toSlash(root))) continue;
    const std::string account = namedAccount(style, root);
    // Remembered across all roots: once any config names an account, only a folder of that account
    // may be chosen.
    accountNamed = accountNamed || !account.empty();
    for (const std::string& accountName : sortedNames(style.toSlash(root))) {
      const std::string accountDir = style.join(root, accountName);
      for (const std::string& innerName : sortedNames(style.toSlash(accountDir))) {
        const std::string dir = style.join(accountDir, innerName);
        if (!dirExists(style.toSlash(dir))) continue;
        candidate c{dir, innerName, !account.empty() && text::equalFold(accountName, account),
                    mtimeOf(style.toSlash(dir))};
        for (const std::string& name : sortedNames(style.toSlash(dir))) {
          if (isRecordFile(name))
            c.latest = std::max(c.latest, mtimeOf(style.toSlash(style.join(dir, name))));
        }
        candidates.push_back(std::move(c));
      }
    }
  }
  if (candidates.empty()) return "";
  const candidate* best = &candidates.front();
  for (const candidate& c : candidates) {
    // Known account first, then larger latest, then a match of the inner name; a full tie keeps
    // the earlier folder. E.g. A (unknown, latest 200) and B (known, latest 100): B wins.
    if ((c.known && !best->known) || (c.known == best->known && c.latest > best->latest) ||
        (c.known == best->known && c.latest == best->latest && c.innerName == inner &&
         best->innerName != inner)) {
      best = &c;
    }
  }
  // Returns no folder rather than let records go into another account's folder.
  if (accountNamed && !best->known) return "";
  return best->dir;
}

Result<std::string> claudeMetaFor(const claudeMetaImport& import) {
  if (!import.obj.is_object()) return unexpected(Error("record is not a JSON object", ErrorKind::invalid));
  Json obj = import.obj;
  if (import.rw) {
    // The rewrite sees the record as compact JSON text; a result that does not parse as an object
    // is dropped and the original members stay.
    auto rewritten = parseJson(import.rw(writeJson(obj)));
    if (rewritten && rewritten->is_object()) obj = std::move(*rewritten);
  }
  obj["cwd"] = import.cwd;
  for (const char* key : {"originCwd", "gitAnchorsFolderRealpath"}) {
    // These two are overwritten only when present, unlike cwd, which is set in every case.
    if (obj.contains(key)) obj[key] = import.cwd;
  }
  if (auto place = obj.find("folderPlace"); place != obj.end() && place->is_object()) {
    (*place)["cwd"] = import.cwd;
    (*place)["realPath"] = import.cwd;
  }
  // Erasing an absent key does nothing, so records lacking any of these keys pass unchanged.
  for (std::string_view key : kLiveStateKeys) obj.erase(std::string(key));
  return writeJson(obj);
}

bool claudeRecordName(std::string_view sessionId) {
  // Room is kept for the ".json" suffix, so a sessionId may be at most 250 bytes.
  if (!text::hasPrefix(sessionId, kRecordPrefix) || sessionId.size() + kRecordSuffix.size() > kMaxFileName) {
    return false;
  }
  // Separators of either style, a drive or stream colon, NUL: anything but a plain name.
  return sessionId.find_first_of(std::string_view("/\\:\0", 4)) == std::string_view::npos &&
         sessionId.find("..") == std::string_view::npos;
}

claudeMetaWritten writeClaudeMeta(
    const Host& host, const std::vector<claudeMetaImport>& imports, const claudeAppState& state,
    const std::function<Status(const std::string& path, std::string_view bytes)>& beforeWrite) {
  claudeMetaWritten done;
  if (imports.empty()) return done;
  // Without the app's folder nothing would list the records, so nothing is written and no error is
  // reported.
  if (!claudeDesktopHere(host)) return done;
  const PathStyle style = host.style();
  // Every record goes to the one folder chosen by the first import's rel.
  const std::string dir = claudeActiveDir(host, imports.front().rel);
  if (dir.empty()) {
    done.error = Error(std::string(noClaudeAccountFolder()), ErrorKind::not_found);
    return done;
  }
  std::set<std::string, std::less<>> listed;
  for (const std::string& name : sortedNames(style.toSlash(dir))) {
    // The temporary file of a record whose writing stopped after its link: ours, and spent.
    if (text::hasSuffix(name, std::string(kRecordSuffix) + std::string(kTempSuffix)) &&
        text::hasPrefix(name, kRecordPrefix)) {
      (void)removeAll(style.toSlash(style.join(dir, name)));
      continue;
    }
    if (!isRecordFile(name)) continue;
    const auto text = readFile(style.toSlash(style.join(dir, name)), kDesktopRecordLimit);
    const auto doc = text ? parseJson(*text) : std::nullopt;
    if (!doc || !doc->is_object()) continue;
    // Ids of records already in the folder; an unreadable record adds none, so its session may
    // still be written.
    if (const std::string* id = jsonString(*doc, "cliSessionId")) listed.insert(*id);
  }
  for (const claudeMetaImport& import : imports) {
    // listed also gains each written sid, so a later duplicate in imports is skipped; these skips
    // are not counted.
    if (listed.contains(import.sid) || state.deleted.contains(import.sid)) continue;
    const std::string* sessionId = import.obj.is_object() ? jsonString(import.obj, "sessionId") : nullptr;
    if (!sessionId || !claudeRecordName(*sessionId)) {
      ++done.skipped;
      continue;
    }
    // Cutting "local_" is valid here because claudeRecordName has just required that prefix.
    if (state.deleted.contains(std::string_view(*sessionId).substr(kRecordPrefix.size()))) continue;
    const std::string path = style.toSlash(style.join(dir, *sessionId + std::string(kRecordSuffix)));
    // An existing file of that name is left alone and not counted as skipped.
    if (fileExists(path)) continue;
    const auto text = claudeMetaFor(import);
    if (!text) {
      done.error = text.error();
      return done;
    }
    // beforeWrite runs before the folder or file is touched, so its failure leaves nothing of this
    // record on disk.
    if (beforeWrite) {
      if (Status s = beforeWrite(path, *text); !s) {
        done.error = s.error();
        return done;
      }
    }
    if (Status s = makeDirs(style.toSlash(dir)); !s) {
      done.error = s.error();
      return done;
    }
    // writeNew reports exists instead of overwriting, which covers a file created between the
    // check above and this write.
    if (Status s = writeNew(path, *text); !s) {
      // Written meanwhile by the desktop application itself: its record stays.
      if (s.error().is(ErrorKind::exists)) continue;
      done.error = s.error();
      return done;
    }
    listed.insert(import.sid);
    ++done.written;
  }
  return done;
}

}  // namespace core
