/*
 * Decides and applies forks. It builds a fork's stable id, marked title, paths and the change its
 * text goes through, compares the pack's copy of a transcript with the local one line by line, and
 * maps pack keys to the places where conversations already live here. findForks drives the
 * decision. For each conversation's transcript it takes the caller's facts, decides, reads lines
 * only when the answer is measure, and records forks in conversationPlaces. Those forks then steer
 * keyFor, pathFor, plannedFacts, forkRecords, forkIndexLines and addForkPlaces, so findForks must
 * run before entries are handled.
 */
#include "core/jobs/forks.h"

#include <openssl/evp.h>
#include <sys/stat.h>

#include <array>
#include <utility>

#include "core/base/text.h"
#include "core/base/time.h"
#include "core/base/zstd.h"
#include "core/claude/app_records.h"
#include "core/claude/titles.h"
#include "core/codex/first_prompt.h"
#include "core/codex/rollout.h"
#include "core/codex/session_index.h"
#include "core/codex/uuid_v7.h"
#include "core/stores/sync.h"

namespace core {

namespace {

// The session id is the path element right after this prefix.
constexpr std::string_view kFileHistory = "claude/file-history/";

std::string markedTitle(std::string title, const std::string& machine) {
  // An empty machine name falls back to a generic phrase, so a mark is always added.
  return forkTitle(std::move(title), "（来自 " + (machine.empty() ? std::string("另一台电脑") : machine) + "）");
}

// The title of the pack's copy of a conversation, before it is marked.
std::string packTitle(const forkSearch& s, const ZipEntry& e, const std::string& id) {
  // Codex prefers the pack's session index name. When the index is absent, cannot be opened or
  // lacks the id, the first prompt of the rollout is used on one line. Any open failure gives an
  // empty title, which forkTitle turns into kUntitled.
  if (s.app == kCodex) {
    if (s.index) {
      if (auto in = s.pack->openEntry(*s.index)) {
        const auto names = indexNames(**in);
        if (const auto it = names.find(id); it != names.end()) return it->second;
      }
    }
    auto in = s.pack->openEntry(e);
    if (!in) return "";
    auto text = openRollout(e.name, std::move(*in));
    return text ? oneLine(codexFirstPrompt(**text)) : "";
  }
  auto in = s.pack->openEntry(e);
  return in ? claudeTranscriptTitle(**in) : "";
}

}  // namespace

std::string forkTitle(std::string title, std::string_view mark) {
  if (title.empty()) title = std::string(kUntitled);
  return title + std::string(mark);
}

textChange forkChange(std::string_view app, const std::string& id, const std::string& fork,
                      const std::string& title) {
  // The tail stays empty for Codex. For Claude it is a single newline-ended custom-title line
  // naming the fork's id.
  textChange change{id, fork, ""};
  if (app == kClaude) {
    change.tail =
        writeJson(Json{{"type", "custom-title"}, {"customTitle", title}, {"sessionId", fork}}) + "\n";
  }
  return change;
}

std::string forkId(std::string_view id, std::uint32_t crc, std::int64_t mtimeNanos) {
  // The newline-joined seed hashes the same way at every import. The first 16 bytes of its SHA-256
  // give the UUID's bits, and the time goes in as milliseconds, clamped at 0. Example:
  // 1,500,000,000 ns gives 1500.
  const std::string seed = std::string(id) + "\n" + std::to_string(crc) + "\n" + std::to_string(mtimeNanos);
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  EVP_Digest(seed.data(), seed.size(), digest.data(), &size, EVP_sha256(), nullptr);
  std::array<unsigned char, 16> bits{};
  std::copy_n(digest.begin(), bits.size(), bits.begin());
  return uuidV7Text(std::max<std::int64_t>(0, mtimeNanos / 1000000), bits);
}

std::string conversationOf(std::string_view app, std::string_view name) {
  if (app != kClaude) return sessionID(app, name);
  if (text::hasPrefix(name, kFileHistory)) {
    const std::string_view rest = name.substr(kFileHistory.size());
    const std::size_t slash = rest.find('/');
    // A file-history name with no slash after the id names no conversation and gives an empty id.
    return slash == std::string_view::npos ? "" : std::string(rest.substr(0, slash));
  }
  return claudeSessionOf(name);
}

std::string forkPath(std::string_view path, std::string_view id, std::string_view fork) {
  std::string out(path);
  // The last mention is replaced, so an earlier match elsewhere in the path survives. A path
  // without the id is only stripped of ".zst", which is dropped because writeChanged never
  // compresses.
  if (const std::size_t at = out.rfind(id); at != std::string::npos) out.replace(at, id.size(), fork);
  if (text::hasSuffix(out, ".zst")) out.resize(out.size() - 4);
  return out;
}

Status writeChanged(Writer& out, std::unique_ptr<Reader> in, std::string_view name, const lineRewriter* rw,
                    const textChange& change) {
  auto text = openRollout(name, std::move(in));
  if (!text) return unexpected(text.error());
  // Rewriting happens first, then the id change. close is reached only after the copy succeeded,
  // and its status is the result.
  idChangeWriter changed(out, change);
  // Without pairs a rewriter copies as it is.
  const lineRewriter asIs(PathStyle::posix());
  if (Status s = (rw ? *rw : asIs).copy(changed, **text); !s) return s;
  return changed.close();
}

bool recompressed(std::string_view name, std::string_view dest) {
  // True when exactly one side ends in ".zst". Example: "codex/sessions/a.jsonl.zst" written at
  // ".../a.jsonl".
  return text::hasPrefix(name, "codex/") && text::hasSuffix(name, ".zst") != text::hasSuffix(dest, ".zst");
}

Status writeRecompressed(Writer& out, std::unique_ptr<Reader> in, std::string_view name,
                         const lineRewriter* rw, std::string_view dest) {
  auto text = openRollout(name, std::move(in));
  if (!text) return unexpected(text.error());
  const lineRewriter asIs(PathStyle::posix());
  // A plain dest gets the text directly. Otherwise it goes through an encoder that is closed only
  // after a successful copy.
  if (!text::hasSuffix(dest, ".zst")) return (rw ? *rw : asIs).copy(out, **text);
  auto zst = ZstdEncoder::open(out);
  if (!zst) return unexpected(zst.error());
  if (Status s = (rw ? *rw : asIs).copy(**zst, **text); !s) return s;
  return (*zst)->close();
}

Result<lineRelation> relateCopy(const ZipReader& pack, const ZipEntry& entry, const lineRewriter* rw,
                                const textChange* change, const std::string& local, PathStyle style,
                                const CancelToken* cancel) {
  // The local side passes through a pairless rewriter of this computer's style, and the pack side
  // through rw, or through writeChanged for a fork. Both are then compared as the import would
  // write them.
  const auto localCopy = [&](Writer& out) -> Status {
    auto file = FileReader::open(local);
    if (!file) return unexpected(file.error());
    auto text = openRollout(local, std::move(*file));
    if (!text) return unexpected(text.error());
    return lineRewriter(style).copy(out, **text);
  };
  const auto packCopy = [&](Writer& out) -> Status {
    auto in = pack.openEntry(entry);
    if (!in) return unexpected(in.error());
    if (change) return writeChanged(out, std::move(*in), entry.name, rw, *change);
    auto text = openRollout(entry.name, std::move(*in));
    if (!text) return unexpected(text.error());
    return rw ? rw->copy(out, **text) : lineRewriter(style).copy(out, **text);
  };
  return relateLines(localCopy, packCopy, cancel);
}

// For Claude, emplace keeps the first key the scan gives for an id. For Codex, every rollout key
// is recorded and the smallest key per id wins.
conversationPlaces::conversationPlaces(std::string_view app, const FileMap& local) : app_(app) {
  for (const auto& [key, file] : local) {
    std::string id = sessionID(app, key);
    if (id.empty()) continue;
    if (app == kClaude) {
      held_.emplace(std::move(id), key);
      continue;
    }
    rollouts_.insert(key);
    // Of two rollouts of one thread here, the first key: the same whatever order the scan gave.
    auto [it, fresh] = held_.emplace(std::move(id), key);
    if (!fresh && key < it->second) it->second = key;
  }
}

std::string conversationPlaces::keyFor(std::string_view mapped) const {
  const std::string id = conversationOf(app_, mapped);
  // A fork comes first, so a forked conversation never maps onto the copy here.
  if (const forkInfo* fork = forkOf(id)) return forkPath(mapped, id, fork->id);
  const auto held = held_.find(id);
  if (held == held_.end()) return std::string(mapped);
  // Codex keeps mapped when a rollout already lies there. Otherwise it uses the held key, such as
  // an archived or compressed rollout.
  if (app_ != kClaude) return rollouts_.contains(mapped) ? std::string(mapped) : held->second;
  // The conversation's folder here: its transcript's project folder.
  const claudeKeyParts there = claudeSplit(held->second), planned = claudeSplit(mapped);
  if (!there.found || !planned.found || there.project == planned.project) return std::string(mapped);
  // Example: mapped "claude/projects/A/s.jsonl" (25 chars) with project "A" held under "B". 25 - 1
  // - 7 - 1 = 16 keeps "claude/projects/", giving "claude/projects/B/s.jsonl".
  return std::string(mapped.substr(0, mapped.size() - planned.project.size() - planned.rest.size() - 1)) +
         there.project + "/" + planned.rest;
}

std::string conversationPlaces::pathFor(std::string_view conversation, std::string_view path) const {
  const forkInfo* fork = forkOf(conversation);
  return fork ? forkPath(path, conversation, fork->id) : std::string(path);
}

const forkInfo* conversationPlaces::forkOf(std::string_view conversation) const {
  const auto it = forks_.find(conversation);
  return it == forks_.end() ? nullptr : &it->second;
}

Status findForks(const forkSearch& s, conversationPlaces& places) {
  for (const ZipEntry& e : *s.entries) {
    const std::string id = sessionID(s.app, e.name);
    // Each conversation is decided once: a later entry of an already forked id is skipped.
    if (id.empty() || places.forkOf(id)) continue;
    if (isCanceled(s.cancel)) return unexpected(canceledError());
    const mappedKey mapped = s.plan->mapKey(e.name);
    auto facts = s.facts(e, places.keyFor(mapped.key));
    // With no facts or no local copy there is nothing to fork from; an empty place is handled
    // later as an add.
    if (!facts || !facts->present) continue;
    facts->forkable = true;
    // Any decision other than measure (removed, superseded, repair, ...) ends the search before
    // any line is read.
    if (decideTranscript(*facts).kind != fateKind::measure) continue;
    // A copy that cannot be read is decided with its entry, as any other.
    auto lines = relateCopy(*s.pack, e, mapped.rw.get(), nullptr, facts->path, s.style, s.cancel);
    if (!lines) {
      if (lines.error().is(ErrorKind::canceled)) return unexpected(lines.error());
      continue;
    }
    facts->lines = *lines;
    if (decideTranscript(*facts).kind != fateKind::fork) continue;
    // A missing time counts as 0, so the id and copied stay the same across imports.
    const std::string fork = forkId(id, e.crc, e.mtime.value_or(0));
    const std::string title = markedTitle(packTitle(s, e, id), s.machine);
    places.addFork(id, {fork, title, forkChange(s.app, id, fork, title), e.mtime.value_or(0)});
  }
  return {};
}

chosenEntries chooseEntries(const std::vector<ZipEntry>& entries, const importPlan& plan) {
  chosenEntries chosen;
  for (const ZipEntry& e : entries) {
    // Only Claude project transcripts compete. The strict > keeps the first of equal sizes, and
    // the stored pointers point into entries, which must outlive the result.
    if (!text::hasPrefix(e.name, "claude/projects/")) continue;
    const ZipEntry*& best = chosen[plan.mapKey(e.name).key];
    if (!best || e.size > best->size) best = &e;
  }
  return chosen;
}

transcriptFacts plannedFacts(const importPlan& plan, const chosenEntries& chosen,
                             const conversationPlaces& places, const ZipEntry& e, const std::string& path,
                             std::int64_t now) {
  const mappedKey mapped = plan.mapKey(e.name);
  transcriptFacts f;
  f.removed = plan.skip(e.name);
  const auto best = chosen.find(mapped.key);
  // An entry missing from chosen, such as one outside claude/projects/, is never superseded.
  f.superseded = best != chosen.end() && best->second != &e;
  f.path = path;
  f.forkPlace = places.forkOf(conversationOf(plan.app, e.name)) != nullptr;
  f.now = now;
  return f;
}

void statLocal(transcriptFacts& f) {
  struct stat st {};
  // lstat reports a link itself, not its target, and an empty path is never present.
  f.present = !f.path.empty() && ::lstat(f.path.c_str(), &st) == 0;
  if (!f.present) return;
  f.localSize = static_cast<std::int64_t>(st.st_size);
  // Example: 2 s and 5 ns give 2,000,000,005.
  f.localMtime = st.st_mtim.tv_sec * kNanosPerSecond + st.st_mtim.tv_nsec;
}

std::vector<claudeMetaImport> forkRecords(const std::vector<claudeMetaImport>& metas,
                                          const conversationPlaces& places) {
  std::vector<claudeMetaImport> out;
  for (const claudeMetaImport& m : metas) {
    const forkInfo* fork = places.forkOf(m.sid);
    // Only forked conversations produce output; the original records are left as they are.
    if (!fork || !m.obj.is_object()) continue;
    claudeMetaImport copy = m;
    copy.sid = fork->id;
    copy.obj["cliSessionId"] = fork->id;
    copy.obj["sessionId"] = "local_" + fork->id;
    copy.obj["title"] = fork->title;
    out.push_back(std::move(copy));
  }
  return out;
}

std::string forkIndexLines(const conversationPlaces& places, const Host& host) {
  std::string out;
  for (const auto& [id, fork] : places.forks()) {
    // One line per fork, in the order of the original conversation ids, dated from copied.
    out += writeJson(Json{
               {"id", fork.id}, {"thread_name", fork.title}, {"updated_at", rfc3339(host, fork.copied)}}) +
           "\n";
  }
  return out;
}

void addForkPlaces(std::map<std::string, codexPlace>& codexPlaces, const conversationPlaces& places) {
  for (const auto& [id, fork] : places.forks()) {
    // A fork with no place for its original gets none; an existing place under the fork's id is
    // overwritten.
    if (const auto it = codexPlaces.find(id); it != codexPlaces.end()) codexPlaces[fork.id] = it->second;
  }
}

}  // namespace core
